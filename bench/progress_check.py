#!/usr/bin/env python3
"""How right packbench-cli's progress line is: runs it on a terminal of its own (a pty), reads
the "~M:SS left" of every redraw, and after the run sets each estimate against the time that
was really left, at every tenth of the run. Only measures; exits 0 whenever it could run.

    bench/progress_check.py [--cli PATH] [--timeline OUT.json] FILE|FOLDER... [-- options]

--timeline also writes the run's timeline for bench/progress_replay.py: every attempt's file,
variant (lane) and start, read from the redraws the line makes as each attempt starts, with the
files' sizes and the plan from packbench-cli's --json (added in a temporary folder when not given).

Silesia's files are unpacked once into build/bench-cache/ when the folder holds .bz2 files.
"""

import argparse
import bz2
import fcntl
import json
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE_DIR = os.path.join(REPO, "build", "bench-cache")
LEFT = re.compile(rb"(\d+(?::\d\d)+) elapsed, ~(\d+(?::\d\d)+) left")
ATTEMPT = re.compile(
    rb"file (\d+)/\d+  (?:floor|run (\d+)/\d+)(?: \((warm-up )?(\d+)/\d+\))?  ")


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
    parser.add_argument("--timeline", help="write the run's timeline here (JSON)")
    parser.add_argument("inputs", nargs="+")
    argv = sys.argv[1:]
    cut = argv.index("--") if "--" in argv else len(argv)
    args, rest = parser.parse_known_args(argv[:cut])
    inputs = [unpacked(p) for p in args.inputs]
    rest += argv[cut + 1:]
    scratch = tempfile.TemporaryDirectory(prefix="progress_check-")
    json_path = None
    for i, a in enumerate(rest):
        if a == "--json" and i + 1 < len(rest):
            json_path = rest[i + 1]
    if args.timeline and json_path is None:
        json_path = os.path.join(scratch.name, "run.json")
        rest += ["--json", json_path]
    command = [args.cli] + inputs + rest
    print("load at start:", open("/proc/loadavg").read().split()[:3])
    print("command:", " ".join(command))
    master, slave = pty.openpty()
    # Wide enough that the line is never cut before the attempt's place in the run.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 400, 0, 0))
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=slave)
    os.close(slave)
    samples = []  # (seconds since start, estimate of seconds left)
    starts = []  # (seconds since start, (file, run or None for the floor, warm-up, repeat))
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
            now = time.monotonic() - start
            lines = (pending + chunk).split(b"\r")
            # A redraw ends in "erase to the end of the line"; the piece after the last one may
            # be half a line still.
            pending = b"" if lines[-1].endswith(b"\x1b[K") else lines.pop()[-4096:]
            for line in lines:
                match = LEFT.search(line)
                if match:
                    samples.append((now, seconds(match.group(2))))
                match = ATTEMPT.search(line)
                if match:
                    key = (int(match.group(1)), match.group(2) and int(match.group(2)),
                           bool(match.group(3)), match.group(4) and int(match.group(4)))
                    if not starts or starts[-1][1] != key:
                        starts.append((now, key))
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
    if args.timeline:
        write_timeline(args.timeline, json_path, starts, total)
    return 0


def write_timeline(path, json_path, starts, total):
    """The attempts seen on the line, with the plan from the run's JSON, for the replay."""
    try:
        with open(json_path, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, ValueError) as e:
        print("no timeline: cannot read the run's JSON:", e)
        return
    files = [f["bytes"] for f in report["files"]
             if not str(f.get("error") or "").startswith("skipped")]
    variants = len(report["plan"])
    warmup = report["options"]["warmup"]
    attempts = []
    for i, (t, (file, run, warm, repeat)) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < len(starts) else total
        lane = variants if run is None else run - 1
        attempts.append([file - 1, lane, round(t, 4), round(end - t, 4)])
    timeline = {
        "files": [max(0, b or 0) for b in files],
        "lanes": variants + (1 if report.get("null_program") else 0),
        "attempts_per_file": report["options"]["runs"] + warmup,
        "order": report["options"]["order"],
        "total": round(total, 3),
        "load": open("/proc/loadavg").read().split()[:3],
        "calibration": report.get("calibration"),
        "attempts": attempts,
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump(timeline, f)
    print("timeline: %d attempts in %s" % (len(attempts), path))
    c = report.get("calibration")
    if c:
        print("calibration: %d files, %d runs, %.2f s (%.1f %% of the run)" % (
            c["files"], c["runs"], c["seconds"], 100 * c["seconds"] / total))


if __name__ == "__main__":
    sys.exit(main())
