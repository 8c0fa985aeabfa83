// packbench-cli compare: two runs side by side per file and variant, with a total per variant.
// A speed difference counts as real only where the medians differ by more than the two runs'
// median absolute deviations together, i.e. where median ± MAD of the two do not overlap.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench_output.h"
#include "bench_read.h"
#include "markup_text.h"

namespace pb {

namespace {

// One side of a comparison cell: summed medians and spreads of a step's wall times.
struct Timing {
    double median = 0, mad = 0;
    int n = 0;  // the fewest repeats among the summed figures
};

struct Cell {
    std::string text;
    int real = 0;  // +1 really faster, -1 really slower, 0 within the spread or unknown
};

Cell SpeedCell(const Timing& o, const Timing& n) {
    // Written as a negation so that NaN is turned away along with zero and negative medians,
    // before either is used as a divisor.
    if (!(o.median > 0) || !(n.median > 0)) return {"-", 0};
    const double ratio = o.median / n.median;  // new speed / old speed
    // Relative spreads add up in a quotient. With old 2.0 s ± 0.1 and new 1.0 s ± 0.05 the ratio
    // is 2 and the spread 2 * (0.05 + 0.05) = 0.2, shown as "2.000 ±0.200 faster".
    const double spread = ratio * (o.mad / o.median + n.mad / n.median);
    Cell c;
    c.text = FixedDigits(ratio, 3);
    // A single repeat has no deviation, so its MAD of 0 would make the smallest difference look
    // real; the ratio is shown without a verdict.
    if (o.n < 2 || n.n < 2) return {c.text + " (1 run)", 0};
    c.text += " ±" + FixedDigits(spread, 3);
    // Tests the times rather than the ratio and its spread. In the example above 1.0 s apart
    // exceeds 0.15 s; a difference exactly equal to the sum does not count.
    if (std::abs(n.median - o.median) > o.mad + n.mad) {
        c.real = ratio > 1 ? 1 : -1;
        // HtmlTable recognises these endings, leading space included, to colour the cell, so both
        // places must change together.
        c.text += c.real > 0 ? " faster" : " slower";
    }
    return c;
}

// Serves for one file and variant as well as for a variant's total, where file stays empty.
struct Row {
    std::string file, variant;
    int64_t old_bytes = 0, new_bytes = 0, input_bytes = 0;
    Timing old_enc, new_enc, old_dec, new_dec;
};

// Holds the result before any formatting, so the text, Markdown and HTML versions are built from
// the same figures.
struct Comparison {
    std::vector<std::string> head;  // lines naming the runs and what differs between them
    std::vector<Row> files, totals;
    std::vector<std::string> only;  // "only in OLD: ..." lines
};

// Gives null alike for a variant that is absent, failed or has no archive size, so Compare pairs
// only results that are complete on both sides. The pointer refers into f.
const VariantResult* Find(const FileResult& f, const std::string& label) {
    for (const VariantResult& v : f.variants)
        if (v.variant.label == label && !v.Failed() && v.ArchiveBytes() >= 0) return &v;
    return nullptr;
}

Timing TimingOf(const Spread& s) {
    return {s.median, s.mad, s.n};
}

void AddTo(Timing& sum, const Timing& t) {
    // An untouched sum has n == 0, and taking the minimum with it would keep 0 for good; the first
    // figure therefore sets n. Repeats of 5, then 3, then 4 leave 3.
    sum.n = sum.median == 0 && sum.n == 0 ? t.n : std::min(sum.n, t.n);
    sum.median += t.median;
    sum.mad += t.mad;
}

// Matches files by path and variants by label. The totals take in only pairs verified in both
// runs, so old and new sums cover the same work; what one run has without a partner in the other
// is listed in only.
Comparison Compare(const StoredRun& a, const StoredRun& b) {
    Comparison c;
    c.head.push_back("old: " + a.source + ", " + a.report.machine.started_utc + ", packbench " +
                     a.report.version);
    c.head.push_back("new: " + b.source + ", " + b.report.machine.started_utc + ", packbench " +
                     b.report.version);
    const std::string ma = MachineLine(a.report.machine), mb = MachineLine(b.report.machine);
    if (ma != mb)
        c.head.push_back("Different machines: old on " + ma + ", new on " + mb +
                         ". The speed ratios compare the machines as much as the programs.");
    else
        c.head.push_back("Both on " + ma + ".");
    if (SetupKey(a) != SetupKey(b))
        c.head.push_back("Different setups: old " + SetupKey(a) + "; new " + SetupKey(b) + ".");
    c.head.push_back("Load at the start: old " + FixedDigits(a.report.machine.load[0], 2) +
                     ", new " + FixedDigits(b.report.machine.load[0], 2) + ".");

    // The old plan's labels come first, then those found only in the new plan, which fixes the row
    // order. totals runs parallel to labels, so index i means the same variant in both.
    std::vector<std::string> labels;
    for (const BenchVariant& v : a.report.plan) labels.push_back(v.label);
    for (const BenchVariant& v : b.report.plan)
        if (std::find(labels.begin(), labels.end(), v.label) == labels.end())
            labels.push_back(v.label);
    std::vector<Row> totals(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) totals[i].variant = labels[i];
    // Files found in both runs keep the old run's order; those only in the new run are collected
    // after this loop.
    for (const FileResult& fa : a.report.files) {
        const auto fb = std::find_if(b.report.files.begin(), b.report.files.end(),
                                     [&](const FileResult& f) { return f.path == fa.path; });
        if (fb == b.report.files.end()) {
            c.only.push_back("only in old: " + fa.path);
            continue;
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            const VariantResult* va = Find(fa, labels[i]);
            const VariantResult* vb = Find(*fb, labels[i]);
            if (va == nullptr || vb == nullptr) {
                // Reported only when one side has a result; a variant missing or failed in both
                // runs leaves no line.
                if (va != nullptr || vb != nullptr)
                    c.only.push_back(std::string("verified only in ") + (va ? "old" : "new") +
                                     ": " + fa.path + ", " + labels[i]);
                continue;
            }
            Row r{fa.path,
                  labels[i],
                  va->ArchiveBytes(),
                  vb->ArchiveBytes(),
                  fa.input_bytes,
                  TimingOf(va->EncodeWall()),
                  TimingOf(vb->EncodeWall()),
                  TimingOf(va->DecodeWall()),
                  TimingOf(vb->DecodeWall())};
            Row& t = totals[i];
            t.old_bytes += r.old_bytes;
            t.new_bytes += r.new_bytes;
            t.input_bytes += r.input_bytes;
            AddTo(t.old_enc, r.old_enc);
            AddTo(t.new_enc, r.new_enc);
            AddTo(t.old_dec, r.old_dec);
            AddTo(t.new_dec, r.new_dec);
            // Moved last, because the sums above still read r.
            c.files.push_back(std::move(r));
        }
    }
    for (const FileResult& fb : b.report.files)
        if (std::none_of(a.report.files.begin(), a.report.files.end(),
                         [&](const FileResult& f) { return f.path == fb.path; }))
            c.only.push_back("only in new: " + fb.path);
    // A label with no verified pair has kept zero bytes on both sides and gets no total row.
    for (Row& t : totals)
        if (t.old_bytes > 0 || t.new_bytes > 0) c.totals.push_back(std::move(t));
    return c;
}

std::string SizeRatio(const Row& r) {
    // Keeps the division away from zero: two empty archives count as equal, while a new one that
    // grew from nothing has no ratio. 900 bytes after 1000 gives "0.9000".
    if (r.old_bytes == 0) return r.new_bytes == 0 ? "1" : "-";
    return FixedDigits(double(r.new_bytes) / double(r.old_bytes), 4);
}

std::string ByteDifference(const Row& r) {
    const int64_t d = r.new_bytes - r.old_bytes;
    // Only growth needs a sign added, as to_string writes the minus itself: 1000 to 900 gives
    // "-100", 900 to 1000 gives "+100".
    return d == 0 ? "=" : (d > 0 ? "+" : "") + std::to_string(d);
}

const std::vector<std::string> kHead = {"variant",      "old bytes",  "new bytes",
                                        "difference",   "size ratio", "compression speed",
                                        "restore speed"};

// Rows for a table: the totals, or the files (with the file's name as first column).
std::vector<std::vector<std::string>> Rows(const std::vector<Row>& rows, bool with_file,
                                           std::vector<int>* marks = nullptr) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> head = kHead;
    if (with_file) head.insert(head.begin(), "file");
    // The header is row 0 here but has no entry in marks, so marks[i] belongs to out[i + 1].
    out.push_back(head);
    for (const Row& r : rows) {
        const Cell enc = SpeedCell(r.old_enc, r.new_enc), dec = SpeedCell(r.old_dec, r.new_dec);
        std::vector<std::string> row = {r.variant,
                                        std::to_string(r.old_bytes),
                                        std::to_string(r.new_bytes),
                                        ByteDifference(r),
                                        SizeRatio(r),
                                        enc.text,
                                        dec.text};
        if (with_file) row.insert(row.begin(), r.file);
        out.push_back(row);
        if (marks != nullptr) {
            // Set when the size changed in either direction or a speed difference is real; a ratio
            // within the spread does not mark the row.
            marks->push_back(r.new_bytes != r.old_bytes || enc.real != 0 || dec.real != 0);
        }
    }
    return out;
}

const char* const kLegend =
    "Size ratio: new archive / old archive (below 1 is smaller). Speed: new MB/s / old MB/s on "
    "the median wall times (above 1 is faster) ± their combined spread (median absolute "
    "deviation); \"faster\" or \"slower\" only where the medians differ by more than both runs' "
    "spreads together.";

}  // namespace

