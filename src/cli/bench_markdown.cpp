// The Markdown report: the machine line, the totals, the variants apart, one table per file and
// the failures, as tables a pull request or a wiki shows.
#include <string>
#include <vector>

#include "bench_output.h"
#include "visible_text.h"

namespace pb {

// Cleans the text first and escapes last, so the backslashes added here are not themselves
// altered. Going byte by byte is sound because the escaped characters are ASCII and never occur
// inside a multi-byte UTF-8 sequence. A cell "a|b_c" becomes "a\|b\_c", so the bar does not open a
// new column.
std::string MarkdownCell(const std::string& text) {
    std::string out;
    for (const char c : ValidUtf8(VisibleText(text))) {
        if (c == '|' || c == '\\' || c == '*' || c == '_' || c == '`' || c == '<' || c == '[' ||
            c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

// Row 0 is the head, and the alignment rule after it takes its width from that row. With three
// columns and left_columns 1 the rule is "|---|---:|---:|". Cells are escaped here, so callers
// pass raw text; escaping it beforehand would show the backslashes. No rows give an empty string.
std::string MarkdownTable(const std::vector<std::vector<std::string>>& rows, size_t left_columns) {
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        out += "|";
        for (const std::string& cell : rows[r]) out += " " + MarkdownCell(cell) + " |";
        out += "\n";
        if (r == 0) {
            out += "|";
            for (size_t c = 0; c < rows[0].size(); ++c) out += c < left_columns ? "---|" : "---:|";
            out += "\n";
        }
    }
    return out;
}

namespace {

std::string F(double v, int decimals) {
    return FixedDigits(v, decimals);
}

std::string Marked(const std::string& text, bool near) {
    return near ? text + " ✱" : text;
}

// The order and number must match what TotalRowCells returns without its CPU columns: two cells,
// six figures and two peaks.
const std::vector<std::string> kTotalHead = {"variant",  "files",   "input",     "archive",
                                             "ratio %",  "bpb",     "comp MB/s", "rest MB/s",
                                             "comp MiB", "rest MiB"};

std::string TwoDigits(double mbs) {
    return F(mbs, 2);
}

std::vector<std::string> TotalRow(const VariantTotal& t, bool own) {
    std::vector<std::string> cells = TotalRowCells(t, own, {TwoDigits, " ✱", false});
    // A variant with no files yields only its label and files cells; the resize fills the rest
    // with empty ones, so the row keeps all ten columns.
    cells.resize(kTotalHead.size());
    return cells;
}

}  // namespace

std::string BenchMarkdown(const BenchReport& report) {
    const MachineInfo& m = report.machine;
    std::string s = "# packbench-cli report\n\n";
    s += MarkdownCell(m.cpu_model.empty() ? "unknown CPU" : m.cpu_model) + ", " +
         std::to_string(m.cores) + " cores, " + MarkdownCell(m.os) + "; load " + F(m.load[0], 2) +
         " at the start, " + F(m.load_end[0], 2) + " at the end; " + MarkdownCell(m.started_utc) +
         "; packbench " + MarkdownCell(report.version) + ". " + std::to_string(report.runs) +
         (report.runs == 1 ? " run" : " runs") + " after " + std::to_string(report.warmup) +
         " warm-up; MB/s on the fastest wall time (input bytes / s / 10^6), ratio = archive × "
         "100 / input. " +
         MarkdownCell(MemoryNote(report)) +
         (report.cancelled ? " **Stopped before the end.**" : "") + "\n\n";
    for (const std::string& note : report.notes) s += "**" + MarkdownCell(note) + "**\n\n";
    const BenchTotals totals = TotalsOf(report);
    s += "## Total over " + std::to_string(totals.files) +
         (totals.files == 1 ? " file" : " files") + " where every variant verified";
    if (totals.files != totals.measured_files)
        s += " (of " + std::to_string(totals.measured_files) + " measured)";
    s += "\n\n";
    std::vector<std::vector<std::string>> rows = {kTotalHead};
    bool near = false;
    for (const VariantTotal& t : totals.common) {
        rows.push_back(TotalRow(t, false));
        // TotalRowCells marks no figure for a variant without files, so the same guard here keeps
        // the footnote in step with the marks.
        near = near || (t.files > 0 && (t.EncodeNearFloor() || t.DecodeNearFloor()));
    }
    s += MarkdownTable(rows, 1);
    if (!totals.apart.empty()) {
        std::vector<std::vector<std::string>> apart = {kTotalHead};
        for (const VariantTotal& t : totals.apart) apart.push_back(TotalRow(t, true));
        s += "\n† failed or stopped on some file; apart, over the files where it verified:\n\n" +
             MarkdownTable(apart, 1);
    }
    for (const FileResult& f : report.files) {
        s += "\n## " + MarkdownCell(f.path) + "\n\n";
        if (!f.error.empty()) {
            s += "Not measured: " + MarkdownCell(f.error) + "\n";
            continue;
        }
        s += std::to_string(f.input_bytes) + " bytes, H0 " + F(f.h0, 3) + " bits/byte" +
             (f.floor.n > 0 ? ", start-up floor " + F(f.floor.min * 1000, 2) + " ms" : "") +
             ".\n\n";
        std::vector<std::vector<std::string>> t = {
            {"variant", "archive", "ratio %", "bpb", "comp MB/s", "rest MB/s",
             "comp ms (median ± MAD)", "rest ms (median ± MAD)", "comp MiB", "rest MiB"}};
        // Zero stands for "no floor measured" in the NearFloor calls below.
        const double floor = f.floor.n > 0 ? f.floor.min : 0;
        for (const VariantResult& v : f.variants) {
            const int64_t archive_bytes = v.ArchiveBytes();
            if (v.Failed() || archive_bytes < 0) {
                // A failed variant's last sample is the one that failed, so back() names the step;
                // it needs at least one sample.
                const std::string what =
                    v.Failed() ? "FAILED (" + v.samples.back().failed_step + ")" : "stopped";
                // Eight empty cells follow the label and the state, to fill the ten columns of the
                // head.
                t.push_back({v.variant.label, what, "", "", "", "", "", "", "", ""});
                continue;
            }
            const Spread ew = v.EncodeWall(), dw = v.DecodeWall();
            const int programs = ProgramsPerStep(v.variant);
            const bool en = NearFloor(ew.min, floor, programs);
            const bool dn = NearFloor(dw.min, floor, programs);
            near = near || en || dn;
            // The cells follow the order of the head above. Speeds use the fastest wall time,
            // while the ms columns give median and deviation, converted from seconds.
            t.push_back({VariantRowLabel(v, report.runs), std::to_string(archive_bytes),
                         F(RatioPercent(archive_bytes, f.input_bytes), 2),
                         F(BitsPerByte(archive_bytes, f.input_bytes), 3),
                         Marked(F(MegabytesPerSecond(f.input_bytes, ew.min), 2), en),
                         Marked(F(MegabytesPerSecond(f.input_bytes, dw.min), 2), dn),
                         F(ew.median * 1000, 2) + " ± " + F(ew.mad * 1000, 2),
                         F(dw.median * 1000, 2) + " ± " + F(dw.mad * 1000, 2),
                         F(double(v.PeakEncodeKib()) / 1024.0, 1),
                         F(double(v.PeakDecodeKib()) / 1024.0, 1)});
        }
        s += MarkdownTable(t, 1);
    }
    // One flag gathers marks from the total and from every file table, so the explanation appears
    // once, after the last table.
    if (near)
        s += "\n✱ within 2 × of the start-up floor (the null program's time per program "
             "started): the figure measures process start more than the algorithm.\n";
    // Inside the code fence Markdown escapes would show as typed, so the text skips MarkdownCell.
    // Each line of the list ends in a newline, which puts the closing fence on a line of its own.
    const std::string failures = FailureListText(report);
    if (!failures.empty()) s += "\n## Failures\n\n```\n" + ValidUtf8(failures) + "```\n";
    return s;
}

}  // namespace pb
