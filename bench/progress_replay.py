#!/usr/bin/env python3
"""Replays recorded packbench-cli timelines offline through candidate progress estimators.

Prints each one's error against the time really left at every tenth of the run. Only measures;
exits 0 whenever it could read its input.

    bench/progress_replay.py [--samples S.json] TIMELINE.json...

A timeline is what bench/progress_check.py --timeline writes: the plan (every file's bytes, the
lanes, the attempts per lane and file) and every attempt's file, lane, start and seconds, in the
order they ran. Replaying the same timelines through every candidate compares the rules on the
same load, which real runs on a shared machine cannot.

The candidates: "current", the rule before the votes (a start-up and a rate per lane over all
its bytes); "votes", the rule without a calibration; and variations of it: the median start-up
instead of the mean, a file's half vote at 256 KiB or 4 MiB instead of 1 MiB, votes by bytes
(every byte one vote, as "current", but with the file under way's difficulty), and the
difficulty's starting evidence: none, 1 s, or a tenth of the file instead of 0.25 s.

With --samples S.json (what bench/progress_samples.py measured) "sampled" is the rule
packbench-cli uses after its calibration, the files sampled and the pieces' size chosen as
packbench-cli chooses them (--share, --max-files and --shape override that); "sampled-noev" and
"sampled-1s" vary the file's difficulty evidence, "sampled-pooled" gives a lane that has not run
the other lanes' ratio pooled by time instead of taking its sample as it is (k = 1).
"""

import argparse
import json
import sys

sys.dont_write_bytecode = True

SMALL_FILE_BYTES = 65536


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if v else 0.0


class Current:
    """The estimator before this study: a start-up cost per attempt (median of the lane's small
    files) plus seconds per byte, per lane; a lane not run yet takes the mean of those that ran."""

    def __init__(self, lanes, files):
        self.done = [0.0] * lanes
        self.left = [0.0] * lanes
        self.sec = [0.0] * lanes
        self.n = [0] * lanes
        self.n_left = [0] * lanes
        self.small = [[] for _ in range(lanes)]

    def plan(self, lane, f, b, a):
        self.left[lane] += b * a
        self.n_left[lane] += a

    def done_(self, lane, f, b, s):
        self.done[lane] += b
        self.left[lane] = max(0.0, self.left[lane] - b)
        self.n[lane] += 1
        self.n_left[lane] = max(0, self.n_left[lane] - 1)
        self.sec[lane] += s
        if b < SMALL_FILE_BYTES:
            self.small[lane].append(s)

    def drop(self, lane, f, b, a):
        self.left[lane] = max(0.0, self.left[lane] - b * a)
        self.n_left[lane] = max(0, self.n_left[lane] - a)

    def model(self, lane):
        start = median(self.small[lane][-255:])
        per = max(0.0, (self.sec[lane] - start * self.n[lane]) / self.done[lane])
        return start, per

    def seconds_left(self):
        known = [self.model(l) for l in range(len(self.n)) if self.n[l] > 0]
        if not known:
            return -1
        ms = sum(k[0] for k in known) / len(known)
        mr = sum(k[1] for k in known) / len(known)
        total = 0.0
        for l in range(len(self.n)):
            s, r = self.model(l) if self.n[l] > 0 else (ms, mr)
            total += s * self.n_left[l] + r * self.left[l]
        return total

    def share(self):
        d = sum(self.done)
        return d / (d + sum(self.left)) if d + sum(self.left) > 0 else 0


