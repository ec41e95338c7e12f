"""Chip inputs for the numpy timing reference: file names of a chip directory,
the pads of a KiCad footprint and the triangles of a GLB model.

The footprint reader scans the text for pad expressions the way the tool does
(no S-expression parser); the GLB reader parses the container itself (header,
JSON chunk, BIN chunk) and reads accessors straight out of the binary chunk
with numpy, so the triangles come out as one (T, 3, 3) float32 array.
"""

import json
import math
import os
import struct
from dataclasses import dataclass

import numpy as np

MAX_INPUT_BYTES = 512 * 1024 * 1024

SMD, THRU_HOLE, NP_THRU_HOLE = 0, 1, 2
PAD_KINDS = {"smd": SMD, "thru_hole": THRU_HOLE, "np_thru_hole": NP_THRU_HOLE}


class InputError(Exception):
    """A chip input that cannot be read; the message names the file."""


def chip_paths(chip_dir):
    mpn = os.path.basename(os.path.normpath(chip_dir))
    if mpn in (".", "..", "/"):
        mpn = ""
    return {
        "mpn": mpn,
        "kicad_mod": os.path.join(chip_dir, mpn + ".kicad_mod"),
        "glb": os.path.join(chip_dir, mpn + ".glb"),
    }


def read_bytes(path):
    st = os.stat(path)
    if not os.path.isfile(path):
        raise InputError(f"reading {path}: not a regular file")
    if st.st_size > MAX_INPUT_BYTES:
        raise InputError(f"reading {path}: file too large")
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- footprint


@dataclass
class Pads:
    """Footprint pads as parallel arrays (millimetres, KiCad frame)."""

    ids: list
    kind: np.ndarray  # int8: SMD, THRU_HOLE, NP_THRU_HOLE
    x: np.ndarray
    y: np.ndarray
    w: np.ndarray
    h: np.ndarray
    drill: np.ndarray  # NaN where the pad has no drill

    def __len__(self):
        return len(self.ids)

    def subset(self, idx):
        return Pads([self.ids[i] for i in idx], self.kind[idx], self.x[idx],
                    self.y[idx], self.w[idx], self.h[idx], self.drill[idx])


def _num(tok):
    try:
        v = float(tok)
    except ValueError:
        return None
    return v


def _clause(expr, head):
    """Tokens of the first `head` clause up to its first closing parenthesis,
    or None when the clause or the closing parenthesis is missing."""
    k = expr.find(head)
    if k < 0:
        return None
    start = k + len(head)
    end = expr.find(")", start)
    if end < 0:
        return None
    return expr[start:end].split()


def _pair(expr, head):
    toks = _clause(expr, head)
    if toks is None or len(toks) < 2:
        return None
    a, b = _num(toks[0]), _num(toks[1])
    if a is None or b is None:
        return None
    return a, b, toks


def _pad_from_expr(expr):
    toks = expr[len("(pad "):].split()
    if len(toks) < 2 or toks[1] not in PAD_KINDS:
        return None
    pid = toks[0].strip('"')
    kind = PAD_KINDS[toks[1]]
    k = expr.find("(layers ")
    if k >= 0:
        end = expr.find(")", k + 8)
        if end >= 0 and ".Cu" not in expr[k + 8:end]:
            return None
    x = y = 0.0
    at = _pair(expr, "(at ")
    if at is not None:
        x, y = at[0], at[1]
    w = h = 0.0
    size = _pair(expr, "(size ")
    if size is not None:
        w, h = size[0], size[1]
    drill = math.nan
    dt = _clause(expr, "(drill ")
    if dt:
        if dt[0] == "oval":
            if len(dt) >= 3:
                a, b = _num(dt[1]), _num(dt[2])
                if a is not None and b is not None:
                    drill = b if math.isnan(a) else (a if math.isnan(b) else min(a, b))
        else:
            v = _num(dt[0])
            if v is not None:
                drill = v
    return pid, kind, x, y, w, h, drill


def load_kicad_mod(path):
    try:
        text = read_bytes(path).decode("utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"reading {path}: {e}") from e
    rows = []
    pos = 0
    while True:
        k = text.find("(pad ", pos)
        if k < 0:
            break
        depth = 0
        end = len(text)
        i = k
        # Matching parenthesis of the pad expression; pad expressions are
        # short, so a character walk is cheap here.
        while i < len(text):
            ch = text[i]
            if ch == "(":
                depth += 1
            elif ch == ")":
                depth -= 1
                if depth == 0:
                    end = i + 1
                    break
            i += 1
        pad = _pad_from_expr(text[k:end])
        if pad is not None:
            rows.append(pad)
        pos = end
    if not rows:
        raise InputError(f"no pads parsed from {path}")
    ids = [r[0] for r in rows]
    cols = list(zip(*[r[1:] for r in rows]))
    return Pads(ids, np.array(cols[0], np.int8), *(np.array(c, np.float64) for c in cols[1:]))


# ---------------------------------------------------------------------- GLB


@dataclass
class Scene:
    tris: np.ndarray       # (T, 3, 3) float32, millimetres, model frame
    material: np.ndarray   # (T,) uint32
    materials: list        # (name, (r, g, b, a))
    aabb_min: np.ndarray   # (3,) float32
    aabb_max: np.ndarray


_COMPONENT = {5120: np.int8, 5121: np.uint8, 5122: np.int16, 5123: np.uint16,
              5125: np.uint32, 5126: np.float32}
_WIDTH = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}


