// What packbench-cli makes of its measurements: the terminal tables, the totals, the failure
// list, and the .stat, CSV, JSON and HTML files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_run.h"
#include "cli_options.h"
#include "stat_table.h"
#include "utf8_text.h"  // ValidUtf8, which every writer here applies to names

namespace pb {

// One variant summed over a set of files: sizes, and the fastest times of each file.
struct VariantTotal {
    BenchVariant variant;
    int files = 0;  // files summed
    // Over every measured file: where it verified every run, failed, or was stopped (or never
    // started) before its runs were done.
    int verified_files = 0, failed_files = 0, stopped_files = 0;
    int64_t input_bytes = 0;
    int64_t archive_bytes = 0;
    double encode_seconds = 0, decode_seconds = 0;  // fastest wall times, summed
    double encode_cpu_seconds = 0, decode_cpu_seconds = 0;
    int64_t encode_peak_kib = 0;  // the largest over the files
    int64_t decode_peak_kib = 0;
    double floor_seconds = 0;  // the files' start-up floors summed; 0 when one has none

    // Failed or stopped on some measured file: shown apart, marked in the charts.
    bool Apart() const { return failed_files + stopped_files > 0; }
    // Its name in a totals table: in the common table marked † when it is also shown apart.
    std::string Label(bool own) const { return variant.label + (!own && Apart() ? " †" : ""); }
    // Its count of files; in the table apart (own) with how many failed or were stopped.
    std::string FilesText(bool own) const {
        std::string text = std::to_string(files);
        if (own)
            text += " (" + std::to_string(failed_files) + " failed, " +
                    std::to_string(stopped_files) + " stopped)";
        return text;
    }
    bool EncodeNearFloor() const {
        return NearFloor(encode_seconds, floor_seconds, ProgramsPerStep(variant));
    }
    bool DecodeNearFloor() const {
        return NearFloor(decode_seconds, floor_seconds, ProgramsPerStep(variant));
    }
};

// How a totals table writes a row: its speeds' digits, the mark of a speed near the start-up
// floor, and whether the speeds on CPU time have columns of their own.
struct TotalRowStyle {
    std::string (*speed)(double megabytes_per_second);
    std::string floor_mark;
    bool cpu_columns;
};

// A variant's row of a totals table: label, files, input, archive, ratio, bits per byte, MB/s
// both ways (and on CPU time where the style has them), peak MiB both ways; only the label and
// the files when it was summed over no file.
std::vector<std::string> TotalRowCells(const VariantTotal& t, bool own, const TotalRowStyle& style);

// The totals: every variant over the files where every variant that verified anywhere verified
// all its runs (a variant that verified on no file takes no part); and, for the variants apart,
// their sums over the files where they themselves verified.
struct BenchTotals {
    int measured_files = 0;            // files that could be read
    int files = 0;                     // files in the common total
    std::vector<VariantTotal> common;  // plan order
    std::vector<VariantTotal> apart;   // plan order, only variants that are Apart()
};

BenchTotals TotalsOf(const BenchReport& report);

// The measured quantities, shared by every writer. Speeds are input bytes / seconds / 10^6 and 0
// when the time is 0; the ratio is archive * 100 / input and bits per byte archive * 8 / input,
// both NaN for an empty input, which has none: the writers show "-" (JSON null, CSV empty) and
// the charts leave it out.
double RatioPercent(int64_t archive_bytes, int64_t input_bytes);
double BitsPerByte(int64_t archive_bytes, int64_t input_bytes);
double MegabytesPerSecond(int64_t input_bytes, double seconds);

// A variant's name in a file's table: its label, and "(k of n runs)" after it when it was
// stopped after k of its n repeats, so its figures are not read as the fastest of all n.
std::string VariantRowLabel(const VariantResult& variant, int runs);

// The aligned table of one file, headed by its size, H0 and start-up floor: per variant a
// compression and a restore line with MB/s on wall and CPU time, the fastest, median and median
// absolute deviation of the wall times, user and system CPU time, and the peak memory; failed
// variants say FAILED and at which step; figures near the floor carry "*".
std::string FileTableText(const FileResult& file, int runs);

// The aligned table of the totals, the variants apart, and the memory note.
std::string TotalTableText(const BenchReport& report);

// The line saying what the memory figures are and how they were measured.
std::string MemoryNote(const BenchReport& report);

// "Failures:" and one line per failed attempt or unreadable file (file, variant, step, reason),
// then "Warnings:" for runs that left processes behind; empty when there was none.
std::string FailureListText(const BenchReport& report);

// The catalogue with each program's presence in arch_dir (ending in '/'), and the user's
// programs, for --list.
std::string CatalogueListText(const std::string& arch_dir, const CliOptions& options);

// The statistics table's rows the window's full test makes for these runs: per file and variant
// that verified, the compression's row and the restore's row with the fastest times of its
// verified repeats. A failed variant gives no row: its archive was not a measurement.
std::vector<StatRow> BenchStatRows(const BenchReport& report);

// The first file name the .stat format cannot carry (a line break splits its record, bytes that
// are not UTF-8 would be rewritten), or empty when every name fits.
std::string StatUnfitFileName(const BenchReport& report);

// The .stat file of BenchStatRows.
std::string BenchStatFile(const BenchReport& report);

// Every attempt as one CSV row (RFC 4180, header first, valid UTF-8), with the machine on every
// row; a missing number is an empty field.
std::string BenchCsv(const BenchReport& report);

// Everything as one JSON document: machine and setup, options, per file every variant with its
// figures and all its samples, the totals, and the programs with their SHA-256.
std::string BenchJson(const BenchReport& report, const CliOptions& options);

// A self-contained HTML page: the tables and, per file and for the totals, two inline SVG
// charts of ratio against compression and against restore speed (log scale) with their Pareto
// fronts, and a line per program through its levels. No script, nothing fetched. file_charts: 1
// with the per-file charts, 0 without, -1 with them only up to kFileChartsUpTo files.
inline constexpr size_t kFileChartsUpTo = 50;
std::string BenchHtml(const BenchReport& report, int file_charts = -1);

// The tables as Markdown (totals, the variants apart, every file, the failures).
std::string BenchMarkdown(const BenchReport& report);
// A Markdown table: the first row is the header; the first left_columns columns are text
// (left-aligned), the rest numbers. Every cell is escaped.
std::string MarkdownTable(const std::vector<std::vector<std::string>>& rows, size_t left_columns);
std::string MarkdownCell(const std::string& text);  // escaped for a table cell, valid UTF-8
// The same rows as aligned text: left_columns text columns, then right-aligned numbers.
std::string AlignedTable(const std::vector<std::vector<std::string>>& rows, size_t left_columns);

// Helpers of the writers, exposed for the HTML page and the tests.
std::string FixedDigits(double value, int decimals);  // locale-free, "-" if not finite
std::string JsonString(const std::string& utf8);      // quoted, escaped
std::string CsvField(const std::string& text);        // valid UTF-8, quoted when it must be

}  // namespace pb