class Votes:
    """The rule of src/cli/progress_estimate.cpp, step for step: a start-up cost per lane (the
    mean, or with median=True the median, of its last attempts on small files) and a rate per byte
    voted by the files it finished, each weighed by bytes / (bytes + vote_bytes); the file under
    way votes too, and its difficulty so far scales its own lanes still to run."""

    def __init__(self, lanes, files, vote_bytes=1 << 20, median=False, prior=0.0,
                 prior_seconds=0.25):
        self.prior = prior
        self.prior_seconds = prior_seconds
        self.L = lanes
        self.vote_bytes = vote_bytes
        self.use_median = median
        self.small = [[] for _ in range(lanes)]
        self.votes = [0.0] * lanes  # sums of weight * mean seconds / bytes
        self.per_byte = [0.0] * lanes  # of weight / bytes
        self.weight = [0.0] * lanes  # of weight
        self.fut_n = [0.0] * lanes
        self.fut_b = [0.0] * lanes
        self.plan_of = {}  # file -> [bytes, [attempts per lane], started]
        self.cur = None
        self.cur_b = 1.0
        self.left = [0.0] * lanes
        self.n = [0] * lanes
        self.sec = [0.0] * lanes
        self.ran = [False] * lanes
        self.done_b = 0.0
        self.all_b = 0.0

    def w(self, b):
        return b / (b + self.vote_bytes)

    def plan(self, lane, f, b, a):
        p = self.plan_of.setdefault(f, [b, [0.0] * self.L, False])
        p[1][lane] += a
        if f == self.cur:
            self.left[lane] += a
        else:
            self.fut_n[lane] += a
            self.fut_b[lane] += a * b
        self.all_b += a * b

    def drop(self, lane, f, b, a):
        p = self.plan_of.get(f)
        if p is None:
            return
        a = min(a, p[1][lane])
        p[1][lane] -= a
        if f == self.cur:
            self.left[lane] = max(0.0, self.left[lane] - a)
        elif not p[2]:
            self.fut_n[lane] -= a
            self.fut_b[lane] -= a * p[0]
        self.all_b -= a * p[0]

    def start(self, lane):
        v = self.small[lane][-255:]
        if self.use_median:
            return median(v)
        return sum(v) / len(v) if v else 0.0

    def begin(self, f):
        if self.cur is not None:
            w = self.w(self.cur_b)
            for l in range(self.L):
                if self.n[l]:
                    self.votes[l] += w * self.sec[l] / self.n[l] / self.cur_b
                    self.per_byte[l] += w / self.cur_b
                    self.weight[l] += w
                self.n[l], self.sec[l], self.left[l] = 0, 0.0, 0.0
        self.cur = f
        p = self.plan_of.setdefault(f, [1.0, [0.0] * self.L, False])
        self.cur_b = p[0]
        for l in range(self.L):
            self.left[l] = p[1][l]
            if not p[2]:
                self.fut_n[l] -= p[1][l]
                self.fut_b[l] -= p[1][l] * p[0]
        p[2] = True

    def done_(self, lane, f, b, s):
        if f != self.cur:
            self.begin(f)
        p = self.plan_of[f]
        self.n[lane] += 1
        self.sec[lane] += s
        self.ran[lane] = True
        if p[1][lane] >= 1:
            p[1][lane] -= 1
            self.left[lane] = max(0.0, self.left[lane] - 1)
            self.done_b += p[0]
        if p[0] < SMALL_FILE_BYTES:
            self.small[lane].append(s)

    def seconds_left(self):
        b, w = self.cur_b, self.w(self.cur_b)
        models = {}
        spent = expected = 0.0
        for l in range(self.L):
            if not self.ran[l]:
                continue
            st = self.start(l)
            mean = self.sec[l] / self.n[l] if self.n[l] else 0.0
            if self.weight[l] > 0:
                before = max(0.0, (self.votes[l] - st * self.per_byte[l]) / self.weight[l])
                after = before
                if self.n[l]:
                    after = max(0.0, (self.votes[l] + w * mean / b
                                      - st * (self.per_byte[l] + w / b)) / (self.weight[l] + w))
                    spent += max(0.0, self.sec[l] - self.n[l] * st)
                    expected += self.n[l] * before * b
            else:
                before = after = max(0.0, mean - st) / b
            models[l] = (st, before, after)
        if not models:
            return -1
        mean_s = sum(m[0] for m in models.values()) / len(models)
        mean_r = sum(m[2] for m in models.values()) / len(models)
        # The file's difficulty starts from 1 as if prior_seconds of its expected time (or a
        # share prior of it) had run so: one cheap variant done says little of the rest.
        whole = 0.0
        if self.cur is not None:
            attempts = self.plan_of[self.cur][1]
            for l in range(self.L):
                n = attempts[l] + self.n[l]
                st, before = (models[l][0], models[l][1]) if l in models else (mean_s, mean_r)
                whole += n * before * b
        pseudo = self.prior * whole + self.prior_seconds
        difficulty = (spent + pseudo) / (expected + pseudo) if expected > 0 else 1.0
        total = 0.0
        for l in range(self.L):
            if l in models:
                st, before, after = models[l]
                now = before * difficulty if self.weight[l] > 0 else before
            else:
                st, after, now = mean_s, mean_r, mean_r * difficulty
            total += self.fut_n[l] * st + self.fut_b[l] * after
            total += self.left[l] * (st + now * b)
        return max(0.0, total)

    def share(self):
        return self.done_b / self.all_b if self.all_b > 0 else 0


