"""Side-by-side benchmark of the arch/ programs and the reference compressors on the same files.

Every program runs as a whole process, started with an argument vector (never a shell), timed
from spawn to exit with a monotonic clock; the best of N runs counts. Peak memory is the maximum
resident set of each child, read from its resource usage at exit. Each round trip is compared
byte for byte and a failure is shown in the table, never hidden. Nothing here judges speed: the
tool only measures and reports, and it exits 0 whenever it could run at all.
"""

import argparse
import datetime
import fcntl
import json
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

# Reference tools: (id, compress argv, restore argv); the file name follows, the result goes to
# standard output.
# Thread counts are pinned to one so every tool is measured single-threaded (brotli's command line
# has no threads).
REFERENCE_TOOLS = [
    ("gzip-6", ["gzip", "-6", "-c", "-n"], ["gzip", "-d", "-c"]),
    ("gzip-9", ["gzip", "-9", "-c", "-n"], ["gzip", "-d", "-c"]),
    ("bzip2-9", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"]),
    ("xz-6", ["xz", "-6", "-T1", "-c"], ["xz", "-d", "-T1", "-c"]),
    ("zstd-3", ["zstd", "-3", "-T1", "-q", "-c"], ["zstd", "-d", "-q", "-c"]),
    ("lz4-1", ["lz4", "-1", "-q", "-c"], ["lz4", "-d", "-q", "-c"]),
    ("compress-b16", ["compress", "-b16", "-c"], ["compress", "-d", "-c"]),
    ("brotli-5", ["brotli", "-q", "5", "-c"], ["brotli", "-d", "-c"]),
    ("brotli-11", ["brotli", "-q", "11", "-c"], ["brotli", "-d", "-c"]),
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


class Step:
    """One process of a tool's pipeline: argv prefix and whether it writes to standard output."""

    def __init__(self, argv, to_stdout):
        self.argv = argv
        self.to_stdout = to_stdout

    def command(self, src, dst):
        return self.argv + [src] if self.to_stdout else self.argv + [src, dst]


class Tool:
    """A compressor as the table shows it: its steps to compress and its steps to restore."""

    def __init__(self, ident, compress_steps, restore_steps):
        self.ident = ident
        self.compress_steps = compress_steps
        self.restore_steps = restore_steps


def our_tool(ident, exe_path):
    return Tool(ident, [Step([exe_path, "e"], False)], [Step([exe_path, "d"], False)])


def reference_tool(ident, comp, rest):
    return Tool(ident, [Step([shutil.which(comp[0])] + comp[1:], True)],
                [Step([shutil.which(rest[0])] + rest[1:], True)])


def bwt_pipeline(bwt, inner):
    """The transform, then the compressor; restore with the compressor, then the inverse."""
    return Tool(BWT_ID + "+" + inner.ident, bwt.compress_steps + inner.compress_steps,
                inner.restore_steps + bwt.restore_steps)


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
    return set(re.findall(r"^(arch_\w+): phony", out, re.M))


def ensure_release_programs():
    """Builds the arch/ programs in build/release when any is missing or out of date.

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
    wanted = [t for t in ("arch_" + folder for folder, _, _ in known_programs()) if t in targets]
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


def discover_tools(arch_dir):
    """Every built arch/ program in catalogue order, then the reference tools found on PATH."""
    tools = []
    seen = set()
    for _folder, exe, ext in known_programs(program_list_dir(arch_dir)):
        path = os.path.join(arch_dir, exe)
        seen.add(exe)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            tools.append(our_tool(ext, path))
    # Programs the list does not name (or no list at all) still get measured, under their own
    # name, which is the catalogue's extension: hufadpack.exe is hufad.
    if os.path.isdir(arch_dir):
        for exe in sorted(os.listdir(arch_dir)):
            path = os.path.join(arch_dir, exe)
            # nullpack.exe restores nothing: it is the start-up floor (bench/startup_floor.sh).
            if exe == "nullpack.exe":
                continue
            if exe not in seen and exe.endswith("pack.exe") and os.access(path, os.X_OK):
                tools.append(our_tool(exe[: -len("pack.exe")], path))
    missing = []
    for ident, comp, rest in REFERENCE_TOOLS:
        if shutil.which(comp[0]) and shutil.which(rest[0]):
            tools.append(reference_tool(ident, comp, rest))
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
    bwt = by_id.get(BWT_ID)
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
            elif ident.startswith(BWT_ID + "+") and ident[len(BWT_ID) + 1:] in by_id and bwt:
                chosen.append(bwt_pipeline(bwt, by_id[ident[len(BWT_ID) + 1:]]))
            else:
                note("warning: '%s' is not built or not known; skipped" % ident)
    if with_bwt:
        if bwt is None:
            note("warning: bwtpack.exe is not built; no BWT pipelines")
        else:
            ids = {t.ident for t in chosen}
            for t in list(chosen):
                pipe_id = BWT_ID + "+" + t.ident
                if t.ident != BWT_ID and "+" not in t.ident and pipe_id not in ids:
                    chosen.append(bwt_pipeline(bwt, t))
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
        code = wait_for(spawn([shutil.which("bzip2") or "bzip2", "-d", "-c", path], out.fileno(),
                              None))[0]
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


def order0_of(path, cache):
    st = os.stat(path)
    key = "%s|%d|%d" % (os.path.realpath(path), st.st_size, st.st_mtime_ns)
    if key not in cache:
        cache[key] = list(order0_limits.limits_in_bytes(order0_limits.byte_histogram(path)))
    return cache[key]


def load_order0_cache():
    try:
        with open(os.path.join(CACHE_DIR, "order0.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save_order0_cache(cache):
    try:
        os.makedirs(CACHE_DIR, exist_ok=True)
        partial = os.path.join(CACHE_DIR, "order0.json.%d.partial" % os.getpid())
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(cache, f)
        os.replace(partial, os.path.join(CACHE_DIR, "order0.json"))
    except OSError:
        pass


# ---------------------------------------------------------------------------------------------
# Running and timing one process

_running_pid = None


def _on_timeout(_signum, _frame):
    if _running_pid is not None:
        try:
            os.kill(_running_pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def spawn(argv, stdout_fd, stderr_path, extra_actions=()):
    """Starts argv with stdin on /dev/null; stdout to the given descriptor or /dev/null."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)]
    if stdout_fd is None:
        actions.append((os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0))
    else:
        actions.append((os.POSIX_SPAWN_DUP2, stdout_fd, 1))
    if stderr_path is None:
        actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
    else:
        actions.append((os.POSIX_SPAWN_OPEN, 2, stderr_path,
                        os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600))
    # Last, so that an output descriptor that happens to be 3 is moved to 1 first.
    actions += list(extra_actions)
    return os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)


def wait_for(pid, timeout=0):
    """Waits for pid; (exit code or -signal, max RSS in KiB). Kills it after timeout seconds."""
    global _running_pid
    _running_pid = pid
    if timeout:
        signal.setitimer(signal.ITIMER_REAL, timeout)
    try:
        _, status, usage = os.wait4(pid, 0)
    finally:
        if timeout:
            signal.setitimer(signal.ITIMER_REAL, 0)
        _running_pid = None
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


def first_line(path):
    try:
        with open(path, "rb") as f:
            return f.readline(300).decode("utf-8", "replace").strip()
    except OSError:
        return ""


class Failure(Exception):
    pass


PROBE_SOURCE = os.path.join(REPO, "bench", "spawn_probe.c")
PROBE = os.path.join(CACHE_DIR, "spawn_probe")


def ensure_probe():
    """Compiles the small process starter once; None when no C compiler is at hand."""
    try:
        if os.path.getmtime(PROBE) >= os.path.getmtime(PROBE_SOURCE):
            return PROBE
    except OSError:
        pass
    os.makedirs(CACHE_DIR, exist_ok=True)
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler:
        for extra in (["-static"], []):
            partial = "%s.%d.partial" % (PROBE, os.getpid())
            code, _ = run_quiet([compiler, "-O2", "-Wall", "-Wextra", "-Wshadow"] + extra +
                                ["-o", partial, PROBE_SOURCE])
            if code == 0:
                os.replace(partial, PROBE)
                return PROBE
    note("warning: cannot compile bench/spawn_probe.c; peak memory then includes the "
         "interpreter's own size and is only an upper bound")
    return None


def run_one(argv, stdout_fd, err_path, timeout, probe):
    """Runs one process to its end; (exit code or -signal, seconds, max RSS KiB, timed out)."""
    if probe is None:
        start = time.perf_counter()
        try:
            pid = spawn(argv, stdout_fd, err_path)
        except OSError as e:
            return 127, 0.0, 0, False, e.strerror
        code, rss = wait_for(pid, timeout)
        return code, time.perf_counter() - start, rss, code == -signal.SIGKILL, ""
    rd, wr = os.pipe()
    if wr <= 3:
        moved = fcntl.fcntl(wr, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(wr)
        wr = moved
    try:
        actions = [(os.POSIX_SPAWN_DUP2, wr, 3)]
        pid = spawn([probe, repr(float(timeout))] + argv, stdout_fd, err_path, actions)
        os.close(wr)
        wr = None
        os.waitpid(pid, 0)
        report = b""
        while True:
            chunk = os.read(rd, 4096)
            if not chunk:
                break
            report += chunk
    finally:
        os.close(rd)
        if wr is not None:
            os.close(wr)
    fields = report.decode("utf-8", "replace").split(None, 4)
    if len(fields) < 4:
        return 126, 0.0, 0, False, "no report from spawn_probe"
    code, rss, ns, late = (int(x) for x in fields[:4])
    return code, ns / 1e9, rss, late == 1, fields[4].strip() if len(fields) > 4 else ""


def run_steps(steps, src, dst, work, timeout, probe):
    """Runs a pipeline src -> dst once; (seconds, peak RSS KiB). Raises Failure with the reason."""
    seconds = 0.0
    peak = 0
    current = src
    err_path = os.path.join(work, "stderr")
    for i, step in enumerate(steps):
        out = dst if i == len(steps) - 1 else os.path.join(work, "stage%d" % i)
        if os.path.lexists(out):
            os.unlink(out)
        argv = step.command(current, out)
        fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600) if step.to_stdout else None
        try:
            code, s, rss, late, reason = run_one(argv, fd, err_path, timeout, probe)
        finally:
            if fd is not None:
                os.close(fd)
        seconds += s
        peak = max(peak, rss)
        name = os.path.basename(argv[0])
        if code != 0:
            if code == 127 and reason:
                raise Failure("%s did not start: %s" % (name, reason))
            if late:
                why = "killed after %g s" % timeout
            elif code < 0:
                why = "killed by signal %d" % -code
            else:
                why = "exit %d" % code
            line = first_line(err_path)
            raise Failure("%s %s %s%s" % (name, argv[1] if len(argv) > 1 else "", why,
                                          (": " + line) if line else ""))
        if not os.path.isfile(out):
            raise Failure("%s left no output file" % name)
        current = out
    return seconds, peak


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x = fa.read(1 << 20)
            if x != fb.read(1 << 20):
                return False
            if not x:
                return True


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


def measure(tool, label, path, runs, work, timeout, probe):
    res = Result(tool.ident, label, os.path.getsize(path))
    archive = os.path.join(work, "archive")
    restored = os.path.join(work, "restored")
    try:
        for _ in range(runs):
            s, rss = run_steps(tool.compress_steps, path, archive, work, timeout, probe)
            res.comp_s = s if res.comp_s is None else min(res.comp_s, s)
            res.comp_rss = max(res.comp_rss, rss)
        res.archive = os.path.getsize(archive)
        for _ in range(runs):
            s, rss = run_steps(tool.restore_steps, archive, restored, work, timeout, probe)
            res.dec_s = s if res.dec_s is None else min(res.dec_s, s)
            res.dec_rss = max(res.dec_rss, rss)
            if not same_bytes(path, restored):
                raise Failure("restored file differs from the original")
    except Failure as e:
        res.failure = str(e)
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
    return res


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


def selftest(tools, timeout, probe):
    problems = []
    for counts, h0, huf in (([0] * 256, 0, 0), ([5] + [0] * 255, 0, 1),
                            ([1, 1] + [0] * 254, 1, 1), ([2, 1, 1] + [0] * 253, 1, 1),
                            ([8, 1] + [0] * 254, 1, 2)):
        got = order0_limits.limits_in_bytes(counts)
        if got != (h0, huf):
            problems.append("order-0 limits of %s: got %s, want %s" % (
                [c for c in counts if c], got, (h0, huf)))
    if order0_limits.huffman_bits([10, 6, 2, 1, 1] + [0] * 251) != 10 + 2 * 6 + 3 * 2 + 4 * 2:
        problems.append("Huffman length of a skewed histogram is wrong")
    work = tempfile.mkdtemp(prefix="selftest-", dir=scratch_parent())
    try:
        samples = {"empty": b"", "one": b"x", "text": b"abracadabra " * 3000,
                   "bytes": bytes(range(256)) * 40, "noise": os.urandom(50000)}
        inner = os.path.join(work, "run")
        os.mkdir(inner)
        for name, data in samples.items():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            for tool in tools:
                res = measure(tool, name, path, 1, inner, timeout, probe)
                status = "ok" if res.failure is None else "FAIL: " + res.failure
                note("%-14s %-6s %s" % (tool.ident, name, status))
                if res.failure is not None:
                    problems.append("%s on %s: %s" % (tool.ident, name, res.failure))
        # The check must see a broken round trip: a restore that drops the last byte.
        liar = Tool("truncating", [Step([shutil.which("cp")], False)],
                    [Step([shutil.which("head"), "-c", "-1"], True)])
        res = measure(liar, "text", os.path.join(work, "text"), 1, inner, timeout, probe)
        if res.failure is None:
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
        "same files and prints a Markdown table. Default files: the shared corpus.")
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
    signal.signal(signal.SIGALRM, _on_timeout)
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
    tools = select_tools(discover_tools(arch_dir), args.only, args.bwt, args.compare_pairs)
    if args.list:
        for t in tools:
            print(t.ident + "\t" + " | ".join(" ".join(s.argv) for s in t.compress_steps))
        return 0
    if not tools:
        note("nothing to run: no programs in %s and no reference tools" % arch_dir)
        return 2
    probe = ensure_probe()
    if args.selftest:
        return selftest(tools, args.timeout, probe)
    report = measure_all(args, arch_dir, tools, probe)
    if report is None:
        return 2
    if args.save:
        with open(args.save, "w", encoding="utf-8") as f:
            json.dump(report, f, indent=1)
    print_report(report, args.summary, args.compare_pairs)
    return 0


