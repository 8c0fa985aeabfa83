// The decompression job and its BWT post-pass.
#include <optional>

#include "algos.h"
#include "compression_jobs.h"
#include "file_kind.h"
#include "file_utils.h"
#include "info_pane.h"
#include "job_names.h"
#include "job_steps.h"

namespace pb {

namespace {

// The BWT post-pass of the restored intermediate into final_name. Deletes the intermediate
// whatever the outcome: it can always be restored again from the archive, which is kept.
std::optional<JobFailure> BwtDecode(const JobContext& ctx, const std::string& intermediate,
                                    const std::string& final_name) {
    const AlgoInfo& bwt = (*algos)[Algos::kBwt];
    ctx.info.AddLine(kBwtStart);
    std::optional<JobFailure> failure = RunArchProgram(ctx, bwt, "d", intermediate, final_name);
    if (!failure) failure = CheckOutput(ctx, bwt, final_name);
    if (!failure) ctx.info.AddLine(kBwtDone);
    DeleteFile(intermediate);
    return failure;
}

}  // namespace

DecodeResult DecodeFile(const JobContext& ctx, const std::string& archive, bool delete_archive,
                        bool delete_restored) {
    if (GetFileKind(archive) == FileKind::kMissing) return DecodeResult::MissingInput();
    if (std::optional<JobFailure> refused = CheckRegularInput(archive))
        return DecodeResult::Failed(std::move(*refused));
    const std::string ext = AlgorithmExtension(archive);
    const int entry = algos->GetIndexByExt(ext);
    if (entry < 0) {
        JobFailure f;
        f.kind = JobFailure::Kind::kUnknownAlgorithm;
        f.file = archive;
        f.extension = ext;
        return DecodeResult::Failed(f);
    }
    const AlgoInfo& algo = (*algos)[entry];
    // The decompressor's output by name; a BWT intermediate goes to a fresh name instead, so
    // that it never replaces a file of the user's.
    const std::string restored_name = RestoredName(archive);
    const bool bwt_used = IsBwtIntermediate(restored_name);
    ctx.info.AddLine("Декомпрессия алгоритмом " + algo.name + " ...");
    ScratchFile intermediate;
    std::string restored = restored_name;
    if (bwt_used) {
        if (std::optional<JobFailure> failure = intermediate.Create(archive, algo))
            return DecodeResult::Failed(std::move(*failure));
        restored = intermediate.path();
    }

    const uint32_t start = GetTickCount();
    std::optional<JobFailure> failure = RunArchProgram(ctx, algo, "d", archive, restored);
    if (!failure)
        failure =
            bwt_used ? intermediate.CheckWritten(ctx, algo) : CheckOutput(ctx, algo, restored);
    if (failure) return DecodeResult::Failed(std::move(*failure));
    if (bwt_used) {
        const std::string final_name = BwtRestoredName(restored_name, archive);
        failure = BwtDecode(ctx, restored, final_name);
        restored = final_name;
    }
    const uint32_t end = GetTickCount();
    if (failure) return DecodeResult::Failed(std::move(*failure));

    DecodeMeasurement m;
    m.bwt_used = bwt_used;
    m.time_ms = TimeDiff(start, end);
    m.restored = restored;
    if (delete_archive) {
        // The archive goes only once the file restored from it would survive a crash or a
        // power cut (unless that file goes too).
        if (!delete_restored) {
            if (auto f = CheckDurable(restored, algo, JobFailure::Kind::kRestoredNotDurable))
                return DecodeResult::Failed(std::move(*f));
        }
        DeleteFile(archive);
    }
    if (delete_restored) DeleteFile(restored);
    ctx.info.AddLine("Декомпрессия завершена.");
    return DecodeResult::Done(std::move(m));
}

}  // namespace pb
