#!/usr/bin/env python3
"""LZ78 programs against `compress -b16` per file: sizes, compress and restore times, peak memory.

Usage: lz78_vs_compress.py [--runs N] [--prog NAME=PATH ...] FILE...

Every run is a whole process; for each file the programs and compress alternate in one loop,
and the best and median of N runs are printed, with `uptime`'s load before and after. Each
program's restore is checked byte-exact against the file. Work files go to a temporary folder.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def fresh(path):
    """Removes an earlier run's output, so that no timed run pays for freeing the old file."""
    if os.path.exists(path):
        os.remove(path)
    return path


def run(argv, stdin=None, stdout=None, memory=False):
    """Runs argv; returns (seconds, peak RSS in KiB when asked, else 0)."""
    if memory:  # through time(1), so the RSS is the program's and not this script's at fork
        with tempfile.NamedTemporaryFile("r") as f:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name] + argv, stdin=stdin,
                           stdout=stdout, check=True)
            return 0.0, int(f.read().split()[-1])
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout)
    _, status, _ = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)} ({status})")
    return elapsed, 0


def load():
    return open("/proc/loadavg").read().split()[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--prog", action="append", default=[], help="NAME=PATH of an lz78pack.exe")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    progs = [p.split("=", 1) for p in args.prog]
    print(f"load before {load()}")
    names = [n for n, _ in progs] + ["compress"]
    print("| file | size | " + " | ".join(f"{n} bytes | {n} enc ms | {n} dec ms | {n} dec KiB"
                                            for n in names) + " |")
    with tempfile.TemporaryDirectory() as tmp:
        for path in args.files:
            size = os.path.getsize(path)
            enc = {n: [] for n in names}
            dec = {n: [] for n in names}
            mem = {n: 0 for n in names}
            out = {}
            for _ in range(args.runs):
                for name, exe in progs:
                    a = os.path.join(tmp, name + ".a")
                    r = os.path.join(tmp, name + ".r")
                    enc[name].append(run([exe, "e", path, fresh(a)])[0])
                    dec[name].append(run([exe, "d", a, fresh(r)])[0])
                    out[name] = os.path.getsize(a)
                    if open(r, "rb").read() != open(path, "rb").read():
                        sys.exit(f"{name}: {path} does not restore")
                a = os.path.join(tmp, "c.Z")
                with open(path, "rb") as i, open(fresh(a), "wb") as o:
                    enc["compress"].append(run(["compress", "-b16", "-c"], i, o)[0])
                with open(a, "rb") as i, open(fresh(os.path.join(tmp, "c.r")), "wb") as o:
                    dec["compress"].append(run(["compress", "-d", "-c"], i, o)[0])
                out["compress"] = os.path.getsize(a)
            for name, exe in progs:
                a = os.path.join(tmp, name + ".a")
                mem[name] = run([exe, "d", a, os.path.join(tmp, name + ".r")], memory=True)[1]
            with open(os.path.join(tmp, "c.Z"), "rb") as i, open(os.path.join(tmp, "c.r"), "wb") as o:
                mem["compress"] = run(["compress", "-d", "-c"], i, o, memory=True)[1]
            cells = []
            for n in names:
                cells.append(f"{out[n]} | {1000 * min(enc[n]):.1f}/{1000 * statistics.median(enc[n]):.1f}"
                             f" | {1000 * min(dec[n]):.1f}/{1000 * statistics.median(dec[n]):.1f}"
                             f" | {mem[n]}")
            print(f"| {os.path.basename(path)} | {size} | " + " | ".join(cells) + " |", flush=True)
    print(f"load after {load()}")


if __name__ == "__main__":
    main()