class Sampled(Votes):
    """Votes, with the calibration: each lane's time on a sample of every large file, before the
    run. A lane's cost on a sampled file is its start-up plus k x the sample's cost per byte x the
    file's bytes, k the lane's true/sample ratio over the sampled files it finished (for one that
    has none unrun_k, or with None the lanes' ratio pooled by time, 1 before any); the file under
    way's difficulty against that prediction scales its lanes still to run. Files without a
    sample keep the votes."""

    def __init__(self, lanes, files, samples=None, evidence=0.25, unrun_k=None):
        super().__init__(lanes, files)
        self.unrun_k = unrun_k  # a fixed k for a lane with none, instead of the pooled one
        self.samples = samples or {}  # file -> (sample bytes, [seconds or None per lane])
        self.evidence = evidence
        self.k_num = [0.0] * lanes
        self.k_den = [0.0] * lanes

    def rs(self, lane, f):
        s = self.samples.get(f)
        if s is None or not s[0] or s[1][lane] is None:
            return None
        return s[1][lane] / s[0]

    def plan(self, lane, f, b, a):
        p = self.plan_of.setdefault(f, [b, [0.0] * self.L, False])
        p[1][lane] += a
        self.all_b += a * b
        if self.rs(lane, f) is None:
            self.fut_n[lane] += a
            self.fut_b[lane] += a * b

    def drop(self, lane, f, b, a):
        p = self.plan_of.get(f)
        if p is None:
            return
        a = min(a, p[1][lane])
        p[1][lane] -= a
        if f == self.cur:
            self.left[lane] = max(0.0, self.left[lane] - a)
        elif not p[2] and self.rs(lane, f) is None:
            self.fut_n[lane] -= a
            self.fut_b[lane] -= a * p[0]
        self.all_b -= a * p[0]

    def begin(self, f):
        if self.cur is not None:
            for l in range(self.L):
                r = self.rs(l, self.cur)
                if self.n[l] and r is not None:
                    self.k_num[l] += max(0.0, self.sec[l] / self.n[l] - self.start(l))
                    self.k_den[l] += r * self.cur_b
        # Votes.begin takes the new file's planned work out of the aggregates: give back what a
        # sample kept out of them.
        p = self.plan_of.setdefault(f, [1.0, [0.0] * self.L, False])
        if not p[2]:
            for l in range(self.L):
                if self.rs(l, f) is not None:
                    self.fut_n[l] += p[1][l]
                    self.fut_b[l] += p[1][l] * p[0]
        super().begin(f)

    def seconds_left(self):
        base = super().seconds_left()
        if self.cur is None or self.cur not in self.samples:
            if base < 0 and not self.samples:
                return base
        b = self.cur_b
        # The lanes' starts and the votes' rates, as Votes has them.
        ran = [l for l in range(self.L) if self.ran[l]]
        starts = {l: self.start(l) for l in ran}
        mean_s = sum(starts.values()) / len(starts) if starts else 0.0
        def st(l):
            return starts.get(l, mean_s)
        pooled_num, pooled_den = sum(self.k_num), sum(self.k_den)
        fixed = self.unrun_k
        k_before = lambda l: (self.k_num[l] / self.k_den[l] if self.k_den[l] > 0 else
                              fixed if fixed is not None else
                              pooled_num / pooled_den if pooled_den > 0 else 1.0)
        # The current file's lanes against their predictions.
        spent = expected = 0.0
        now_num = list(self.k_num)
        now_den = list(self.k_den)
        cur_sampled = self.cur is not None and self.cur in self.samples
        if cur_sampled:
            for l in range(self.L):
                r = self.rs(l, self.cur)
                if self.n[l] and r is not None:
                    spent += max(0.0, self.sec[l] - self.n[l] * st(l))
                    expected += self.n[l] * k_before(l) * r * b
                    now_num[l] += max(0.0, self.sec[l] / self.n[l] - st(l))
                    now_den[l] += r * b
        pn, pd = sum(now_num), sum(now_den)
        k_after = lambda l: (now_num[l] / now_den[l] if now_den[l] > 0 else
                             fixed if fixed is not None else
                             pn / pd if pd > 0 else 1.0)
        difficulty = (spent + self.evidence) / (expected + self.evidence)
        # Work without samples: what Votes counts for it, minus the current file if sampled.
        total = self._votes_part(cur_sampled)
        if cur_sampled:
            for l in range(self.L):
                r = self.rs(l, self.cur)
                if r is None:
                    continue
                if self.n[l] and self.k_den[l] == 0:
                    now = max(0.0, self.sec[l] / self.n[l] - st(l))
                else:
                    now = k_before(l) * r * b * difficulty
                total += self.left[l] * (st(l) + now)
        for f, (sb, _) in self.samples.items():
            p = self.plan_of.get(f)
            if p is None or p[2]:
                continue
            for l in range(self.L):
                r = self.rs(l, f)
                if r is not None:
                    total += p[1][l] * (st(l) + k_after(l) * r * p[0])
        return max(0.0, total)

    def _votes_part(self, skip_current_sampled):
        """Votes' sum over the lanes' aggregates (files without samples) and the file under way,
        leaving out that file's sampled lanes when skip_current_sampled."""
        saved = self.left
        if skip_current_sampled:
            self.left = [0.0 if self.rs(l, self.cur) is not None else self.left[l]
                         for l in range(self.L)]
        v = Votes.seconds_left(self)
        self.left = saved
        return max(0.0, v)


