#!/usr/bin/env python3
"""packbench-cli's peak memory and start-up floor beside outside measurements, in one loop.

For every catalogue program and each test file (1 KB, 3 KB, 100 KB and 10 MB cut from the
corpus's dickens), the same compression is run under /usr/bin/time -f %M and through
packbench-cli --json, alternating, several times each: the table shows the peak (KiB) each
reports, with packbench-cli's method, and the wall times next to the null program's floor.
Only measures; exits 0 whenever it could run.

    bench/cli_figures_check.py [--cli PATH] [--runs N]
"""

import argparse
import bz2
import json
import os
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.normpath(os.path.join(REPO, "..", "shared", "corpus"))
ALGOS = ["rle", "lzss", "lz77", "lz78", "lzw", "lzari", "huf", "hufad", "ariad"]
EXES = {"rle": "rlepack.exe", "lzss": "lzsspack.exe", "lz77": "lz77pack.exe",
        "lz78": "lz78pack.exe", "lzw": "lzwpack.exe", "lzari": "lzaripack.exe",
        "huf": "hufpack.exe", "hufad": "hufadpack.exe", "ariad": "ariadpack.exe"}
SIZES = [("1 KB", 1000), ("3 KB", 3000), ("100 KB", 100000), ("10 MB", 10000000)]


def time_peak_kib(exe, src, out):
    """The peak resident size /usr/bin/time reports for one run, in KiB."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", exe, "e", src, out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
    os.unlink(out) if os.path.exists(out) else None
    return int(r.stderr.strip().splitlines()[-1])


def cli_run(cli, algo, src, tmp, runs):
    report = os.path.join(tmp, "r.json")
    subprocess.run([cli, src, "--algos", algo, "--bwt", "no", "--runs", str(runs),
                    "--json", report, "--workdir", tmp],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(report) as f:
        return json.load(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(REPO, "build", "release", "bin",
                                                      "packbench-cli"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    arch = os.path.join(os.path.dirname(os.path.abspath(args.cli)), "arch")
    print("load at start:", open("/proc/loadavg").read().split()[:3])
    with tempfile.TemporaryDirectory() as tmp:
        with bz2.open(os.path.join(CORPUS, "silesia", "dickens.bz2")) as f:
            text = f.read(SIZES[-1][1])
        files = []
        for name, size in SIZES:
            path = os.path.join(tmp, name.replace(" ", ""))
            with open(path, "wb") as f:
                f.write(text[:size])
            files.append((name, path))
        print("| file | algorithm | /usr/bin/time %M KiB | packbench-cli KiB | method | "
              "difference | floor ms (min) | compress ms (min) | within 2 x |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name, path in files:
            for algo in ALGOS:
                peaks, reports = [], []
                for _ in range(args.runs):  # alternate the two, so load drift hits both
                    peaks.append(time_peak_kib(os.path.join(arch, EXES[algo]), path,
                                               os.path.join(tmp, "out")))
                    reports.append(cli_run(args.cli, algo, path, tmp, 1))
                run = [r["files"][0]["runs"][0] for r in reports]
                ours = max(r["compress_peak_kib"] for r in run)
                theirs = max(peaks)
                method = ",".join(reports[0]["peak_methods"])
                floors = [r["files"][0]["floor_seconds"] for r in reports]
                floor = min(f["min"] for f in floors) * 1000 if all(floors) else None
                comp = min(r["compress_seconds"] for r in run) * 1000
                near = floor is not None and comp < 2 * floor
                print("| %s | %s | %d | %d | %s | %+d KiB (%+.0f %%) | %s | %.2f | %s |" % (
                    name, algo, theirs, ours, method, ours - theirs,
                    (ours - theirs) * 100 / theirs, "%.2f" % floor if floor else "-", comp,
                    "yes" if near else "no"))
    print("load at end:", open("/proc/loadavg").read().split()[:3])
    return 0


if __name__ == "__main__":
    sys.exit(main())
