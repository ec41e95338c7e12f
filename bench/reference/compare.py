#!/usr/bin/env python3
"""Helpers for bench/side-by-side.sh.

    compare.py time-inspect VEXIL CASES_DIR REPEATS
        Runs `VEXIL inspect <chip> --no-serve` REPEATS times for every chip
        directory (sorted) that holds both inputs, and prints one JSON object:
        the sum over chips of each chip's median wall seconds and of its
        median CPU seconds (user + system of the child), process start-up
        included, the number of chips, and the median wall seconds of
        `VEXIL --version` (process start-up alone).

    compare.py agree CASES_DIR RUN_JSONL INSPECT_JSONL
        Compares the numpy reference's answers with the vexil-report.json and
        vexil-inspector.json that vexil left in each chip directory: verdict
        plus chosen orientation for the run, chosen orientation for inspect.
        Prints the two agreement counts and one line per disagreement.
"""

import json
import os
import resource
import statistics
import subprocess
import sys
import time


def chips_with_inputs(cases_dir):
    out = []
    for name in sorted(os.listdir(cases_dir)):
        d = os.path.join(cases_dir, name)
        if (os.path.isdir(d) and os.path.exists(os.path.join(d, name + ".kicad_mod"))
                and os.path.exists(os.path.join(d, name + ".glb"))):
            out.append(d)
    return out


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def time_inspect(vexil, cases_dir, repeats):
    wall_total = cpu_total = 0.0
    chips = chips_with_inputs(cases_dir)
    failed = []
    for d in chips:
        walls, cpus = [], []
        for _ in range(repeats):
            c0 = child_cpu()
            t0 = time.perf_counter()
            r = subprocess.run([vexil, "inspect", d, "--no-serve"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            walls.append(time.perf_counter() - t0)
            cpus.append(child_cpu() - c0)
            if r.returncode != 0:
                failed.append(os.path.basename(d))
        wall_total += statistics.median(walls)
        cpu_total += statistics.median(cpus)
    # What one process costs before it does any work, to tell start-up from
    # linting in the per-chip sum.
    starts = []
    for _ in range(max(repeats, 5)):
        t0 = time.perf_counter()
        subprocess.run([vexil, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        starts.append(time.perf_counter() - t0)
    print(json.dumps({"wall_seconds": wall_total, "cpu_seconds": cpu_total,
                      "chips": len(chips), "failed": sorted(set(failed)),
                      "startup_seconds": statistics.median(starts)}))


def read_jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def count_agreement(cases_dir, jsonl, label, file_name, same, describe):
    """Compares each chip's numpy answer with vexil's file in its directory;
    prints the chips that differ and the count that agree."""
    ok = total = 0
    for r in read_jsonl(jsonl):
        if "mpn" not in r or "note" in r:
            continue
        total += 1
        v = read_json(os.path.join(cases_dir, r["mpn"], file_name))
        if v is None:
            print(f"  {label:<7} {r['mpn']}: no {file_name}")
        elif same(v, r):
            ok += 1
        else:
            print(f"  {label:<7} {r['mpn']}: {describe(v, r)}")
    return ok, total


def agree(cases_dir, run_jsonl, inspect_jsonl):
    ok, total = count_agreement(
        cases_dir, run_jsonl, "run", "vexil-report.json",
        lambda v, r: v["verdict"] == r["verdict"] and v["orientation_idx"] == r["orientation_idx"],
        lambda v, r: (f"vexil {v['verdict']} orient {v['orientation_idx']} "
                      f"({v['inside_pass_count']}/{v['fp_pad_count']} det={v['detected_count']}), "
                      f"numpy {r['verdict']} orient {r['orientation_idx']} "
                      f"({r['inside_pass_count']}/{r['fp_pad_count']} det={r['detected_count']})"))
    print(f"run agreement (verdict + orientation): {ok}/{total} chips")
    ok, total = count_agreement(
        cases_dir, inspect_jsonl, "inspect", "vexil-inspector.json",
        lambda v, r: v["conclusion"]["best_orient_idx"] == r["best_orient_idx"],
        lambda v, r: (f"vexil orient {v['conclusion']['best_orient_idx']} {v['conclusion']['verdict']} "
                      f"cov={v['conclusion']['best_coverage']:.3f}, numpy orient {r['best_orient_idx']} "
                      f"{r['verdict']} cov={r['best_coverage']:.3f}"))
    print(f"inspect agreement (chosen orientation): {ok}/{total} chips")


def main(argv):
    if len(argv) == 4 and argv[0] == "time-inspect":
        time_inspect(argv[1], argv[2], int(argv[3]))
    elif len(argv) == 4 and argv[0] == "agree":
        agree(argv[1], argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
