#!/usr/bin/env python3
"""Before/after table of the arch/ programs: two builds' programs run side by side on the corpus.

    bench/before_after.py --before OLD/bin/arch [--after build/release/bin/arch]
                          [--programs lzari,lz78,bwt+ariad,...] [--sets silesia,canterbury,...]
                          [--runs 3] [--reference "bzip2 -9"] [--per-file] [--save out.json]

Every program of the catalogue (the ten, and the nine "+BWT" pipelines: bwtpack.exe, then the
coder) is run by both builds on every file: compress, restore, compare with the original. Archive
sizes are exact (and must not differ between runs); times are whole processes, wall clock, the
best of --runs, with before and after alternating in one loop (the order flips every run).
A --reference command (a tool that reads stdin and writes stdout, e.g. "bzip2 -9"; it restores
with -d) joins the same loop as a third side. Prints per program the size ratio after/before in
total and on the worst file, and both directions' time ratios in total and on the worst file;
a "!" marks anything more than 2 % worse. The machine's load (os.getloadavg) is sampled around
every run and printed with the table.

Silesia is read from /work/cache/silesia where it is unpacked, else from --silesia; the other
sets from ../shared/corpus. Nothing is written outside a temporary folder (and --save).
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))
SILESIA_CACHE = "/work/cache/silesia"
CODERS = ("rle", "lzss", "lz77", "lz78", "lzw", "lzari", "huf", "hufad", "ariad")
PROGRAMS = CODERS + ("bwt",)
PIPELINES = tuple("bwt+" + c for c in CODERS)
SETS = ("silesia", "canterbury", "calgary", "large")
WORSE = 1.02


def corpus_files(sets, silesia):
    files = []
    for name in sets:
        folder = silesia if name == "silesia" else os.path.join(CORPUS, name)
        if not os.path.isdir(folder):
            sys.exit("before_after: no folder %s" % folder)
        for f in sorted(os.listdir(folder)):
            path = os.path.join(folder, f)
            if os.path.isfile(path) and not f.endswith(".md5"):
                if name == "silesia" and f.endswith(".bz2"):
                    sys.exit("before_after: %s is packed; give --silesia an unpacked folder" % path)
                files.append((name + "/" + f, path))
    return files


def run(cmd, stdin=None, stdout=None):
    """Runs cmd under /usr/bin/time (whose own start is in every side's time alike); returns
    (wall seconds, peak KiB). Raises on failure. Python's own memory would count in the peak of
    a child it starts itself."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile(prefix="pb-peak.", mode="r") as peak:
        try:
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd, stdin=fin,
                                  stdout=fout, stderr=subprocess.PIPE)
            wall = time.perf_counter() - start
        finally:
            if stdin:
                fin.close()
            if stdout:
                fout.close()
        if proc.returncode != 0:
            raise RuntimeError("%s: exit %d %s" % (" ".join(cmd), proc.returncode,
                                                   proc.stderr.decode(errors="replace").strip()))
        lines = peak.read().split()
    return wall, int(lines[-1]) if lines else 0


