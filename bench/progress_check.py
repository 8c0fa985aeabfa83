#!/usr/bin/env python3
"""How right packbench-cli's progress line is: runs it on a terminal of its own (a pty), reads
the "~M:SS left" of every redraw, and after the run sets each estimate against the time that
was really left, at every tenth of the run. Only measures; exits 0 whenever it could run.

    bench/progress_check.py [--cli PATH] FILE|FOLDER... [-- packbench-cli options]

Silesia's files are unpacked once into build/bench-cache/ when the folder holds .bz2 files.
"""

import argparse
import bz2
import os
import pty
import re
import select
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE_DIR = os.path.join(REPO, "build", "bench-cache")
LEFT = re.compile(rb"(\d+(?::\d\d)+) elapsed, ~(\d+(?::\d\d)+) left")


def seconds(clock):
    total = 0
    for part in clock.split(b":"):
        total = total * 60 + int(part)
    return total


def unpacked(path):
    """A folder of .bz2 files as a cached folder of the files they hold."""
    if not os.path.isdir(path):
        return path
    names = sorted(n for n in os.listdir(path) if n.endswith(".bz2"))
    if not names:
        return path
    out = os.path.join(CACHE_DIR, os.path.basename(os.path.normpath(path)))
    os.makedirs(out, exist_ok=True)
    for name in names:
        target = os.path.join(out, name[:-4])
        if not os.path.exists(target):
            with bz2.open(os.path.join(path, name)) as src, open(target + ".part", "wb") as dst:
                while True:
                    block = src.read(1 << 20)
                    if not block:
                        break
                    dst.write(block)
            os.rename(target + ".part", target)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(REPO, "build", "release", "bin",
                                                      "packbench-cli"))
    parser.add_argument("inputs", nargs="+")
    args, rest = parser.parse_known_args()
    inputs = [unpacked(p) for p in args.inputs if p != "--"]
    rest = [a for a in rest if a != "--"]
    command = [args.cli] + inputs + rest
    print("load at start:", open("/proc/loadavg").read().split()[:3])
    print("command:", " ".join(command))
    master, slave = pty.openpty()
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=slave)
    os.close(slave)
    samples = []  # (seconds since start, estimate of seconds left)
    pending = b""
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            pending = (pending + chunk)[-4096:]
            for match in LEFT.finditer(pending):
                samples.append((time.monotonic() - start, seconds(match.group(2))))
            pending = pending[-200:]
        elif child.poll() is not None:
            break
    child.wait()
    total = time.monotonic() - start
    print("status:", child.returncode, " total: %.1f s" % total)
    print("load at end:", open("/proc/loadavg").read().split()[:3])
    print("| at | elapsed s | estimated left s | really left s | error |")
    print("|---|---|---|---|---|")
    for tenth in range(1, 10):
        at = total * tenth / 10
        near = [s for s in samples if s[0] <= at]
        if not near:
            continue
        t, left = near[-1]
        really = total - t
        error = (left - really) / really * 100 if really > 0 else 0
        print("| %d0 %% | %.1f | %d | %.1f | %+.0f %% |" % (tenth, t, left, really, error))
    return 0


if __name__ == "__main__":
    sys.exit(main())
