"""Fit, verdict and orientation choice for the numpy timing reference: the
box-to-pad assignment (scipy's linear_sum_assignment on the scaled integer
cost matrix), the kind-aware inside test, the chip run over the 24
orientations, and the inspector's vertical-ray projection of the footprint.
"""

from dataclasses import dataclass, field

import numpy as np
from scipy.optimize import linear_sum_assignment

from ref_detect import (F32, LOWER, UPPER, all_24, detect_pads_iterative,
                        rotate_scene)
from ref_inputs import SMD

PASS, WARN, REFUSE, UNMATCHED = 0, 1, 2, 3
VERDICT_NAMES = ("pass", "warn", "refuse", "unmatched")

W_DIST, W_FIT, OVERSIZE = 1.0, 0.5, 4.0
SMD_TOL_FRAC, DRILL_TOL_MM = 0.2, 0.3
FILLER = 1_000_000_000_000_000
MAX_PAIR_COST = 500.0
# Cap on pad-by-triangle entries tested at once by the ray projection.
RAY_CHUNK = 1 << 22


def _box_dims(boxes):
    bw = boxes[:, 2] - boxes[:, 0]
    bh = boxes[:, 3] - boxes[:, 1]
    cx = (boxes[:, 0] + boxes[:, 2]) / 2
    cy = (boxes[:, 1] + boxes[:, 3]) / 2
    return bw, bh, cx, cy


def _hole_size(pads):
    return np.where(np.isnan(pads.drill), np.minimum(pads.w, pads.h) * 0.5, pads.drill)


def cost_matrix(boxes, pads):
    """Unscaled (boxes x pads) costs: size fit plus centre distance."""
    bw, bh, cx, cy = _box_dims(boxes)
    bw, bh, cx, cy = bw[:, None], bh[:, None], cx[:, None], cy[:, None]
    t = _hole_size(pads)[None, :]
    hole_fit = np.where(np.maximum(bw, bh) > np.maximum(t, 0.1) * 1.2, OVERSIZE, 0.0)
    a = np.maximum(np.maximum(pads.w, pads.h), 0.05)[None, :]
    dx = bw - pads.w[None, :]
    dy = bh - pads.h[None, :]
    fx = np.abs(dx) / a * np.where(dx > 0, OVERSIZE, 1.0)
    fy = np.abs(dy) / a * np.where(dy > 0, OVERSIZE, 1.0)
    smd_fit = (fx + fy) / 2
    f = np.where((pads.kind == SMD)[None, :], smd_fit, hole_fit)
    d = np.hypot(cx - pads.x[None, :], cy - pads.y[None, :])
    return f * W_FIT + d * W_DIST


def assign(boxes, pads):
    """Pad index per box, -1 for a box left without a pad."""
    n, p = len(boxes), len(pads)
    out = np.full(n, -1, np.int64)
    if n == 0 or p == 0:
        return out
    c = cost_matrix(boxes, pads)
    N = max(n, p)
    scaled = np.full((N, N), FILLER, np.int64)
    v = c * 1_000_000
    v = np.sign(v) * np.floor(np.abs(v) + 0.5)  # halves away from zero
    v = np.nan_to_num(v, nan=0.0, posinf=2.0 ** 63 - 1024, neginf=-(2.0 ** 63))
    scaled[:n, :p] = v.astype(np.int64)
    rows, cols = linear_sum_assignment(scaled)
    col_of = np.empty(N, np.int64)
    col_of[rows] = cols
    j = col_of[:n]
    ok = j < p
    ok[ok] = c[np.nonzero(ok)[0], j[ok]] < MAX_PAIR_COST
    out[ok] = j[ok]
    return out


@dataclass
class Attempt:
    orientation_idx: int
    matched_count: int
    inside_pass_count: int
    verdict: int
    unmatched_fp: np.ndarray
    inside: np.ndarray = field(repr=False)


