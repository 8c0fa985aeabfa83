// The window's Encode and Decode commands without the window: what they write to the info pane
// and the table row they produce, built over the jobs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job_result.h"
#include "stat_table.h"

namespace pb {

// The one line of a command whose input does not exist (or cannot be examined).
inline constexpr const char* kMissingInputLine =
    "Невозможно произвести операцию. Исходный файл не существует или нет доступа.";

inline constexpr const char* kEncodeOperation = "Компрессия";
inline constexpr const char* kDecodeOperation = "Декомпрессия";

// The four result lines of a compression: sizes, ratio ("%f" with a full stop, or "-" for an
// empty source), time.
std::vector<std::string> EncodeResultLines(const EncodeMeasurement& m);

// The one result line of a restore: its time.
std::string DecodeResultLine(const DecodeMeasurement& m);

// The display name of the algorithm that made archive, from its last extension; empty when the
// extension names no catalogue entry.
std::string DecodedAlgorithmName(const std::string& archive);

// The table rows of a compression of path with the named algorithm and of a restore of archive.
StatRow EncodeStatRow(const std::string& path, const std::string& algorithm, bool bwt,
                      const EncodeMeasurement& m);
StatRow DecodeStatRow(const std::string& archive, const DecodeMeasurement& m);

// What the single-file Compress command reads from the window.
struct EncodeRequest {
    std::string path;       // the path field's text
    std::string algorithm;  // the algorithm list's text (a catalogue name)
    bool delete_source = false;
    bool use_bwt = false;
};

// The Compress command: clears ctx.info, runs the compression job and, on success, clears the
// pane again, writes the four result lines (and after them the line of a source that was to be
// deleted but changed during the run, and was kept) and returns the row for the table. A missing
// input leaves the one missing-input line, a failed run only the job's one failure line; neither
// gives a row, and nothing is deleted on failure.
std::optional<StatRow> RunEncodeCommand(const JobContext& ctx, const EncodeRequest& request);

// The Decompress command on archive (the restored file is always kept): like RunEncodeCommand,
// with the one time line (and the line of an archive kept because it changed). The restored
// file replaces whatever bears its name, as the archive of Compress does: that name is the
// command's output, and the command deletes no output of its own. An extension that names no
// algorithm is refused by the job with its own line; nothing runs and no row is given.
std::optional<StatRow> RunDecodeCommand(const JobContext& ctx, const std::string& archive,
                                        bool delete_archive);

}  // namespace pb
