"""LZAri against every level of xz, zstd and brotli, file by file: the Pareto front of size and
compression time, and whether LZAri is on it.

Every program runs as a whole process (argument vector, no shell), single-threaded, its output in
a temporary folder; each round runs the whole list of points once, in alternating order from
round to round, and the best time of the rounds counts. Both the wall time from spawn to exit and
the CPU time (user + system, from the child's resource usage) are kept: on a machine that others
load, the CPU time is the steadier measure, so the front is drawn on it unless --clock wall.
Every round trip is compared with the source. Nothing here judges: it measures and reports.
"""

import argparse
import datetime
import hashlib
import json
import re
import os
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS_DIR = os.path.normpath(os.path.join(REPO, "..", "shared", "corpus"))
CACHE_DIR = os.path.join(REPO, "build", "bench-cache")
DEFAULT_PROGRAM = os.path.join(REPO, "build", "release", "bin", "arch", "lzaripack.exe")


def note(message):
    print(message, file=sys.stderr, flush=True)


def reference_points():
    """[(label, compress argv, restore argv)] of every level; the file follows, output on stdout."""
    points = []
    for level in range(0, 10):
        points.append(("xz -%d" % level, ["xz", "-%d" % level, "-T1", "-c"],
                       ["xz", "-d", "-T1", "-c"]))
    for level in range(1, 20):
        points.append(("zstd -%d" % level, ["zstd", "-%d" % level, "-T1", "-q", "-c"],
                       ["zstd", "-d", "-q", "-c"]))
    for level in range(0, 12):
        points.append(("brotli -%d" % level, ["brotli", "-q", str(level), "-c"],
                       ["brotli", "-d", "-c"]))
    return points