def build_attempt(oi, boxes, pads, assignment):
    p, k = len(pads), len(boxes)
    b = np.nonzero(assignment >= 0)[0]
    j = assignment[b]
    inside = np.zeros(p, bool)
    matched = np.zeros(p, bool)
    if len(b):
        bx = boxes[b]
        cx = (bx[:, 0] + bx[:, 2]) / 2
        cy = (bx[:, 1] + bx[:, 3]) / 2
        px, py, pw, ph = pads.x[j], pads.y[j], pads.w[j], pads.h[j]
        d = np.hypot(cx - px, cy - py)
        t = np.maximum(np.maximum(np.maximum(pw, ph), 0.05) * SMD_TOL_FRAC, 0.3)
        hx, hy = pw / 2 + t, ph / 2 + t
        smd_ok = ((bx[:, 0] >= px - hx) & (bx[:, 2] <= px + hx)
                  & (bx[:, 1] >= py - hy) & (bx[:, 3] <= py + hy))
        s = _hole_size(pads)[j]
        hole_ok = d <= s * 0.5 + DRILL_TOL_MM
        inside[j] = np.where(pads.kind[j] == SMD, smd_ok, hole_ok)
        matched[j] = True
    unmatched_fp = np.nonzero(~matched)[0]
    c = int(inside.sum())
    u = len(unmatched_fp)
    if k == 0:
        verdict = UNMATCHED
    elif c == p:
        verdict = PASS
    elif c < (p - 2 if p >= 2 else 0):
        verdict = REFUSE
    else:
        verdict = WARN if u < 3 else REFUSE
    return Attempt(oi, len(b), c, verdict, unmatched_fp, inside)


@dataclass
class RunOutput:
    verdict: int
    orientation_idx: int
    matched_count: int
    inside_pass_count: int
    detected_count: int
    fp_pad_count: int
    attempts: list


def run_chip(scene, pads, params):
    rots = all_24()
    p = len(pads)
    fx = float(pads.x.mean()) if p else 0.0
    fy = float(pads.y.mean()) if p else 0.0
    hole_idx = np.nonzero(pads.kind != SMD)[0]
    smd_idx = np.nonzero(pads.kind == SMD)[0]
    best = None
    attempts = []
    for i, rot in enumerate(rots):
        sc = rotate_scene(scene, rot)
        boxes = detect_pads_iterative(sc, params, p)
        if len(boxes) == 0:
            attempts.append((i, 0, 0, UNMATCHED))
            continue
        # The mesh's Y points up and the footprint's down: mirror the boxes
        # into the footprint's sense before moving them onto it.
        boxes = boxes.copy()
        boxes[:, [1, 3]] = -boxes[:, [3, 1]]
        cx = (boxes[:, 0] + boxes[:, 2]) / 2
        cy = (boxes[:, 1] + boxes[:, 3]) / 2
        dx, dy = fx - cx.mean(), fy - cy.mean()
        moved = boxes.copy()
        moved[:, [0, 2]] += dx
        moved[:, [1, 3]] += dy
        att = build_attempt(i, moved, pads, assign(moved, pads))
        kept = moved
        lower = moved[moved[:, 4] == LOWER]
        upper = moved[moved[:, 4] == UPPER]
        if len(lower) and len(upper) and len(hole_idx) and len(smd_idx):
            a1 = assign(lower, pads.subset(hole_idx))
            a2 = assign(upper, pads.subset(smd_idx))
            a1 = np.where(a1 >= 0, hole_idx[np.maximum(a1, 0)], -1)
            a2 = np.where(a2 >= 0, smd_idx[np.maximum(a2, 0)], -1)
            merged = np.concatenate([lower, upper])
            split = build_attempt(i, merged, pads, np.concatenate([a1, a2]))
            if split.inside_pass_count > att.inside_pass_count:
                att, kept = split, merged
        attempts.append((i, att.inside_pass_count, len(kept), att.verdict))
        if (best is None or att.inside_pass_count > best[0].inside_pass_count
                or (att.inside_pass_count == best[0].inside_pass_count
                    and att.matched_count > best[0].matched_count)):
            best = (att, kept)
        if att.verdict == PASS:
            break
    if best is None:
        return RunOutput(UNMATCHED, 0, 0, 0, 0, p, attempts)
    att, kept = best
    return RunOutput(att.verdict, att.orientation_idx, att.matched_count,
                     att.inside_pass_count, len(kept), p, attempts)


# ------------------------------------------------------- footprint projection


