// Runs read back from packbench-cli's JSON, and what compare and merge make of them.
#pragma once

#include <string>
#include <vector>

#include "bench_run.h"
#include "cli_options.h"

namespace pb {

// A run as its JSON holds it: the report (machine, plan, every file with all its samples) and
// the options it ran with.
struct StoredRun {
    std::string source;  // the file it was read from
    BenchReport report;
    CliOptions options;
};

// Reads a JSON run of packbench-cli; false with error set (naming nothing but the fault) when
// text is not one.
bool ReadBenchJson(const std::string& text, StoredRun& run, std::string& error);

// Reads path; false with error set (naming the file) when it cannot be read or is no run.
bool LoadBenchJson(const std::string& path, StoredRun& run, std::string& error);

// One line naming a run's machine: host, CPU, cores, OS and kernel.
std::string MachineLine(const MachineInfo& m);

// What makes two runs' figures comparable, as text: runs, warm-ups, order, time limit, BWT
// mode, algorithms, the programs' names, templates and levels (not their paths), and the plan.
std::string SetupKey(const StoredRun& run);

// The parts joined into one run: files in path order, the first part's options and machine; the
// machines named in report.notes when they differ. False with error set when the parts ran with
// different setups, or a file is in two parts.
bool MergeRuns(const std::vector<StoredRun>& parts, StoredRun& merged, std::string& error);

// old and new side by side per file and variant, and a total per variant: archive size ratio
// (exact) and speed ratios with their spread, a difference marked only where it exceeds both
// runs' spread. As aligned text for a terminal, as Markdown, or as an HTML page.
std::string CompareText(const StoredRun& old_run, const StoredRun& new_run);
std::string CompareMarkdown(const StoredRun& old_run, const StoredRun& new_run);
std::string CompareHtml(const StoredRun& old_run, const StoredRun& new_run);

}  // namespace pb
