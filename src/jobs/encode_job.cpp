// The compression job and its BWT pre-pass.
#include <optional>

#include "algos.h"
#include "compression_jobs.h"
#include "file_utils.h"
#include "info_pane.h"
#include "job_names.h"
#include "job_steps.h"

namespace pb {

namespace {

const char* const kEncodeDone = "Компрессия завершена.";

}  // namespace

std::optional<JobFailure> BwtEncode(const JobContext& ctx, std::string& path) {
    const AlgoInfo& bwt = (*algos)[Algos::kBwt];
    const std::string output = BwtIntermediateName(path);
    std::optional<JobFailure> failure = RunArchProgram(ctx, bwt, "e", path, output);
    if (!failure) failure = CheckOutput(ctx, bwt, output);
    path = output;
    return failure;
}

EncodeResult EncodeFile(const JobContext& ctx, int entry, const std::string& source,
                        bool delete_source, bool use_bwt) {
    if (!FileExists(source)) return EncodeResult::MissingInput();
    if (entry < 0 || entry >= Algos::kCount) {
        JobFailure f;
        f.kind = JobFailure::Kind::kBadEntry;
        f.entry = entry;
        return EncodeResult::Failed(f);
    }
    const AlgoInfo& algo = (*algos)[entry];

    const uint32_t start = GetTickCount();
    std::string work = source;
    const int64_t input_bytes = GetFileLength(work);
    if (use_bwt) {
        ctx.info.AddLine(kBwtStart);
        std::optional<JobFailure> failure = BwtEncode(ctx, work);
        if (failure) {
            // Whatever a failed pre-pass left under the intermediate's name is no use to anyone.
            DeleteFile(work);
            return EncodeResult::Failed(std::move(*failure));
        }
        ctx.info.AddLine(kBwtDone);
    }
    const std::string archive = work + "." + algo.ext;
    ctx.info.AddLine("Компрессия алгоритмом " + algo.name + " ...");
    std::optional<JobFailure> failure = RunArchProgram(ctx, algo, "e", work, archive);
    const uint32_t end = GetTickCount();
    if (!failure) failure = CheckOutput(ctx, algo, archive);
    if (failure) {
        if (use_bwt) DeleteFile(work);
        return EncodeResult::Failed(std::move(*failure));
    }

    EncodeMeasurement m;
    m.input_bytes = input_bytes;
    m.output_bytes = GetFileLength(archive);
    m.time_ms = TimeDiff(start, end);
    m.archive = archive;
    ctx.info.AddLine(kEncodeDone);
    if (use_bwt) DeleteFile(work);
    if (delete_source) DeleteFile(source);
    return EncodeResult::Done(std::move(m));
}

}  // namespace pb
