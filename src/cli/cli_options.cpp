// Parsing packbench-cli's command line into CliOptions, every mistake as one line.
#include "cli_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "algos.h"
#include "file_kind.h"

namespace pb {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The comma-separated list of catalogue extensions; false with error set on a bad one.
bool ParseAlgos(std::string_view text, std::vector<int>& entries, std::string& error) {
    entries.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        const int id = algos->GetIndexByExt(Lower(item));
        if (item.empty() || id < 0 || !(*algos)[id].listed) {
            error = "--algos: unknown algorithm '" + std::string(item) + "' (see --list)";
            return false;
        }
        if (std::find(entries.begin(), entries.end(), id) == entries.end()) entries.push_back(id);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::sort(entries.begin(), entries.end());
    return true;
}

bool ParseProgram(std::string_view text, CliOptions& o, std::string& error) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
        error = "--program: expected NAME=PATH, got '" + std::string(text) + "'";
        return false;
    }
    ExternalProgram p{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
    for (const char c : p.name) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '"' ||
            std::iscntrl(static_cast<unsigned char>(c))) {
            error = "--program: NAME may not contain spaces, commas, quotes or control characters";
            return false;
        }
    }
    const std::string lower = Lower(p.name);
    for (const AlgoInfo& a : algos->items()) {
        if (lower == Lower(a.ext) || lower == Lower(a.name)) {
            error = "--program: the name '" + p.name + "' is taken by the catalogue";
            return false;
        }
    }
    for (const ExternalProgram& q : o.programs) {
        if (Lower(q.name) == lower) {
            error = "--program: the name '" + p.name + "' is given twice";
            return false;
        }
    }
    if (!IsExecutableFile(p.path)) {
        error = "--program: '" + p.path + "' is not an executable file";
        return false;
    }
    o.programs.push_back(std::move(p));
    return true;
}

}  // namespace

ParsedCliOptions ParseCliOptions(const std::vector<std::string>& args) {
    ParsedCliOptions result;
    CliOptions o;
    for (const AlgoInfo& a : algos->items())
        if (a.listed) o.entries.push_back(a.id);
    std::string& error = result.error;
    bool only_inputs = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_inputs || arg.size() < 2 || arg[0] != '-' || (arg == "-")) {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_inputs = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inline_value;
        if (const size_t eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        if (name == "--help" || name == "-h" || name == "--list") {
            if (inline_value) {
                error = name + " takes no value";
                return result;
            }
            (name == "--list" ? o.list : o.help) = true;
            continue;
        }
        static const char* const kWithValue[] = {"--algos", "--bwt",     "--runs",    "--warmup",
                                                 "--order", "--timeout", "--program", "--workdir",
                                                 "--stat",  "--csv",     "--json",    "--html"};
        if (std::find_if(std::begin(kWithValue), std::end(kWithValue),
                         [&](const char* n) { return name == n; }) == std::end(kWithValue)) {
            error = "unknown option '" + name + "' (see --help)";
            return result;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = name + " needs a value";
            return result;
        }
        if (name == "--algos") {
            if (!ParseAlgos(value, o.entries, error)) return result;
        } else if (name == "--bwt") {
            if (value == "yes") {
                o.bwt = BwtMode::kYes;
            } else if (value == "no") {
                o.bwt = BwtMode::kNo;
            } else if (value == "both") {
                o.bwt = BwtMode::kBoth;
            } else {
                error = "--bwt: expected yes, no or both, got '" + value + "'";
                return result;
            }
        } else if (name == "--runs" || name == "--warmup") {
            const int low = name == "--runs" ? 1 : 0;
            int n = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || end != value.data() + value.size() || n < low || n > 1000) {
                error = name + ": expected a whole number from " + std::to_string(low) +
                        " to 1000, got '" + value + "'";
                return result;
            }
            (name == "--runs" ? o.runs : o.warmup) = n;
        } else if (name == "--order") {
            if (value == "sequential") {
                o.order = RunOrder::kSequential;
            } else if (value == "interleaved") {
                o.order = RunOrder::kInterleaved;
            } else {
                error = "--order: expected sequential or interleaved, got '" + value + "'";
                return result;
            }
        } else if (name == "--timeout") {
            char* end = nullptr;
            const double s = std::strtod(value.c_str(), &end);
            if (value.empty() || end != value.c_str() + value.size() || !(s > 0) ||
                s > 7 * 24 * 3600.0 || !std::isfinite(s) ||
                value.find_first_of("xXpP") != value.npos) {
                error = "--timeout: expected seconds above 0 (e.g. 30 or 0.5), got '" + value + "'";
                return result;
            }
            o.timeout_seconds = s;
        } else if (name == "--program") {
            if (!ParseProgram(value, o, error)) return result;
        } else if (value.empty()) {
            error = name + " needs a non-empty value";
            return result;
        } else if (name == "--workdir") {
            if (GetFileKind(value) != FileKind::kDirectory) {
                error = "--workdir: '" + value + "' is not a folder";
                return result;
            }
            o.workdir = value;
        } else {
            (name == "--stat"   ? o.stat_path
             : name == "--csv"  ? o.csv_path
             : name == "--json" ? o.json_path
                                : o.html_path) = value;
        }
    }
    if (!o.help && !o.list && o.inputs.empty()) {
        error = "no file or folder to measure (see --help)";
        return result;
    }
    result.options = std::move(o);
    return result;
}

