"""Contact detection for the numpy timing reference: the 24 orientations,
scene rotation with the bottom-slab body guess, Z bands, and rasterising the
band triangles into 4-connected contact boxes, retried with materials left
out. Every step works on whole arrays of triangles or raster cells.
"""

from dataclasses import dataclass

import numpy as np
from scipy import ndimage

F32 = np.float32
SINGLE, LOWER, UPPER = 0, 1, 2
BAND_NAMES = ("Single", "Lower", "Upper")
MAX_GRID_CELLS = 50_000_000
# Cap on (triangle, cell) pairs tested at once while rasterising, so a band
# of large triangles does not build one enormous temporary.
PAIR_CHUNK = 1 << 22

DOWN_AXES = [(0, 0, -1), (0, 0, 1), (1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0)]


def all_24():
    """The 24 rotations, row k = image of the k-th unit axis, float32, with
    the quarter turns' cos/sin taken in single precision as the tool does."""
    out = []
    target = np.array([0.0, 0.0, -1.0])
    for d in DOWN_AXES:
        d = np.array(d, np.float64)
        if abs(d[0]) < 1e-6 and abs(d[1]) < 1e-6 and abs(d[2] + 1) < 1e-6:
            base = np.eye(3)
        elif abs(d[0]) < 1e-6 and abs(d[1]) < 1e-6 and abs(d[2] - 1) < 1e-6:
            u = np.array([0.0, 1.0, 0.0]) if abs(d[0]) > 0.5 else np.array([1.0, 0.0, 0.0])
            base = 2 * np.outer(u, u) - np.eye(3)
        else:
            v = np.cross(d, target)
            c = float(d @ target)
            vx = np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])
            # column-vector matrix R with R d = -Z; the row-image form is R^T
            base = (c * np.eye(3) + vx + np.outer(v, v) / (1 + c)).T
        base = base.astype(F32)
        for k in range(4):
            th = F32(np.pi / 2) * F32(k)
            co, si = np.cos(th, dtype=F32), np.sin(th, dtype=F32)
            rz = np.array([[co, si, 0], [-si, co, 0], [0, 0, 1]], F32)
            out.append((base @ rz).astype(F32))
    return out


@dataclass
class Oriented:
    tris: np.ndarray       # (T, 3, 3) float32
    material: np.ndarray   # (T,) uint32
    n_materials: int
    body_material_ids: list
    aabb_min: np.ndarray
    aabb_max: np.ndarray
    zmin: np.ndarray       # per-triangle lowest / highest z (NaN ignored)
    zmax: np.ndarray


def rotate_scene(scene, rot):
    tris = (scene.tris.reshape(-1, 3) @ rot).reshape(-1, 3, 3).astype(F32)
    flat = tris.reshape(-1, 3)
    if len(flat):
        lo = np.fmin.reduce(flat, axis=0)
        hi = np.fmax.reduce(flat, axis=0)
    else:
        lo = np.full(3, np.inf, F32)
        hi = np.full(3, -np.inf, F32)
    z = tris[:, :, 2]
    zmin = np.fmin.reduce(z, axis=1) if len(z) else np.zeros(0, F32)
    zmax = np.fmax.reduce(z, axis=1) if len(z) else np.zeros(0, F32)
    body = []
    n = len(scene.materials)
    if n >= 2 and len(tris):
        z_lo = lo[2]
        slab = max(F32(0.05) * max(F32(hi[2] - z_lo), F32(1e-6)), F32(0.05))
        z_hi = F32(z_lo + slab)
        in_slab = (zmin >= z_lo) & (zmax <= z_hi)
        if in_slab.any():
            st = tris[in_slab]
            xy = st[:, :, :2].reshape(-1, 2)
            ext = np.fmax.reduce(xy, axis=0) - np.fmin.reduce(xy, axis=0)
            chip_area = float(F32(ext[0]) * F32(ext[1]))
            if chip_area > 1e-6:
                e1 = st[:, 1, :2] - st[:, 0, :2]
                e2 = st[:, 2, :2] - st[:, 0, :2]
                cz = (e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]).astype(np.float64)
                m = scene.material[in_slab]
                ok = m < n
                band_area = np.bincount(m[ok], weights=0.5 * np.abs(cz[ok]), minlength=n)
                body = [int(i) for i in np.nonzero(band_area / chip_area > 0.35)[0]]
    return Oriented(tris, scene.material, n, body, lo, hi, zmin, zmax)