class Side:
    """One build's programs (arch folder) or one reference command."""

    def __init__(self, label, arch=None, reference=None):
        self.label, self.arch, self.reference = label, arch, reference

    def exe(self, name):
        path = os.path.join(self.arch, name + "pack.exe")
        if not os.access(path, os.X_OK):
            sys.exit("before_after: no program %s" % path)
        return path

    def compress(self, program, src, tmp, arc):
        if self.reference:
            return run(self.reference, stdin=src, stdout=arc)
        wall, peak, cur = 0.0, 0, src
        names = program.split("+")
        for k, name in enumerate(names):
            dst = arc if k == len(names) - 1 else os.path.join(tmp, "stage%d" % k)
            w, p = run([self.exe(name), "e", cur, dst])
            wall, peak, cur = wall + w, max(peak, p), dst
        return wall, peak

    def restore(self, program, arc, tmp, out):
        if self.reference:
            return run(self.reference + ["-d"], stdin=arc, stdout=out)
        wall, peak, cur = 0.0, 0, arc
        names = list(reversed(program.split("+")))
        for k, name in enumerate(names):
            dst = out if k == len(names) - 1 else os.path.join(tmp, "back%d" % k)
            w, p = run([self.exe(name), "d", cur, dst])
            wall, peak, cur = wall + w, max(peak, p), dst
        return wall, peak


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def measure(sides, programs, files, runs, tmp, log):
    """results[(side, program, file)] = {archive, comp_s, dec_s, comp_kib, dec_kib}."""
    results, loads = {}, []
    for program in programs:
        for label, path in files:
            for r in range(runs):
                order = sides if r % 2 == 0 else list(reversed(sides))
                for side in order:
                    key = (side.label, program, label)
                    if side.reference and program != programs[0]:
                        # A reference is measured once per file, beside the first program.
                        continue
                    loads.append(os.getloadavg()[0])
                    arc = os.path.join(tmp, "archive")
                    out = os.path.join(tmp, "restored")
                    cw, cp = side.compress(program, path, tmp, arc)
                    dw, dp = side.restore(program, arc, tmp, out)
                    if not same_bytes(path, out):
                        raise RuntimeError("%s %s: %s did not restore" % (side.label, program, label))
                    size = os.path.getsize(arc)
                    prev = results.get(key)
                    if prev is None:
                        results[key] = {"archive": size, "size": os.path.getsize(path),
                                        "comp_s": cw, "dec_s": dw, "comp_kib": cp, "dec_kib": dp}
                    else:
                        if prev["archive"] != size:
                            raise RuntimeError("%s %s: %s archive size changed between runs"
                                               % (side.label, program, label))
                        prev["comp_s"] = min(prev["comp_s"], cw)
                        prev["dec_s"] = min(prev["dec_s"], dw)
                        prev["comp_kib"] = max(prev["comp_kib"], cp)
                        prev["dec_kib"] = max(prev["dec_kib"], dp)
        log("%s: %d files" % (program, len(files)))
    return results, loads


def ratio_row(program, results, before, after, labels, timed):
    """Totals and worst files of after/before for one program; a time's worst file is one of
    `timed` (the files large enough for their time to be more than the process's start)."""
    b = [results[(before, program, l)] for l in labels]
    a = [results[(after, program, l)] for l in labels]
    row = {}
    for field in ("archive", "comp_s", "dec_s"):
        tb, ta = sum(x[field] for x in b), sum(x[field] for x in a)
        per = [(xa[field] / xb[field] if xb[field] else 1.0, l) for xa, xb, l in zip(a, b, labels)
               if field == "archive" or l in timed]
        worst = max(per) if per else (1.0, "-")
        row[field] = (ta / tb if tb else 1.0, worst[0], worst[1], tb, ta)
    row["peak"] = (max(x["comp_kib"] for x in b), max(x["comp_kib"] for x in a),
                   max(x["dec_kib"] for x in b), max(x["dec_kib"] for x in a))
    return row


