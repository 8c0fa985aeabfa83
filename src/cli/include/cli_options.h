// The command line of packbench-cli: what to measure, how often, and where the results go.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pb {

// Which variants of every compressor run: plain, after the BWT pre-pass, or both.
enum class BwtMode { kNo, kYes, kBoth };

// The order of the attempts on a file: each variant's repeats in a row, or round-robin over
// the variants repeat by repeat, so a slow drift of the machine's load hits every variant alike.
enum class RunOrder { kSequential, kInterleaved };

// A program measured beside the catalogue: one of the user's that obeys the arch/ contract, or
// a command template (a built-in tool's adapter or the user's own) run at each of its levels.
struct ExternalProgram {
    std::string name;  // as given before '=' or the tool's name; unique, no catalogue name
    std::string path;  // the contract program, or the template's executable as found in PATH
    // A template's words, "{in}", "{out}" and "{level}" standing for the input, the output and
    // the level; "<" and ">" before a word redirect standard input and output. Empty: contract.
    std::vector<std::string> compress, restore;
    std::vector<std::string> levels;  // each is a variant; empty when the template has no level
    std::string tool;                 // the adapter's name for --tool; empty for --program

    bool IsTemplate() const { return !compress.empty(); }
};

struct CliOptions {
    std::vector<std::string> inputs;  // files and folders, in the order given
    std::vector<int> entries;         // catalogue ids to run, ascending, no duplicates
    BwtMode bwt = BwtMode::kBoth;
    int runs = 3;    // counted repeats of every run
    int warmup = 1;  // uncounted runs before them
    RunOrder order = RunOrder::kSequential;
    double timeout_seconds = 0;  // per program run; 0: none
    std::vector<ExternalProgram> programs;
    std::string workdir;  // where the private temporary folder goes; empty: $TMPDIR or /tmp
    std::string stat_path, csv_path, json_path, html_path, md_path;  // empty: not written
    int shard = 0, shards = 0;  // --shard K/N (K from 1); 0: the whole list
    bool quiet = false;         // only the totals on the terminal
    int file_charts = -1;       // per-file charts: 1 yes, 0 no, -1 only up to 50 files
    bool list = false;
    bool help = false;
};

// Either the options or the one line saying what is wrong with the command line.
struct ParsedCliOptions {
    std::optional<CliOptions> options;
    std::string error;
};

// Parses the arguments after the program name. Options may come before, between and after the
// inputs, as "--opt VALUE" or "--opt=VALUE"; "--" makes every later argument an input. Needs the
// catalogue (CreateAlgos). A program's PATH must name an executable regular file. Without
// --help or --list at least one input is required.
ParsedCliOptions ParseCliOptions(const std::vector<std::string>& args);

// The text of --help.
std::string CliUsage();

}  // namespace pb
