// Parsing packbench-cli's command line into CliOptions, every mistake as one line.
#include "cli_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "algos.h"
#include "file_kind.h"
#include "tool_adapters.h"

namespace pb {

namespace {

// Folds ASCII case so that catalogue extensions and program names compare without regard to it.
// The cast to unsigned char is required: std::tolower is undefined for a negative char, which any
// non-ASCII byte can be where char is signed.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The comma-separated list of catalogue extensions; false with error set on a bad one.
bool ParseAlgos(std::string_view text, std::vector<int>& entries, std::string& error) {
    // Drops the defaults that ParseCliOptions filled in, so the list replaces them rather than
    // adding to them, and a second --algos replaces the first.
    entries.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        // "rle,huf" gives the items "rle" (start 0, comma 3) and "huf" (start 4, no comma, so the
        // rest of the text). The lookup uses the lowered item, while the error below quotes it as
        // typed.
        const int id = Catalogue().GetIndexByExt(Lower(item));
        // The test for id < 0 must stay ahead of the indexing, since a negative id is no catalogue
        // position. An empty item is refused too, so "rle,,huf", a trailing comma and an empty
        // list are all errors.
        if (item.empty() || id < 0 || !Catalogue()[id].listed) {
            error = "--algos: unknown algorithm '" + std::string(item) + "' (see --list)";
            return false;
        }
        // A repeated name is dropped silently, so "rle,RLE" selects one algorithm.
        if (std::find(entries.begin(), entries.end(), id) == entries.end()) entries.push_back(id);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Sorting by id makes the result independent of the typed order: "huf,rle" and "rle,huf" give
    // the same entries.
    std::sort(entries.begin(), entries.end());
    return true;
}

// The name of a --program or --tool, checked against the catalogue and the names given before.
bool CheckProgramName(const std::string& option, const std::string& name, const CliOptions& o,
                      std::string& error) {
    // An empty name passes this loop, so callers have to rule it out themselves; ParseProgram does
    // so by refusing a text that begins with '='.
    for (const char c : name) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '"' || c == ':' ||
            c == '+' || std::iscntrl(static_cast<unsigned char>(c))) {
            error = option +
                    ": NAME may not contain spaces, commas, colons, '+', quotes or control "
                    "characters";
            return false;
        }
    }
    // Names are compared in lower case, so neither a catalogue extension nor a catalogue name can
    // be reused with other capitals. All catalogue items count here, including those that are not
    // listed.
    const std::string lower = Lower(name);
    for (const AlgoInfo& a : Catalogue().items()) {
        if (lower == Lower(a.ext) || lower == Lower(a.name)) {
            error = option + ": the name '" + name + "' is taken by the catalogue";
            return false;
        }
    }
    // Programs from --program and --tool share this one list, so a name used by either is taken
    // for both. Asking for the same tool twice is therefore refused; its levels belong in one
    // list, as in zstd:1,3,19.
    for (const ExternalProgram& q : o.programs) {
        if (Lower(q.name) == lower) {
            error = option + ": the name '" + name + "' is given twice";
            return false;
        }
    }
    return true;
}

