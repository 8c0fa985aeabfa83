"""Side-by-side benchmark of the arch/ programs and the reference compressors on the same files.

packbench-cli does the measuring: every program runs as a whole process started with an argument
vector (never a shell) through its launcher, timed by its runner, with each program's own peak
resident memory, and every round trip is compared byte for byte. This script builds what is
missing, chooses the tools, unpacks the corpus's compressed files, asks packbench-cli for the
measurements (its JSON) and prints them: a Markdown table per file or in totals, with the order-0
limits of each file (H0 from packbench-cli's entropy, HUF the length of an optimal Huffman code,
which packbench-cli does not compute), and OURS:REF comparisons; it saves and reloads them. A
failure is shown in the table, never hidden. Nothing here judges speed: it exits 0 whenever it
could run at all.
"""

import argparse
import datetime
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep bench/ free of compiled files
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import order0_limits  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE_DIR = os.path.join(REPO, "build", "release")
CACHE_DIR = os.path.join(REPO, "build", "bench-cache")
CORPUS_DIR = os.path.normpath(os.path.join(REPO, "..", "shared", "corpus"))

# Reference tools: (id, packbench-cli --tool name, level). packbench-cli's adapters run each one
# single-threaded, reading the file and writing standard output.
REFERENCE_TOOLS = [
    ("gzip-6", "gzip", "6"),
    ("gzip-9", "gzip", "9"),
    ("bzip2-9", "bzip2", "9"),
    ("xz-6", "xz", "6"),
    ("zstd-3", "zstd", "3"),
    ("lz4-1", "lz4", "1"),
    ("compress-b16", "compress", "16"),
    ("brotli-5", "brotli", "5"),
    ("brotli-11", "brotli", "11"),
]
REFERENCE_ALIASES = {"compress": "compress-b16"}

BWT_ID = "bwt"
LIMIT_H0 = "(H0)"
LIMIT_HUF = "(HUF)"


def note(message):
    """Progress and warnings go to standard error; standard output holds only the report."""
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# The programs: which exist, under which names


PROGRAM_LIST = "codec_programs.txt"


def known_programs(build_dir=RELEASE_DIR):
    """[(folder, program, extension)] in catalogue order, as the build lists them in
    codec_programs.txt (generated from codecs/CMakeLists.txt); [] when that build has no list."""
    try:
        with open(os.path.join(build_dir, PROGRAM_LIST), encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f]
    except OSError:
        return []
    return [tuple(r) for r in rows if len(r) == 3]


class Tool:
    """A compressor as the table shows it, and how packbench-cli is told to run it: a catalogue
    algorithm (--algos EXT), a reference tool (--tool NAME:LEVEL) or a program of the contract
    (--program NAME=PATH); with bwt, after the BWT pre-pass."""

    def __init__(self, ident, kind, source, bwt=False):
        self.ident = ident
        self.base = ident[len(BWT_ID) + 1:] if bwt else ident  # the plain tool's ident
        self.kind = kind  # "algo", "tool" or "program"
        self.source = source  # the extension, (name, level), or the program's path
        self.bwt = bwt

    def shown(self):
        """What --list shows for the tool."""
        what = {"algo": lambda: "--algos " + self.source,
                "tool": lambda: "--tool %s:%s" % self.source,
                "program": lambda: "--program %s=%s" % (self.ident, self.source)}[self.kind]()
        return what + (" --bwt yes" if self.bwt else "")


def bwt_pipeline(inner):
    """The transform, then the compressor; restore with the compressor, then the inverse."""
    return Tool(BWT_ID + "+" + inner.ident, inner.kind, inner.source, True)


# ---------------------------------------------------------------------------------------------
# Building


def run_quiet(argv, cwd=None):
    """Runs a helper command (build, compiler); (exit code, its output)."""
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    return done.returncode, done.stdout