def mark(v):
    return "%.3f%s" % (v, " !" if v > WORSE else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--before", required=True, help="arch/ folder of the earlier build")
    ap.add_argument("--after", default=os.path.join(ROOT, "build", "release", "bin", "arch"))
    ap.add_argument("--programs", default="all",
                    help="comma-separated: " + ",".join(PROGRAMS + PIPELINES) + "; 'all', "
                         "'plain' (the ten) or 'bwt+' (the nine pipelines)")
    ap.add_argument("--sets", default=",".join(SETS))
    ap.add_argument("--silesia", default=SILESIA_CACHE, help="folder of unpacked Silesia files")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--reference", action="append", default=[],
                    help="a reference command run beside the first program, e.g. 'bzip2 -9'")
    ap.add_argument("--timed-from", type=int, default=1_000_000,
                    help="smallest file whose times count for the worst file (bytes)")
    ap.add_argument("--per-file", action="store_true", help="also print every file's row")
    ap.add_argument("--save", help="write every measurement to this JSON file")
    args = ap.parse_args()

    if args.programs == "all":
        programs = list(PROGRAMS + PIPELINES)
    elif args.programs == "plain":
        programs = list(PROGRAMS)
    elif args.programs == "bwt+":
        programs = list(PIPELINES)
    else:
        programs = [p.strip() for p in args.programs.split(",") if p.strip()]
    for p in programs:
        if p not in PROGRAMS + PIPELINES:
            sys.exit("before_after: unknown program %s" % p)
    files = corpus_files([s.strip() for s in args.sets.split(",") if s.strip()], args.silesia)
    labels = [l for l, _ in files]
    sides = [Side("before", arch=os.path.abspath(args.before)),
             Side("after", arch=os.path.abspath(args.after))]
    for ref in args.reference:
        sides.append(Side(ref, reference=shlex.split(ref)))

    def log(msg):
        print("# " + msg, file=sys.stderr, flush=True)

    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    tmp = tempfile.mkdtemp(prefix="pb-before-after.")
    try:
        results, loads = measure(sides, programs, files, args.runs, tmp, log)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    ended = time.strftime("%H:%M UTC", time.gmtime())

    total_bytes = sum(os.path.getsize(p) for _, p in files)
    timed = {l for l, p in files if os.path.getsize(p) >= args.timed_from}
    print("Before: %s\nAfter: %s\n%d files (%s), %s bytes; whole processes, wall clock, best of %d,"
          " before/after alternating; %s to %s, load (1-min average, %d cores) %.1f-%.1f "
          "(median %.1f)\n" % (args.before, args.after, len(files), args.sets,
                               format(total_bytes, ","), args.runs, started, ended,
                               os.cpu_count() or 0, min(loads), max(loads),
                               sorted(loads)[len(loads) // 2]))
    print("Ratios are after/before (below 1: smaller or faster); times in total over every file, "
          "the worst file among the %d of at least %s bytes; \"!\": more than 2 %% worse.\n"
          % (len(timed), format(args.timed_from, ",")))
    print("| program | archive before | archive after | size | worst file | compress | worst file "
          "| restore | worst file | peak KiB before / after (e, d) |")
    print("|---|---:|---:|---:|---|---:|---|---:|---|---|")
    for program in programs:
        row = ratio_row(program, results, "before", "after", labels, timed)
        a, c, d, pk = row["archive"], row["comp_s"], row["dec_s"], row["peak"]
        print("| %s | %s | %s | %s | %s %s | %s | %s %s | %s | %s %s | %d / %d, %d / %d |" % (
            program, format(a[3], ","), format(a[4], ","), mark(a[0]), mark(a[1]), a[2],
            mark(c[0]), mark(c[1]), c[2], mark(d[0]), mark(d[1]), d[2], pk[0], pk[1], pk[2], pk[3]))
    for ref in sides[2:]:
        print("\n%s against the first program (%s), after/reference:\n" % (ref.label, programs[0]))
        print("| file | ours | %s | size | compress | restore |" % ref.label)
        print("|---|---:|---:|---:|---:|---:|")
        for l in labels + ["total"]:
            if l == "total":
                o = {k: sum(results[("after", programs[0], x)][k] for x in labels)
                     for k in ("archive", "comp_s", "dec_s")}
                r = {k: sum(results[(ref.label, programs[0], x)][k] for x in labels)
                     for k in ("archive", "comp_s", "dec_s")}
            else:
                o, r = results[("after", programs[0], l)], results[(ref.label, programs[0], l)]
            print("| %s | %s | %s | %.4f | %.3f | %.3f |" % (
                l, format(o["archive"], ","), format(r["archive"], ","), o["archive"] / r["archive"],
                o["comp_s"] / r["comp_s"], o["dec_s"] / r["dec_s"]))
    if args.per_file:
        print("\n| program | file | archive before | archive after | comp s before | after "
              "| restore s before | after |")
        print("|---|---|---:|---:|---:|---:|---:|---:|")
        for program in programs:
            for l in labels:
                b, a = results[("before", program, l)], results[("after", program, l)]
                print("| %s | %s | %d | %d | %.4f | %.4f | %.4f | %.4f |" % (
                    program, l, b["archive"], a["archive"], b["comp_s"], a["comp_s"], b["dec_s"],
                    a["dec_s"]))
    if args.save:
        with open(args.save, "w", encoding="utf-8") as f:
            json.dump({"started": started, "ended": ended, "loads": loads, "files": labels,
                       "results": [dict(zip(("side", "program", "file"), k), **v)
                                   for k, v in results.items()]}, f, indent=1)


if __name__ == "__main__":
    main()