// A template's compress and restore halves, split at a word ";" that stands alone (unquoted).
bool ParseTemplates(const std::string& option, const std::string& text, ExternalProgram& p,
                    std::string& error) {
    // These words are thrown away. The split of the whole text only lets SplitTemplate's own error
    // be reported before the halves are looked at, where a failure gets the general message.
    std::vector<std::string> words;
    if (!SplitTemplate(text, words, error)) {
        error = option + ": " + error;
        return false;
    }
    // SplitTemplate keeps a quoted ";" as a word too; only the bare one separates.
    size_t bare = std::string::npos;
    // Works on positions in the text, not on words, because the halves are cut out of the text
    // below. The first match ends the search.
    for (size_t at = text.find(';'); at != std::string::npos; at = text.find(';', at + 1)) {
        // Alone means a space or the end of the text on both sides: the ';' in "a ; b" separates,
        // the one in "a;b" does not. The tests at == 0 and at + 1 == size come first so that no
        // index leaves the text.
        const bool alone =
            (at == 0 || text[at - 1] == ' ') && (at + 1 == text.size() || text[at + 1] == ' ');
        if (alone) {
            bare = at;
            break;
        }
    }
    // The missing separator is tested first, as bare + 1 would wrap to 0 for npos. Whatever
    // SplitTemplate wrote to error is overwritten by the message that shows the expected form.
    if (bare == std::string::npos || !SplitTemplate(text.substr(0, bare), p.compress, error) ||
        !SplitTemplate(text.substr(bare + 1), p.restore, error)) {
        error = option + ": expected 'COMPRESS ; RESTORE', two commands with {in} and {out}";
        return false;
    }
    // Each half is checked by itself, so an {out} in the compress command cannot make up for one
    // missing in the restore command.
    for (const std::vector<std::string>* half : {&p.compress, &p.restore}) {
        // Joining the words lets one search find a placeholder anywhere in them, also inside a
        // longer word such as "-o{out}". Each word gets a space after it, and the error message
        // cuts off the last one.
        std::string joined;
        for (const std::string& w : *half) joined += w + " ";
        if (joined.find("{in}") == std::string::npos || joined.find("{out}") == std::string::npos) {
            error = option + ": each command needs {in} and {out}: '" +
                    joined.substr(0, joined.size() - 1) + "'";
            return false;
        }
        // Only a "<" or ">" that is a whole word is tested as a redirection. Checking per half
        // catches one that ends the compress command, although the text goes on with the restore
        // command.
        for (size_t i = 0; i < half->size(); ++i) {
            const std::string& w = (*half)[i];
            if ((w == "<" || w == ">") && i + 1 == half->size()) {
                error = option + ": '" + w + "' needs a file after it";
                return false;
            }
        }
    }
    // Taking word 0 relies on the loop above: a half without words has no {in} and was already
    // refused. Only the compressor's path is kept in p; the restorer is looked up just to report
    // it now if it cannot be found.
    p.path = FindExecutable(p.compress[0]);
    const std::string restorer = FindExecutable(p.restore[0]);
    for (const auto& [word, found] : {std::pair{p.compress[0], p.path}, {p.restore[0], restorer}}) {
        if (found.empty()) {
            error = option + ": '" + word + "' is not an executable file (nor found in PATH)";
            return false;
        }
    }
    return true;
}

// Looks inside the words, so "-{level}" counts as well as a bare "{level}". A program given as a
// plain path has no words in either half and yields false.
bool TemplateHasLevel(const ExternalProgram& p) {
    for (const auto* half : {&p.compress, &p.restore})
        for (const std::string& w : *half)
            if (w.find("{level}") != std::string::npos) return true;
    return false;
}

// Splits at the first '=', so the value may contain more of them: "x=a=b" gives the name "x" and
// the value "a=b". The program joins o.programs only after every check has passed, and later names
// are checked against it there.
bool ParseProgram(std::string_view text, CliOptions& o, std::string& error) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
        error = "--program: expected NAME=PATH or NAME='COMPRESS ; RESTORE', got '" +
                std::string(text) + "'";
        return false;
    }
    ExternalProgram p;
    p.name = std::string(text.substr(0, eq));
    const std::string value(text.substr(eq + 1));
    if (!CheckProgramName("--program", p.name, o, error)) return false;
    // Either placeholder is enough to treat the value as a template. One that lacks the other then
    // gets the message about {in} and {out} from ParseTemplates instead of being tested as a file
    // path.
    if (value.find("{in}") != std::string::npos || value.find("{out}") != std::string::npos) {
        if (!ParseTemplates("--program", value, p, error)) return false;
    } else {
        // The path is used as written; FindExecutable, which serves the commands of templates, is
        // not called for it.
        p.path = value;
        if (!IsExecutableFile(p.path)) {
            error = "--program: '" + p.path + "' is not an executable file";
            return false;
        }
    }
    o.programs.push_back(std::move(p));
    return true;
}