def project_pads(tris, rx, ry):
    """Vertical rays at (rx[k], ry[k]) against every triangle, in single
    precision. Returns per ray: hit count, top z, bottom z (NaN when none)."""
    P = len(rx)
    n_hits = np.zeros(P, np.int64)
    top = np.full(P, np.nan, F32)
    bot = np.full(P, np.nan, F32)
    T = len(tris)
    if P == 0 or T == 0:
        return n_hits, top, bot
    a, b, c = tris[:, 0], tris[:, 1], tris[:, 2]
    d = (a[:, 0] - c[:, 0]) * (b[:, 1] - c[:, 1]) + (c[:, 0] - b[:, 0]) * (a[:, 1] - c[:, 1])
    live = np.abs(d) >= F32(1e-9)
    a, b, c, d = a[live], b[live], c[live], d[live]
    ka = b[:, 1] - c[:, 1]
    kb = c[:, 0] - b[:, 0]
    la = c[:, 1] - a[:, 1]
    lb = a[:, 0] - c[:, 0]
    rx = rx.astype(F32)
    ry = ry.astype(F32)
    step = max(1, RAY_CHUNK // max(len(d), 1))
    tol = F32(-1e-6)
    for s0 in range(0, P, step):
        sl = slice(s0, s0 + step)
        px = rx[sl, None] - c[None, :, 0]
        py = ry[sl, None] - c[None, :, 1]
        with np.errstate(invalid="ignore", over="ignore"):
            wa = (ka * px + kb * py) / d
            wb = (la * px + lb * py) / d
            wc = F32(1) - wa - wb
            hit = (wa >= tol) & (wb >= tol) & (wc >= tol)
            z = a[:, 2] * wa + b[:, 2] * wb + c[:, 2] * wc
        n_hits[sl] = hit.sum(axis=1)
        zt = np.where(hit, z, F32(-np.inf)).max(axis=1)
        zb = np.where(hit, z, F32(np.inf)).min(axis=1)
        got = n_hits[sl] > 0
        top[sl] = np.where(got, zt, np.nan)
        bot[sl] = np.where(got, zb, np.nan)
    return n_hits, top, bot


def score_projection(bot):
    n = len(bot)
    vals = bot[~np.isnan(bot)].astype(F32)
    c = len(vals)
    cov = c / n if n else 0.0
    if c == 0:
        return cov, c, None, None
    med = np.sort(vals)[c // 2]
    # running single-precision sums, in pad order
    mean = F32(np.cumsum(vals, dtype=F32)[-1] / F32(c))
    dev = vals - mean
    var = np.cumsum(dev * dev / F32(c), dtype=F32)[-1]
    return cov, c, F32(med), F32(np.sqrt(var))


@dataclass
class ManifestChoice:
    best_orient_idx: int
    best_coverage: float
    best_z_stddev: object
    verdict: str
    n_pads_with_hit: int
    n_pads_total: int


def build_manifest_choice(scene, pads):
    p = len(pads)
    fcx = float(pads.x.sum() / p) if p else 0.0
    fcy = float(pads.y.sum() / p) if p else 0.0
    best_s = -np.inf
    best = None
    for i, rot in enumerate(all_24()):
        sc = rotate_scene(scene, rot)
        lo, hi = sc.aabb_min, sc.aabb_max
        top = F32(lo[2] + max(F32(0.05) * max(F32(hi[2] - lo[2]), F32(1e-6)), F32(0.05)))
        slab = (sc.zmin >= lo[2]) & (sc.zmax <= top)
        if slab.any():
            xy = sc.tris[slab][:, :, :2].astype(np.float64).reshape(-1, 2)
            mx, my = xy.sum(axis=0) / len(xy)
        else:
            mx = float(F32((lo[0] + hi[0]) * F32(0.5)))
            my = float(F32((lo[1] + hi[1]) * F32(0.5)))
        # footprint Y points down, the mesh's up: the rays go through the
        # footprint mirrored in Y, its centroid laid on the slab's centre
        ox, oy = mx - fcx, my + fcy
        n_hits, _, bot = project_pads(sc.tris, pads.x - ox, -pads.y - oy)
        cov, c, _, sd = score_projection(bot)
        s = 100.0 * cov - (float(sd) if sd is not None else 99.0)
        if s > best_s:
            best_s = s
            best = (i, cov, sd, c)
    if best is None:
        best = (0, 0.0, None, 0)
    i, cov, sd, c = best
    if cov >= 0.95 and sd is not None and sd < 0.5:
        verdict = "ORIENT_FOUND"
    elif cov >= 0.8:
        verdict = "ORIENT_LIKELY"
    else:
        verdict = "ORIENT_UNCERTAIN"
    return ManifestChoice(i, cov, None if sd is None else float(sd), verdict, c, p)