CANDIDATES = {
    "current": Current,
    "votes": Votes,
    "votes-median": lambda l, f: Votes(l, f, median=True),
    "votes-256k": lambda l, f: Votes(l, f, vote_bytes=1 << 18),
    "votes-4m": lambda l, f: Votes(l, f, vote_bytes=1 << 22),
    "votes-bytes": lambda l, f: Votes(l, f, vote_bytes=1e18),
    "votes-noprior": lambda l, f: Votes(l, f, prior_seconds=0),
    "votes-prior1s": lambda l, f: Votes(l, f, prior_seconds=1.0),
    "votes-prior-tenth": lambda l, f: Votes(l, f, prior=0.1, prior_seconds=0),
}


PIECES, LARGEST_PIECE, SMALLEST_PIECE = 8, 65536, 16384


def plan_calibration(files, attempts, cap=32, share=0.02):
    """packbench-cli's choice of the files to sample and the pieces' size (PlanCalibration): the
    largest files of at least four of the largest samples, at most cap of them, all at the largest
    piece size whose samples fit within share of the bytes the run processes, or as many as fit
    at the smallest."""
    order = sorted(range(len(files)), key=lambda i: (-files[i], i))
    budget = share * sum(max(0, b) for b in files) * attempts
    large = [i for i in order if files[i] >= 4 * PIECES * LARGEST_PIECE][:cap]
    piece = LARGEST_PIECE
    while piece > SMALLEST_PIECE and len(large) * PIECES * piece > budget:
        piece //= 2
    chosen = []
    for i in large:
        if (len(chosen) + 1) * PIECES * piece > budget:
            break
        chosen.append(i)
    return sorted(chosen), piece


