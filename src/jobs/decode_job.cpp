// The decompression job and its BWT post-pass.
#include <optional>

#include "algos.h"
#include "compression_jobs.h"
#include "file_utils.h"
#include "info_pane.h"
#include "job_names.h"
#include "job_steps.h"

namespace pb {

bool BwtDecode(const JobContext& ctx, std::string& path, const std::string& archive,
               std::optional<JobFailure>& failure) {
    failure.reset();
    if (!IsBwtIntermediate(path)) return false;
    const AlgoInfo& bwt = (*algos)[Algos::kBwt];
    const std::string final_name = BwtRestoredName(path, archive);
    ctx.info.AddLine(kBwtStart);
    failure = RunArchProgram(ctx, bwt, "d", path, final_name);
    if (!failure) failure = CheckOutput(ctx, bwt, final_name);
    if (!failure) ctx.info.AddLine(kBwtDone);
    // The intermediate can always be restored again from the archive, which is kept.
    DeleteFile(path);
    if (!failure) path = final_name;
    return true;
}

DecodeResult DecodeFile(const JobContext& ctx, const std::string& archive, bool delete_archive,
                        bool delete_restored) {
    if (!FileExists(archive)) return DecodeResult::MissingInput();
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
    std::string restored = RestoredName(archive);
    ctx.info.AddLine("Декомпрессия алгоритмом " + algo.name + " ...");

    const uint32_t start = GetTickCount();
    std::optional<JobFailure> failure = RunArchProgram(ctx, algo, "d", archive, restored);
    if (!failure) failure = CheckOutput(ctx, algo, restored);
    if (failure) {
        // A BWT intermediate is the job's own file, not a result the user keeps.
        if (IsBwtIntermediate(restored)) DeleteFile(restored);
        return DecodeResult::Failed(std::move(*failure));
    }
    const bool bwt_used = BwtDecode(ctx, restored, archive, failure);
    const uint32_t end = GetTickCount();
    if (failure) return DecodeResult::Failed(std::move(*failure));

    DecodeMeasurement m;
    m.bwt_used = bwt_used;
    m.time_ms = TimeDiff(start, end);
    m.restored = restored;
    if (delete_archive) DeleteFile(archive);
    if (delete_restored) DeleteFile(restored);
    ctx.info.AddLine("Декомпрессия завершена.");
    return DecodeResult::Done(std::move(m));
}

}  // namespace pb
