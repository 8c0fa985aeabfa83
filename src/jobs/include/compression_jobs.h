// The compression and decompression jobs: one run of an arch/ program (with the BWT pre- or
// post-pass around it), measured, logged to the info pane and cleaned up after.
//
// Both jobs take their programs, extensions and names from Catalogue() (CreateAlgos must have
// run; before it the process ends saying so) and start the programs from ctx.arch_dir (or through
// ctx.runner, which then decides how). They add progress lines to ctx.info and never clear it. A run that fails stops the job at once: nothing
// after it runs, nothing is measured, and nothing the user keeps is deleted; only what the job
// itself made is removed on every path: a BWT intermediate, which goes to a fresh name beside the
// source or archive ("<name>.bwt-XXXXXX", reserved with O_EXCL), and the temporaries a failed or
// stopped program left. When ctx.cancel is set the running program is stopped and the job fails as
// kCancelled.
//
// A source or archive that is not a regular file (a folder, FIFO, device or socket) is refused
// as kNotRegularFile before anything is logged, run or opened.
//
// A file a job is asked to delete (the source, the archive, the restored file) is deleted only
// when it is still the file the job read or made: its device, inode, size and modification time
// are noted when the job starts (for the restored file, when it was made) and compared just
// before the deletion. A file saved anew under that name meanwhile is kept, the run still counts,
// and the measurement's notes hold the line that says so (KeptChangedLine).
#pragma once

#include <optional>
#include <string>

#include "job_result.h"

namespace pb {

// An output the caller names instead of the one a job would give. When reserved, the caller
// holds the name with an empty file of its own (made with O_EXCL) that the program replaces; a
// run that leaves that empty file as it was made no output.
struct JobOutput {
    std::string path;
    bool reserved = false;
};

// Compresses source with the catalogue entry (optionally after the BWT pre-pass) into
// ArchiveName(source, entry, use_bwt), and deletes source afterwards when asked and the
// compression succeeded, once the archive has been flushed to disk (kNotDurable, keeping the
// source, when that fails; the flush is not timed).
//
// Info-pane lines, in order: with BWT "BWT-преобразование..." and, once it succeeded,
// "BWT-преобразование завершено."; then "Компрессия алгоритмом <name> ..." and, once it
// succeeded, "Компрессия завершена.". The time runs from just before the source is measured to
// just after the compressor ended: it covers the whole pre-pass but not the archive's
// measurement, the closing line or the deletions.
//
// kMissingInput when nothing exists at source (nothing logged, run or touched); kFailed when
// entry is no catalogue position or a program failed or left no output.
EncodeResult EncodeFile(const JobContext& ctx, int entry, const std::string& source,
                        bool delete_source, bool use_bwt);

// EncodeFile into the archive the caller names.
EncodeResult EncodeFileTo(const JobContext& ctx, int entry, const std::string& source,
                          const JobOutput& archive, bool delete_source, bool use_bwt);

// Restores archive with the program of the entry named by its last extension into
// RestoredName(archive) and, when that name is a BWT intermediate's, restores into a fresh
// name instead, runs the BWT post-pass into BwtRestoredName and deletes the intermediate. After a
// successful restore it deletes the archive and the final restored file when asked; an archive
// whose restored file stays goes only once that file has been flushed to disk
// (kRestoredNotDurable, keeping the archive, when that fails; the flush is not timed).
//
// Info-pane lines, in order: "Декомпрессия алгоритмом <name> ..."; with a post-pass
// "BWT-преобразование..." and, once it succeeded, "BWT-преобразование завершено."; last, after
// a successful restore, "Декомпрессия завершена.". The time runs from just before the
// decompressor starts to just after the post-pass (with its lines and the intermediate's
// deletion) ended.
//
// kMissingInput when nothing exists at archive (nothing logged, run or touched); kFailed when
// the last extension names no catalogue entry (refused before anything runs or is logged) or
// a program failed or left no output.
DecodeResult DecodeFile(const JobContext& ctx, const std::string& archive, bool delete_archive,
                        bool delete_restored);

// DecodeFile of archive as if it bore the name named: the algorithm and whether the BWT
// post-pass runs come from named's extensions, and the final restored file is restored (the
// BWT intermediate still goes to a fresh name beside archive). DecodeFile(a, ...) is
// DecodeFileAs(a, a, {FinalRestoredName(a)}, ...).
DecodeResult DecodeFileAs(const JobContext& ctx, const std::string& archive,
                          const std::string& named, const JobOutput& restored, bool delete_archive,
                          bool delete_restored);

}  // namespace pb