// Turns a built-in adapter into an ordinary template program, so it passes the same checks as a
// --program template. "zstd:1,3,19" splits at the first colon into the name "zstd" and the levels
// "1,3,19".
bool ParseTool(const std::string& text, CliOptions& o, std::string& error) {
    const size_t colon = text.find(':');
    // Without a colon, npos as the length takes the whole text as the name.
    const std::string name = text.substr(0, colon);
    const ToolAdapter* a = FindToolAdapter(name);
    if (a == nullptr) {
        error = "--tool: unknown tool '" + name + "' (see --list)";
        return false;
    }
    ExternalProgram p;
    // A non-empty tool field marks the program as adapter-made. ParseProgramLevels refuses such a
    // program, and the final check for missing levels in ParseCliOptions skips it.
    p.name = p.tool = name;
    if (!CheckProgramName("--tool", p.name, o, error)) return false;
    // Comes before ParseTemplates, whose lookup would also fail for a missing program but could
    // not name the package to install.
    if (FindExecutable(a->executable).empty()) {
        error = std::string("--tool ") + name + ": " + a->executable +
                " is not installed (not in PATH; Debian package " + a->package + ")";
        return false;
    }
    // The spaces around ';' are needed, since ParseTemplates splits only at a ';' that stands
    // alone.
    if (!ParseTemplates("--tool " + name, std::string(a->compress) + " ; " + a->restore, p, error))
        return false;
    if (colon == std::string::npos) {
        // An adapter with low above high has no levels. Its list then stays empty here, and a
        // colon after its name is an error below.
        if (a->low <= a->high) p.levels = {std::to_string(a->default_level)};
    } else if (a->low > a->high) {
        error = "--tool " + name + ": has no levels";
        return false;
    } else if (!ParseLevels(text.substr(colon + 1), a->low, a->high, p.levels, error)) {
        error = "--tool " + name + ": " + error;
        return false;
    }
    o.programs.push_back(std::move(p));
    return true;
}