@dataclass
class DetectionParams:
    pad_pitch_mm: float = 0.5
    raster_step: float = 0.025
    min_band_mm: float = 0.05
    band_gap_mm: float = 1.0


def params_for(pads):
    p = DetectionParams()
    if len(pads) >= 2:
        dx = pads.x[:, None] - pads.x[None, :]
        dy = pads.y[:, None] - pads.y[None, :]
        d = np.sqrt(dx * dx + dy * dy)
        np.fill_diagonal(d, np.inf)
        d = d[d > 0]
        if len(d) and np.isfinite(d.min()):
            p.pad_pitch_mm = float(d.min())
    return p


def _count(v):
    """Float to unsigned count: NaN and negatives give 0, huge values saturate."""
    if np.isnan(v) or v <= 0:
        return 0
    return int(min(v, 2.0 ** 63))


def detect_bands(sc, params):
    z0 = sc.aabb_min[2]
    if not np.isfinite(z0):
        return [(z0, z0 + F32(params.min_band_mm), SINGLE)]
    H = max(F32(sc.aabb_max[2] - z0), F32(1e-6))
    c = max(min(F32(H / F32(30)), F32(0.1)), F32(0.01))
    n = _count(np.ceil(H / c))
    nbins = max(n, 1)
    if len(sc.zmin):
        rel = np.floor((sc.zmin - z0) / c)
        rel = np.where(np.isnan(rel), 0, rel)
        b = np.clip(rel, -1, nbins).astype(np.int64)
        b = np.maximum(b[b < nbins], 0)
        bins = np.bincount(b, minlength=nbins)
    else:
        bins = np.zeros(nbins, np.int64)
    mb = params.min_band_mm
    t = F32(float(H) * 0.02 if np.isnan(mb) else max(float(H) * 0.02, mb))
    g = _count(np.ceil(F32(params.band_gap_mm) / c))
    s = min(_count(np.floor(F32(F32(z0 + t) - z0) / c)), nbins - 1) + 1
    empty = 0
    gap = False
    for i in range(s, n):
        v = bins[i]
        if v == 0:
            empty += 1
            if empty >= g:
                gap = True
        elif v >= 6 and gap:
            z_up = F32(z0 + F32(i) * c)
            return [(z0, F32(z0 + t), LOWER), (z_up, F32(z_up + max(F32(3) * c, t)), UPPER)]
        else:
            empty = 0
    return [(z0, F32(z0 + t), SINGLE)]


def _rasterise(xy, x0, y0, s, nx, ny):
    """Mark the cells whose centres lie in each triangle (all cells of the
    bounding range for a triangle with no XY area). xy: (T, 3, 2) float64."""
    grid = np.zeros(nx * ny, np.uint8)
    mn = xy.min(axis=1)
    mx = xy.max(axis=1)
    c0 = np.maximum(np.nan_to_num(np.floor((mn[:, 0] - x0) / s)), 0).astype(np.int64)
    c1 = np.minimum(np.nan_to_num(np.ceil((mx[:, 0] - x0) / s)), nx).astype(np.int64)
    r0 = np.maximum(np.nan_to_num(np.floor((mn[:, 1] - y0) / s)), 0).astype(np.int64)
    r1 = np.minimum(np.nan_to_num(np.ceil((mx[:, 1] - y0) / s)), ny).astype(np.int64)
    w = np.maximum(c1 - c0, 0)
    h = np.maximum(r1 - r0, 0)
    cnt = w * h
    a, b, c = xy[:, 0], xy[:, 1], xy[:, 2]
    d = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (c[:, 0] - a[:, 0]) * (b[:, 1] - a[:, 1])
    # split the triangles into runs whose pair counts fit the chunk cap
    csum = np.cumsum(cnt)
    start = 0
    T = len(cnt)
    while start < T:
        base = csum[start - 1] if start else 0
        stop = int(np.searchsorted(csum, base + PAIR_CHUNK, side="right"))
        stop = max(stop, start + 1)
        sl = slice(start, stop)
        k_cnt = cnt[sl]
        total = int(k_cnt.sum())
        start = stop
        if total == 0:
            continue
        tri = np.repeat(np.arange(sl.start, sl.stop), k_cnt)
        first = np.repeat(np.cumsum(k_cnt) - k_cnt, k_cnt)
        local = np.arange(total) - first
        wt = w[tri]
        i = c0[tri] + local % wt
        j = r0[tri] + local // wt
        px = (i + 0.5) * s + x0
        py = (j + 0.5) * s + y0
        dt = d[tri]
        ax, ay = a[tri, 0], a[tri, 1]
        with np.errstate(divide="ignore", invalid="ignore"):
            lb = ((px - ax) * (c[tri, 1] - ay) - (c[tri, 0] - ax) * (py - ay)) / dt
            lc = ((b[tri, 0] - ax) * (py - ay) - (px - ax) * (b[tri, 1] - ay)) / dt
            inside = (lb >= -1e-9) & (lc >= -1e-9) & (1 - lb - lc >= -1e-9)
        mark = inside | (np.abs(dt) < 1e-12)
        grid[j[mark] * nx + i[mark]] = 1
    return grid


