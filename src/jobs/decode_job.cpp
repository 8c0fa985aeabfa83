// The decompression job and its BWT post-pass.
#include <optional>

#include "algos.h"
#include "compression_jobs.h"
#include "file_identity.h"
#include "file_kind.h"
#include "file_utils.h"
#include "info_pane.h"
#include "job_names.h"
#include "job_steps.h"

namespace pb {

namespace {

// The BWT post-pass of the restored intermediate into final_name (reserved by the caller when
// reservation holds its identity). Deletes the intermediate whatever the outcome: it can always
// be restored again from the archive, which is kept.
std::optional<JobFailure> BwtDecode(const JobContext& ctx, const std::string& intermediate,
                                    const JobOutput& final_name,
                                    const std::optional<FileIdentity>& reservation) {
    const AlgoInfo& bwt = Catalogue()[Algos::kBwt];
    ctx.info.AddLine(kBwtStart);
    std::optional<JobFailure> failure =
        RunArchProgram(ctx, bwt, "d", intermediate, final_name.path);
    if (!failure)
        failure = final_name.reserved ? CheckReservedOutput(ctx, bwt, final_name.path, reservation)
                                      : CheckOutput(ctx, bwt, final_name.path);
    if (!failure) ctx.info.AddLine(kBwtDone);
    DeleteFile(intermediate);
    return failure;
}

}  // namespace

DecodeResult DecodeFile(const JobContext& ctx, const std::string& archive, bool delete_archive,
                        bool delete_restored) {
    // The name is made only for an archive the catalogue knows; DecodeFileAs refuses others.
    const bool known = Catalogue().GetIndexByExt(AlgorithmExtension(archive)) >= 0;
    const JobOutput restored{known ? FinalRestoredName(archive) : std::string()};
    return DecodeFileAs(ctx, archive, archive, restored, delete_archive, delete_restored);
}

DecodeResult DecodeFileAs(const JobContext& ctx, const std::string& archive,
                          const std::string& named, const JobOutput& restored_out,
                          bool delete_archive, bool delete_restored) {
    if (GetFileKind(archive) == FileKind::kMissing) return DecodeResult::MissingInput();
    if (std::optional<JobFailure> refused = CheckRegularInput(archive))
        return DecodeResult::Failed(std::move(*refused));
    const std::string ext = AlgorithmExtension(named);
    const int entry = Catalogue().GetIndexByExt(ext);
    if (entry < 0) {
        JobFailure f;
        f.kind = JobFailure::Kind::kUnknownAlgorithm;
        f.file = named;
        f.extension = ext;
        return DecodeResult::Failed(f);
    }
    // The decompressor's output by name; a BWT intermediate goes to a fresh name instead, so
    // that it never replaces a file of the user's.
    const bool bwt_used = IsBwtIntermediate(RestoredName(named));
    return DecodeWith(ctx, Catalogue()[entry], bwt_used, archive, restored_out, delete_archive,
                      delete_restored, {});
}

DecodeResult DecodeWith(const JobContext& ctx, const AlgoInfo& algo, bool bwt_used,
                        const std::string& archive, const JobOutput& restored_out,
                        bool delete_archive, bool delete_restored, const std::string& bwt_name) {
    if (GetFileKind(archive) == FileKind::kMissing) return DecodeResult::MissingInput();
    if (std::optional<JobFailure> refused = CheckRegularInput(archive))
        return DecodeResult::Failed(std::move(*refused));
    // The file the job reads, which is the only one it may delete.
    const std::optional<FileIdentity> archive_read = IdentityOf(archive);
    const std::optional<FileIdentity> reservation =
        restored_out.reserved ? IdentityOf(restored_out.path) : std::nullopt;
    ctx.info.AddLine("Декомпрессия алгоритмом " + algo.name + " ...");
    Intermediate intermediate;
    std::string restored = restored_out.path;
    if (bwt_used) {
        if (std::optional<JobFailure> failure = intermediate.Make(archive, bwt_name, algo))
            return DecodeResult::Failed(std::move(*failure));
        restored = intermediate.path();
    }

    const uint32_t start = GetTickCount();
    std::optional<JobFailure> failure = RunArchProgram(ctx, algo, "d", archive, restored);
    if (!failure) {
        if (bwt_used) {
            failure = CheckIntermediateWritten(ctx, algo, intermediate);
        } else if (restored_out.reserved) {
            failure = CheckReservedOutput(ctx, algo, restored, reservation);
        } else {
            failure = CheckOutput(ctx, algo, restored);
        }
    }
    if (failure) return DecodeResult::Failed(std::move(*failure));
    if (bwt_used) {
        failure = BwtDecode(ctx, restored, restored_out, reservation);
        restored = restored_out.path;
    }
    const uint32_t end = GetTickCount();
    if (failure) return DecodeResult::Failed(std::move(*failure));

    DecodeMeasurement m;
    m.bwt_used = bwt_used;
    m.time_ms = TimeDiff(start, end);
    m.restored = restored;
    const std::optional<FileIdentity> restored_made = IdentityOf(restored);
    if (delete_archive) {
        // The archive goes only once the file restored from it would survive a crash or a
        // power cut (unless that file goes too).
        if (!delete_restored) {
            if (auto f = CheckDurable(restored, algo, JobFailure::Kind::kRestoredNotDurable))
                return DecodeResult::Failed(std::move(*f));
        }
        if (!DeleteIfUnchanged(archive, archive_read))
            m.notes.push_back(KeptChangedLine(KeptFile::kArchive, archive));
    }
    if (delete_restored && !DeleteIfUnchanged(restored, restored_made))
        m.notes.push_back(KeptChangedLine(KeptFile::kRestored, restored));
    ctx.info.AddLine("Декомпрессия завершена.");
    return DecodeResult::Done(std::move(m));
}

}  // namespace pb