def measure_all(args, arch_dir, tools, probe):
    """Measures every tool on every file; the report as plain data (see print_report)."""
    found = collect_files(args.files)
    if not found:
        note("no files to measure")
        return None
    cache = load_order0_cache()
    limits = {label: order0_of(path, cache) for label, path in found}
    save_order0_cache(cache)

    work_root = tempfile.mkdtemp(prefix="run-", dir=scratch_parent())
    results = []
    started = time.time()
    try:
        work = os.path.join(work_root, "w")
        os.mkdir(work)
        for i, (label, path) in enumerate(found, 1):
            note("[%d/%d] %s" % (i, len(found), label))
            for tool in tools:
                res = measure(tool, label, path, args.runs, work, args.timeout, probe)
                if res.failure is not None:
                    note("  FAIL %s: %s" % (tool.ident, res.failure))
                results.append(res)
    except KeyboardInterrupt:
        note("interrupted: reporting what was measured")
        done = {r.label for r in results}
        found = [f for f in found if f[0] in done]
    finally:
        shutil.rmtree(work_root, ignore_errors=True)
    header = "Benchmark of %s, %d run(s) each, best counts; %s; %s; %.0f s." % (
        arch_dir if args.arch else "build/release/bin/arch", args.runs, machine_line(),
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), time.time() - started)
    return {"header": header,
            "files": [[label, os.path.getsize(path)] for label, path in found],
            "limits": limits,
            "results": [vars(r) for r in results]}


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
