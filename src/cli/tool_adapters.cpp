// The built-in adapters of reference tools and the command templates they and --program use.
#include "tool_adapters.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "file_kind.h"

namespace pb {

const std::vector<ToolAdapter>& ToolAdapters() {
    // Every tool writes to standard output and reads its archive from standard input, so no
    // tool's own naming rules (suffixes, refusing to overwrite) enter the measurement. zstd's -T1
    // still reads and writes on a second thread (CPU time above wall time on Silesia's nci), so
    // it gets --single-thread and no asynchronous I/O.
    static const std::vector<ToolAdapter> kAdapters = {
        {"gzip", "gzip", "gzip -c -n -{level} {in} > {out}", "gzip -d -c < {in} > {out}", 1, 9, 6,
         "gzip"},
        {"bzip2", "bzip2", "bzip2 -c -{level} {in} > {out}", "bzip2 -d -c < {in} > {out}", 1, 9, 9,
         "bzip2"},
        {"xz", "xz", "xz -c -T1 -{level} {in} > {out}", "xz -d -c -T1 < {in} > {out}", 0, 9, 6,
         "xz-utils"},
        {"zstd", "zstd", "zstd -q -c --single-thread --no-asyncio -{level} {in} > {out}",
         "zstd -q -d -c --no-asyncio < {in} > {out}", 1, 19, 3, "zstd"},
        {"lz4", "lz4", "lz4 -q -c -{level} {in} > {out}", "lz4 -q -d -c < {in} > {out}", 1, 12, 1,
         "lz4"},
        {"brotli", "brotli", "brotli -c -q {level} {in} > {out}", "brotli -d -c < {in} > {out}", 0,
         11, 11, "brotli"},
        // The level is the largest code width in bits; -f keeps the exit status 0 when the
        // archive comes out larger than the input.
        {"compress", "compress", "compress -f -c -b {level} < {in} > {out}",
         "compress -d -c < {in} > {out}", 9, 16, 16, "ncompress"},
    };
    // The table is built once and lives to the program's end, so the pointers FindToolAdapter
    // hands out stay valid.
    return kAdapters;
}

// Names match exactly, case included; null means there is no such adapter.
const ToolAdapter* FindToolAdapter(const std::string& name) {
    for (const ToolAdapter& a : ToolAdapters())
        if (name == a.name) return &a;
    return nullptr;
}

bool SplitTemplate(const std::string& text, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    // Tells an empty quoted word from no word: '' sets it without adding a character and still
    // yields an argument, while a run of spaces yields none.
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < text.size() &&
                       (text[i + 1] == '"' || text[i + 1] == '\\')) {
                // Between double quotes a backslash escapes only a double quote or another
                // backslash; before other characters, and between single quotes, it stands for
                // itself.
                word += text[++i];
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            // Outside quotes the next character is taken as it is, be it a space or a quote. A
            // backslash at the very end has nothing to escape and is kept.
            word += text[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is cleared before the next word
            // starts.
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        error = "unbalanced quote in the template '" + text + "'";
        return false;
    }
    if (in_word) words.push_back(std::move(word));
    if (words.empty()) {
        error = "an empty template";
        return false;
    }
    return true;
}

// A word with a slash is a path and is tested as it stands; another is looked for in PATH's
// folders in order, and the first match wins. An empty result means nothing was found.
std::string FindExecutable(const std::string& word) {
    if (word.empty()) return {};
    if (word.find('/') != std::string::npos) return IsExecutableFile(word) ? word : std::string();
    const char* env = std::getenv("PATH");
    // The default applies only when PATH is unset. A PATH set to nothing is one empty entry, which
    // means the current folder.
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + word;
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
}

namespace {

// A single quote can't be escaped between single quotes, so the string is closed, an escaped quote
// added and the string opened again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Goes over the word once and doesn't look again at what it has put in, so a path that itself
// contains "{out}" comes through unchanged. Other text in braces is copied as it is.
std::string Substitute(std::string word, const std::string& in, const std::string& out,
                       const std::string& level, bool quoted) {
    const std::pair<const char*, std::string> keys[] = {{"{in}", quoted ? ShellQuoted(in) : in},
                                                        {"{out}", quoted ? ShellQuoted(out) : out},
                                                        {"{level}", level}};
    std::string result;
    for (size_t i = 0; i < word.size();) {
        bool replaced = false;
        for (const auto& [key, value] : keys) {
            const std::string_view k(key);
            if (word.compare(i, k.size(), k) == 0) {
                result += value;
                i += k.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) result += word[i++];
    }
    return result;
}

// Compares the last part of the path, so /bin/sh counts as well as sh.
bool IsShell(const std::string& word) {
    const size_t slash = word.find_last_of('/');
    const std::string base = slash == std::string::npos ? word : word.substr(slash + 1);
    return base == "sh" || base == "bash" || base == "dash";
}

}  // namespace

// Turns the split template into an argument list plus the files for standard input and output. The
// gzip template with level 6 gives the arguments gzip, -c, -n, -6 and the input path, and the
// output path goes to stdout_path.
ExpandedCommand ExpandTemplate(const std::vector<std::string>& words, const std::string& in,
                               const std::string& out, const std::string& level) {
    ExpandedCommand c;
    const bool shell = !words.empty() && IsShell(words[0]);
    for (size_t i = 0; i < words.size(); ++i) {
        // The word right after a shell's -c is read again by that shell, so paths put into it are
        // quoted. Other words reach the program as they are, where quotes would become part of the
        // name.
        const bool script = shell && i > 0 && words[i - 1] == "-c";
        // A redirection is seen only when < or > is a word of its own with another after it; one
        // at the very end stays an argument. If the same sign comes twice, the later file holds.
        if ((words[i] == "<" || words[i] == ">") && i + 1 < words.size()) {
            (words[i] == "<" ? c.stdin_path : c.stdout_path) =
                Substitute(words[i + 1], in, out, level, false);
            ++i;
            continue;
        }
        c.argv.push_back(Substitute(words[i], in, out, level, script));
    }
    return c;
}

// Reads a list of levels and ranges in the order given, dropping repeats: "1,3-5,4" gives 1, 3, 4,
// 5. On failure levels may hold the items before the bad one.
bool ParseLevels(const std::string& text, int low, int high, std::vector<std::string>& levels,
                 std::string& error) {
    levels.clear();
    const auto number = [](std::string_view s, int& n) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        // from_chars stops at the first character it can't use, so the end is checked too: "6x" is
        // refused, as is the empty item in "1,,3" or after a last comma.
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        // The search starts at the second character so that a leading minus is read as a sign:
        // "-5--3" splits into -5 and -3.
        const size_t dash = item.find('-', 1);
        int a = 0, b = 0;
        const bool ok = dash == std::string::npos
                            ? number(item, a) && (b = a, true)
                            : number(std::string_view(item).substr(0, dash), a) &&
                                  number(std::string_view(item).substr(dash + 1), b);
        // A range must rise, so "5-3" is refused. With a <= b, testing a against low and b against
        // high covers the whole range before the loop below runs.
        if (!ok || a > b || a < low || b > high) {
            error = "level '" + item + "' is not a whole number (or range a-b) from " +
                    std::to_string(low) + " to " + std::to_string(high);
            return false;
        }
        for (int n = a; n <= b; ++n) {
            const std::string s = std::to_string(n);
            if (std::find(levels.begin(), levels.end(), s) == levels.end()) levels.push_back(s);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace pb
