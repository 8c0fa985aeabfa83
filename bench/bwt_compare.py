#!/usr/bin/env python3
"""Tables of the BWT pipelines from measurements saved by bench/run --save.

    bench/bwt_compare.py AFTER.json [AFTER2.json ...] [--before=BEFORE.json ...]

Prints, from the AFTER files, the best "+BWT" order-0 pipeline (bwt+huf, bwt+hufad, bwt+ariad,
bwt+rle) against bzip2-9 per file and in total (sizes, both directions' times and peak memory); then, with
--before, every "bwt+" pipeline's sizes and times before and after, per file and in total. Where several files are given for one side, each time is the
median of their runs (each run's time is already the best of its --runs).
"""
import json
import statistics
import sys

ORDER0 = ("bwt+huf", "bwt+hufad", "bwt+ariad", "bwt+rle")
REFERENCE = "bzip2-9"


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs = {}
    for r in data["results"]:
        if r.get("failure"):
            continue
        runs[(r["tool"], r["label"])] = r
    return data["header"], [label for label, _ in data["files"]], runs


def median_runs(loaded):
    """One run per (tool, file): the archive size of the first, the median of the times."""
    keys = set()
    for _, _, runs in loaded:
        keys |= set(runs)
    merged = {}
    for key in keys:
        found = [runs[key] for _, _, runs in loaded if key in runs]
        merged[key] = {
            "archive": found[0]["archive"],
            "size": found[0]["size"],
            "comp_s": statistics.median(r["comp_s"] for r in found),
            "dec_s": statistics.median(r["dec_s"] for r in found),
            "comp_rss": max(r["comp_rss"] for r in found),
            "dec_rss": max(r["dec_rss"] for r in found),
        }
    return merged


def total(runs, tool, labels):
    rows = [runs.get((tool, label)) for label in labels]
    if any(r is None for r in rows):
        return None
    return {
        "archive": sum(r["archive"] for r in rows),
        "size": sum(r["size"] for r in rows),
        "comp_s": sum(r["comp_s"] for r in rows),
        "dec_s": sum(r["dec_s"] for r in rows),
        "comp_rss": max(r["comp_rss"] for r in rows),
        "dec_rss": max(r["dec_rss"] for r in rows),
    }


def best_order0_table(runs, labels):
    print("| file | best order-0 pipeline | archive | bzip2-9 | size ratio | comp time ratio "
          "| restore time ratio | peak MiB (comp/dec) |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for label in labels + ["total"]:
        if label == "total":
            ref = total(runs, REFERENCE, labels)
            cands = [(t, total(runs, t, labels)) for t in ORDER0]
        else:
            ref = runs.get((REFERENCE, label))
            cands = [(t, runs.get((t, label))) for t in ORDER0]
        cands = [(t, r) for t, r in cands if r is not None]
        if ref is None or not cands:
            continue
        tool, best = min(cands, key=lambda c: c[1]["archive"])
        print("| %s | %s | %d | %d | %.4f | %.3f | %.3f | %.1f / %.1f |" % (
            label, tool, best["archive"], ref["archive"], best["archive"] / ref["archive"],
            best["comp_s"] / ref["comp_s"], best["dec_s"] / ref["dec_s"],
            best["comp_rss"] / 1024, best["dec_rss"] / 1024))


def change_table(after, before, labels):
    tools = sorted({t for t, _ in after if t.startswith("bwt+")})
    print("| pipeline | file | archive before | archive after | change % | comp s before "
          "| comp s after | restore s before | restore s after |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for tool in tools:
        for label in labels + ["total"]:
            if label == "total":
                a, b = total(after, tool, labels), total(before, tool, labels)
            else:
                a, b = after.get((tool, label)), before.get((tool, label))
            if a is None or b is None:
                continue
            print("| %s | %s | %d | %d | %+.2f | %.3f | %.3f | %.3f | %.3f |" % (
                tool, label, b["archive"], a["archive"],
                100.0 * (a["archive"] - b["archive"]) / b["archive"],
                b["comp_s"], a["comp_s"], b["dec_s"], a["dec_s"]))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    after_paths = [p for p in argv[1:] if not p.startswith("--before=")]
    before_paths = [p[len("--before="):] for p in argv[1:] if p.startswith("--before=")]
    after_loaded = [load(p) for p in after_paths]
    labels = after_loaded[0][1]
    after = median_runs(after_loaded)
    for header, _, _ in after_loaded:
        print("after: " + header)
    print()
    best_order0_table(after, labels)
    if before_paths:
        before_loaded = [load(p) for p in before_paths]
        for header, _, _ in before_loaded:
            print("before: " + header)
        print()
        change_table(after, median_runs(before_loaded), labels)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