def _accessor(doc, bin_chunk, idx):
    acc = doc["accessors"][idx]
    dtype = np.dtype(_COMPONENT[acc["componentType"]]).newbyteorder("<")
    width = _WIDTH[acc["type"]]
    count = acc["count"]
    if "bufferView" not in acc:
        return np.zeros((count, width), dtype)
    view = doc["bufferViews"][acc["bufferView"]]
    if view.get("buffer", 0) != 0:
        raise InputError("external buffers are not supported")
    base = view.get("byteOffset", 0) + acc.get("byteOffset", 0)
    elem = dtype.itemsize * width
    stride = view.get("byteStride", elem) or elem
    need = base + (count - 1) * stride + elem if count else base
    if need > len(bin_chunk):
        raise InputError("accessor runs past the binary chunk")
    if count == 0:
        return np.zeros((0, width), dtype)
    arr = np.ndarray((count, width), dtype, buffer=bin_chunk, offset=base,
                     strides=(stride, dtype.itemsize))
    return np.array(arr)


def _local_matrix(node):
    if "matrix" in node:
        return np.array(node["matrix"], np.float64).reshape(4, 4).T
    t = node.get("translation", [0.0, 0.0, 0.0])
    x, y, z, w = node.get("rotation", [0.0, 0.0, 0.0, 1.0])
    s = node.get("scale", [1.0, 1.0, 1.0])
    r = np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])
    m = np.eye(4)
    m[:3, :3] = r * np.array(s, np.float64)[None, :]
    m[:3, 3] = t
    return m


def load_glb(path):
    try:
        data = read_bytes(path)
        return _parse_glb(data)
    except (OSError, ValueError, KeyError, IndexError, TypeError, struct.error, InputError) as e:
        raise InputError(f"loading GLB {path}: {e}") from e


def _parse_glb(data):
    magic, version, length = struct.unpack_from("<III", data, 0)
    if magic != 0x46546C67 or version != 2:
        raise InputError("not a GLB 2.0 file")
    pos = 12
    doc = None
    bin_chunk = b""
    while pos + 8 <= min(length, len(data)):
        clen, ctype = struct.unpack_from("<II", data, pos)
        chunk = data[pos + 8:pos + 8 + clen]
        if ctype == 0x4E4F534A:
            doc = json.loads(chunk)
        elif ctype == 0x004E4942 and not bin_chunk:
            bin_chunk = chunk
        pos += 8 + clen
    if doc is None:
        raise InputError("GLB without JSON chunk")

    materials = []
    for m in doc.get("materials", []):
        col = m.get("pbrMetallicRoughness", {}).get("baseColorFactor", [1.0, 1.0, 1.0, 1.0])
        materials.append((m.get("name", ""), tuple(np.float32(c) for c in col)))
    if not materials:
        materials = [("default", (0.5, 0.5, 0.5, 1.0))]

    nodes = doc.get("nodes", [])
    meshes = doc.get("meshes", [])
    tri_parts, mat_parts = [], []
    lo = np.full(3, np.inf, np.float32)
    hi = np.full(3, -np.inf, np.float32)

    def walk(ni, parent):
        nonlocal lo, hi
        node = nodes[ni]
        world = parent @ _local_matrix(node)
        if "mesh" in node:
            for prim in meshes[node["mesh"]]["primitives"]:
                mat = prim.get("material", 0)
                attrs = prim.get("attributes", {})
                if "POSITION" not in attrs:
                    continue
                p = _accessor(doc, bin_chunk, attrs["POSITION"]).astype(np.float64)
                hom = p @ world[:3, :3].T + world[:3, 3]
                w = p @ world[3, :3] + world[3, 3]
                div = (np.abs(w) > 1e-6) & (np.abs(w - 1) > 1e-6)
                if div.any():
                    hom[div] /= w[div, None]
                pos32 = hom.astype(np.float32)
                if len(pos32):
                    # fmin/fmax skip NaN, so a NaN coordinate never moves a bound
                    lo = np.fmin(lo, np.fmin.reduce(pos32, axis=0))
                    hi = np.fmax(hi, np.fmax.reduce(pos32, axis=0))
                if "indices" in prim:
                    idx = _accessor(doc, bin_chunk, prim["indices"]).reshape(-1).astype(np.int64)
                    idx = idx[: len(idx) // 3 * 3].reshape(-1, 3)
                    idx = idx[(idx < len(pos32)).all(axis=1)]
                else:
                    idx = np.arange(len(pos32) // 3 * 3).reshape(-1, 3)
                tri_parts.append(pos32[idx])
                mat_parts.append(np.full(len(idx), mat, np.uint32))
        for child in node.get("children", []):
            walk(child, world)

    for sc in doc.get("scenes", []):
        for root in sc.get("nodes", []):
            walk(root, np.eye(4))

    if tri_parts:
        tris = np.concatenate(tri_parts).astype(np.float32)
        mats = np.concatenate(mat_parts)
    else:
        tris = np.zeros((0, 3, 3), np.float32)
        mats = np.zeros(0, np.uint32)
    k = np.float32(1000.0)
    return Scene(tris * k, mats, materials, lo * k, hi * k)