def ninja_targets(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        return set()
    code, out = run_quiet(["ninja", "-C", build_dir, "-t", "targets", "all"])
    if code != 0:
        return set()
    return set(re.findall(r"^(arch_\w+|packbench-cli|packbench-launch): phony", out, re.M))


def ensure_release_programs():
    """Builds the arch/ programs and packbench-cli in build/release when any is out of date.

    Only the program targets are built, so others' work elsewhere in the tree is not rebuilt
    and cannot stop the benchmark. The build folder is configured first when it has not been
    yet; otherwise ninja configures it again on its own when a CMake file has changed, which
    also renews its list of programs. A program that fails to build is reported; an older copy
    of it, if present, is still measured.
    """
    if not ninja_targets(RELEASE_DIR):
        note("configuring build/release")
        code, out = run_quiet(["cmake", "-S", REPO, "-B", RELEASE_DIR, "-G", "Ninja",
                               "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        if code != 0:
            note("warning: configuring build/release failed; measuring the programs that exist")
            note("\n".join(out.splitlines()[-20:]))
            return
    else:
        run_quiet(["ninja", "-C", RELEASE_DIR, "build.ninja"])
    targets = ninja_targets(RELEASE_DIR)
    wanted = [t for t in ["arch_" + folder for folder, _, _ in known_programs()] +
              ["packbench-cli", "packbench-launch"] if t in targets]
    if not wanted:
        return
    code, out = run_quiet(["cmake", "--build", RELEASE_DIR, "--target"] + wanted + ["--", "-k", "0"])
    if code != 0:
        failed_lines = " ".join(line for line in out.splitlines() if line.startswith("FAILED"))
        failed = sorted(set(re.findall(r"\b(?:arch|pb_codec)_(\w+?)\.dir", failed_lines)))
        note("warning: some programs did not build (%s); any older copy is measured"
             % (", ".join(failed) or "see below"))
        note("\n".join(out.splitlines()[-20:]))


def program_list_dir(arch_dir):
    """The build folder whose list names the programs in arch_dir: the one arch_dir lies in
    (<build>/bin/arch), else build/release."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(arch_dir)))
    return build if os.path.exists(os.path.join(build, PROGRAM_LIST)) else RELEASE_DIR


def cli_beside(arch_dir):
    """The packbench-cli whose own arch/ is arch_dir, or None."""
    cli = os.path.join(os.path.dirname(os.path.abspath(arch_dir)), "packbench-cli")
    return cli if os.access(cli, os.X_OK) else None


def discover_tools(arch_dir, catalogue):
    """Every built arch/ program in catalogue order, then the reference tools that are installed.

    With catalogue, the listed programs are packbench-cli's catalogue algorithms; otherwise (the
    programs of another folder) each is measured as a program of the contract.
    """
    tools = []
    seen = set()
    for _folder, exe, ext in known_programs(program_list_dir(arch_dir)):
        path = os.path.join(arch_dir, exe)
        seen.add(exe)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            listed = catalogue and ext != BWT_ID
            tools.append(Tool(ext, "algo", ext) if listed else Tool(ext, "program", path))
    # Programs the list does not name (or no list at all) still get measured, under their own
    # name, which is the catalogue's extension: hufadpack.exe is hufad.
    if os.path.isdir(arch_dir):
        for exe in sorted(os.listdir(arch_dir)):
            path = os.path.join(arch_dir, exe)
            # nullpack.exe restores nothing: it is the start-up floor (bench/startup_floor.sh).
            if exe == "nullpack.exe":
                continue
            if exe not in seen and exe.endswith("pack.exe") and os.access(path, os.X_OK):
                tools.append(Tool(exe[: -len("pack.exe")], "program", path))
    missing = []
    for ident, name, level in REFERENCE_TOOLS:
        if shutil.which(name):
            tools.append(Tool(ident, "tool", (name, level)))
        else:
            missing.append(ident)
    if missing:
        note("warning: reference tools not found: " + ", ".join(missing))
    return tools


def alias_table():
    """Other accepted names of our programs: folder and program file name."""
    aliases = dict(REFERENCE_ALIASES)
    for folder, exe, ext in known_programs():
        aliases[folder] = ext
        aliases[exe] = ext
        aliases[exe[: -len(".exe")]] = ext
    return aliases


def canonical(name, aliases):
    if name.startswith(BWT_ID + "+"):
        return BWT_ID + "+" + aliases.get(name[len(BWT_ID) + 1:], name[len(BWT_ID) + 1:])
    return aliases.get(name, name)


def select_tools(available, only, with_bwt, compares):
    """The tools to run, in table order: chosen ones, then BWT pipelines when asked for."""
    aliases = alias_table()
    by_id = {t.ident: t for t in available}
    have_bwt = BWT_ID in by_id
    wanted = None
    if only or compares:
        names = [n.strip() for n in (only or "").split(",") if n.strip()]
        if "all" in names:
            names = [t.ident for t in available] + [n for n in names if n != "all"]
        wanted = [canonical(n, aliases) for n in names]
        for pair in compares:
            wanted += list(pair)
    if wanted is None:
        chosen = list(available)
    else:
        chosen = []
        for ident in dict.fromkeys(wanted):
            if ident in by_id:
                chosen.append(by_id[ident])
            elif (ident.startswith(BWT_ID + "+") and ident[len(BWT_ID) + 1:] in by_id
                  and have_bwt):
                chosen.append(bwt_pipeline(by_id[ident[len(BWT_ID) + 1:]]))
            else:
                note("warning: '%s' is not built or not known; skipped" % ident)
    if with_bwt:
        if not have_bwt:
            note("warning: bwtpack.exe is not built; no BWT pipelines")
        else:
            ids = {t.ident for t in chosen}
            for t in list(chosen):
                pipe_id = BWT_ID + "+" + t.ident
                if t.ident != BWT_ID and "+" not in t.ident and pipe_id not in ids:
                    chosen.append(bwt_pipeline(t))
    return chosen


# ---------------------------------------------------------------------------------------------
# Files


def decompressed_copy(path):
    """A corpus file stored bzip2-compressed, unpacked once into the cache folder."""
    rel = os.path.relpath(path, CORPUS_DIR)[: -len(".bz2")]
    target = os.path.join(CACHE_DIR, "corpus", rel)
    if os.path.isfile(target) and os.path.getmtime(target) >= os.path.getmtime(path):
        return target
    os.makedirs(os.path.dirname(target), exist_ok=True)
    note("unpacking " + os.path.relpath(path, CORPUS_DIR))
    partial = "%s.%d.partial" % (target, os.getpid())
    with open(partial, "wb") as out:
        code = subprocess.run([shutil.which("bzip2") or "bzip2", "-d", "-c", path],
                              stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL).returncode
    if code != 0:
        os.unlink(partial)
        raise OSError("bzip2 could not unpack " + path)
    os.replace(partial, target)
    return target


def in_corpus(path):
    return os.path.commonpath([os.path.abspath(path), CORPUS_DIR]) == CORPUS_DIR


def collect_files(args_files):
    """[(label, path)] of the files to measure: folders are walked, corpus .bz2 files unpacked.

    Paths are made absolute, so no file name can read as an option to a reference tool.
    """
    roots = [os.path.abspath(r) for r in args_files] or [CORPUS_DIR]
    found = []
    for root in roots:
        if os.path.isdir(root):
            for dirpath, dirnames, filenames in os.walk(root):
                dirnames.sort()
                for name in sorted(filenames):
                    if name.endswith((".md", ".md5")):
                        continue
                    path = os.path.join(dirpath, name)
                    base = CORPUS_DIR if in_corpus(path) else root
                    found.append((os.path.relpath(path, base), path))
        elif os.path.isfile(root):
            label = os.path.relpath(root, CORPUS_DIR if in_corpus(root) else os.getcwd())
            found.append((label, root))
        else:
            note("warning: no such file or folder: " + root)
    files = []
    labels = set()
    paths = set()
    for label, path in found:
        if path in paths:
            continue
        paths.add(path)
        if path.endswith(".bz2") and in_corpus(path):
            try:
                path = decompressed_copy(path)
                label = label[: -len(".bz2")]
            except OSError as e:
                note("warning: %s; measured as it is" % e)
        unique, n = label, 1
        while unique in labels:
            n += 1
            unique = "%s (%d)" % (label, n)
        labels.add(unique)
        files.append((unique, path))
    return files


def huffman_of(path, cache):
    """The optimal Huffman code length of the file in whole bytes, cached by path, size and
    modification time."""
    st = os.stat(path)
    key = "%s|%d|%d" % (os.path.realpath(path), st.st_size, st.st_mtime_ns)
    if key not in cache:
        cache[key] = order0_limits.huffman_bytes(order0_limits.byte_histogram(path))
    return cache[key]


HUFFMAN_CACHE = os.path.join(CACHE_DIR, "huffman.json")


def load_huffman_cache():
    try:
        with open(HUFFMAN_CACHE, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save_huffman_cache(cache):
    try:
        os.makedirs(CACHE_DIR, exist_ok=True)
        partial = "%s.%d.partial" % (HUFFMAN_CACHE, os.getpid())
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(cache, f)
        os.replace(partial, HUFFMAN_CACHE)
    except OSError:
        pass


def h0_bytes(file_json):
    """The order-0 entropy of a file packbench-cli measured, in whole bytes rounded up."""
    return math.ceil(file_json["h0_bits_per_byte"] * file_json["bytes"] / 8 - 1e-6)


# ---------------------------------------------------------------------------------------------
# Measuring through packbench-cli


class Result:
    """One tool on one file: best times, peak memory, archive size, and what went wrong."""

    def __init__(self, tool, label, size):
        self.tool = tool
        self.label = label
        self.size = size
        self.archive = None
        self.comp_s = None
        self.dec_s = None
        self.comp_rss = 0
        self.dec_rss = 0
        self.failure = None


# packbench-cli wants at least one catalogue algorithm; a run of none measures this one and
# leaves it out.
FILLER_ALGO = "rle"


def cli_names(tools):
    """packbench-cli's label of each tool's run -> the tool."""
    names = {}
    for t in tools:
        if t.kind == "algo":
            base = "algo:" + t.source
        elif t.kind == "tool":
            base = "%s:%s" % t.source
        else:
            base = "pb-" + t.base
        names[base + ("+BWT" if t.bwt else "")] = t
    return names


def cli_command(cli, tools, bwt, paths, args, json_path, work):
    """The packbench-cli call that measures tools (all plain, or all with BWT) on paths."""
    algos = [t.source for t in tools if t.kind == "algo"] or [FILLER_ALGO]
    argv = [cli, "--runs", str(args.runs), "--warmup", "0", "--bwt", "yes" if bwt else "no",
            "--algos", ",".join(algos), "--workdir", work, "--json", json_path, "--quiet"]
    if args.timeout:
        argv += ["--timeout", repr(float(args.timeout))]
    levels = {}
    for t in tools:
        if t.kind == "tool":
            levels.setdefault(t.source[0], []).append(t.source[1])
    for name, wanted in levels.items():
        argv += ["--tool", name + ":" + ",".join(dict.fromkeys(wanted))]
    for t in tools:
        if t.kind == "program":
            argv += ["--program", "pb-%s=%s" % (t.base, t.source)]
    return argv + paths


def run_cli(argv):
    """Runs packbench-cli to its end; a Ctrl+C stops it, and it still writes what finished.
    True when it was interrupted."""
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        child.wait()
        return False
    except KeyboardInterrupt:
        if child.poll() is None:
            child.send_signal(signal.SIGINT)
        child.wait()
        return True


def label_of(run):
    """packbench-cli's run -> the name cli_names gives it."""
    base = ("algo:" + run["_ext"]) if not run["external"] else run["label"].split("+BWT")[0]
    return base + ("+BWT" if run["bwt"] else "")


def results_of(report, tools, labels):
    """The Results of one packbench-cli report: a row per chosen tool and file it measured."""
    names = cli_names(tools)
    # The catalogue's display names in the report's plan, in --algos order, are the extensions.
    algos = [t.source for t in tools if t.kind == "algo"] or [FILLER_ALGO]
    order = [ext for _f, _e, ext in known_programs()]
    algos.sort(key=lambda e: order.index(e) if e in order else len(order))
    display = []
    for v in report["plan"]:
        if not v["external"] and v["algorithm"] not in display:
            display.append(v["algorithm"])
    ext_of = dict(zip(display, algos))
    out = {}
    for f in report["files"]:
        label = labels.get(f["path"])
        if label is None or "runs" not in f:
            continue
        for run in f["runs"]:
            run["_ext"] = ext_of.get(run["algorithm"], "")
            tool = names.get(label_of(run))
            if tool is None:
                continue
            res = Result(tool.ident, label, f["bytes"])
            if run["status"] == "ok":
                res.archive = run["archive_bytes"]
                res.comp_s = run["compress_wall"]["min"]
                res.dec_s = run["restore_wall"]["min"]
                res.comp_rss = run["compress_peak_kib"]
                res.dec_rss = run["restore_peak_kib"]
            else:
                last = run["samples"][-1] if run.get("samples") else {}
                res.failure = "%s: %s" % (last.get("failed_step", run["status"]),
                                          last.get("reason", run["status"]))
            out[(tool.ident, label)] = res
    return out


def measure_with_cli(cli, tools, found, args, work):
    """Every tool on every file through packbench-cli: {(tool, label): Result}, {label: H0 bytes},
    and whether it was interrupted."""
    labels = {path: label for label, path in found}
    paths = [path for _label, path in found]
    results, h0, interrupted = {}, {}, False
    for bwt in (False, True):
        chosen = [t for t in tools if t.bwt == bwt]
        if not chosen or interrupted:
            continue
        json_path = os.path.join(work, "report.json")
        interrupted = run_cli(cli_command(cli, chosen, bwt, paths, args, json_path, work))
        try:
            with open(json_path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            note("warning: packbench-cli gave no report: %s" % e)
            continue
        results.update(results_of(report, chosen, labels))
        for f in report["files"]:
            if f["path"] in labels and "h0_bits_per_byte" in f:
                h0[labels[f["path"]]] = h0_bytes(f)
    return results, h0, interrupted


# ---------------------------------------------------------------------------------------------
# Report


def fmt_rate(nbytes, seconds):
    if seconds is None or seconds <= 0:
        return "-"
    v = nbytes / seconds / 1e6
    return "%.0f" % v if v >= 100 else "%.1f" % v if v >= 10 else "%.2f" % v


def fmt_ratio(archive, size):
    """Archive size as a percentage of the original, as packbench's table shows it."""
    if archive is None or size == 0:
        return "-"
    return "%.2f" % (archive * 100.0 / size)


def fmt_bpb(archive, size):
    if archive is None or size == 0:
        return "-"
    return "%.3f" % (archive * 8.0 / size)


def fmt_mib(kib):
    return "%.1f" % (kib / 1024.0) if kib else "-"


def fmt_quot(a, b, digits=2):
    if a is None or b is None or b == 0:
        return "-"
    return "%.*f" % (digits, a / b)


def markdown(header, rows, left=(0, 1)):
    """A Markdown table; the columns in left are left-aligned, the others right-aligned."""
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i in left else "---:" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(str(c).replace("|", "\\|") for c in row) + " |" for row in rows]
    return "\n".join(lines)


HEADER = ["tool", "file", "size", "archive", "ratio %", "bits/byte", "comp MB/s", "dec MB/s",
          "comp MiB", "dec MiB", "check"]


def check_text(res):
    return "ok" if res.failure is None else "**FAIL**: " + res.failure


def limit_rows(label, size, limits):
    h0, huf = limits
    return [[LIMIT_H0, label, size, h0, fmt_ratio(h0, size), fmt_bpb(h0, size)] + ["-"] * 5,
            [LIMIT_HUF, label, size, huf, fmt_ratio(huf, size), fmt_bpb(huf, size)] + ["-"] * 5]


def per_file_table(files, results, limits):
    rows = []
    for label, _size in files:
        size = None
        for res in results:
            if res.label != label:
                continue
            size = res.size
            ok = res.failure is None
            rows.append([res.tool, label, res.size,
                         res.archive if res.archive is not None else "-",
                         fmt_ratio(res.archive, res.size), fmt_bpb(res.archive, res.size),
                         fmt_rate(res.size, res.comp_s), fmt_rate(res.size, res.dec_s) if ok
                         else "-", fmt_mib(res.comp_rss), fmt_mib(res.dec_rss), check_text(res)])
        if size is not None:
            rows += limit_rows(label, size, limits[label])
    return markdown(HEADER, rows, left=(0, 1, 10))


def totals(results):
    """Per tool over its files that round-tripped: sizes, summed best times, peaks, failures."""
    acc = {}
    for res in results:
        t = acc.setdefault(res.tool, {"files": 0, "failed": 0, "size": 0, "archive": 0,
                                      "comp_s": 0.0, "dec_s": 0.0, "comp_rss": 0, "dec_rss": 0})
        t["files"] += 1
        if res.failure is not None:
            t["failed"] += 1
            continue
        t["size"] += res.size
        t["archive"] += res.archive
        t["comp_s"] += res.comp_s
        t["dec_s"] += res.dec_s
        t["comp_rss"] = max(t["comp_rss"], res.comp_rss)
        t["dec_rss"] = max(t["dec_rss"], res.dec_rss)
    return acc


def summary_table(files, results, limits):
    rows = []
    n = len(files)
    for tool, t in totals(results).items():
        check = "ok" if not t["failed"] else "**FAIL** %d of %d (totals without them)" % (
            t["failed"], t["files"])
        rows.append([tool, "%d files" % t["files"], t["size"], t["archive"],
                     fmt_ratio(t["archive"], t["size"]), fmt_bpb(t["archive"], t["size"]),
                     fmt_rate(t["size"], t["comp_s"]), fmt_rate(t["size"], t["dec_s"]),
                     fmt_mib(t["comp_rss"]), fmt_mib(t["dec_rss"]), check])
    size = sum(n for _, n in files)
    h0 = sum(limits[label][0] for label, _ in files)
    huf = sum(limits[label][1] for label, _ in files)
    rows += limit_rows("%d files" % n, size, (h0, huf))
    return markdown(HEADER, rows, left=(0, 1, 10))


def compare_table(ours, ref, files, results):
    by_key = {(r.tool, r.label): r for r in results}
    header = ["file", "size", ours, ref, "size ratio", "comp speed ratio", "dec speed ratio",
              "comp MiB ratio", "check"]
    rows = []
    sums = {ours: [0, 0, 0.0, 0.0], ref: [0, 0, 0.0, 0.0]}
    for label, _ in files:
        a, b = by_key.get((ours, label)), by_key.get((ref, label))
        if a is None or b is None:
            continue
        bad = [x for x in (a, b) if x.failure is not None]
        if bad:
            rows.append([label, a.size, a.archive or "-", b.archive or "-", "-", "-", "-", "-",
                         "; ".join("%s %s" % (x.tool, check_text(x)) for x in bad)])
            continue
        for tool, r in ((ours, a), (ref, b)):
            s = sums[tool]
            s[0] += r.size
            s[1] += r.archive
            s[2] += r.comp_s
            s[3] += r.dec_s
        rows.append([label, a.size, a.archive, b.archive, fmt_quot(a.archive, b.archive, 3),
                     fmt_quot(b.comp_s, a.comp_s), fmt_quot(b.dec_s, a.dec_s),
                     fmt_quot(a.comp_rss, b.comp_rss), "ok"])
    so, sr = sums[ours], sums[ref]
    rows.append(["**all round-tripped files**", so[0], so[1], sr[1], fmt_quot(so[1], sr[1], 3),
                 fmt_quot(sr[2], so[2]), fmt_quot(sr[3], so[3]), "-", ""])
    title = ("### %s vs %s\n\nsize ratio = %s archive / %s archive (below 1: %s is smaller); "
             "speed ratios = %s MB/s / %s MB/s (above 1: %s is faster); totals use summed "
             "best times.\n\n" % (ours, ref, ours, ref, ours, ours, ref, ours))
    return title + markdown(header, rows, left=(0, 8))


def machine_line():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, load %.2f" % (cpu, os.cpu_count() or 0, os.getloadavg()[0])


# ---------------------------------------------------------------------------------------------
# Self-check: a few small files through every selected tool, and the order-0 limits


def selftest(cli, tools, args):
    problems = []
    for counts, huf in (([0] * 256, 0), ([5] + [0] * 255, 1), ([1, 1] + [0] * 254, 1),
                        ([2, 1, 1] + [0] * 253, 1), ([8, 1] + [0] * 254, 2)):
        got = order0_limits.huffman_bytes(counts)
        if got != huf:
            problems.append("Huffman length of %s: got %s, want %s" % (
                [c for c in counts if c], got, huf))
    if order0_limits.huffman_bits([10, 6, 2, 1, 1] + [0] * 251) != 10 + 2 * 6 + 3 * 2 + 4 * 2:
        problems.append("Huffman length of a skewed histogram is wrong")
    work = tempfile.mkdtemp(prefix="selftest-", dir=scratch_parent())
    try:
        samples = {"empty": b"", "one": b"x", "text": b"abracadabra " * 3000,
                   "bytes": bytes(range(256)) * 40, "noise": os.urandom(50000)}
        found = []
        for name, data in samples.items():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            found.append((name, path))
        # The check must see a broken round trip: a restore that drops the last byte.
        liar = Tool("truncating", "program", "cp {in} {out} ; head -c -1 {in} > {out}")
        inner = os.path.join(work, "run")
        os.mkdir(inner)
        once = argparse.Namespace(runs=1, timeout=args.timeout)
        results, h0, _ = measure_with_cli(cli, tools + [liar], found, once, inner)
        for name, _path in found:
            for tool in tools:
                res = results.get((tool.ident, name))
                status = ("not measured" if res is None else
                          "ok" if res.failure is None else "FAIL: " + res.failure)
                note("%-14s %-6s %s" % (tool.ident, name, status))
                if status != "ok":
                    problems.append("%s on %s: %s" % (tool.ident, name, status))
        for name, want in (("empty", 0), ("one", 0), ("bytes", 10240)):
            if h0.get(name) != want:
                problems.append("H0 of %s: got %s bytes, want %d" % (name, h0.get(name), want))
        res = results.get(("truncating", "text"))
        if res is None or res.failure is None:
            problems.append("a restore that loses a byte was not detected")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("selftest: " + p)
    print("selftest: %s (%d tools)" % ("FAILED" if problems else "passed", len(tools)))
    return 1 if problems else 0


def scratch_parent():
    """Temporary files live under build/ so they sit on the disk of the tree."""
    parent = os.path.join(CACHE_DIR, "tmp")
    os.makedirs(parent, exist_ok=True)
    return parent


# ---------------------------------------------------------------------------------------------


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="bench/run",
        description="Runs the arch/ programs and the reference compressors side by side on the "
        "same files through packbench-cli and prints a Markdown table. Default files: the "
        "shared corpus.")
    p.add_argument("files", nargs="*", help="files or folders (default: the shared corpus)")
    p.add_argument("--arch", metavar="DIR", help="measure the programs in DIR; do not build")
    p.add_argument("--no-build", action="store_true", help="do not build build/release")
    p.add_argument("--only", metavar="LIST",
                   help="comma-separated tools, e.g. lzss,gzip-9,bwt+ariad; 'all' for every "
                   "tool (default: all, or with --compare only the compared tools)")
    p.add_argument("--runs", type=int, default=3, help="runs per measurement, best counts")
    p.add_argument("--summary", action="store_true",
                   help="totals per tool over all files instead of one row per file")
    p.add_argument("--bwt", action="store_true",
                   help="also run every chosen compressor after bwtpack.exe (bwt+NAME)")
    p.add_argument("--compare", metavar="OURS:REF", action="append", default=[],
                   help="per-file comparison, e.g. lzw:compress or rle:lz4-1 (repeatable)")
    p.add_argument("--timeout", type=float, default=600,
                   help="seconds before one process is killed and counted as failed (0: none)")
    p.add_argument("--save", metavar="FILE", help="also write the measurements to FILE (JSON)")
    p.add_argument("--load", metavar="FILE",
                   help="print the measurements saved in FILE again (other views); run nothing")
    p.add_argument("--list", action="store_true", help="list the tools that can run and exit")
    p.add_argument("--selftest", action="store_true",
                   help="round-trip small files through every chosen tool and exit")
    args = p.parse_args(argv)
    if args.runs < 1:
        p.error("--runs must be at least 1")
    aliases = alias_table()
    pairs = []
    for c in args.compare:
        parts = re.split(r"[:=]|\bvs\b", c)
        if len(parts) != 2 or not all(x.strip() for x in parts):
            p.error("--compare wants OURS:REF, e.g. lzw:compress")
        pairs.append(tuple(canonical(x.strip(), aliases) for x in parts))
    args.compare_pairs = pairs
    return args


def main(argv):
    args = parse_args(argv)
    # A terminated run still removes its temporary files and reports what it measured.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    if args.load:
        print_report(load_report(args.load, args.only), args.summary, args.compare_pairs)
        return 0
    if args.arch:
        arch_dir = os.path.abspath(args.arch)
    else:
        arch_dir = os.path.join(RELEASE_DIR, "bin", "arch")
        if not args.no_build:
            ensure_release_programs()
    # The packbench-cli beside arch_dir runs its programs as its catalogue; for another folder
    # the one of build/release runs them as programs of the contract.
    cli = cli_beside(arch_dir)
    catalogue = cli is not None
    cli = cli or os.path.join(RELEASE_DIR, "bin", "packbench-cli")
    tools = select_tools(discover_tools(arch_dir, catalogue), args.only, args.bwt,
                         args.compare_pairs)
    if args.list:
        for t in tools:
            print(t.ident + "\t" + t.shown())
        return 0
    if not tools:
        note("nothing to run: no programs in %s and no reference tools" % arch_dir)
        return 2
    if not os.access(cli, os.X_OK):
        note("no packbench-cli at %s: build it (cmake --build build/release)" % cli)
        return 2
    if args.selftest:
        return selftest(cli, tools, args)
    report = measure_all(args, arch_dir, cli, tools)
    if report is None:
        return 2
    if args.save:
        with open(args.save, "w", encoding="utf-8") as f:
            json.dump(report, f, indent=1)
    print_report(report, args.summary, args.compare_pairs)
    return 0


def measure_all(args, arch_dir, cli, tools):
    """Measures every tool on every file; the report as plain data (see print_report)."""
    found = collect_files(args.files)
    if not found:
        note("no files to measure")
        return None
    cache = load_huffman_cache()
    huffman = {label: huffman_of(path, cache) for label, path in found}
    save_huffman_cache(cache)

    work_root = tempfile.mkdtemp(prefix="run-", dir=scratch_parent())
    started = time.time()
    try:
        note("measuring %d tool(s) on %d file(s) with %s" % (len(tools), len(found), cli))
        by_key, h0, interrupted = measure_with_cli(cli, tools, found, args, work_root)
    finally:
        shutil.rmtree(work_root, ignore_errors=True)
    if interrupted:
        note("interrupted: reporting what was measured")
    # In the order the table shows them: file by file, tool by tool.
    results = []
    for label, _path in found:
        for tool in tools:
            res = by_key.get((tool.ident, label))
            if res is None:
                continue
            if res.failure is not None:
                note("  FAIL %s on %s: %s" % (tool.ident, label, res.failure))
            results.append(res)
    done = {r.label for r in results}
    found = [f for f in found if f[0] in done and f[0] in h0]
    header = "Benchmark of %s, %d run(s) each, best counts; %s; %s; %.0f s." % (
        arch_dir if args.arch else "build/release/bin/arch", args.runs, machine_line(),
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), time.time() - started)
    return {"header": header,
            "files": [[label, os.path.getsize(path)] for label, path in found],
            "limits": {label: [h0[label], huffman[label]] for label, _path in found},
            "results": [vars(r) for r in results if r.label in {f[0] for f in found}]}


