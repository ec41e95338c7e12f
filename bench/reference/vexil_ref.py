#!/usr/bin/env python3
"""Timing reference for the compiled vexil: the same contact detection, box
to pad fit, verdict and inspector orientation choice, written the plain way
in vectorised numpy (arrays over triangles, raster cells and rays; Python
loops only over orientations, material-exclusion candidates, bands and pad
chunks), with scipy for the two library routines such code would reach for:
linear_sum_assignment for the box-to-pad assignment and ndimage.label for the
4-connected components of the raster. It exists so that bench/side-by-side.sh
can quote how much faster `vexil sweep` and `vexil inspect --no-serve` are
than such an implementation, timed in-process after imports with
time.perf_counter (no interpreter start-up counted), and check that both give
the same answers. It leaves out everything that does not decide an answer:
no reports, coverage matrix, manifest file or console lines are written,
info.json is not read, the colour-based body classifier and the verbose and
body-debug diagnostics are absent, and the per-pad and per-orientation detail
of the manifest is reduced to the chosen orientation and its score. The GLB
reader handles ordinary glTF 2.0 in one GLB (embedded binary chunk, no
sparse accessors, no external buffers); among assignments of equal cost it
takes whichever one scipy returns, as the tool takes its own solver's.

Usage:
    vexil_ref.py sweep   CASES_DIR [--only NAME ...] [--out FILE.jsonl] [--repeats N]
    vexil_ref.py inspect CASES_DIR [--only NAME ...] [--out FILE.jsonl] [--repeats N]

Each chip directory under CASES_DIR (sorted) gives one JSON line with its
mpn, the wall and CPU seconds spent on it (loading both inputs plus the
computation) and its answer; a final line with "total_seconds" and
"total_cpu_seconds" sums them.
"""

import argparse
import json
import os
import sys
import time

# keep the source tree clean of byte-code caches when the bench runs
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ref_detect import params_for  # noqa: E402
from ref_fit import VERDICT_NAMES, build_manifest_choice, run_chip  # noqa: E402
from ref_inputs import InputError, chip_paths, load_glb, load_kicad_mod  # noqa: E402


def chip_dirs(cases_dir, only):
    names = sorted(e for e in os.listdir(cases_dir) if os.path.isdir(os.path.join(cases_dir, e)))
    if only:
        names = [n for n in names if n in set(only)]
    return [os.path.join(cases_dir, n) for n in names]


def sweep_chip(chip_dir):
    paths = chip_paths(chip_dir)
    t0, c0 = time.perf_counter(), time.process_time()
    pads = load_kicad_mod(paths["kicad_mod"])
    scene = load_glb(paths["glb"])
    out = run_chip(scene, pads, params_for(pads))
    secs, cpu = time.perf_counter() - t0, time.process_time() - c0
    return {
        "mpn": paths["mpn"], "seconds": secs, "cpu_seconds": cpu, "verdict": VERDICT_NAMES[out.verdict],
        "orientation_idx": out.orientation_idx, "matched_count": out.matched_count,
        "inside_pass_count": out.inside_pass_count, "fp_pad_count": out.fp_pad_count,
        "detected_count": out.detected_count, "orientations_tried": len(out.attempts),
        "triangles": int(len(scene.tris)),
    }


def inspect_chip(chip_dir):
    paths = chip_paths(chip_dir)
    t0, c0 = time.perf_counter(), time.process_time()
    pads = load_kicad_mod(paths["kicad_mod"])
    scene = load_glb(paths["glb"])
    ch = build_manifest_choice(scene, pads)
    secs, cpu = time.perf_counter() - t0, time.process_time() - c0
    return {
        "mpn": paths["mpn"], "seconds": secs, "cpu_seconds": cpu, "best_orient_idx": ch.best_orient_idx,
        "verdict": ch.verdict, "best_coverage": ch.best_coverage,
        "best_z_stddev": ch.best_z_stddev, "n_pads_with_hit": ch.n_pads_with_hit,
        "n_pads_total": ch.n_pads_total, "triangles": int(len(scene.tris)),
    }


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("command", choices=("sweep", "inspect"))
    ap.add_argument("cases_dir")
    ap.add_argument("--only", nargs="*", default=None, help="chip directory names to keep")
    ap.add_argument("--out", help="write the JSON lines here (default: standard output)")
    ap.add_argument("--repeats", type=int, default=1,
                    help="time each chip this many times and keep the median run")
    args = ap.parse_args(argv)

    work = sweep_chip if args.command == "sweep" else inspect_chip
    lines = []
    total = total_cpu = 0.0
    for chip_dir in chip_dirs(args.cases_dir, args.only):
        paths = chip_paths(chip_dir)
        if not (os.path.exists(paths["kicad_mod"]) and os.path.exists(paths["glb"])):
            row = {"mpn": paths["mpn"], "seconds": 0.0, "note": "missing input"}
        else:
            try:
                runs = sorted((work(chip_dir) for _ in range(max(args.repeats, 1))),
                              key=lambda r: r["seconds"])
                row = runs[len(runs) // 2]
            except InputError as e:
                row = {"mpn": paths["mpn"], "seconds": 0.0, "note": str(e)}
        total += row["seconds"]
        total_cpu += row.get("cpu_seconds", 0.0)
        lines.append(json.dumps(row))
        print(json.dumps(row), file=sys.stderr if args.out else sys.stdout, flush=True)
    lines.append(json.dumps({"total_seconds": total, "total_cpu_seconds": total_cpu,
                             "chips": len(lines)}))
    if args.out:
        tmp = args.out + ".tmp"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, args.out)
    else:
        print(lines[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