// --levels for the template program given just before it: numbers, a-b ranges or words.
bool ParseProgramLevels(const std::string& text, CliOptions& o, std::string& error) {
    // Applies to the most recently added program, so the order of options on the command line
    // matters. The emptiness test must come first because back() on an empty vector is undefined.
    if (o.programs.empty() || !o.programs.back().IsTemplate() || !o.programs.back().tool.empty()) {
        error = "--levels: follows the --program 'NAME=TEMPLATE' it is for";
        return false;
    }
    ExternalProgram& p = o.programs.back();
    if (!TemplateHasLevel(p)) {
        error = "--levels: the template of " + p.name + " has no {level}";
        return false;
    }
    // A second --levels for the same program replaces the first list instead of extending it.
    p.levels.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        std::vector<std::string> range;
        std::string ignored;
        // Items made of digits and hyphens are tried as a number or range first. If ParseLevels
        // refuses one, that is not yet an error, so its message goes to ignored and the item may
        // still be taken as a word below.
        if (item.find_first_not_of("0123456789-") == std::string::npos &&
            ParseLevels(item, -1000000, 1000000, range, ignored)) {
            for (std::string& r : range) p.levels.push_back(std::move(r));
        } else if (item.empty() || item.find_first_of(" \t'\"{}") != std::string::npos) {
            // Words may not hold blanks, quotes or braces, and an empty item, as in "1,,3", is
            // refused as well.
            error = "--levels: '" + item + "' is not a level";
            return false;
        } else {
            // Any other text is kept unchanged, which allows levels that are not numbers, such as
            // "fast".
            p.levels.push_back(item);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

// Reads the arguments once from left to right and stops at the first mistake. Everything is
// gathered in a local CliOptions that is moved into the result only at the very end, so a return
// with an error never hands over half-filled options.
ParsedCliOptions ParseCliOptions(const std::vector<std::string>& args) {
    ParsedCliOptions result;
    CliOptions o;
    for (const AlgoInfo& a : Catalogue().items())
        if (a.listed) o.entries.push_back(a.id);
    // An alias, so that what the helpers write to their error parameter lands directly in the
    // returned result.
    std::string& error = result.error;
    bool only_inputs = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as inputs, as does everything after "--",
        // including a later "--" or a name that starts with '-'.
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
        // Only the first '=' separates, so "--program=NAME=PATH" gives the value "NAME=PATH".
        // Short forms are not split: "-h=1" stays whole and is reported as an unknown option.
        if (const size_t eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        if (name == "--help" || name == "-h" || name == "--list" || name == "--quiet" ||
            name == "--no-file-charts" || name == "--file-charts") {
            // Refuses "--quiet=no" and the like instead of ignoring the value, which would switch
            // the option on against the user's wish.
            if (inline_value) {
                error = name + " takes no value";
                return result;
            }
            if (name == "--quiet")
                o.quiet = true;
            else if (name == "--no-file-charts")
                o.file_charts = 0;
            else if (name == "--file-charts")
                o.file_charts = 1;
            else
                (name == "--list" ? o.list : o.help) = true;
            continue;
        }
        // An option with a value has to be in this table and also have a branch below. One that is
        // only in the table would end in the last else, where an unmatched name is stored as the
        // HTML path.
        static const char* const kWithValue[] = {"--algos", "--bwt",     "--runs",    "--warmup",
                                                 "--order", "--timeout", "--program", "--workdir",
                                                 "--stat",  "--csv",     "--json",    "--html",
                                                 "--md",    "--tool",    "--levels",  "--shard"};
        if (std::find_if(std::begin(kWithValue), std::end(kWithValue),
                         [&](const char* n) { return name == n; }) == std::end(kWithValue)) {
            error = "unknown option '" + name + "' (see --help)";
            return result;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, which is what makes "--csv -"
            // work. It also means that "--csv --json" stores "--json" as the CSV path. Advancing i
            // keeps the value from being read again as an argument.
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
            // Zero warm-up runs are allowed, but at least one run must be counted.
            const int low = name == "--runs" ? 1 : 0;
            int n = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // Requiring end to be the end of the text refuses "3x", where from_chars stops after
            // the 3. A number too large for int is reported through ec, so n is never used after
            // an overflow.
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
            // !(s > 0) is written this way because it is also true for NaN, which s <= 0 would let
            // through. The upper limit is seven days, 604800 seconds. strtod also reads
            // hexadecimal such as "0x10", so the letters of that notation are refused.
            if (value.empty() || end != value.c_str() + value.size() || !(s > 0) ||
                s > 7 * 24 * 3600.0 || !std::isfinite(s) ||
                value.find_first_of("xXpP") != value.npos) {
                error = "--timeout: expected seconds above 0 (e.g. 30 or 0.5), got '" + value + "'";
                return result;
            }
            o.timeout_seconds = s;
        } else if (name == "--program") {
            if (!ParseProgram(value, o, error)) return result;
        } else if (name == "--tool") {
            if (!ParseTool(value, o, error)) return result;
        } else if (name == "--levels") {
            // Looks at the last entry of o.programs, so this has to run in argument order and
            // cannot be put off until the loop has ended.
            if (!ParseProgramLevels(value, o, error)) return result;
        } else if (name == "--shard") {
            const size_t slash = value.find('/');
            int k = 0, n = 0;
            // True only if the whole piece is one integer. For "2/4" the pieces are "2" and "4";
            // for "1/2/3" the second is "2/3", which stops at the slash and is refused.
            const auto whole = [](std::string_view s, int& v) {
                const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
                return !s.empty() && ec == std::errc() && end == s.data() + s.size();
            };
            // The test for a missing slash must come first, since slash + 1 would wrap to 0. The
            // pieces may parse as negative numbers, which the range tests then refuse, so 0/4, 5/4
            // and -1/4 all fail.
            if (slash == std::string::npos || !whole(std::string_view(value).substr(0, slash), k) ||
                !whole(std::string_view(value).substr(slash + 1), n) || n < 1 || n > 100000 ||
                k < 1 || k > n) {
                error = "--shard: expected K/N with 1 <= K <= N, got '" + value + "'";
                return result;
            }
            // The shard number stays 1-based as typed: 1 <= shard <= shards.
            o.shard = k;
            o.shards = n;
        } else if (value.empty()) {
            // Reached by the folder and report file options, for example with "--csv=". The
            // options handled above judge an empty value themselves.
            error = name + " needs a non-empty value";
            return result;
        } else if (name == "--workdir") {
            // Checked while parsing, so a wrong folder is reported as a usage error. The report
            // paths below are stored without any check, and a repeated option keeps the last path.
            if (GetFileKind(value) != FileKind::kDirectory) {
                error = "--workdir: '" + value + "' is not a folder";
                return result;
            }
            o.workdir = value;
        } else {
            (name == "--stat"   ? o.stat_path
             : name == "--csv"  ? o.csv_path
             : name == "--json" ? o.json_path
             : name == "--md"   ? o.md_path
                                : o.html_path) = value;
        }
    }
    // Has to wait until all arguments are read, because --levels comes after its --program. Tools
    // are left out, as ParseTool sets their levels itself.
    for (const ExternalProgram& p : o.programs) {
        if (p.IsTemplate() && p.tool.empty() && TemplateHasLevel(p) && p.levels.empty()) {
            error = "--program " + p.name + ": the template has {level}; give them with --levels";
            return result;
        }
    }
    // --help and --list need no input, but mistakes in the other options are still reported ahead
    // of them, since those returned earlier.
    if (!o.help && !o.list && o.inputs.empty()) {
        error = "no file or folder to measure (see --help)";
        return result;
    }
    result.options = std::move(o);
    return result;
}

// A raw string, so line breaks, quotes and backslashes appear exactly as typed; only the sequence
// of a closing parenthesis and a double quote would end it early. Option names, accepted words and
// the algorithm list are repeated here by hand, so a change to the parser or the catalogue needs
// the matching change in this text.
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
                    take "e IN OUT" and "d IN OUT" as described in src/jobs/CONTRACT.md;
                    or NAME='COMPRESS ; RESTORE', a command template: two commands, each
                    with {in} and {out} (and {level}); "< FILE" and "> FILE" redirect a
                    command's standard input and output; run without a shell unless the
                    command is one (sh -c '...'), whose script gets the paths quoted; an
                    output a command does not create is a failure (repeatable)
  --levels LEVELS   the levels of the --program template before it (e.g. 1,5,9 or 1-9)
  --tool NAME[:LEVELS]
                    a reference tool through its built-in adapter at the levels given (e.g.
                    zstd:1,3,19 or gzip:1-9; its default level when none), single-threaded;
                    --list shows the tools and whether each is installed (repeatable)
  --shard K/N       measure only the K-th of N parts of the sorted file list, balanced by
                    bytes; merge the parts' JSON with "packbench-cli merge"
  --workdir DIR     make the temporary folder in DIR (default $TMPDIR or /tmp); a RAM-backed
                    folder such as /dev/shm leaves disk writes out of the timings, so its
                    figures are not comparable with those of a disk
  --stat FILE       write the runs as a .stat file that packbench loads
  --csv FILE        write every measurement, all repeats, as CSV
  --json FILE       the same as JSON, with the machine, the setup and the programs' SHA-256
  --html FILE       a self-contained report with tables and speed/ratio charts
  --md FILE         the tables as Markdown
                    FILE may be - (standard output), a FIFO, a device or /dev/fd/N, written
                    in place; a regular file (or a link's target) is replaced whole at the end
  --no-file-charts  leave the per-file charts out of the HTML (the default above 50 files)
  --file-charts     keep them above 50 files
  --quiet           print only the totals (and failures) on the terminal
  --list            show the algorithms and tools and whether their programs are present
  --help            show this text

Measured per run: archive size, ratio (archive x 100 / input, in percent), bits per byte,
wall-clock and CPU (user, system) compression and restore time, MB/s on both (input bytes /
seconds / 10^6; with BWT the pre- or post-pass included), and each program's peak resident
memory. Each file also shows H0, its order-0 entropy in bits per byte, and the start-up floor:
the time of arch/nullpack.exe, which copies nothing; a time within 2 x of it (per program
started) is marked "*", as it measures process start more than the algorithm. Totals cover the
files where every variant verified; a variant that failed or was stopped somewhere is also
shown apart with its counts. Runs go one after another, never side by side.

A progress line goes to standard error when it is a terminal. For its estimate, every variant
and the null program then first run once on a sample of each of the largest files (eight pieces
of 64 KiB down to 16 KiB spread over it; at most 32 files, within 2 % of the bytes the run
processes): these runs are never reported, and the JSON's "calibration" says how many there were
and how long they took (null when there was no progress line). Ctrl+C (or a closed standard
output, as with | head) stops the running program, writes the files for the runs that finished
and exits with 130 (141 for the closed output).
Also: packbench-cli compare OLD.json NEW.json [--html F] [--md F]
      packbench-cli merge A.json B.json... [--stat F] [--csv F] [--json F] [--html F] [--md F]
Exit status: 0 when every run succeeded and verified, 1 when any failed or a file was skipped,
2 for a usage error (also a report file that cannot be written, found before the first run).
)";
}

}  // namespace pb