def load_report(path, only):
    """A report saved by --save, optionally narrowed to the tools of --only."""
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    names = [n.strip() for n in (only or "").split(",") if n.strip()]
    if names and "all" not in names:
        aliases = alias_table()
        keep = {canonical(n, aliases) for n in names}
        report["results"] = [r for r in report["results"] if r["tool"] in keep]
    report["header"] += " (loaded from %s)" % path
    return report


def print_report(report, summary, compare_pairs):
    files = [tuple(f) for f in report["files"]]
    limits = report["limits"]
    results = []
    for fields in report["results"]:
        res = Result(fields["tool"], fields["label"], fields["size"])
        vars(res).update(fields)
        results.append(res)
    print(report["header"] + "\n")
    print("ratio % = archive × 100 / size; MB/s = original bytes / wall seconds / 10^6 in both "
          "directions; MiB = peak resident memory of the process; (H0) and (HUF) = order-0 "
          "entropy and optimal Huffman code length of the file, the limits of order-0 coders.\n")
    print(summary_table(files, results, limits) if summary
          else per_file_table(files, results, limits))
    for ours, ref in compare_pairs:
        print()
        print(compare_table(ours, ref, files, results))
    failed = [r for r in results if r.failure is not None]
    if failed:
        print("\n**%d FAILED round trip(s)**: %s" % (len(failed), "; ".join(
            "%s on %s" % (r.tool, r.label) for r in failed)))
        note("%d FAILED round trip(s); see the check column" % len(failed))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