std::string CompareText(const StoredRun& old_run, const StoredRun& new_run) {
    const Comparison c = Compare(old_run, new_run);
    std::string s;
    for (const std::string& h : c.head) s += h + "\n";
    s += "\nTotal per variant over the files both runs verified\n" +
         AlignedTable(Rows(c.totals, false), 1);
    s += "\nPer file\n" + AlignedTable(Rows(c.files, true), 2);
    for (const std::string& o : c.only) s += o + "\n";
    return s + kLegend + "\n";
}

std::string CompareMarkdown(const StoredRun& old_run, const StoredRun& new_run) {
    const Comparison c = Compare(old_run, new_run);
    std::string s = "# packbench-cli compare\n\n";
    for (const std::string& h : c.head) s += "- " + MarkdownCell(h) + "\n";
    s += "\n## Total per variant over the files both runs verified\n\n" +
         MarkdownTable(Rows(c.totals, false), 1);
    s += "\n## Per file\n\n" + MarkdownTable(Rows(c.files, true), 2);
    if (!c.only.empty()) {
        s += "\n";
        for (const std::string& o : c.only) s += "- " + MarkdownCell(o) + "\n";
    }
    return s + "\n" + kLegend + "\n";
}

namespace {

std::string HtmlTable(const std::vector<std::vector<std::string>>& rows,
                      const std::vector<int>& marks, size_t left) {
    std::string s = "<table>";
    for (size_t r = 0; r < rows.size(); ++r) {
        // Shifts by one for the header, which is never marked; marks must hold an entry for each
        // row after it.
        const bool changed = r > 0 && marks[r - 1] != 0;
        s += changed ? "<tr class=\"changed\">" : "<tr>";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const char* tag = r == 0 ? "th" : "td";
            const std::string& text = rows[r][c];
            // The left columns are tested first, so a file or variant whose own name ends in "
            // faster" is not coloured as a verdict.
            const char* cls = c < left                    ? " class=\"n\""
                              : text.ends_with(" faster") ? " class=\"up\""
                              : text.ends_with(" slower") ? " class=\"down\""
                                                          : "";
            s += std::string("<") + tag + cls + ">" + MarkupText(text) + "</" + tag + ">";
        }
        s += "</tr>";
    }
    return s + "</table>\n";
}

}  // namespace

