#!/usr/bin/env python3
"""Adaptive Huffman against a reference build of it, side by side: both directions timed.

Builds the mixed 8 MB file (calgary, canterbury, then ooffice, cut to 8 MiB) unless files are
given, runs the two programs alternately in one loop and prints best and median CPU time of
each direction, the speed ratio, the archive sizes and whether both restore the input exactly.
Everything is written inside a temporary folder.

  bench/hufad_side_by_side.py REF.exe NEW.exe [--runs N] [--silesia DIR] [FILE ...]
"""
import argparse
import filecmp
import os
import resource
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "shared", "corpus")


def mixed_file(path, silesia):
    """calgary/* + canterbury/* + ooffice in name order, cut to 8 MiB."""
    parts = []
    for sub in ("calgary", "canterbury"):
        d = os.path.join(CORPUS, sub)
        parts += [os.path.join(d, n) for n in sorted(os.listdir(d))]
    parts.append(os.path.join(silesia, "ooffice"))
    limit = 8 << 20
    with open(path, "wb") as out:
        for p in parts:
            with open(p, "rb") as f:
                out.write(f.read(limit - out.tell()))
            if out.tell() >= limit:
                break


def cpu_run(argv):
    """Runs argv, returns its user+system CPU seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("new")
    ap.add_argument("files", nargs="*")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--silesia", default="/work/cache/silesia")
    a = ap.parse_intermixed_args()
    print("load:", os.getloadavg())
    with tempfile.TemporaryDirectory() as tmp:
        files = a.files
        if not files:
            files = [os.path.join(tmp, "mixed8.bin")]
            mixed_file(files[0], a.silesia)
        print("| file | ref bytes | new bytes | size | enc ref ms | enc new ms | enc x | "
              "dec ref ms | dec new ms | dec x |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for f in files:
            t = {(p, d): [] for p in ("ref", "new") for d in "ed"}
            for _ in range(a.runs):
                for name, prog in (("ref", a.ref), ("new", a.new)):
                    arc = os.path.join(tmp, name + ".arc")
                    out = os.path.join(tmp, name + ".out")
                    t[name, "e"].append(cpu_run([prog, "e", f, arc]))
                    t[name, "d"].append(cpu_run([prog, "d", arc, out]))
                    if not filecmp.cmp(f, out, shallow=False):
                        sys.exit(f"{name} did not restore {f}")
            sr = os.path.getsize(os.path.join(tmp, "ref.arc"))
            sn = os.path.getsize(os.path.join(tmp, "new.arc"))
            same = filecmp.cmp(os.path.join(tmp, "ref.arc"), os.path.join(tmp, "new.arc"),
                               shallow=False)
            cells = [os.path.basename(f), f"{sr:,}", f"{sn:,}",
                     "identical" if same else f"{(sn / sr - 1) * 100:+.3f} %"]
            for d in "ed":
                br, bn = min(t["ref", d]), min(t["new", d])
                mr, mn = statistics.median(t["ref", d]), statistics.median(t["new", d])
                cells += [f"{br * 1e3:.0f} ({mr * 1e3:.0f})", f"{bn * 1e3:.0f} ({mn * 1e3:.0f})",
                          f"{br / bn:.2f} ({mr / mn:.2f})"]
            print("| " + " | ".join(cells) + " |", flush=True)
    print("load:", os.getloadavg())


if __name__ == "__main__":
    main()
