#!/usr/bin/env python3
"""Peak memory of every arch/ program as the process runner reports it, side by side with
/usr/bin/time -f %M for the same run, on a 1 KB and a 10 MB file, compressing and restoring.

Each run is made three ways in one loop: under /usr/bin/time, through the runner with the
launcher (what packbench-cli and the window report), and through the runner started directly
from a caller holding 8 MiB (packbench-cli's size: the figure before the launcher). The goal is
the launcher's figure within 5 % or 256 KiB of /usr/bin/time's. Prints a Markdown table.

Usage: bench/peak_memory.py [--build build/release] [--runs 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "..", "shared", "corpus")
TEN_MB = 10_000_000


def corpus_bytes(limit):
    """Real data from the shared corpus, repeated until it holds limit bytes."""
    parts = []
    for sub in ("large", "canterbury", "calgary"):
        folder = os.path.join(CORPUS, sub)
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    parts.append(f.read())
    data = b"".join(parts) or bytes(range(256)) * 4096
    while len(data) < limit:
        data += data
    return data[:limit]


def programs(build):
    """The catalogue's programs in its order (from the build's list), then nullpack.exe."""
    arch = os.path.join(build, "bin", "arch")
    names = []
    listing = os.path.join(build, "codec_programs.txt")
    if os.path.exists(listing):
        with open(listing) as f:
            names = [line.split("\t")[1] for line in f if line.strip()]
    names += sorted(n for n in os.listdir(arch) if n.endswith(".exe") and n not in names)
    return [os.path.join(arch, n) for n in names if os.access(os.path.join(arch, n), os.X_OK)]


def time_peak(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": " + out.stderr.strip())
    return int(out.stderr.strip().splitlines()[-1])


def probe_peak(probe, extra, cmd):
    out = subprocess.run([probe, "run"] + extra + cmd, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": " + out.stderr.strip())
    fields = out.stdout.split()
    return int(fields[0]), fields[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    probe = os.path.join(args.build, "bench", "pb_runner_probe")
    if not os.access(probe, os.X_OK) or not os.access("/usr/bin/time", os.X_OK):
        sys.exit("peak_memory.py: needs %s (cmake --build) and /usr/bin/time (Debian time)" % probe)
    work = tempfile.mkdtemp(prefix="pb-peak-")
    try:
        data = corpus_bytes(TEN_MB)
        files = {"1 KB": data[:1000], "10 MB": data}
        paths = {}
        for label, content in files.items():
            paths[label] = os.path.join(work, label.replace(" ", ""))
            with open(paths[label], "wb") as f:
                f.write(content)
        with open("/proc/loadavg") as f:
            load = f.read().split()[:3]
        print("load average at the start: " + " ".join(load) + "\n")
        print("| program | file | mode | /usr/bin/time %M | ours (method) | difference | goal "
              "| direct from an 8 MiB caller |")
        print("|---|---|---|---:|---:|---:|---|---:|")
        misses = 0
        for prog in programs(args.build):
            name = os.path.basename(prog)
            for label, src in paths.items():
                arc = os.path.join(work, "arc")
                subprocess.run([prog, "e", src, arc], check=True, capture_output=True)
                for mode, inp in (("e", src), ("d", arc)):
                    out = os.path.join(work, "out")
                    cmd = [prog, mode, inp, out]
                    timed, ours, direct, method = [], [], [], ""
                    for _ in range(args.runs):
                        timed.append(time_peak(cmd))
                        peak, method = probe_peak(probe, [], cmd)
                        ours.append(peak)
                        direct.append(probe_peak(probe, ["--direct", "--ballast", "8"], cmd)[0])
                    t = statistics.median(timed)
                    o = statistics.median(ours)
                    d = statistics.median(direct)
                    ok = abs(o - t) <= max(0.05 * t, 256)
                    misses += not ok
                    print("| %s | %s | %s | %d KiB | %d KiB (%s) | %+d KiB (%+.1f %%) | %s | %d KiB |"
                          % (name, label, mode, t, o, method, o - t, 100.0 * (o - t) / t,
                             "met" if ok else "MISSED", d))
                    os.unlink(out)
                os.unlink(arc)
        with open("/proc/loadavg") as f:
            load = f.read().split()[:3]
        print("\nload average at the end: " + " ".join(load))
        print("runs per figure: %d (medians); goal missed on %d rows" % (args.runs, misses))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
