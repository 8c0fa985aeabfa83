// What packbench-cli makes of its measurements: the terminal tables, the totals, the failure
// list, and the .stat, CSV, JSON and HTML files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_run.h"
#include "cli_options.h"
#include "stat_table.h"

namespace pb {

// One variant over every file where it verified: sizes summed, best times summed.
struct VariantTotal {
    BenchVariant variant;
    int files = 0;         // files where it verified
    int failed_files = 0;  // files where it failed
    int64_t input_bytes = 0;
    int64_t archive_bytes = 0;
    double encode_seconds = 0;
    double decode_seconds = 0;
    int64_t encode_peak_kib = 0;  // the largest over the files
    int64_t decode_peak_kib = 0;
};

// The totals in plan order.
std::vector<VariantTotal> TotalsOf(const BenchReport& report);

// The measured quantities, shared by every writer. Speeds are input bytes / seconds / 10^6 and 0
// when the time is 0; the ratio is archive * 100 / input and bits per byte archive * 8 / input,
// both NaN for an empty input, which has none: the writers show "-" (JSON null) and the charts
// leave it out.
double RatioPercent(int64_t archive, int64_t input);
double BitsPerByte(int64_t archive, int64_t input);
double MegabytesPerSecond(int64_t input, double seconds);

// A variant's name in a file's table: its label, and "(k of n runs)" after it when it was
// stopped after k of its n repeats, so its figures are not read as the fastest of all n.
std::string VariantRowLabel(const VariantResult& variant, int runs);

// The aligned table of one file, headed by its size and H0; failed variants say FAILED and at
// which step.
std::string FileTableText(const FileResult& file, int runs);

// The aligned table of the totals over all files, and the memory note.
std::string TotalTableText(const BenchReport& report);

// The line saying what the memory figures include.
std::string MemoryNote(const BenchReport& report);

// "Failures:" and one line per failed attempt or unreadable file (file, variant, step, reason);
// empty when there was none.
std::string FailureListText(const BenchReport& report);

// The catalogue with each program's presence in arch_dir (ending in '/'), and the user's
// programs, for --list.
std::string CatalogueListText(const std::string& arch_dir, const CliOptions& options);

// The statistics table's rows the window's full test makes for these runs: per file and variant
// the compression's row (when it succeeded) and the restore's row (when it verified), with the
// fastest time of the repeats.
std::vector<StatRow> BenchStatRows(const BenchReport& report);

// The .stat file of BenchStatRows.
std::string BenchStatFile(const BenchReport& report);

// Every attempt as one CSV row (RFC 4180, header first), with the machine on every row.
std::string BenchCsv(const BenchReport& report);

// Everything as one JSON document: machine, options, per file every variant with its best
// figures and all its samples, and the totals.
std::string BenchJson(const BenchReport& report, const CliOptions& options);

// A self-contained HTML page: the tables and, per file and for the totals, two inline SVG
// charts of ratio against compression and against restore speed (log scale) with their Pareto
// fronts. No script, nothing fetched.
std::string BenchHtml(const BenchReport& report);

// Helpers of the writers, exposed for the HTML page and the tests.
std::string FixedDigits(double value, int decimals);  // locale-free, "-" if not finite
std::string JsonString(const std::string& utf8);      // quoted, escaped
std::string CsvField(const std::string& text);        // quoted when it must be
std::string HtmlText(const std::string& utf8);        // &, <, >, " escaped

}  // namespace pb
