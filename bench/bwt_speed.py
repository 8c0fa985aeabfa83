#!/usr/bin/env python3
"""bwtpack.exe alone, several builds side by side: wall and CPU time of e and d per file.

    bench/bwt_speed.py --side 62e49e2=OLD/bin/arch --side main=MAIN/bin/arch
                       [--side now=build/release/bin/arch] [--runs 7] [--from 1000000]
                       [--sets silesia,canterbury,calgary,large] [--save out.json]

Every side compresses and restores every file in one loop, the sides' order rotating each run;
each run is a whole process writing its file in a temporary folder, measured by wall clock and by
the child's user + system CPU time (os.wait4), with its peak resident memory. Archives are checked
to restore byte-exact, and their sizes are printed against the first side's. Prints per file the
best and median wall time and the median CPU time of each side, the ratios of the last side to the
first (best wall), each side's median peak, and totals over all files (sums of the best and of the
medians); files smaller than --from count in the totals but get no row of their own. The load
(1-min average) is sampled before every run.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))
SILESIA = "/work/cache/silesia"
SETS = ("silesia", "canterbury", "calgary", "large")


def corpus(sets):
    files = []
    for name in sets:
        folder = SILESIA if name == "silesia" else os.path.join(CORPUS, name)
        for f in sorted(os.listdir(folder)):
            path = os.path.join(folder, f)
            if os.path.isfile(path) and not f.endswith((".md5", ".bz2")):
                files.append((name + "/" + f, path))
    return files


def timed(cmd, peak_file):
    """(wall s, CPU s, peak KiB) of one process; raises when it fails. The process runs under
    /usr/bin/time for its peak (a child forked from Python would count Python's own pages); its
    CPU time comes from wait4, which includes the waited-for grandchild."""
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace").strip()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s: exit %d %s" % (" ".join(cmd), proc.returncode, err))
    with open(peak_file, encoding="utf-8") as f:
        lines = f.read().split()
    return wall, usage.ru_utime + usage.ru_stime, int(lines[-1]) if lines else 0


def same(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--side", action="append", required=True, help="LABEL=arch folder")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--from", dest="least", type=int, default=1_000_000)
    ap.add_argument("--sets", default=",".join(SETS))
    ap.add_argument("--save")
    args = ap.parse_args()
    sides = [tuple(s.split("=", 1)) for s in args.side]
    files = corpus([s for s in args.sets.split(",") if s])
    res = {(l, f, d): [] for l, _ in sides for f, _ in files for d in "ed"}
    sizes, loads = {}, []
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    with tempfile.TemporaryDirectory(prefix="pb-bwt-speed.") as tmp:
        arc, back = os.path.join(tmp, "archive"), os.path.join(tmp, "restored")
        peak = os.path.join(tmp, "peak")
        for r in range(args.runs):
            order = sides[r % len(sides):] + sides[:r % len(sides)]
            for f, path in files:
                for label, arch in order:
                    exe = os.path.join(arch, "bwtpack.exe")
                    loads.append(os.getloadavg()[0])
                    res[(label, f, "e")].append(timed([exe, "e", path, arc], peak))
                    res[(label, f, "d")].append(timed([exe, "d", arc, back], peak))
                    if r == 0 and not same(path, back):
                        sys.exit("bwt_speed: %s did not restore %s" % (label, f))
                    size = os.path.getsize(arc)
                    if sizes.setdefault((label, f), size) != size:
                        sys.exit("bwt_speed: %s's archive of %s changed size" % (label, f))
            print("# run %d of %d, load %.1f" % (r + 1, args.runs, loads[-1]), file=sys.stderr,
                  flush=True)
    ended = time.strftime("%H:%M UTC", time.gmtime())

    def cell(label, f, d):
        xs = res[(label, f, d)]
        walls = [x[0] for x in xs]
        return min(walls), statistics.median(walls), statistics.median(x[1] for x in xs)

    labels = [l for l, _ in sides]
    first, last = labels[0], labels[-1]
    print("%d files, %s; %s to %s; %d runs, sides rotating; load %.1f-%.1f (median %.1f), %d cores"
          % (len(files), args.sets, started, ended, args.runs, min(loads), max(loads),
             statistics.median(loads), os.cpu_count() or 0))
    print("\nSeconds: wall best / wall median / CPU median. Ratio: %s / %s, best wall "
          "(median wall in brackets).\n" % (last, first))
    for d, name in (("e", "compress"), ("d", "restore")):
        print("| %s | bytes | " % name + " | ".join(labels) + " | ratio | archive × | median peak KiB "
              + " / ".join(labels) + " |")
        print("|---|---:|" + "---|" * len(labels) + "---:|---:|---:|")
        tot = {l: [0.0, 0.0, 0.0] for l in labels}
        for f, path in files:
            cells = {l: cell(l, f, d) for l in labels}
            for l in labels:
                for k in range(3):
                    tot[l][k] += cells[l][k]
            if os.path.getsize(path) < args.least:
                continue
            print("| %s | %s | %s | %.3f (%.3f) | %.3f | %s |" % (
                f, format(os.path.getsize(path), ","),
                " | ".join("%.3f / %.3f / %.3f" % cells[l] for l in labels),
                cells[last][0] / cells[first][0], cells[last][1] / cells[first][1],
                sizes[(last, f)] / sizes[(first, f)],
                " / ".join("%d" % statistics.median(x[2] for x in res[(l, f, d)]) for l in labels)))
        print("| total | %s | %s | %.3f (%.3f) | %.3f | |\n" % (
            format(sum(os.path.getsize(p) for _, p in files), ","),
            " | ".join("%.3f / %.3f / %.3f" % tuple(tot[l]) for l in labels),
            tot[last][0] / tot[first][0], tot[last][1] / tot[first][1],
            sum(sizes[(last, f)] for f, _ in files) / sum(sizes[(first, f)] for f, _ in files)))
    peaks = {l: (max(x[2] for f, _ in files for x in res[(l, f, "e")]),
                 max(x[2] for f, _ in files for x in res[(l, f, "d")])) for l in labels}
    print("Highest peak KiB of any run (e, d): " + "; ".join("%s %d, %d" % (l, *peaks[l]) for l in labels))
    if args.save:
        with open(args.save, "w", encoding="utf-8") as out:
            json.dump({"started": started, "ended": ended, "loads": loads,
                       "sizes": {"%s|%s" % k: v for k, v in sizes.items()},
                       "runs": {"%s|%s|%s" % k: v for k, v in res.items()}}, out, indent=1)


if __name__ == "__main__":
    main()
