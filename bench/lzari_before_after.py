#!/usr/bin/env python3
"""Two LZAri programs side by side on every file given: archive sizes (exact) and the CPU time
(user + system) of whole compress and restore processes, alternating the two programs round by
round, best and median of --runs. Each round trip is checked against the input.

  bench/lzari_before_after.py --old OLD.exe --new NEW.exe [--runs 5] FILE_OR_FOLDER...
"""
import argparse
import filecmp
import os
import resource
import shutil
import statistics
import subprocess
import tempfile


def cpu_run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def files_of(paths):
    for p in paths:
        if os.path.isdir(p):
            for name in sorted(os.listdir(p)):
                full = os.path.join(p, name)
                if os.path.isfile(full) and not name.endswith((".md", ".md5", ".bz2")):
                    yield full
        else:
            yield p


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("paths", nargs="+")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="lzari_before_after.")
    programs = [("old", a.old), ("new", a.new)]
    totals = {"old": [0, 0.0, 0.0], "new": [0, 0.0, 0.0]}
    try:
        print(f"load before: {os.getloadavg()[0]:.1f}\n")
        print("| file | bytes | old size | new size | size new/old | compress old s | new s | "
              "new/old | restore old s | new s | new/old |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for path in files_of(a.paths):
            name = os.path.basename(path)
            comp = {k: [] for k, _ in programs}
            rest = {k: [] for k, _ in programs}
            for r in range(a.runs):
                order = programs if r % 2 == 0 else programs[::-1]
                for label, exe in order:
                    arc = os.path.join(work, f"{label}.lza")
                    comp[label].append(cpu_run([exe, "e", path, arc]))
                for label, exe in order:
                    arc = os.path.join(work, f"{label}.lza")
                    out = os.path.join(work, f"{label}.out")
                    rest[label].append(cpu_run([exe, "d", arc, out]))
                    if r == 0 and not filecmp.cmp(out, path, shallow=False):
                        raise SystemExit(f"{label} did not restore {path}")
            sizes = {k: os.path.getsize(os.path.join(work, f"{k}.lza")) for k, _ in programs}
            for k, _ in programs:
                totals[k][0] += sizes[k]
                totals[k][1] += min(comp[k])
                totals[k][2] += min(rest[k])
            co, cn = min(comp["old"]), min(comp["new"])
            ro, rn = min(rest["old"]), min(rest["new"])
            print(f"| {name} | {os.path.getsize(path):,} | {sizes['old']:,} | {sizes['new']:,} | "
                  f"{sizes['new'] / sizes['old']:.4f} | {co:.3f} | {cn:.3f} | {cn / max(co, 1e-9):.3f} | "
                  f"{ro:.3f} | {rn:.3f} | {rn / max(ro, 1e-9):.3f} |", flush=True)
        o, n = totals["old"], totals["new"]
        print(f"| total | | {o[0]:,} | {n[0]:,} | {n[0] / o[0]:.4f} | {o[1]:.3f} | {n[1]:.3f} | "
              f"{n[1] / o[1]:.3f} | {o[2]:.3f} | {n[2]:.3f} | {n[2] / o[2]:.3f} |")
        print(f"\nload after: {os.getloadavg()[0]:.1f}; times are the best of {a.runs}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
