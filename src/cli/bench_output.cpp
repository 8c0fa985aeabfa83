// The terminal tables, the failure list, --list, and the .stat, CSV and JSON writers.
#include "bench_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "algos.h"
#include "file_kind.h"
#include "job_names.h"
#include "job_result.h"
#include "ratio_text.h"
#include "stat_files.h"

namespace pb {

namespace {

// These two texts tell compression rows from restore rows in BenchStatRows. They are output data
// and not messages, so changing them changes the rows.
const char* const kCompression = "Компрессия";
const char* const kDecompression = "Декомпрессия";

// Display width of UTF-8 text: one column per code point.
size_t Width(const std::string& s) {
    // Skips continuation bytes, which have the bit pattern 10xxxxxx, so a two-byte Cyrillic letter
    // counts once. Double-width and combining characters count as one column too.
    size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// A text table with left-aligned first column(s) and right-aligned numbers.
class TextTable {
  public:
    // The header is stored as row 0, so it takes part in the column widths like the others.
    explicit TextTable(std::vector<std::string> head, size_t left_columns) : left_(left_columns) {
        rows_.push_back(std::move(head));
    }
    // A row may have fewer cells than the header, as for a failed variant; Text then ends its line
    // after the last cell.
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    std::string Text() const {
        // A first pass over the whole table finds the widths, since padding the first row already
        // depends on the longest cell below it. Short rows count as well, so a long failure text
        // widens the second column for the whole table.
        std::vector<size_t> widths;
        for (const auto& row : rows_) {
            widths.resize(std::max(widths.size(), row.size()));
            for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
        }
        std::string out;
        for (const auto& row : rows_) {
            std::string line;
            for (size_t c = 0; c < row.size(); ++c) {
                // Cannot go negative: widths[c] is the maximum over the column, this cell
                // included. Padding is measured in code points while the string holds bytes, which
                // is why Width is used and not size().
                const std::string pad(widths[c] - Width(row[c]), ' ');
                if (c > 0) line += "  ";
                line += c < left_ ? row[c] + pad : pad + row[c];
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        return out;
    }

  private:
    size_t left_;
    std::vector<std::vector<std::string>> rows_;
};

std::string Mib(int64_t kib) {
    return FixedDigits(double(kib) / 1024.0, 1);
}
// Two decimals below 100 ms, where they still matter: 0.0123 s gives 12.30 and 0.5 s gives 500.0.
std::string Ms(double seconds) {
    return FixedDigits(seconds * 1000.0, seconds < 0.1 ? 2 : 1);
}
// Slow programs get a second decimal: 9.5 gives 9.50 and 123.456 gives 123.5.
std::string Speed(double mbs) {
    return FixedDigits(mbs, mbs < 10 ? 2 : 1);
}

// Inserts from the right, so positions still to come do not shift: 1234567 becomes 1234,567 and
// then 1,234,567. The loop ends before index 0, so 123 gets no leading comma.
std::string Grouped(int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
    return (v < 0 ? "-" : "") + digits;
}

// For JSON and CSV. JSON has no NaN or infinity, so those become null. Nine significant digits in
// the shorter of fixed or exponent notation, both valid JSON, with a decimal point in any locale.
std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    return ec == std::errc() ? std::string(buf, end) : "null";
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// Success is tested against the requested number of runs. What has neither succeeded nor failed is
// incomplete, for example after a stop between runs.
const char* StatusOf(const VariantResult& v, int runs) {
    if (v.Succeeded(runs)) return "ok";
    if (v.Failed()) return "failed";
    return "incomplete";
}

// The archive name the window's full test gives the restore's row.
std::string RowArchiveName(const std::string& file, const BenchVariant& v) {
    // A catalogue entry takes its name from ArchiveName. A user's program has no extension there,
    // so its display name is appended: a.txt run through a program called zz gives a.txt.zz, or
    // the intermediate name plus .zz after the transform.
    if (v.entry >= 0) return ArchiveName(file, v.entry, v.bwt);
    return (v.bwt ? BwtIntermediateName(file) : file) + "." + v.name;
}

const char* BwtModeText(BwtMode m) {
    return m == BwtMode::kYes ? "yes" : m == BwtMode::kNo ? "no" : "both";
}

}  // namespace

// The common number format of the tables and the HTML report. A value that is not finite, or too
// long for the buffer, prints as a dash, so callers can pass the NaN of RatioPercent or
// BitsPerByte without a test. std::to_chars does not depend on the locale.
std::string FixedDigits(double value, int decimals) {
    if (!std::isfinite(value)) return "-";
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : "-";
}

// Returns the literal with its quotes. The index advances by hand because a step consumes one byte
// or a whole UTF-8 sequence.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            // A well-formed UTF-8 sequence is copied; any other byte (a file name needs not be
            // UTF-8) becomes U+FFFD, so the document stays valid.
            const size_t n = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            // n is the length the lead byte announces, or 0 for a byte that cannot start a
            // sequence, such as a lone continuation byte or 0xC0. Checking the remaining length
            // here keeps the loop below from reading past the end of a truncated name.
            bool ok = n > 0 && i + n <= s.size();
            // Keeps the payload bits of the lead byte; each continuation byte then adds six. C3 A9
            // gives 3, then 3 * 64 + 0x29 = 0xE9.
            uint32_t cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
            for (size_t k = 1; ok && k < n; ++k) {
                const auto d = static_cast<unsigned char>(s[i + k]);
                ok = (d & 0xC0) == 0x80;
                cp = cp << 6 | (d & 0x3F);
            }
            // Correct bit patterns are not enough: code points written in more bytes than needed,
            // UTF-16 surrogates and values above U+10FFFF are invalid UTF-8 too. Two-byte forms
            // need no test, as lead bytes below 0xC2 were already refused.
            ok = ok && !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                 !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
            if (ok) {
                out.append(s, i, n);
                i += n;
            } else {
                // Only one byte is skipped, so reading resumes at the very next one and a valid
                // character after a broken byte survives. The bytes E2 82 at the end of a name
                // give two replacement characters.
                out += "\\ufffd";
                ++i;
            }
        }
    }
    return out + "\"";
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles inner quotes: a"b
// becomes "a""b". An empty text stays an empty field.
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// One pass over the input, so the ampersand of a freshly written entity is not escaped again;
// calling it twice on the same text would do that. Single quotes pass unchanged, so an attribute
// holding this text must use double quotes.
std::string HtmlText(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An empty input has no ratio. The NaN travels on: FixedDigits prints a dash, Number prints null
// and Chart leaves the point out.
double RatioPercent(int64_t archive, int64_t input) {
    return input > 0 ? double(archive) * 100.0 / double(input) : std::nan("");
}
// 500 bytes from 1000 make 4 bits per byte. NaN for an empty input, as for the ratio.
double BitsPerByte(int64_t archive, int64_t input) {
    return input > 0 ? double(archive) * 8.0 / double(input) : std::nan("");
}
// Megabytes of 10^6 bytes. A time of zero yields 0 and not infinity, so tables show a zero speed
// while Chart drops the point.
double MegabytesPerSecond(int64_t input, double seconds) {
    return seconds > 0 ? double(input) / seconds / 1e6 : 0;
}

// Results are matched to the plan by position, not by name: f.variants[i] must belong to
// report.plan[i]. A file may hold fewer results than the plan, for instance none at all, and then
// adds nothing to the rest.
std::vector<VariantTotal> TotalsOf(const BenchReport& report) {
    std::vector<VariantTotal> totals;
    for (const BenchVariant& v : report.plan) totals.push_back({v});
    for (const FileResult& f : report.files) {
        for (size_t i = 0; i < f.variants.size() && i < totals.size(); ++i) {
            const VariantResult& r = f.variants[i];
            VariantTotal& t = totals[i];
            // Counted before the size test, because a failed variant may have no archive size and
            // would otherwise leave no trace in the totals.
            if (r.Failed()) ++t.failed_files;
            // Leaves out the file's input bytes as well, so ratio and speed compare sums over the
            // same set of files. Variants can therefore cover different amounts of input.
            if (r.ArchiveBytes() < 0) continue;
            ++t.files;
            t.input_bytes += f.bytes;
            t.archive_bytes += r.ArchiveBytes();
            t.encode_seconds += r.BestEncodeSeconds();
            t.decode_seconds += r.BestDecodeSeconds();
            // Times and sizes add up over the files, but a peak is the highest single value.
            t.encode_peak_kib = std::max(t.encode_peak_kib, r.PeakEncodeKib());
            t.decode_peak_kib = std::max(t.decode_peak_kib, r.PeakDecodeKib());
        }
    }
    return totals;
}

// Marks a row whose figures rest on fewer runs than requested: 2 of 5 completed gives "name (2 of
// 5 runs)". Failed and untouched variants keep the bare label, since their row says so already.
std::string VariantRowLabel(const VariantResult& variant, int runs) {
    const int done = static_cast<int>(variant.samples.size());
    if (variant.Failed() || done == 0 || done >= runs) return variant.variant.label;
    return variant.variant.label + " (" + std::to_string(done) + " of " + std::to_string(runs) +
           " runs)";
}

// The head line comes first; a file that could not be measured ends after its error, with no
// table. runs is the requested number and also goes to VariantRowLabel, which compares it with the
// runs completed.
std::string FileTableText(const FileResult& file, int runs) {
    std::string out = VisibleText(file.path) + "  " + Grouped(file.bytes) + " bytes";
    if (!file.error.empty()) return out + "\n  not measured: " + file.error + "\n";
    out += "  H0 " + FixedDigits(file.h0, 3) + " bits/byte";
    if (runs > 1) out += "  (fastest of " + std::to_string(runs) + " runs)";
    out += "\n";
    TextTable t({"algorithm", "archive", "ratio %", "bpb", "comp MB/s", "rest MB/s", "comp ms",
                 "rest ms", "comp MiB", "rest MiB"},
                1);
    for (const VariantResult& v : file.variants) {
        const int64_t archive = v.ArchiveBytes();
        if (v.Failed() || archive < 0) {
            // A variant that was stopped may have no samples, so the last one is read only if it
            // exists.
            const std::string step = v.samples.empty() ? "" : v.samples.back().failed_step;
            t.Add({v.variant.label, v.Failed() ? "FAILED (" + step + ")" : "stopped"});
            continue;
        }
        const double enc = v.BestEncodeSeconds(), dec = v.BestDecodeSeconds();
        t.Add({VariantRowLabel(v, runs), std::to_string(archive),
               FixedDigits(RatioPercent(archive, file.bytes), 2),
               FixedDigits(BitsPerByte(archive, file.bytes), 3),
               Speed(MegabytesPerSecond(file.bytes, enc)),
               Speed(MegabytesPerSecond(file.bytes, dec)), Ms(enc), Ms(dec), Mib(v.PeakEncodeKib()),
               Mib(v.PeakDecodeKib())});
    }
    return out + t.Text();
}

// The same rows and columns as the HTML totals, with fewer decimals for fast programs. The head
// line counts readable files, and the files column counts those each variant completed.
std::string TotalTableText(const BenchReport& report) {
    size_t measured = 0;
    for (const FileResult& f : report.files) measured += f.error.empty() ? 1 : 0;
    std::string out = "Total over " + std::to_string(measured) +
                      (measured == 1 ? " file" : " files") +
                      " (bits per byte weighted by size, MB/s over the summed times)\n";
    TextTable t({"algorithm", "files", "input", "archive", "ratio %", "bpb", "comp MB/s",
                 "rest MB/s", "comp MiB", "rest MiB"},
                1);
    for (const VariantTotal& v : TotalsOf(report)) {
        std::string files = std::to_string(v.files);
        if (v.failed_files > 0) files += " (" + std::to_string(v.failed_files) + " failed)";
        if (v.files == 0) {
            t.Add({v.variant.label, files});
            continue;
        }
        t.Add({v.variant.label, files, std::to_string(v.input_bytes),
               std::to_string(v.archive_bytes),
               FixedDigits(RatioPercent(v.archive_bytes, v.input_bytes), 2),
               FixedDigits(BitsPerByte(v.archive_bytes, v.input_bytes), 3),
               Speed(MegabytesPerSecond(v.input_bytes, v.encode_seconds)),
               Speed(MegabytesPerSecond(v.input_bytes, v.decode_seconds)), Mib(v.encode_peak_kib),
               Mib(v.decode_peak_kib)});
    }
    return out + t.Text() + MemoryNote(report) + "\n";
}

// Ends without a line break because the HTML report places it inside a paragraph; TotalTableText
// adds its own.
std::string MemoryNote(const BenchReport& report) {
    return "MiB: each program's peak resident memory as the kernel counts it, which includes the " +
           FixedDigits(double(report.own_peak_kib) / 1024.0, 1) +
           " MiB of packbench-cli itself at the program's start.";
}

std::string FailureListText(const BenchReport& report) {
    std::string out;
    for (const FileResult& f : report.files) {
        // One line for a file that could not be read, then one for each failed variant. The text
        // is unescaped, which is why BenchHtml passes it through HtmlText.
        if (!f.error.empty()) out += "  " + VisibleText(f.path) + ": " + f.error + "\n";
        for (const VariantResult& v : f.variants) {
            if (!v.Failed()) continue;
            // The failure is taken from the last sample, so the number of samples is also the
            // number of the failing run: three samples give "(run 3)". With a single sample the
            // number is omitted.
            const BenchSample& s = v.samples.back();
            out += "  " + VisibleText(f.path) + ", " + v.variant.label + ", " + s.failed_step;
            if (v.samples.size() > 1) out += " (run " + std::to_string(v.samples.size()) + ")";
            out += ": " + s.reason + "\n";
        }
    }
    // The heading appears only if something failed; callers test for an empty text to leave the
    // section out.
    return out.empty() ? out : "Failures:\n" + out;
}

std::string CatalogueListText(const std::string& arch_dir, const CliOptions& options) {
    TextTable t({"--algos", "algorithm", "program", "present"}, 3);
    // Dereferences the global catalogue, so CreateAlgos must have run before.
    for (const AlgoInfo& a : algos->items()) {
        // Joined without a separator: arch_dir has to end with a slash.
        const std::string exe = arch_dir + a.exe;
        const bool present = IsExecutableFile(exe);
        // An entry that is not offered in the list has no extension to select it by, so the first
        // column names the option that uses it.
        t.Add({a.listed ? a.ext : "(--bwt)", a.name, exe, present ? "yes" : "MISSING"});
    }
    for (const ExternalProgram& p : options.programs) t.Add({"--program", p.name, p.path, "yes"});
    return t.Text();
}

// Up to two rows per variant and file, one for compression and one for the restore. The best times
// are searched here over single samples and not through BestEncodeSeconds, so a variant whose
// restore failed still gets its compression row.
std::vector<StatRow> BenchStatRows(const BenchReport& report) {
    std::vector<StatRow> rows;
    for (const FileResult& f : report.files) {
        for (const VariantResult& v : f.variants) {
            double enc = -1, dec = -1;
            int64_t archive = -1;
            for (const BenchSample& s : v.samples) {
                // The archive size follows the fastest compression: with 1.2, 0.9 and 1.0 s it is
                // the one from the second run. A negative enc means none found yet. The fastest
                // restore is searched separately and may come from another run.
                if (s.encoded && (enc < 0 || s.encode_seconds < enc)) {
                    enc = s.encode_seconds;
                    archive = s.archive_bytes;
                }
                if (s.verified && (dec < 0 || s.decode_seconds < dec)) dec = s.decode_seconds;
            }
            if (enc < 0) continue;
            const BenchVariant& b = v.variant;
            // Times are stored as whole milliseconds, rounded to nearest: 0.0126 s becomes 13.
            rows.push_back({f.path, b.name, b.bwt, kCompression, f.bytes, archive,
                            int32_t(std::llround(enc * 1000.0))});
            if (dec < 0) continue;
            // A restore row names the archive as its file and carries -1 for both sizes.
            rows.push_back({RowArchiveName(f.path, b), b.name, b.bwt, kDecompression, -1, -1,
                            int32_t(std::llround(dec * 1000.0))});
        }
    }
    return rows;
}

std::string BenchStatFile(const BenchReport& report) {
    StatGrid grid;
    SetStatHeader(grid);
    for (const StatRow& row : BenchStatRows(report)) AddStatRow(grid, row);
    return StatFileBytes(grid);
}

// One line per run, not per variant, so repeated measurements stay visible. The header text, the
// unreadable line and the run line spell out the columns separately; a new column has to be added
// to all three at the same position.
std::string BenchCsv(const BenchReport& report) {
    const MachineInfo& m = report.machine;
    std::string out =
        "file,file_bytes,h0_bits_per_byte,algorithm,bwt,program,run,status,failed_step,"
        "archive_bytes,ratio_percent,bits_per_byte,compress_seconds,restore_seconds,"
        "compress_mb_s,restore_mb_s,compress_peak_kib,restore_peak_kib,reason,"
        "cpu_model,cores,load_1min,started_utc\n";
    // Machine columns repeat on each line so that a line can be used on its own. This text also
    // holds the line break that ends the row.
    const std::string machine = "," + CsvField(m.cpu_model) + "," + std::to_string(m.cores) + "," +
                                Number(m.load[0]) + "," + m.started_utc + "\n";
    for (const FileResult& f : report.files) {
        const std::string head =
            CsvField(f.path) + "," + std::to_string(f.bytes) + "," + Number(f.h0) + ",";
        if (!f.error.empty()) {
            // The empty fields keep the status and the reason under their headings although no
            // program ran.
            out += head + ",,,,unreadable,,,,,,,,,,," + CsvField(f.error) + machine;
            continue;
        }
        for (const VariantResult& v : f.variants) {
            const BenchVariant& b = v.variant;
            for (size_t r = 0; r < v.samples.size(); ++r) {
                const BenchSample& s = v.samples[r];
                out += head + CsvField(b.name) + "," + (b.bwt ? "yes" : "no") + "," +
                       CsvField(b.entry >= 0 ? (*algos)[b.entry].exe : "external") + "," +
                       std::to_string(r + 1) + "," + (s.verified ? "ok" : "failed") + "," +
                       s.failed_step + ",";
                // Four fields in either case: size, ratio, bits per byte and compression time. The
                // bare commas stand for a run that produced no archive.
                if (s.encoded) {
                    out += std::to_string(s.archive_bytes) + "," +
                           RatioText(s.archive_bytes, f.bytes, ".") + "," +
                           (f.bytes > 0 ? Number(BitsPerByte(s.archive_bytes, f.bytes)) : "-") +
                           "," + Number(s.encode_seconds) + ",";
                } else {
                    out += ",,,,";
                }
                // Compression figures depend on encoded and restore figures on verified, so a run
                // that compressed and then failed to restore keeps the first and leaves the second
                // empty.
                out += (s.verified ? Number(s.decode_seconds) : "") + "," +
                       (s.encoded ? Number(MegabytesPerSecond(f.bytes, s.encode_seconds)) : "") +
                       "," +
                       (s.verified ? Number(MegabytesPerSecond(f.bytes, s.decode_seconds)) : "") +
                       "," + (s.encoded ? std::to_string(s.encode_peak_kib) : "") + "," +
                       (s.verified ? std::to_string(s.decode_peak_kib) : "") + "," +
                       CsvField(s.reason) + machine;
            }
        }
    }
    return out;
}

// The document is put together by hand: a comma goes before each array element except the first,
// texts pass through JsonString and floating-point figures through Number, which together keep it
// valid. Where a sum starts with std::string(...), that is needed because two string literals
// cannot be added.
std::string BenchJson(const BenchReport& report, const CliOptions& options) {
    const MachineInfo& m = report.machine;
    std::string o = "{\n  \"machine\": {\"cores\": " + std::to_string(m.cores) +
                    ", \"cpu_model\": " + JsonString(m.cpu_model) + ", \"load\": [" +
                    Number(m.load[0]) + ", " + Number(m.load[1]) + ", " + Number(m.load[2]) +
                    "], \"started_utc\": " + JsonString(m.started_utc) +
                    ", \"own_peak_kib\": " + std::to_string(report.own_peak_kib) + "},\n";
    o += "  \"options\": {\"runs\": " + std::to_string(options.runs) + ", \"bwt\": \"" +
         BwtModeText(options.bwt) + "\", \"algos\": [";
    for (size_t i = 0; i < options.entries.size(); ++i)
        o += (i ? ", " : "") + JsonString((*algos)[options.entries[i]].ext);
    o += "], \"programs\": [";
    for (size_t i = 0; i < options.programs.size(); ++i)
        o += std::string(i ? ", " : "") + "{\"name\": " + JsonString(options.programs[i].name) +
             ", \"path\": " + JsonString(options.programs[i].path) + "}";
    o += "]},\n  \"cancelled\": " + Bool(report.cancelled) + ",\n  \"files\": [";
    for (size_t fi = 0; fi < report.files.size(); ++fi) {
        const FileResult& f = report.files[fi];
        o += std::string(fi ? "," : "") + "\n    {\"path\": " + JsonString(f.path) +
             ", \"bytes\": " + std::to_string(f.bytes) + ", \"h0_bits_per_byte\": " + Number(f.h0);
        // Present only for a file that could not be measured; its runs array is still written, so
        // readers find the same structure.
        if (!f.error.empty()) o += ", \"error\": " + JsonString(f.error);
        o += ", \"runs\": [";
        for (size_t vi = 0; vi < f.variants.size(); ++vi) {
            const VariantResult& v = f.variants[vi];
            const BenchVariant& b = v.variant;
            const int64_t archive = v.ArchiveBytes();
            o += std::string(vi ? "," : "") + "\n      {\"algorithm\": " + JsonString(b.name) +
                 ", \"bwt\": " + Bool(b.bwt) + ", \"external\": " + Bool(b.entry < 0) +
                 ", \"status\": \"" + StatusOf(v, report.runs) + "\"";
            // The summary keys are left out, not set to null, when there is no archive size.
            // Readers should go by status; the samples below are listed regardless.
            if (archive >= 0) {
                const double enc = v.BestEncodeSeconds(), dec = v.BestDecodeSeconds();
                o += ", \"archive_bytes\": " + std::to_string(archive) +
                     ", \"ratio_percent\": " + Number(RatioPercent(archive, f.bytes)) +
                     ", \"bits_per_byte\": " + Number(BitsPerByte(archive, f.bytes)) +
                     ", \"compress_seconds\": " + Number(enc) +
                     ", \"restore_seconds\": " + Number(dec) +
                     ", \"compress_mb_s\": " + Number(MegabytesPerSecond(f.bytes, enc)) +
                     ", \"restore_mb_s\": " + Number(MegabytesPerSecond(f.bytes, dec)) +
                     ", \"compress_peak_kib\": " + std::to_string(v.PeakEncodeKib()) +
                     ", \"restore_peak_kib\": " + std::to_string(v.PeakDecodeKib());
            }
            o += ", \"samples\": [";
            for (size_t si = 0; si < v.samples.size(); ++si) {
                const BenchSample& s = v.samples[si];
                o += std::string(si ? ", " : "") + "\n        {\"verified\": " + Bool(s.verified);
                // Each group of keys appears only if its stage was reached: a run that compressed
                // but failed to restore has the first group, no restore figures, and the failed
                // step with its reason.
                if (s.encoded)
                    o += ", \"archive_bytes\": " + std::to_string(s.archive_bytes) +
                         ", \"compress_seconds\": " + Number(s.encode_seconds) +
                         ", \"compress_peak_kib\": " + std::to_string(s.encode_peak_kib);
                if (s.verified)
                    o += ", \"restore_seconds\": " + Number(s.decode_seconds) +
                         ", \"restore_peak_kib\": " + std::to_string(s.decode_peak_kib);
                if (!s.failed_step.empty())
                    o += ", \"failed_step\": " + JsonString(s.failed_step) +
                         ", \"reason\": " + JsonString(s.reason);
                o += "}";
            }
            o += "]}";
        }
        o += "]}";
    }
    o += "\n  ],\n  \"total\": [";
    // Unlike the per-file entries, a total always has its full set of keys. A variant without a
    // completed file shows null bits per byte and speeds of 0.
    const std::vector<VariantTotal> totals = TotalsOf(report);
    for (size_t i = 0; i < totals.size(); ++i) {
        const VariantTotal& t = totals[i];
        o += std::string(i ? "," : "") + "\n    {\"algorithm\": " + JsonString(t.variant.name) +
             ", \"bwt\": " + Bool(t.variant.bwt) + ", \"files\": " + std::to_string(t.files) +
             ", \"failed_files\": " + std::to_string(t.failed_files) +
             ", \"input_bytes\": " + std::to_string(t.input_bytes) +
             ", \"archive_bytes\": " + std::to_string(t.archive_bytes) +
             ", \"bits_per_byte\": " + Number(BitsPerByte(t.archive_bytes, t.input_bytes)) +
             ", \"compress_mb_s\": " + Number(MegabytesPerSecond(t.input_bytes, t.encode_seconds)) +
             ", \"restore_mb_s\": " + Number(MegabytesPerSecond(t.input_bytes, t.decode_seconds)) +
             "}";
    }
    return o + "\n  ]\n}\n";
}

}  // namespace pb
