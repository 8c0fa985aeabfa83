// The terminal tables, the failure list, --list, and the .stat, CSV and JSON writers.
#include "bench_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "algos.h"
#include "file_kind.h"
#include "job_names.h"
#include "job_result.h"
#include "ratio_text.h"
#include "separated_cell.h"
#include "stat_files.h"
#include "stat_table.h"
#include "tool_adapters.h"
#include "utf8_text.h"
#include "visible_text.h"

namespace pb {

namespace {

// A text table with left-aligned first column(s) (and any named in also_left) and
// right-aligned numbers.
class TextTable {
  public:
    explicit TextTable(std::vector<std::string> head, size_t left_columns,
                       std::vector<size_t> also_left = {})
        : left_(left_columns), also_left_(std::move(also_left)) {
        // The head is kept as row 0, so it counts towards the column widths like the other rows.
        rows_.push_back(std::move(head));
    }
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    // Works in two passes: the first finds the widest cell of each column, the second pads to that
    // width. Rows may have fewer cells than the head, as the FAILED and stopped rows do.
    std::string Text() const {
        std::vector<size_t> widths;
        for (const auto& row : rows_) {
            // Taking the larger of the two sizes means that a short row never cuts off widths
            // already found.
            widths.resize(std::max(widths.size(), row.size()));
            for (size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], Utf8Width(row[c]));
        }
        std::string out;
        for (const auto& row : rows_) {
            std::string line;
            for (size_t c = 0; c < row.size(); ++c) {
                // Padding is counted with Utf8Width and not in bytes, since "†" and "±" take
                // several bytes each. The first pass made widths[c] at least as large as this
                // cell, so the unsigned subtraction cannot wrap.
                const std::string pad(widths[c] - Utf8Width(row[c]), ' ');
                if (c > 0) line += "  ";
                const bool left = c < left_ || std::find(also_left_.begin(), also_left_.end(), c) !=
                                                   also_left_.end();
                // Padding goes after left-aligned text and before numbers. Blanks left at the end
                // of the line, by a padded or empty last cell, are then trimmed.
                line += left ? row[c] + pad : pad + row[c];
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        return out;
    }

  private:
    size_t left_;
    std::vector<size_t> also_left_;
    std::vector<std::vector<std::string>> rows_;
};

std::string Mib(int64_t kib) {
    return FixedDigits(double(kib) / 1024.0, 1);
}
// Below 0.1 s the text keeps two decimals and from there on one: 0.01234 s gives "12.34" and 0.5 s
// gives "500.0".
std::string Ms(double seconds) {
    return FixedDigits(seconds * 1000.0, seconds < 0.1 ? 2 : 1);
}
std::string Speed(double mbs) {
    return FixedDigits(mbs, mbs < 10 ? 2 : 1);
}
// MB/s on a CPU time: "-" when none was measured.
std::string CpuSpeed(int64_t input_bytes, double seconds) {
    return seconds > 0 ? Speed(MegabytesPerSecond(input_bytes, seconds)) : "-";
}

std::string Grouped(int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    // Inserting from the right keeps the positions further left valid. "1234567" becomes
    // "1234,567" at i = 4 and "1,234,567" at i = 1. Stopping before 0 avoids a leading comma on
    // lengths such as six digits.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
    return (v < 0 ? "-" : "") + digits;
}

std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    return ec == std::errc() ? std::string(buf, end) : "null";
}

// A variant's samples as the JSON holds them (each time to Number's nine digits), so the medians
// and spreads written beside them are the ones a reader works out again from those samples.
VariantResult AsWritten(VariantResult v) {
    const auto round = [](double& x) {
        // A value that is not finite is left alone: Number would write "null", which strtod reads
        // as 0, and a missing time would turn into a real one.
        if (std::isfinite(x)) x = std::strtod(Number(x).c_str(), nullptr);
    };
    // The variant came by value, so the rounding changes this copy and not the report. Only the
    // times are floating-point here; byte counts and peaks are written as exact integers.
    for (BenchSample& s : v.samples) {
        round(s.encode_seconds);
        round(s.decode_seconds);
        round(s.encode_user_seconds);
        round(s.encode_system_seconds);
        round(s.decode_user_seconds);
        round(s.decode_system_seconds);
    }
    return v;
}

// MB/s on a CPU time for the JSON: null when none was measured.
std::string CpuMbs(int64_t input_bytes, double seconds) {
    return seconds > 0 ? Number(MegabytesPerSecond(input_bytes, seconds)) : "null";
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// The order of the tests decides: "incomplete" is what remains when a variant neither succeeded in
// all the runs asked for nor failed, for example after a cancelled session.
const char* StatusOf(const VariantResult& v, int runs) {
    if (v.Succeeded(runs)) return "ok";
    if (v.Failed()) return "failed";
    return "incomplete";
}

// The archive name the window's full test gives the restore's row.
std::string RowArchiveName(const std::string& file, const BenchVariant& v) {
    // A negative entry marks a program outside the catalogue. Its archive name is built by hand:
    // "a.txt" with a program named "x" gives "a.txt.x", and with bwt set the suffix goes on the
    // intermediate name instead.
    if (v.entry >= 0) return ArchiveName(file, v.entry, v.bwt);
    return (v.bwt ? BwtIntermediateName(file) : file) + "." + v.name;
}

const char* BwtModeText(BwtMode m) {
    return m == BwtMode::kYes ? "yes" : m == BwtMode::kNo ? "no" : "both";
}

}  // namespace

// A value that is not finite gives "-", so the NaN that RatioPercent and BitsPerByte return for an
// empty file becomes a dash in the tables without a test at each call. A number too long for the
// buffer gives the same dash.
std::string FixedDigits(double value, int decimals) {
    if (!std::isfinite(value)) return "-";
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : "-";
}

// Returns the text with its quotes, ready to be placed after a key. The bytes are made valid UTF-8
// first, because JSON text must be UTF-8 and a file name may hold any bytes. After that, bytes
// from 0x80 up pass through unescaped.
std::string JsonString(const std::string& raw) {
    const std::string s = ValidUtf8(raw);
    std::string out = "\"";
    for (const char ch : s) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
        // control characters below; the cast prevents that.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Quotes by the rules of kCsvQuoting. The text columns that may hold commas, quotes or line
// breaks, such as paths and reasons, go through here.
std::string CsvField(const std::string& raw) {
    std::string out;
    AppendSeparatedCell(out, ValidUtf8(raw), kCsvQuoting);
    return out;
}

// An archive of 250 bytes for 1000 bytes of input gives 25. Converting to double before
// multiplying avoids integer overflow. An empty input has no ratio and gives NaN, which the
// writers show as "-", null or an empty field.
double RatioPercent(int64_t archive_bytes, int64_t input_bytes) {
    return input_bytes > 0 ? double(archive_bytes) * 100.0 / double(input_bytes) : std::nan("");
}
// The same 250 bytes for 1000 give 2 bits per byte; an empty input gives NaN here too.
double BitsPerByte(int64_t archive_bytes, int64_t input_bytes) {
    return input_bytes > 0 ? double(archive_bytes) * 8.0 / double(input_bytes) : std::nan("");
}
// Counts 10^6 bytes to the megabyte: 5,000,000 bytes in 0.5 s give 10. A time of zero gives 0 and
// not NaN, so callers that want to show "not measured" test the time themselves, as CpuSpeed and
// CpuMbs do.
double MegabytesPerSecond(int64_t input_bytes, double seconds) {
    return seconds > 0 ? double(input_bytes) / seconds / 1e6 : 0;
}

namespace {

// A variant's result on a file, by its label; null when it did not start there.
const VariantResult* ResultOf(const FileResult& f, const BenchVariant& v) {
    for (const VariantResult& r : f.variants)
        if (r.variant.label == v.label) return &r;
    return nullptr;
}

// Adds one file to a running total. Sizes and fastest times are summed, while a peak is the
// largest seen: fastest times of 0.2 s and 0.3 s give 0.5 s, but peaks of 1000 and 3000 KiB give
// 3000. Callers pass only results that succeeded in all runs, so the figures exist.
void AddToTotal(VariantTotal& t, const FileResult& f, const VariantResult& r) {
    ++t.files;
    t.input_bytes += f.input_bytes;
    t.archive_bytes += r.ArchiveBytes();
    t.encode_seconds += r.EncodeWall().min;
    t.decode_seconds += r.DecodeWall().min;
    t.encode_cpu_seconds += r.EncodeCpu().min;
    t.decode_cpu_seconds += r.DecodeCpu().min;
    t.encode_peak_kib = std::max(t.encode_peak_kib, r.PeakEncodeKib());
    t.decode_peak_kib = std::max(t.decode_peak_kib, r.PeakDecodeKib());
}

// Sums every file's floor into the totals, or leaves them without one when a file has none.
void AddFloors(std::vector<VariantTotal>& totals, const std::vector<const FileResult*>& files) {
    double sum = 0;
    for (const FileResult* f : files) {
        // Leaving before anything is stored matters: a sum over some of the files would be
        // compared with times summed over all of them, and the near-floor marks would be wrong.
        if (f->floor.n == 0) return;
        sum += f->floor.min;
    }
    for (VariantTotal& t : totals) t.floor_seconds = sum;
}

}  // namespace

// Builds the total row for both the terminal and the Markdown report; the style supplies the speed
// format, the floor mark and the choice of CPU columns. It returns ten cells, twelve with the CPU
// columns, or only two when no file counted. The heads in both reports must follow this order.
std::vector<std::string> TotalRowCells(const VariantTotal& t, bool own,
                                       const TotalRowStyle& style) {
    std::vector<std::string> cells = {t.Label(own), t.FilesText(own)};
    if (t.files == 0) return cells;
    // The speed is total input over summed time, not a mean of speeds. Files of 90 MB in 1 s and
    // 10 MB in 4 s give 100 / 5 = 20 MB/s, where the mean of 90 and 2.5 would be 46.25.
    const auto speed = [&](double seconds, bool near_floor) {
        const std::string text = style.speed(MegabytesPerSecond(t.input_bytes, seconds));
        return near_floor ? text + style.floor_mark : text;
    };
    const auto cpu_speed = [&](double seconds) {
        return seconds > 0 ? style.speed(MegabytesPerSecond(t.input_bytes, seconds)) : "-";
    };
    cells.insert(cells.end(), {std::to_string(t.input_bytes), std::to_string(t.archive_bytes),
                               FixedDigits(RatioPercent(t.archive_bytes, t.input_bytes), 2),
                               FixedDigits(BitsPerByte(t.archive_bytes, t.input_bytes), 3),
                               speed(t.encode_seconds, t.EncodeNearFloor()),
                               speed(t.decode_seconds, t.DecodeNearFloor())});
    if (style.cpu_columns) {
        cells.push_back(cpu_speed(t.encode_cpu_seconds));
        cells.push_back(cpu_speed(t.decode_cpu_seconds));
    }
    cells.push_back(Mib(t.encode_peak_kib));
    cells.push_back(Mib(t.decode_peak_kib));
    return cells;
}

// First counts how each planned variant fared on each measured file, then finds the common files,
// and last sums each variant over them. Comparing variants over one shared set of files keeps the
// rows comparable. Variants set apart get a second row over the files they did verify.
BenchTotals TotalsOf(const BenchReport& report) {
    BenchTotals totals;
    // Holds pointers into report.files, which stays unchanged during the call. Files with an error
    // are left out here and so take no part in any count or sum.
    std::vector<const FileResult*> measured;
    for (const FileResult& f : report.files)
        if (f.error.empty()) measured.push_back(&f);
    totals.measured_files = int(measured.size());

    std::vector<VariantTotal> all;
    // Walking the plan, not the results, gives the rows the plan's order and includes a variant
    // that never started on any file.
    for (const BenchVariant& v : report.plan) {
        VariantTotal t{v};
        for (const FileResult* f : measured) {
            const VariantResult* r = ResultOf(*f, v);
            if (r != nullptr && r->Failed()) {
                ++t.failed_files;
            } else if (r != nullptr && r->Succeeded(report.runs)) {
                ++t.verified_files;
            } else {
                // Also counts files where the variant has no result at all. Each measured file
                // adds to exactly one of the three counters, so together they make up the number
                // of measured files.
                ++t.stopped_files;
            }
        }
        all.push_back(t);
    }
    // The common files: every variant that verified somewhere verified all its runs there.
    std::vector<const FileResult*> common;
    for (const FileResult* f : measured) {
        bool complete = true;
        for (const VariantTotal& t : all) {
            // A variant that verified nowhere has no say, otherwise it would empty the common set
            // for all others. With A and B verified on files 1 and 2 and C only on file 1, file 1
            // is common; if C had failed on both, both would be.
            if (t.verified_files == 0) continue;
            const VariantResult* r = ResultOf(*f, t.variant);
            complete = complete && r != nullptr && r->Succeeded(report.runs);
        }
        if (complete) common.push_back(f);
    }
    totals.files = int(common.size());
    for (const VariantTotal& t : all) {
        // The sums go into copies, so t keeps only its counters for the row apart below.
        VariantTotal c = t;
        // The guard makes the dereference sound: a variant that verified somewhere was required to
        // have a successful result on each common file, so ResultOf finds one. A variant that
        // verified nowhere may have none there and keeps zero files.
        if (t.verified_files > 0)
            for (const FileResult* f : common) AddToTotal(c, *f, *ResultOf(*f, t.variant));
        totals.common.push_back(c);
        if (!t.Apart()) continue;
        // Starts again from t and not from c, because c already holds the common files and they
        // would be counted twice.
        VariantTotal own = t;
        std::vector<const FileResult*> mine;
        for (const FileResult* f : measured) {
            const VariantResult* r = ResultOf(*f, t.variant);
            if (r != nullptr && r->Succeeded(report.runs)) {
                AddToTotal(own, *f, *r);
                mine.push_back(f);
            }
        }
        // AddFloors works on a vector of totals, so the single row is wrapped in one. Its floor
        // covers just the files this variant verified, the same files its times were summed over.
        std::vector<VariantTotal> one = {own};
        AddFloors(one, mine);
        totals.apart.push_back(one[0]);
    }
    // Runs after the sums are complete; all rows here share one floor, since they cover the same
    // common files.
    AddFloors(totals.common, common);
    return totals;
}

// Tells the reader when figures rest on fewer runs than asked for: three samples of five give
// "label (3 of 5 runs)". Failed variants keep the plain label, since their row already carries the
// failed step.
std::string VariantRowLabel(const VariantResult& variant, int runs) {
    const int done = static_cast<int>(variant.samples.size());
    if (variant.Failed() || done == 0 || done >= runs) return variant.variant.label;
    return variant.variant.label + " (" + std::to_string(done) + " of " + std::to_string(runs) +
           " runs)";
}

namespace {

// The note in kFloorNote opens with this same mark, so the two must change together.
constexpr const char* kFloorMark = "*";

std::string Marked(const std::string& text, bool near_floor) {
    return near_floor ? text + kFloorMark : text;
}

std::string FloorText(const FileResult& f) {
    if (f.floor.n == 0) return "";
    return "  start-up floor " + Ms(f.floor.min) + " ms";
}

// The compression and restore lines of one variant on one file.
void AddVariantLines(TextTable& t, const FileResult& file, const VariantResult& v, int runs) {
    const int64_t archive_bytes = v.ArchiveBytes();
    const int programs = ProgramsPerStep(v.variant);
    for (const bool encode : {true, false}) {
        const Spread wall = encode ? v.EncodeWall() : v.DecodeWall();
        const Spread cpu = encode ? v.EncodeCpu() : v.DecodeCpu();
        const Spread user = encode ? v.EncodeUser() : v.DecodeUser();
        const Spread sys = encode ? v.EncodeSystem() : v.DecodeSystem();
        // The test uses the fastest wall time, the same value the MB/s and "min ms" cells show, so
        // both carry the mark or neither does. A floor of 0 means none was measured.
        const bool near = NearFloor(wall.min, file.floor.n > 0 ? file.floor.min : 0, programs);
        std::vector<std::string> row;
        if (encode) {
            row = {VariantRowLabel(v, runs), std::to_string(archive_bytes),
                   FixedDigits(RatioPercent(archive_bytes, file.input_bytes), 2),
                   FixedDigits(BitsPerByte(archive_bytes, file.input_bytes), 3), "compress"};
        } else {
            // The size and ratio belong to the pair of lines and stand only on the first. Four
            // empty cells keep "restore" in the step column.
            row = {"", "", "", "", "restore"};
        }
        // Eight figures follow the five leading cells and fill the thirteen columns of the head in
        // FileTableText; a column added there needs a cell here.
        const std::vector<std::string> figures = {
            Marked(Speed(MegabytesPerSecond(file.input_bytes, wall.min)), near),
            CpuSpeed(file.input_bytes, cpu.min),
            Marked(Ms(wall.min), near),
            Ms(wall.median),
            Ms(wall.mad),
            Ms(user.median),
            Ms(sys.median),
            Mib(encode ? v.PeakEncodeKib() : v.PeakDecodeKib())};
        row.insert(row.end(), figures.begin(), figures.end());
        t.Add(row);
    }
}

// Repeats the test of AddVariantLines over the same variants, with the same skips, so the note
// below the table appears when some figure carries the mark.
bool AnyNearFloor(const FileResult& file) {
    if (file.floor.n == 0) return false;
    for (const VariantResult& v : file.variants) {
        if (v.Failed() || v.ArchiveBytes() < 0) continue;
        const int p = ProgramsPerStep(v.variant);
        if (NearFloor(v.EncodeWall().min, file.floor.min, p) ||
            NearFloor(v.DecodeWall().min, file.floor.min, p))
            return true;
    }
    return false;
}

const char* const kFloorNote =
    "* within 2 x of the start-up floor (the null program's time per program started): "
    "this figure measures process start more than the algorithm.\n";

}  // namespace

// Produces the block for a single file: a heading, the table and any notes. A negative size means
// it is not known. A file with an error ends after its reason, because it has no table to show.
std::string FileTableText(const FileResult& file, int runs) {
    std::string out =
        VisibleText(file.path) + "  " +
        (file.input_bytes >= 0 ? Grouped(file.input_bytes) + " bytes" : "size unknown");
    if (!file.error.empty()) return out + "\n  not measured: " + file.error + "\n";
    out += "  H0 " + FixedDigits(file.h0, 3) + " bits/byte" + FloorText(file);
    out +=
        runs == 1 ? "  (1 run)\n" : "  (" + std::to_string(runs) + " runs: fastest, median, MAD)\n";
    // Column 4, counted from 0, holds the step names, which are text and therefore aligned left
    // among the numbers.
    TextTable t({"algorithm", "archive", "ratio %", "bpb", "step", "MB/s", "CPU MB/s", "min ms",
                 "median", "MAD", "user ms", "sys ms", "MiB"},
                1, {4});
    for (const VariantResult& v : file.variants) {
        if (v.Failed() || v.ArchiveBytes() < 0) {
            // A stopped variant may have no samples at all, and back() on an empty vector is
            // undefined, so the step is read only when there is one.
            const std::string step = v.samples.empty() ? "" : v.samples.back().failed_step;
            // Two cells are enough; TextTable accepts rows shorter than the head.
            t.Add({v.variant.label, v.Failed() ? "FAILED (" + step + ")" : "stopped"});
            continue;
        }
        AddVariantLines(t, file, v, runs);
    }
    out += t.Text();
    if (!file.floor_error.empty()) out += "  no start-up floor: " + file.floor_error + "\n";
    if (AnyNearFloor(file)) out += kFloorNote;
    return out;
}

namespace {

void AddTotalRow(TextTable& t, const VariantTotal& v, bool own) {
    // The last argument asks for the CPU columns, which the Markdown table leaves out. A variant
    // without files gives a row of two cells, which needs no filling up here.
    t.Add(TotalRowCells(v, own, {Speed, kFloorMark, true}));
}

// Twelve columns in the order of TotalRowCells with its CPU columns; the two lists must change
// together.
const std::vector<std::string> kTotalHead = {
    "algorithm", "files",     "input",         "archive",       "ratio %",  "bpb",
    "comp MB/s", "rest MB/s", "comp CPU MB/s", "rest CPU MB/s", "comp MiB", "rest MiB"};

}  // namespace

// Puts the common totals first, then the variants set apart in a table of their own, since their
// rows cover other files and cannot be compared line by line with the first table.
std::string TotalTableText(const BenchReport& report) {
    const BenchTotals totals = TotalsOf(report);
    std::string out = "Total over " + std::to_string(totals.files) +
                      (totals.files == 1 ? " file" : " files") + " where every variant verified";
    if (totals.files != totals.measured_files)
        out += " (of " + std::to_string(totals.measured_files) + " measured)";
    out += " (bits per byte weighted by size, MB/s over the summed fastest times)\n";
    TextTable t(kTotalHead, 1);
    bool near = false;
    for (const VariantTotal& v : totals.common) {
        AddTotalRow(t, v, false);
        // A variant without files has no marked figure, so it must not bring in the note.
        near = near || (v.files > 0 && (v.EncodeNearFloor() || v.DecodeNearFloor()));
    }
    out += t.Text();
    if (!totals.apart.empty()) {
        out += "† failed or stopped on some file; apart, over the files where it verified:\n";
        TextTable a(kTotalHead, 1);
        for (const VariantTotal& v : totals.apart) {
            AddTotalRow(a, v, true);
            near = near || (v.files > 0 && (v.EncodeNearFloor() || v.DecodeNearFloor()));
        }
        out += a.Text();
    }
    // Marks from either table set the flag, so the note stands once below both.
    if (near) out += kFloorNote;
    return out + MemoryNote(report) + "\n";
}

// Explains what the peak figures mean, which depends on how they were measured. When rusage is the
// only method, the note gives the tool's own share: 8192 KiB reads "8.0 MiB". Any other method, or
// a mix, gets the list of methods instead. With no method recorded the rusage text is used.
std::string MemoryNote(const BenchReport& report) {
    const std::vector<std::string> methods = report.PeakMethods();
    const bool rusage_only = methods.empty() || (methods.size() == 1 && methods[0] == "rusage");
    if (rusage_only)
        return "MiB: each program's peak resident memory as the kernel counts it (rusage), which "
               "includes the " +
               FixedDigits(double(report.own_peak_kib) / 1024.0, 1) +
               " MiB of packbench-cli itself at the program's start.";
    std::string list;
    for (const std::string& m : methods) list += (list.empty() ? "" : ", ") + m;
    return "MiB: each program's own peak resident memory (measured by " + list + ").";
}

// Failures and warnings are gathered in one pass but kept in two strings, so that all failures
// come before all warnings. Without either the result is empty, which BenchMarkdown uses to leave
// out its section. Each entry ends in a newline.
std::string FailureListText(const BenchReport& report) {
    std::string out, warnings;
    for (const FileResult& f : report.files) {
        if (!f.error.empty()) out += "  " + VisibleText(f.path) + ": " + f.error + "\n";
        for (const VariantResult& v : f.variants) {
            // Looks at all samples, verified ones included, because a run can succeed and still
            // leave processes behind.
            for (size_t i = 0; i < v.samples.size(); ++i) {
                if (v.samples[i].leftover_processes > 0)
                    warnings += "  " + VisibleText(f.path) + ", " + v.variant.label + " (run " +
                                std::to_string(i + 1) +
                                "): " + std::to_string(v.samples[i].leftover_processes) +
                                " processes left running by the programs were stopped\n";
            }
            if (!v.Failed()) continue;
            const BenchSample& s = v.samples.back();
            out += "  " + VisibleText(f.path) + ", " + v.variant.label + ", " + s.failed_step;
            // The failing sample is the last, so the number of samples is also its run number,
            // counted from 1: a variant that failed in its third run shows "(run 3)". A failure in
            // the first run carries no number.
            if (v.samples.size() > 1) out += " (run " + std::to_string(v.samples.size()) + ")";
            out += ": " + s.reason + "\n";
        }
    }
    std::string text = out.empty() ? out : "Failures:\n" + out;
    if (!warnings.empty()) text += "Warnings:\n" + warnings;
    return text;
}

// Lists the catalogue, the null program and the external programs in one table, then the known
// tools in a second. The names are appended directly to arch_dir, so it must end with its
// separator.
std::string CatalogueListText(const std::string& arch_dir, const CliOptions& options) {
    TextTable t({"--algos", "algorithm", "program", "present"}, 3);
    for (const AlgoInfo& a : Catalogue().items()) {
        const std::string exe = arch_dir + a.exe;
        const bool present = IsExecutableFile(exe);
        // An entry that is not listed has no name to give to --algos, so the cell shows the option
        // that brings it in.
        t.Add({a.listed ? a.ext : "(--bwt)", a.name, exe, present ? "yes" : "MISSING"});
    }
    const std::string null = arch_dir + "nullpack.exe";
    t.Add({"(floor)", "null program", null, IsExecutableFile(null) ? "yes" : "MISSING"});
    // Programs that came by way of a tool are skipped, since the second table covers the tools.
    for (const ExternalProgram& p : options.programs)
        if (p.tool.empty()) t.Add({"--program", p.name, p.path, "yes"});
    std::string out = t.Text() + "\n";
    TextTable tools({"--tool", "levels", "default", "program", "installed"}, 5);
    for (const ToolAdapter& a : ToolAdapters()) {
        const std::string found = FindExecutable(a.executable);
        // A lowest level above the highest marks a tool without levels, which shows "-" for both
        // the range and the default. When the program was not found, the row shows the bare name
        // that was searched for and the package that holds it.
        tools.Add(
            {a.name, a.low <= a.high ? std::to_string(a.low) + "-" + std::to_string(a.high) : "-",
             a.low <= a.high ? std::to_string(a.default_level) : "-",
             found.empty() ? a.executable : found,
             found.empty() ? std::string("MISSING (Debian package ") + a.package + ")" : "yes"});
    }
    return out + tools.Text();
}

// Gives two rows for each variant with usable figures, compression first and restore after it.
// Failed and stopped variants leave none. BenchStatFile and StatUnfitFileName both start from this
// list, so what is tested is what is written.
std::vector<StatRow> BenchStatRows(const BenchReport& report) {
    std::vector<StatRow> rows;
    for (const FileResult& f : report.files) {
        for (const VariantResult& v : f.variants) {
            const int64_t archive_bytes = v.ArchiveBytes();
            if (v.Failed() || archive_bytes < 0) continue;
            const BenchVariant& b = v.variant;
            // Times are stored as whole milliseconds of the fastest run, rounded to the nearest:
            // 0.0126 s becomes 13.
            rows.push_back(CompressionRow(f.path, b.name, b.bwt, f.input_bytes, archive_bytes,
                                          int32_t(std::llround(v.EncodeWall().min * 1000.0))));
            // The restore row carries the archive's name, not the input's, since the archive is
            // what a restore reads.
            rows.push_back(RestoreRow(RowArchiveName(f.path, b), b.name, b.bwt,
                                      int32_t(std::llround(v.DecodeWall().min * 1000.0))));
        }
    }
    return rows;
}

// Returns the first name that holds a line break or is not valid UTF-8, or an empty string when
// all names fit. The archive names of the restore rows are tested as well. Comparing a name with
// its own ValidUtf8 result finds bad bytes, because valid text comes back unchanged.
std::string StatUnfitFileName(const BenchReport& report) {
    for (const StatRow& row : BenchStatRows(report))
        if (row.file.find('\n') != std::string::npos || ValidUtf8(row.file) != row.file)
            return row.file;
    return {};
}

std::string BenchStatFile(const BenchReport& report) {
    StatGrid grid;
    // The header goes into the grid before the first row is added.
    SetStatHeader(grid);
    for (const StatRow& row : BenchStatRows(report)) AddStatRow(grid, row);
    return StatFileBytes(grid);
}

namespace {

// A number for the CSV: empty when there is none.
std::string CsvNumber(double v) {
    return std::isfinite(v) ? Number(v) : "";
}

const char* OrderText(RunOrder o) {
    return o == RunOrder::kInterleaved ? "interleaved" : "sequential";
}

}  // namespace

// Writes one line per sample, so a variant with five runs takes five lines, and one without
// samples takes none. A file that could not be measured gets a single line with the status
// "unreadable". File and machine columns are repeated on each line, so a line can be read by
// itself.
std::string BenchCsv(const BenchReport& report) {
    const MachineInfo& m = report.machine;
    std::string out =
        "file,file_bytes,h0_bits_per_byte,algorithm,bwt,program,run,status,failed_step,"
        "archive_bytes,ratio_percent,bits_per_byte,compress_seconds,restore_seconds,"
        "compress_mb_s,restore_mb_s,compress_peak_kib,restore_peak_kib,reason,"
        "cpu_model,cores,load_1min,started_utc,"
        "compress_user_seconds,compress_system_seconds,restore_user_seconds,"
        "restore_system_seconds,compress_cpu_mb_s,restore_cpu_mb_s,peak_method,"
        "floor_seconds,leftover_processes\n";
    // Starts with a comma because it is appended straight after the reason field. It is the same
    // for all lines and is built once.
    const std::string machine = "," + CsvField(m.cpu_model) + "," + std::to_string(m.cores) + "," +
                                CsvNumber(m.load[0]) + "," + m.started_utc;
    for (const FileResult& f : report.files) {
        // Ends with a comma, so the next field is the algorithm. Unknown size and missing H0 leave
        // their fields empty but keep their commas.
        const std::string head = CsvField(f.path) + "," +
                                 (f.input_bytes >= 0 ? std::to_string(f.input_bytes) : "") + "," +
                                 (f.error.empty() ? CsvNumber(f.h0) : "") + ",";
        const std::string floor = f.floor.n > 0 ? CsvNumber(f.floor.min) : "";
        if (!f.error.empty()) {
            // The runs of commas hold the places of columns without a value, so that the error
            // falls under "reason" and the machine columns stay in line. They must be adjusted
            // whenever the head gains or loses a column.
            out += head + ",,,,unreadable,,,,,,,,,,," + CsvField(f.error) + machine + ",,,,,,,,,\n";
            continue;
        }
        for (const VariantResult& v : f.variants) {
            const BenchVariant& b = v.variant;
            for (size_t r = 0; r < v.samples.size(); ++r) {
                const BenchSample& s = v.samples[r];
                const std::string program =
                    b.entry >= 0 ? Catalogue()[b.entry].exe : std::string("external");
                // The status belongs to this sample alone: earlier runs of a variant that failed
                // later still read "ok".
                out += head + CsvField(b.name) + "," + (b.bwt ? "yes" : "no") + "," +
                       CsvField(program) + "," + std::to_string(r + 1) + "," +
                       (s.verified ? "ok" : "failed") + "," + s.failed_step + ",";
                // A compression whose restore did not verify measured nothing.
                const bool enc = s.verified, dec = s.verified;
                if (enc) {
                    out +=
                        std::to_string(s.archive_bytes) + "," +
                        (f.input_bytes > 0 ? RatioText(s.archive_bytes, f.input_bytes, ".") : "") +
                        "," + CsvNumber(BitsPerByte(s.archive_bytes, f.input_bytes)) + "," +
                        Number(s.encode_seconds) + ",";
                } else {
                    // Four commas stand for the four fields of the other branch, archive size to
                    // compression time.
                    out += ",,,,";
                }
                out += (dec ? Number(s.decode_seconds) : "") + "," +
                       (enc ? Number(MegabytesPerSecond(f.input_bytes, s.encode_seconds)) : "") +
                       "," +
                       (dec ? Number(MegabytesPerSecond(f.input_bytes, s.decode_seconds)) : "") +
                       "," + (enc ? std::to_string(s.encode_peak_kib) : "") + "," +
                       (dec ? std::to_string(s.decode_peak_kib) : "") + "," + CsvField(s.reason) +
                       machine + ",";
                // Each empty branch still gives one comma, because it replaces two fields, user
                // and system time.
                out += (enc ? Number(s.encode_user_seconds) + "," + Number(s.encode_system_seconds)
                            : ",") +
                       "," +
                       (dec ? Number(s.decode_user_seconds) + "," + Number(s.decode_system_seconds)
                            : ",") +
                       "," +
                       (enc && s.EncodeCpuSeconds() > 0
                            ? Number(MegabytesPerSecond(f.input_bytes, s.EncodeCpuSeconds()))
                            : "") +
                       "," +
                       (dec && s.DecodeCpuSeconds() > 0
                            ? Number(MegabytesPerSecond(f.input_bytes, s.DecodeCpuSeconds()))
                            : "") +
                       "," + CsvField(s.peak_method) + "," + floor + "," +
                       std::to_string(s.leftover_processes) + "\n";
            }
        }
    }
    return out;
}

namespace {

std::string JsonSpread(const Spread& s) {
    return "{\"n\": " + std::to_string(s.n) + ", \"min\": " + Number(s.min) +
           ", \"median\": " + Number(s.median) + ", \"mad\": " + Number(s.mad) + "}";
}

// Taking the array by reference keeps its length of three in the type, so an array of another size
// does not compile.
std::string JsonLoad(const double (&load)[3]) {
    return "[" + Number(load[0]) + ", " + Number(load[1]) + ", " + Number(load[2]) + "]";
}

// The counters are always written, so a reader can see why a variant has no figures. Keys that
// depend on measurements are left out, not set to null, when no file counted.
std::string JsonTotal(const VariantTotal& t) {
    std::string o =
        "{\"algorithm\": " + JsonString(t.variant.name) + ", \"bwt\": " + Bool(t.variant.bwt) +
        ", \"label\": " + JsonString(t.variant.label) + ", \"files\": " + std::to_string(t.files) +
        ", \"verified_files\": " + std::to_string(t.verified_files) +
        ", \"failed_files\": " + std::to_string(t.failed_files) +
        ", \"stopped_files\": " + std::to_string(t.stopped_files) +
        ", \"apart\": " + Bool(t.Apart()) + ", \"input_bytes\": " + std::to_string(t.input_bytes) +
        ", \"archive_bytes\": " + std::to_string(t.archive_bytes);
    if (t.files > 0)
        o += ", \"ratio_percent\": " + Number(RatioPercent(t.archive_bytes, t.input_bytes)) +
             ", \"bits_per_byte\": " + Number(BitsPerByte(t.archive_bytes, t.input_bytes)) +
             ", \"compress_seconds\": " + Number(t.encode_seconds) +
             ", \"restore_seconds\": " + Number(t.decode_seconds) +
             ", \"compress_cpu_seconds\": " + Number(t.encode_cpu_seconds) +
             ", \"restore_cpu_seconds\": " + Number(t.decode_cpu_seconds) +
             ", \"compress_mb_s\": " + Number(MegabytesPerSecond(t.input_bytes, t.encode_seconds)) +
             ", \"restore_mb_s\": " + Number(MegabytesPerSecond(t.input_bytes, t.decode_seconds)) +
             ", \"compress_cpu_mb_s\": " + CpuMbs(t.input_bytes, t.encode_cpu_seconds) +
             ", \"restore_cpu_mb_s\": " + CpuMbs(t.input_bytes, t.decode_cpu_seconds) +
             ", \"compress_peak_kib\": " + std::to_string(t.encode_peak_kib) +
             ", \"restore_peak_kib\": " + std::to_string(t.decode_peak_kib) +
             ", \"floor_seconds\": " + (t.floor_seconds > 0 ? Number(t.floor_seconds) : "null") +
             ", \"compress_near_floor\": " + Bool(t.EncodeNearFloor()) +
             ", \"restore_near_floor\": " + Bool(t.DecodeNearFloor());
    return o + "}";
}

}  // namespace

// Builds the text by hand in a fixed key order: machine and programs, options and plan, then the
// files with their variants and samples, and the totals last. Strings from outside go through
// JsonString, and measured fractions through Number, which writes null for values that are not
// finite. Separators are placed before each element except the first, so no list ends in a comma.
std::string BenchJson(const BenchReport& report, const CliOptions& options) {
    const MachineInfo& m = report.machine;
    const std::vector<std::string> methods = report.PeakMethods();
    std::string o = "{\n  \"machine\": {\"host\": " + JsonString(m.host) +
                    ", \"cores\": " + std::to_string(m.cores) +
                    ", \"cpu_model\": " + JsonString(m.cpu_model) +
                    ", \"os\": " + JsonString(m.os) + ", \"kernel\": " + JsonString(m.kernel) +
                    ", \"load\": " + JsonLoad(m.load) + ", \"load_end\": " + JsonLoad(m.load_end) +
                    ", \"started_utc\": " + JsonString(m.started_utc) +
                    ", \"finished_utc\": " + JsonString(m.finished_utc) +
                    ", \"workdir\": " + JsonString(m.workdir) +
                    ", \"workdir_fs\": " + JsonString(m.workdir_fs) +
                    ", \"own_peak_kib\": " + std::to_string(report.own_peak_kib) + "},\n";
    o += "  \"packbench_version\": " + JsonString(report.version) + ",\n";
    o += "  \"peak_methods\": [";
    for (size_t i = 0; i < methods.size(); ++i) o += (i ? ", " : "") + JsonString(methods[i]);
    o += "],\n  \"programs\": [";
    for (size_t i = 0; i < report.programs.size(); ++i) {
        const ProgramIdentity& p = report.programs[i];
        // The std::string is needed: two string literals cannot be joined with +, and one operand
        // must be a string object.
        o += std::string(i ? "," : "") + "\n    {\"role\": " + JsonString(p.role) +
             ", \"path\": " + JsonString(p.path) + ", \"sha256\": " + JsonString(p.sha256) + "}";
    }
    o += "\n  ],\n  \"null_program\": " +
         (report.null_program.empty() ? std::string("null") : JsonString(report.null_program)) +
         ",\n";
    const CalibrationInfo& c = report.calibration;
    // The whole object is null when no calibration ran, so its zero counts are not taken for
    // results.
    o += "  \"calibration\": " +
         (c.ran ? "{\"files\": " + std::to_string(c.files) + ", \"runs\": " +
                      std::to_string(c.runs) + ", \"seconds\": " + Number(c.seconds) + "}"
                : std::string("null")) +
         ",\n";
    o += "  \"options\": {\"runs\": " + std::to_string(options.runs) +
         ", \"warmup\": " + std::to_string(options.warmup) + ", \"order\": \"" +
         OrderText(options.order) + "\", \"timeout_seconds\": " +
         (options.timeout_seconds > 0 ? Number(options.timeout_seconds) : "null") +
         ", \"bwt\": \"" + BwtModeText(options.bwt) + "\", \"algos\": [";
    for (size_t i = 0; i < options.entries.size(); ++i)
        o += (i ? ", " : "") + JsonString(Catalogue()[options.entries[i]].ext);
    o += "], \"programs\": [";
    // Writes a list of words as a JSON array, keeping each argument of a command template
    // separate; joined text would lose the borders of arguments that contain spaces.
    const auto words = [](const std::vector<std::string>& list) {
        std::string w = "[";
        for (size_t i = 0; i < list.size(); ++i) w += (i ? ", " : "") + JsonString(list[i]);
        return w + "]";
    };
    for (size_t i = 0; i < options.programs.size(); ++i) {
        const ExternalProgram& p = options.programs[i];
        o += std::string(i ? ", " : "") + "{\"name\": " + JsonString(p.name) +
             ", \"path\": " + JsonString(p.path);
        // "tool", "compress", "restore" and "levels" appear only for the programs they apply to,
        // so readers must expect them to be absent.
        if (!p.tool.empty()) o += ", \"tool\": " + JsonString(p.tool);
        if (p.IsTemplate())
            o += ", \"compress\": " + words(p.compress) + ", \"restore\": " + words(p.restore) +
                 ", \"levels\": " + words(p.levels);
        o += "}";
    }
    // Written as one string, so shard 2 with shards 8 gives "2/8"; null means the work was not
    // divided.
    o += "], \"shard\": " + (options.shards > 0 ? JsonString(std::to_string(options.shard) + "/" +
                                                             std::to_string(options.shards))
                                                : std::string("null"));
    o += "},\n  \"plan\": [";
    for (size_t i = 0; i < report.plan.size(); ++i) {
        const BenchVariant& b = report.plan[i];
        // A negative entry means that the program is not from the catalogue, which the file then
        // states as "external".
        o += std::string(i ? ", " : "") + "\n    {\"algorithm\": " + JsonString(b.name) +
             ", \"bwt\": " + Bool(b.bwt) + ", \"external\": " + Bool(b.entry < 0) +
             ", \"label\": " + JsonString(b.label) + ", \"group\": " + JsonString(b.group) +
             ", \"level\": " + (b.level.empty() ? std::string("null") : JsonString(b.level)) + "}";
    }
    o += "],\n  \"spread\": \"median absolute deviation\",\n  \"cancelled\": " +
         Bool(report.cancelled) + ",\n  \"files\": [";
    for (size_t fi = 0; fi < report.files.size(); ++fi) {
        const FileResult& f = report.files[fi];
        o += std::string(fi ? "," : "") + "\n    {\"path\": " + JsonString(f.path) +
             ", \"bytes\": " + (f.input_bytes >= 0 ? std::to_string(f.input_bytes) : "null") +
             ", \"h0_bits_per_byte\": " + (f.error.empty() ? Number(f.h0) : "null");
        if (!f.error.empty()) o += ", \"error\": " + JsonString(f.error);
        // For a file this key holds a whole spread object or null, whereas in the totals the same
        // name holds a single number.
        o += ", \"floor_seconds\": " + (f.floor.n > 0 ? JsonSpread(f.floor) : "null");
        if (!f.floor_error.empty()) o += ", \"floor_error\": " + JsonString(f.floor_error);
        o += ", \"runs\": [";
        for (size_t vi = 0; vi < f.variants.size(); ++vi) {
            // All figures of this variant, medians and spreads included, are worked out from the
            // rounded copy. Using the report's own variant here would let them differ in the last
            // digits from the samples printed below.
            const VariantResult v = AsWritten(f.variants[vi]);
            const BenchVariant& b = v.variant;
            const int64_t archive_bytes = v.ArchiveBytes();
            o += std::string(vi ? "," : "") + "\n      {\"algorithm\": " + JsonString(b.name) +
                 ", \"bwt\": " + Bool(b.bwt) + ", \"external\": " + Bool(b.entry < 0) +
                 ", \"label\": " + JsonString(b.label) + ", \"group\": " + JsonString(b.group) +
                 ", \"level\": " + (b.level.empty() ? std::string("null") : JsonString(b.level)) +
                 ", \"status\": \"" + StatusOf(v, report.runs) + "\"";
            // An incomplete variant still gets its figures when it has an archive size; the status
            // and the number in each spread show how many runs they rest on.
            if (archive_bytes >= 0 && !v.Failed()) {
                const Spread ew = v.EncodeWall(), dw = v.DecodeWall();
                const Spread ec = v.EncodeCpu(), dc = v.DecodeCpu();
                const double floor = f.floor.n > 0 ? f.floor.min : 0;
                const int programs = ProgramsPerStep(b);
                o += ", \"archive_bytes\": " + std::to_string(archive_bytes) +
                     ", \"ratio_percent\": " + Number(RatioPercent(archive_bytes, f.input_bytes)) +
                     ", \"bits_per_byte\": " + Number(BitsPerByte(archive_bytes, f.input_bytes)) +
                     ", \"compress_seconds\": " + Number(ew.min) +
                     ", \"restore_seconds\": " + Number(dw.min) +
                     ", \"compress_wall\": " + JsonSpread(ew) +
                     ", \"restore_wall\": " + JsonSpread(dw) +
                     ", \"compress_user\": " + JsonSpread(v.EncodeUser()) +
                     ", \"compress_system\": " + JsonSpread(v.EncodeSystem()) +
                     ", \"restore_user\": " + JsonSpread(v.DecodeUser()) +
                     ", \"restore_system\": " + JsonSpread(v.DecodeSystem()) +
                     ", \"compress_cpu\": " + JsonSpread(ec) +
                     ", \"restore_cpu\": " + JsonSpread(dc) +
                     ", \"compress_mb_s\": " + Number(MegabytesPerSecond(f.input_bytes, ew.min)) +
                     ", \"restore_mb_s\": " + Number(MegabytesPerSecond(f.input_bytes, dw.min)) +
                     ", \"compress_cpu_mb_s\": " + CpuMbs(f.input_bytes, ec.min) +
                     ", \"restore_cpu_mb_s\": " + CpuMbs(f.input_bytes, dc.min) +
                     ", \"compress_peak_kib\": " + std::to_string(v.PeakEncodeKib()) +
                     ", \"restore_peak_kib\": " + std::to_string(v.PeakDecodeKib()) +
                     ", \"compress_near_floor\": " + Bool(NearFloor(ew.min, floor, programs)) +
                     ", \"restore_near_floor\": " + Bool(NearFloor(dw.min, floor, programs));
            }
            o += ", \"samples\": [";
            // All samples are listed, failed ones too, so none of the runs is hidden. The
            // measurements follow only for a verified one; otherwise the failed step and its
            // reason explain the gap.
            for (size_t si = 0; si < v.samples.size(); ++si) {
                const BenchSample& s = v.samples[si];
                o += std::string(si ? ", " : "") + "\n        {\"verified\": " + Bool(s.verified);
                if (s.verified)
                    o += ", \"archive_bytes\": " + std::to_string(s.archive_bytes) +
                         ", \"compress_seconds\": " + Number(s.encode_seconds) +
                         ", \"compress_user_seconds\": " + Number(s.encode_user_seconds) +
                         ", \"compress_system_seconds\": " + Number(s.encode_system_seconds) +
                         ", \"compress_peak_kib\": " + std::to_string(s.encode_peak_kib) +
                         ", \"restore_seconds\": " + Number(s.decode_seconds) +
                         ", \"restore_user_seconds\": " + Number(s.decode_user_seconds) +
                         ", \"restore_system_seconds\": " + Number(s.decode_system_seconds) +
                         ", \"restore_peak_kib\": " + std::to_string(s.decode_peak_kib);
                if (!s.peak_method.empty()) o += ", \"peak_method\": " + JsonString(s.peak_method);
                if (s.leftover_processes > 0)
                    o += ", \"leftover_processes\": " + std::to_string(s.leftover_processes);
                if (!s.failed_step.empty())
                    o += ", \"failed_step\": " + JsonString(s.failed_step) +
                         ", \"reason\": " + JsonString(s.reason);
                o += "}";
            }
            o += "]}";
        }
        o += "]}";
    }
    // The totals are taken from the report with its full precision, not from the rounded copies
    // above, so sums made from the printed samples can differ slightly in the last digits.
    const BenchTotals totals = TotalsOf(report);
    o += "\n  ],\n  \"total_files\": " + std::to_string(totals.files) +
         ",\n  \"measured_files\": " + std::to_string(totals.measured_files) + ",\n  \"total\": [";
    for (size_t i = 0; i < totals.common.size(); ++i)
        o += std::string(i ? "," : "") + "\n    " + JsonTotal(totals.common[i]);
    o += "\n  ],\n  \"apart\": [";
    for (size_t i = 0; i < totals.apart.size(); ++i)
        o += std::string(i ? "," : "") + "\n    " + JsonTotal(totals.apart[i]);
    return o + "\n  ]\n}\n";
}

}  // namespace pb

namespace pb {

// Opens the file's TextTable to callers elsewhere. As in MarkdownTable, row 0 is the head and
// left_columns counts the text columns, but cells are written as given and no rule follows the
// head. The early return is needed because rows[0] does not exist in an empty list.
std::string AlignedTable(const std::vector<std::vector<std::string>>& rows, size_t left_columns) {
    if (rows.empty()) return {};
    TextTable t(rows[0], left_columns);
    for (size_t i = 1; i < rows.size(); ++i) t.Add(rows[i]);
    return t.Text();
}

}  // namespace pb