def detect_pads(sc, params, bands, band_masks, excluded):
    """Boxes of every band: rows of (min x, min y, max x, max y, band)."""
    s = params.pad_pitch_mm * 0.125
    s = params.raster_step if np.isnan(s) else max(s, params.raster_step)
    hc = 0.5 * s
    out = []
    for (z_lo, z_hi, src), mask in zip(bands, band_masks):
        if excluded:
            mask = mask & ~np.isin(sc.material, list(excluded))
        if not mask.any():
            continue
        xy = sc.tris[mask][:, :, :2].astype(np.float64)
        flat = xy.reshape(-1, 2)
        xmin, ymin = np.fmin.reduce(flat, axis=0)
        xmax, ymax = np.fmax.reduce(flat, axis=0)
        x0, y0 = xmin - s, ymin - s
        nx = max(_count(np.ceil((xmax + s - x0) / s)), 1)
        ny = max(_count(np.ceil((ymax + s - y0) / s)), 1)
        if nx * ny > MAX_GRID_CELLS:
            continue
        grid = _rasterise(xy, x0, y0, s, nx, ny).reshape(ny, nx)
        labels, nlab = ndimage.label(grid)
        if nlab == 0:
            continue
        # labels numbered by each component's first cell in row-major order,
        # the order a row-by-row flood fill discovers them
        _, first = np.unique(labels.reshape(-1), return_index=True)
        order = np.argsort(first[1:], kind="stable")
        objs = ndimage.find_objects(labels)
        for li in order:
            sj, si = objs[li]
            out.append(((si.start + 0.5) * s + x0 - hc, (sj.start + 0.5) * s + y0 - hc,
                        (si.stop - 1 + 0.5) * s + x0 + hc, (sj.stop - 1 + 0.5) * s + y0 + hc, src))
    return np.array(out, np.float64).reshape(-1, 5)


def box_areas(boxes):
    return (boxes[:, 2] - boxes[:, 0]) * (boxes[:, 3] - boxes[:, 1])


def _candidate_score(boxes, p):
    k = len(boxes)
    e = 0 if k == p else ((p - k) * 100 if k < p else (k - p) * 10)
    r = 0
    if k:
        areas = np.sort(box_areas(boxes))
        m = areas[k // 2]
        if m > 1e-9:
            v = areas[-1] / m * 1000
            r = 0 if np.isnan(v) else int(min(max(v, -2.0 ** 63), 2.0 ** 63 - 1))
    return (e, r)


def detect_pads_iterative(sc, params, p):
    bands = detect_bands(sc, params)
    masks = [(sc.zmin >= lo) & (sc.zmax <= hi) for lo, hi, _ in bands]
    n = sc.n_materials
    cands = [()] + [(m,) for m in range(n)]
    if n > 2:
        cands += [(a, b) for a in range(n) for b in range(a + 1, n)]
    best, best_score = None, None
    for ex in cands:
        boxes = detect_pads(sc, params, bands, masks, ex)
        score = _candidate_score(boxes, p)
        if best_score is None or score < best_score:
            best, best_score = boxes, score
    return best
