#!/usr/bin/env python3
"""Whether a short sample of a file foretells what each variant costs on the whole file.

Cuts samples of each file (COUNT pieces of PIECE bytes spread evenly over it, joined), times
every lane (variant, null program) on them with packbench-cli, and sets the samples' cost per
byte against the whole files' cost per byte in a recorded timeline (bench/progress_check.py
--timeline). Prints, per sample shape, how far the cost of a whole file predicted from its sample
(each lane's true/sample ratio learned on the other files) is from the truth. Writes the sample
times as JSON for bench/progress_replay.py --samples. Only measures; exits 0 whenever it ran.

    bench/progress_samples.py --timeline T.json --out S.json [--shapes 65536x8,...] [--cpu]
        [--min-bytes N] FOLDER...
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cut(path, out, piece, count):
    """count pieces of piece bytes spread evenly over path, joined into out."""
    size = os.path.getsize(path)
    with open(path, "rb") as src, open(out, "wb") as dst:
        if size <= piece * count:
            dst.write(src.read())
            return
        for i in range(count):
            src.seek((size - piece) * i // max(1, count - 1))
            dst.write(src.read(piece))


def lane_times(cli, folder, repeats, cpu=False):
    """Seconds per sample file and lane (plan index; the null program last), best of repeats:
    wall time, or with cpu the programs' CPU time (user and system)."""
    best = {}
    with tempfile.TemporaryDirectory(prefix="progress_samples-") as tmp:
        for _ in range(repeats):
            out = os.path.join(tmp, "run.json")
            subprocess.run([cli, folder, "--runs", "1", "--warmup", "0", "--quiet", "--json", out],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            with open(out, encoding="utf-8") as f:
                report = json.load(f)
            lanes = len(report["plan"])
            for f in report["files"]:
                name = os.path.basename(f["path"])
                row = best.setdefault(name, {})
                for i, r in enumerate(f.get("runs", [])):
                    if r.get("status") != "ok":
                        continue
                    s = (r["compress_cpu"]["min"] + r["restore_cpu"]["min"] if cpu else
                         r["compress_seconds"] + r["restore_seconds"])
                    row[i] = min(row.get(i, s), s)
                fl = f.get("floor_seconds") or {}
                if fl.get("n") and not cpu:  # the JSON has no CPU time of the null program
                    row[lanes] = min(row.get(lanes, fl["min"]), fl["min"])
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(REPO, "build", "release", "bin",
                                                      "packbench-cli"))
    parser.add_argument("--timeline", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--shapes", default="65536x8")
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--cpu", action="store_true",
                        help="time the samples by their programs' CPU time, not wall time")
    parser.add_argument("--min-bytes", type=int, default=0,
                        help="sample only files of at least this size (the others get none)")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    with open(args.timeline, encoding="utf-8") as f:
        timeline = json.load(f)
    # The files in packbench-cli's order: each folder's in name order, the folders as given.
    paths = []
    for folder in args.folders:
        found = []
        for root, _, files in os.walk(folder):
            found += [os.path.join(root, n) for n in files]
        paths += sorted(found)
    names = ["%05d-%s" % (i, os.path.basename(p)) for i, p in enumerate(paths)]
    sizes = [os.path.getsize(p) for p in paths]
    # The whole files' mean attempt time per lane, from the timeline.
    whole = {}
    for fi, lane, _, sec in timeline["attempts"]:
        whole.setdefault((fi, lane), []).append(sec)
    whole = {k: statistics.mean(v) for k, v in whole.items()}
    lanes = timeline["lanes"]
    result = {"files": names, "bytes": sizes, "shapes": {}}
    for shape in args.shapes.split(","):
        piece, count = (int(x) for x in shape.split("x"))
        with tempfile.TemporaryDirectory(prefix="progress_samples-") as tmp:
            for n, p, b in zip(names, paths, sizes):
                if b >= args.min_bytes:
                    cut(p, os.path.join(tmp, n), piece, count)
            sample_bytes = [os.path.getsize(os.path.join(tmp, n))
                            if os.path.exists(os.path.join(tmp, n)) else 0 for n in names]
            times = lane_times(args.cli, tmp, args.repeats, args.cpu)
        result["shapes"][shape] = {
            "sample_bytes": sample_bytes,
            "seconds": [[times.get(n, {}).get(l) if sample_bytes[i] else None
                         for l in range(lanes)] for i, n in enumerate(names)]}
        # Leave-one-out: a lane's true/sample ratio from the other files predicts this one.
        print("\nshape %s (%d bytes a sample): whole-file cost predicted from the sample, %% off"
              % (shape, piece * count))
        print("| file | " + " | ".join("lane %d" % l for l in range(lanes)) + " | all lanes |")
        print("|---|" + "---|" * (lanes + 1))
        for fi, n in enumerate(names):
            cells, true_sum, guess_sum = [], 0.0, 0.0
            for l in range(lanes):
                s = times.get(n, {}).get(l)
                t = whole.get((fi, l))
                ratios = [whole[(fj, l)] / sizes[fj] / (times[m][l] / sample_bytes[fj])
                          for fj, m in enumerate(names)
                          if fj != fi and (fj, l) in whole and times.get(m, {}).get(l)]
                if not sample_bytes[fi]:
                    continue
                if s is None or t is None or not ratios:
                    cells.append("")
                    continue
                guess = statistics.mean(ratios) * s / sample_bytes[fi] * sizes[fi]
                true_sum += t
                guess_sum += guess
                cells.append("%+.0f" % ((guess - t) / t * 100))
            total = "%+.0f" % ((guess_sum - true_sum) / true_sum * 100) if true_sum else ""
            print("| %s | %s | %s |" % (n, " | ".join(cells), total))
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