def replay(timeline, make):
    files = timeline["files"]
    lanes = timeline["lanes"]
    per = timeline["attempts_per_file"]
    est = make(lanes, files)
    for f, b in enumerate(files):
        for lane in range(lanes):
            est.plan(lane, f, max(1, b), per)
    attempts = timeline["attempts"]
    ran = {}
    shown = []  # (start, estimate at start)
    cur_file = None
    for f, lane, start, sec in attempts:
        if cur_file is not None and f != cur_file:
            for l in range(lanes):
                missing = per - ran.get((cur_file, l), 0)
                if missing > 0:
                    est.drop(l, cur_file, max(1, files[cur_file]), missing)
        cur_file = f
        left = est.seconds_left()
        shown.append((start, left if left >= 0 and est.share() > 0.01 else None))
        est.done_(lane, f, max(1, files[f]), sec)
        ran[(f, lane)] = ran.get((f, lane), 0) + 1
    total = timeline["total"]
    errors = []
    for tenth in range(1, 10):
        at = total * tenth / 10
        before = [s for s in shown if s[0] <= at]
        if not before or before[-1][1] is None:
            errors.append(None)
            continue
        start, left = before[-1]
        guess = max(0.0, left - (at - start))
        really = total - at
        errors.append((guess - really) / really * 100)
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("timelines", nargs="+")
    parser.add_argument("--only", help="comma-separated candidates (default all)")
    parser.add_argument("--samples", help="sample times (bench/progress_samples.py --out)")
    parser.add_argument("--shape", help="the sample shape to use (default the first)")
    parser.add_argument("--max-files", type=int, default=32,
                        help="sample only this many of the largest files")
    parser.add_argument("--share", type=float, default=0.02,
                        help="the calibration's share of the bytes the run processes")
    parser.add_argument("--offset", type=float, default=0.0,
                        help="seconds the calibration took, added to the timeline's start")
    args = parser.parse_args()
    names = args.only.split(",") if args.only else list(CANDIDATES)
    if args.samples:
        with open(args.samples, encoding="utf-8") as f:
            found = json.load(f)
        by_file = {}  # filled per timeline by the calibration's plan
        CANDIDATES["sampled"] = lambda l, f: Sampled(l, f, by_file, unrun_k=1.0)
        CANDIDATES["sampled-pooled"] = lambda l, f: Sampled(l, f, by_file)
        CANDIDATES["sampled-noev"] = lambda l, f: Sampled(l, f, by_file, evidence=1e-9,
                                                          unrun_k=1.0)
        CANDIDATES["sampled-1s"] = lambda l, f: Sampled(l, f, by_file, evidence=1.0, unrun_k=1.0)
        names = args.only.split(",") if args.only else list(CANDIDATES)
    for path in args.timelines:
        with open(path, encoding="utf-8") as f:
            timeline = json.load(f)
        if args.samples:
            by_file.clear()
            chosen, piece = plan_calibration(timeline["files"], timeline["attempts_per_file"],
                                             args.max_files, args.share)
            name = args.shape or "%dx%d" % (piece, PIECES)
            shape = found["shapes"].get(name)
            if shape is None:
                print("no samples of shape %s: --shape names one of %s" % (
                    name, ", ".join(found["shapes"])))
                continue
            for i in chosen:
                if i < len(shape["sample_bytes"]) and shape["sample_bytes"][i]:
                    by_file[i] = (shape["sample_bytes"][i], shape["seconds"][i])
            print("sampled files (%s):" % name, sorted(by_file))
        if args.offset:
            timeline["total"] += args.offset
            timeline["attempts"] = [[a[0], a[1], a[2] + args.offset, a[3]]
                                    for a in timeline["attempts"]]
        print("\n%s: %d files, %d lanes, %d attempts each, %.1f s" % (
            path, len(timeline["files"]), timeline["lanes"], timeline["attempts_per_file"],
            timeline["total"]))
        print("| estimator | " + " | ".join("%d0 %%" % t for t in range(1, 10)) + " | worst |")
        print("|---|" + "---|" * 10)
        for name in names:
            errors = replay(timeline, CANDIDATES[name])
            cells = ["" if e is None else "%+.0f" % e for e in errors]
            worst = max((abs(e) for e in errors if e is not None), default=float("nan"))
            print("| %s | %s | %.0f |" % (name, " | ".join(cells), worst))
    return 0


if __name__ == "__main__":
    sys.exit(main())
