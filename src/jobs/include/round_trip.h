// One round trip of a file through a compressor: the compression (after the BWT pre-pass where
// asked), the restore of that archive (with the post-pass), and the byte-for-byte comparison of
// what came back with the file, through the compression and decompression jobs. The window's full
// test and packbench-cli both measure with it; each words the outcome in its own language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compression_jobs.h"
#include "file_compare.h"
#include "job_result.h"

namespace pb {

struct AlgoInfo;

// Where a round trip puts the files it makes.
enum class RoundTripNaming {
    // Beside the user's file, under the names the window gives them (ArchiveName, then
    // FinalRestoredName of that); where a file stands under such a name and the trip is to delete
    // what it writes there, a fresh name beside it instead ("<name>.test-XXXXXX", reserved with
    // O_EXCL), so that the trip never deletes a file that was there before it. BWT intermediates
    // go to fresh names beside the file they come from. The algorithm must be a catalogue entry.
    kBesideFile,
    // In a folder of the caller's under fixed names: "input.bwt" (the pre-pass's output), the
    // archive "input.EXT" or "input.bwt.EXT", "restored.bwt" (before the post-pass) and
    // "restored". The folder is the caller's to empty.
    kPrivateFolder,
};

struct RoundTripRequest {
    // The compressor: a catalogue entry, or (kPrivateFolder) a program of the caller's whose ext
    // names the archive; with ctx.runner the runner decides what "algo" starts. Not owned.
    const AlgoInfo* algo = nullptr;
    std::string source;  // the file; only read
    bool bwt = false;    // with the BWT pre-pass and post-pass
    RoundTripNaming naming = RoundTripNaming::kBesideFile;
    std::string folder;            // kPrivateFolder: the folder, without a trailing '/'
    bool delete_archive = false;   // once the trip verified, delete the archive it made
    bool delete_restored = false;  // once compared, delete the file it restored
};

// The half of a round trip that stopped it.
enum class RoundTripStep { kNone, kCompress, kRestore, kVerify };

struct RoundTripResult {
    RoundTripStep failed = RoundTripStep::kNone;  // kNone: verified, or cancelled
    bool cancelled = false;  // stopped on request (the flag, or the observer), nothing failed
    // A failed kCompress or kRestore: why; nothing when the job found nothing at its input.
    std::optional<JobFailure> failure;
    FileComparison comparison;  // a failed kVerify: how the files differed
    // The name the archive bears for the user (kBesideFile: ArchiveName, wherever it was written).
    std::string archive_name;
    EncodeMeasurement encoded;  // valid from the end of a successful compression
    DecodeMeasurement decoded;  // valid from the end of a successful restore (also kVerify)
    double verify_seconds = 0;  // the comparison's time, not part of either half
    // Lines for the info pane: files the trip was to delete but kept because they had changed.
    std::vector<std::string> notes;
};

class RoundTripObserver {
  public:
    virtual ~RoundTripObserver() = default;
    // The compression succeeded (m as measured); false stops the trip as cancelled before the
    // restore starts (deleting the archive when the request says so).
    virtual bool Compressed(const EncodeMeasurement& m) = 0;
};

// Runs one round trip with ctx. A failed half stops the trip and keeps what it made for the user
// to look at: the archive of a failed restore or comparison, the restored file of a failed
// comparison unless delete_restored. A trip cancelled during or before its restore deletes its
// archive when delete_archive. A file the trip made is deleted only while it is still that file;
// one saved anew under its name meanwhile is kept, and a line in notes says so.
RoundTripResult RunRoundTrip(const JobContext& ctx, const RoundTripRequest& request,
                             RoundTripObserver& observer);

}  // namespace pb