def spawn_and_wait(argv, stdin_path, stdout_path, keep_stderr=False):
    """Runs argv; (exit code, wall seconds, CPU seconds)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path or os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout_path or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)]
    if not keep_stderr:
        actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    start = time.monotonic()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Point:
    def __init__(self, label, kind, encode, decode):
        self.label = label
        self.kind = kind  # "ours" or "reference"
        self.encode = encode  # function(src, archive) -> argv, stdin, stdout
        self.decode = decode  # function(archive, restored) -> argv, stdin, stdout
        self.size = None
        self.enc = {"wall": [], "cpu": []}
        self.dec = {"wall": [], "cpu": []}
        self.failed = None

    def best(self, which, clock):
        values = (self.enc if which == "enc" else self.dec)[clock]
        return min(values) if values else None

    def as_json(self):
        return {"label": self.label, "kind": self.kind, "size": self.size, "enc": self.enc,
                "dec": self.dec, "failed": self.failed}


def make_points(programs):
    points = []
    for label, path in programs:
        points.append(Point(label, "ours",
                            lambda s, a, p=path: ([p, "e", s, a], None, None),
                            lambda a, r, p=path: ([p, "d", a, r], None, None)))
    for label, enc, dec in reference_points():
        points.append(Point(label, "reference",
                            lambda s, a, e=enc: (e + [s], None, a),
                            lambda a, r, d=dec: (d + [a], None, r)))
    return points


def run_one(point, src, want, scratch):
    """One round trip of point on src; records its size and times."""
    archive = os.path.join(scratch, "archive")
    restored = os.path.join(scratch, "restored")
    for path in (archive, restored):
        if os.path.exists(path):
            os.unlink(path)
    argv, stdin, stdout = point.encode(src, archive)
    code, wall, cpu = spawn_and_wait(argv, stdin, stdout)
    if code != 0:
        point.failed = "compression exited %d" % code
        return
    size = os.path.getsize(archive)
    if point.size is not None and point.size != size:
        point.failed = "archive size changed between rounds"
    point.size = size
    point.enc["wall"].append(wall)
    point.enc["cpu"].append(cpu)
    argv, stdin, stdout = point.decode(archive, restored)
    code, wall, cpu = spawn_and_wait(argv, stdin, stdout)
    if code != 0:
        point.failed = "restore exited %d" % code
        return
    if want is not None and digest(restored) != want:
        point.failed = "restored file differs"
        return
    point.dec["wall"].append(wall)
    point.dec["cpu"].append(cpu)


def measure_file(path, points, runs):
    want = digest(path)
    scratch = tempfile.mkdtemp(prefix="pareto-")
    try:
        for r in range(runs):
            order = points if r % 2 == 0 else list(reversed(points))
            for p in order:
                if p.failed is None:
                    run_one(p, path, want if r == 0 else None, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return points


def front(points, clock):
    """The points of the Pareto front of (size, compression time), and for each other point the
    points that dominate it: both smaller and faster to compress. Our programs are weighed
    against the reference tools only, never against each other (before and after a change)."""
    ok = [p for p in points if p.failed is None and p.size is not None]
    dominated = {}
    for p in ok:
        by = [q for q in ok if q is not p and q.size < p.size and
              q.best("enc", clock) < p.best("enc", clock) and
              not (p.kind == "ours" and q.kind == "ours")]
        if by:
            dominated[p.label] = by
    return [p for p in ok if p.label not in dominated], dominated


def unpacked(path):
    """A corpus file stored bzip2-compressed, unpacked once into the benchmark cache."""
    if not path.endswith(".bz2"):
        return path
    rel = os.path.relpath(path, CORPUS_DIR)[: -len(".bz2")]
    target = os.path.join(CACHE_DIR, "corpus", rel)
    if os.path.isfile(target) and os.path.getmtime(target) >= os.path.getmtime(path):
        return target
    os.makedirs(os.path.dirname(target), exist_ok=True)
    note("unpacking " + rel)
    partial = "%s.%d.partial" % (target, os.getpid())
    code = spawn_and_wait(["bzip2", "-d", "-c", path], None, partial)[0]
    if code != 0:
        os.unlink(partial)
        raise OSError("bzip2 could not unpack " + path)
    os.replace(partial, target)
    return target


def report(label, size, points, clock, out):
    pts, dominated = front(points, clock)
    on_front = set(p.label for p in pts)
    xz_dec = [p.best("dec", clock) for p in points
              if p.label.startswith("xz ") and p.failed is None and p.dec[clock]]
    out.write("\n## %s (%s bytes)\n\n" % (label, format(size, ",")))
    out.write("| point | size | × input | compress s | restore s | front | dominated by |\n")
    out.write("|---|---:|---:|---:|---:|:---:|---|\n")
    ordered = sorted(points, key=lambda p: (p.size is None, p.size or 0))
    for p in ordered:
        if p.failed is not None:
            out.write("| %s | failed: %s | | | | | |\n" % (p.label, p.failed))
            continue
        by = dominated.get(p.label, [])
        name = "**%s**" % p.label if p.kind == "ours" else p.label
        out.write("| %s | %s | %.4f | %.3f | %.3f | %s | %s |\n" % (
            name, format(p.size, ","), p.size / size, p.best("enc", clock),
            p.best("dec", clock), "*" if p.label in on_front else "",
            ", ".join(q.label for q in sorted(by, key=lambda q: q.size)[:6]) +
            (" (+%d more)" % (len(by) - 6) if len(by) > 6 else "")))
    out.write("\n")
    for p in points:
        if p.kind != "ours" or p.failed is not None:
            continue
        by = dominated.get(p.label, [])
        verdict = "on the front" if not by else "dominated by " + ", ".join(
            "%s (%.4f ×, %.3f s)" % (q.label, q.size / p.size, q.best("enc", clock))
            for q in sorted(by, key=lambda q: q.size))
        dec = p.best("dec", clock)
        dec_note = ""
        if xz_dec:
            dec_note = "; restore %.3f s against xz -d's fastest %.3f s (%s)" % (
                dec, min(xz_dec), "at least as fast" if dec <= min(xz_dec) else "slower")
        out.write("- %s: %s%s\n" % (p.label, verdict, dec_note))
    return {p.label: (p.label in on_front) for p in points if p.kind == "ours"}


def cli_chart(programs, prefixes, paths, args):
    """packbench-cli's own report of the same points: each reference level becomes a program
    that takes "e IN OUT" and "d IN OUT" through a two-line shell wrapper. The catalogue's own
    LZAri (this build's) runs as itself; the programs given run as LZAri-LABEL."""
    cli = os.path.join(REPO, "build", "release", "bin", "packbench-cli")
    if not os.access(cli, os.X_OK):
        note("pareto_lzari: no %s; no chart" % cli)
        return
    folder = tempfile.mkdtemp(prefix="pareto-wrappers-")
    try:
        argv = [cli, "--algos", "lzari", "--bwt", "no", "--runs", str(args.runs),
                "--html", os.path.abspath(args.cli_html)]
        for label, path in programs:
            if os.path.realpath(path) != os.path.realpath(DEFAULT_PROGRAM):
                argv += ["--program", "LZAri-%s=%s" % (re.sub(r"[^A-Za-z0-9._-]", "", label), path)]
        for label, enc, dec in reference_points():
            if prefixes and not any(label == x or label.startswith(x + " ") for x in prefixes):
                continue
            name = label.replace(" ", "")
            wrapper = os.path.join(folder, name)
            with open(wrapper, "w", encoding="utf-8") as f:
                f.write('#!/bin/sh\nif [ "$1" = e ]; then exec %s -- "$2" >"$3"; fi\n'
                        'exec %s -- "$2" >"$3"\n' % (" ".join(enc), " ".join(dec)))
            os.chmod(wrapper, 0o755)
            argv += ["--program", "%s=%s" % (name, wrapper)]
        argv += paths
        code, wall, _ = spawn_and_wait(argv, None, None, keep_stderr=True)
        note("packbench-cli exited %d after %.0f s; chart in %s" % (code, wall, args.cli_html))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("files", nargs="*", help="files or folders (default: the Silesia corpus)")
    ap.add_argument("--program", action="append", default=[], metavar="LABEL=PATH",
                    help="an LZAri program to measure (repeatable; default: this build's)")
    ap.add_argument("--runs", type=int, default=3, help="rounds per file, best counts (3)")
    ap.add_argument("--jobs", type=int, default=1,
                    help="files measured at once (1; more load the machine and the times)")
    ap.add_argument("--clock", choices=("cpu", "wall"), default="cpu",
                    help="the time the front is drawn on (cpu: user + system)")
    ap.add_argument("--only", default="",
                    help="comma-separated label prefixes of reference points to run (all)")
    ap.add_argument("--json", help="write every measurement to this file")
    ap.add_argument("--cli-html", metavar="FILE",
                    help="also run packbench-cli on the same files with every point as a "
                         "program of its own (a small wrapper each) and write its HTML report "
                         "with the speed/ratio charts to FILE (a second, separate measurement)")
    ap.add_argument("--load-json", action="append", default=[],
                    help="take reference points measured before from this file instead")
    args = ap.parse_args()

    programs = []
    for named in args.program or ["LZAri=" + DEFAULT_PROGRAM]:
        label, _, path = named.partition("=")
        if not os.access(path, os.X_OK):
            note("pareto_lzari: no program at %s (build the release first)" % path)
            return 2
        programs.append((label, os.path.abspath(path)))
    missing = [t for t in ("xz", "zstd", "brotli", "bzip2") if shutil.which(t) is None]
    if missing:
        note("pareto_lzari: missing %s (Debian packages xz-utils, zstd, brotli, bzip2)"
             % ", ".join(missing))
        return 2

    roots = args.files or [os.path.join(CORPUS_DIR, "silesia")]
    files = []
    for root in roots:
        if os.path.isdir(root):
            for name in sorted(os.listdir(root)):
                if not name.endswith((".md", ".md5")):
                    files.append(os.path.join(root, name))
        else:
            files.append(root)
    files = [(os.path.basename(f)[: -len(".bz2")] if f.endswith(".bz2") else os.path.basename(f),
              unpacked(os.path.abspath(f))) for f in files]

    loaded = {}
    for path in args.load_json:
        with open(path, encoding="utf-8") as f:
            for label, entry in json.load(f)["files"].items():
                for p in entry["points"]:
                    if p["kind"] == "reference":
                        loaded.setdefault(label, {})[p["label"]] = p

    prefixes = [s.strip() for s in args.only.split(",") if s.strip()]

    def points_for(label):
        pts = make_points(programs)
        keep = []
        for p in pts:
            if p.kind == "reference" and prefixes and not any(
                    p.label == x or p.label.startswith(x + " ") for x in prefixes):
                continue
            old = loaded.get(label, {}).get(p.label)
            if old is not None:
                p.size, p.enc, p.dec, p.failed = old["size"], old["enc"], old["dec"], old["failed"]
                p.kind = "reference (loaded)"
            keep.append(p)
        return keep

    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = os.getloadavg()
    results = {}

    def job(item):
        label, path = item
        pts = points_for(label)
        fresh = [p for p in pts if p.kind in ("ours", "reference")]
        measure_file(path, fresh, args.runs)
        note("measured " + label)
        return label, path, pts

    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for label, path, pts in pool.map(job, files):
            results[label] = (path, pts)
    load_after = os.getloadavg()
    ended = datetime.datetime.now(datetime.timezone.utc)

    out = sys.stdout
    out.write("# LZAri and the levels of xz, zstd and brotli\n\n")
    out.write("%s to %s UTC, %d round(s) per file, %d file(s) at once, best %s time of the "
              "rounds; load average %.1f before, %.1f after, on %d cores. Front: no other point "
              "both smaller and faster to compress.\n" % (
                  started.strftime("%Y-%m-%d %H:%M"), ended.strftime("%H:%M"), args.runs,
                  args.jobs, args.clock, load_before[0], load_after[0], os.cpu_count()))
    verdicts = {}
    for label, (path, pts) in results.items():
        verdicts[label] = report(label, os.path.getsize(path), pts, args.clock, out)
    out.write("\n## Summary\n\n| file | %s |\n|---|%s\n" % (
        " | ".join(l for l, _ in programs), "---|" * len(programs)))
    for label, v in verdicts.items():
        out.write("| %s | %s |\n" % (label, " | ".join(
            "on the front" if v.get(l) else "dominated" for l, _ in programs)))
    if args.cli_html:
        cli_chart(programs, prefixes, [path for _, (path, _) in results.items()], args)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"started": started.isoformat(), "load": [load_before, load_after],
                       "runs": args.runs, "files": {
                           label: {"path": path, "size": os.path.getsize(path),
                                   "points": [p.as_json() for p in pts]}
                           for label, (path, pts) in results.items()}}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