std::string CompareHtml(const StoredRun& old_run, const StoredRun& new_run) {
    const Comparison c = Compare(old_run, new_run);
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>packbench-cli compare</title><style>"
        "body{font:14px/1.4 sans-serif;margin:24px;color:#222}"
        "table{border-collapse:collapse;margin:8px 0}"
        "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right;white-space:nowrap}"
        "th{background:#eee}td.n,th.n{text-align:left}"
        "td.up{color:#070;font-weight:bold}td.down{color:#b00;font-weight:bold}"
        "tr.changed td.n{background:#fff6d5}"
        "</style></head><body>\n<h1>packbench-cli compare</h1>\n<ul>";
    for (const std::string& h : c.head) s += "<li>" + MarkupText(h) + "</li>";
    s += "</ul>\n<h2>Total per variant over the files both runs verified</h2>\n";
    std::vector<int> marks;
    const auto totals = Rows(c.totals, false, &marks);
    s += HtmlTable(totals, marks, 1);
    // Rows appends to marks, so without this the file table would be coloured by the entries of
    // the totals.
    marks.clear();
    const auto files = Rows(c.files, true, &marks);
    s += "<h2>Per file</h2>\n" + HtmlTable(files, marks, 2);
    if (!c.only.empty()) {
        s += "<ul>";
        for (const std::string& o : c.only) s += "<li>" + MarkupText(o) + "</li>";
        s += "</ul>";
    }
    return s + "<p>" + MarkupText(kLegend) + "</p></body></html>\n";
}

}  // namespace pb