std::string CliUsage() {
    return R"(Usage: packbench-cli [options] FILE|FOLDER...

Runs the full test on every file: each chosen algorithm compresses the file and restores the
archive, plainly and after the BWT pre-pass, and every round trip is compared byte for byte.
Folders are searched recursively for regular files, taken in name order. The files are only
read; archives and restored files go to a private temporary folder that is removed at the end.

Options:
  --algos LIST      catalogue algorithms by extension, comma-separated
                    (rle,lzss,lz77,lz78,lzw,lzari,huf,hufad,ariad; default all nine)
  --bwt MODE        yes: only after the BWT pre-pass, no: only plain, both (default)
  --runs N          count N runs of everything (default 3); the tables show the fastest,
                    the median and the median absolute deviation, the files keep every run
  --warmup N        runs before those, not counted (default 1; 0 for none)
  --order ORDER     sequential (default): each variant's runs on a file in a row;
                    interleaved: round-robin over the variants, run by run, so a drift of
                    the machine's load hits every variant alike
  --timeout SECONDS stop any program run after SECONDS; it fails as "timed out"
  --program NAME=PATH
                    measure a program of your own under NAME beside the catalogue; it must
                    take "e IN OUT" and "d IN OUT" as described in src/jobs/CONTRACT.md
                    (repeatable)
  --workdir DIR     make the temporary folder in DIR (default $TMPDIR or /tmp); a RAM-backed
                    folder such as /dev/shm leaves disk writes out of the timings, so its
                    figures are not comparable with those of a disk
  --stat FILE       write the runs as a .stat file that packbench loads
  --csv FILE        write every measurement, all repeats, as CSV
  --json FILE       the same as JSON, with the machine, the setup and the programs' SHA-256
  --html FILE       a self-contained report with tables and speed/ratio charts
                    FILE may be - (standard output), a FIFO, a device or /dev/fd/N, written
                    in place; a regular file (or a link's target) is replaced whole at the end
  --list            show the algorithms and whether their programs are present
  --help            show this text

Measured per run: archive size, ratio (archive x 100 / input, in percent), bits per byte,
wall-clock and CPU (user, system) compression and restore time, MB/s on both (input bytes /
seconds / 10^6; with BWT the pre- or post-pass included), and each program's peak resident
memory. Each file also shows H0, its order-0 entropy in bits per byte, and the start-up floor:
the time of arch/nullpack.exe, which copies nothing; a time within 2 x of it (per program
started) is marked "*", as it measures process start more than the algorithm. Totals cover the
files where every variant verified; a variant that failed or was stopped somewhere is also
shown apart with its counts. Runs go one after another, never side by side.

A progress line goes to standard error when it is a terminal. Ctrl+C (or a closed standard
output, as with | head) stops the running program, writes the files for the runs that finished
and exits with 130 (141 for the closed output).
Exit status: 0 when every run succeeded and verified, 1 when any failed or a file was skipped,
2 for a usage error (also a report file that cannot be written, found before the first run).
)";
}

}  // namespace pb
