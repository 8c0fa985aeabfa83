#!/usr/bin/env python3
"""LZAri's restore against xz -d on each xz level's archive of the same file, side by side.

Each round restores every archive once, LZAri's programs and xz's levels in an order that
alternates from round to round, each writing the restored file into a temporary folder; the CPU time (user + system) of each whole process is kept, and
the table gives the best and the median of the rounds, with the load average before and after.

  bench/restore_vs_xz.py --program new=build/release/bin/arch/lzaripack.exe \
      [--program old=OTHER.exe] [--levels 0-9] [--runs 7] FILE...
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile


def cpu_run(cmd, out=None):
    """CPU seconds of cmd; out: a file to take its standard output (xz -dc), so that every
    restore writes its bytes to a file as LZAri's program does."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    if out is None:
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    else:
        with open(out, "wb") as f:
            subprocess.run(cmd, check=True, stdout=f)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--program", action="append", required=True, help="LABEL=PATH of an LZAri program")
    ap.add_argument("--levels", default="0-9")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    if shutil.which("xz") is None:
        sys.exit("restore_vs_xz: xz is missing (Debian package xz-utils)")
    lo, _, hi = a.levels.partition("-")
    levels = list(range(int(lo), int(hi or lo) + 1))
    programs = [p.split("=", 1) for p in a.program]
    work = tempfile.mkdtemp(prefix="restore_vs_xz.")
    try:
        print(f"load before: {os.getloadavg()[0]:.1f}")
        for path in a.files:
            name = os.path.basename(path)
            points = []  # (label, command)
            for label, exe in programs:
                arc = os.path.join(work, f"{name}.{label}.lza")
                subprocess.run([exe, "e", path, arc], check=True)
                out = os.path.join(work, f"{name}.{label}.out")
                points.append((label, [exe, "d", arc, out], None, os.path.getsize(arc)))
            for level in levels:
                arc = os.path.join(work, f"{name}.{level}.xz")
                with open(arc, "wb") as f:
                    subprocess.run(["xz", "-T1", f"-{level}", "-kc", path], check=True, stdout=f)
                points.append((f"xz -{level}", ["xz", "-T1", "-dc", arc],
                               os.path.join(work, f"{name}.{level}.out"), os.path.getsize(arc)))
            times = {p[0]: [] for p in points}
            for r in range(a.runs):
                order = points if r % 2 == 0 else points[::-1]
                for label, cmd, out, _ in order:
                    times[label].append(cpu_run(cmd, out))
            fastest_xz = min(min(times[p[0]]) for p in points if p[0].startswith("xz"))
            print(f"\n## {name}\n")
            print("| restore of | archive | best s | median s | best / fastest xz |")
            print("|---|---:|---:|---:|---:|")
            for label, _, _, size in points:
                t = times[label]
                print(f"| {label} | {size:,} | {min(t):.3f} | {statistics.median(t):.3f} | "
                      f"{min(t) / fastest_xz:.3f} |")
        print(f"\nload after: {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
