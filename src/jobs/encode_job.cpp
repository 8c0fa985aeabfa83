// The compression job and its BWT pre-pass.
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

const char* const kEncodeDone = "Компрессия завершена.";

// The BWT pre-pass of source into the intermediate (a fresh name beside source unless bwt_name).
std::optional<JobFailure> BwtEncode(const JobContext& ctx, const std::string& source,
                                    const std::string& bwt_name, Intermediate& intermediate) {
    const AlgoInfo& bwt = Catalogue()[Algos::kBwt];
    // The intermediate belongs to the caller, because the main compression still has to read it
    // after this function returns.
    std::optional<JobFailure> failure = intermediate.Make(source, bwt_name, bwt);
    if (failure) return failure;
    failure = RunArchProgram(ctx, bwt, "e", source, intermediate.path());
    // The program's success alone is not enough: the intermediate is checked before the main
    // algorithm is given it as input.
    if (!failure) failure = CheckIntermediateWritten(ctx, bwt, intermediate);
    return failure;
}

}  // namespace

EncodeResult EncodeFile(const JobContext& ctx, int entry, const std::string& source,
                        bool delete_source, bool use_bwt) {
    // The name is made only for a catalogue position; EncodeFileTo refuses any other.
    const bool known = entry >= 0 && entry < Algos::kCount;
    // For an unknown entry the empty name is never used, as EncodeFileTo returns before it reaches
    // the compression.
    const JobOutput archive{known ? ArchiveName(source, entry, use_bwt) : std::string()};
    return EncodeFileTo(ctx, entry, source, archive, delete_source, use_bwt);
}

EncodeResult EncodeFileTo(const JobContext& ctx, int entry, const std::string& source,
                          const JobOutput& archive, bool delete_source, bool use_bwt) {
    if (GetFileKind(source) == FileKind::kMissing) return EncodeResult::MissingInput();
    if (std::optional<JobFailure> refused = CheckRegularInput(source))
        return EncodeResult::Failed(std::move(*refused));
    // The entry is checked after the source, so when both are bad the result tells of the source.
    if (entry < 0 || entry >= Algos::kCount) {
        JobFailure f;
        f.kind = JobFailure::Kind::kBadEntry;
        f.entry = entry;
        return EncodeResult::Failed(f);
    }
    return EncodeWith(ctx, Catalogue()[entry], source, archive, delete_source, use_bwt, {});
}

EncodeResult EncodeWith(const JobContext& ctx, const AlgoInfo& algo, const std::string& source,
                        const JobOutput& archive, bool delete_source, bool use_bwt,
                        const std::string& bwt_name) {
    // Repeated here because EncodeWith can be called directly, with an algorithm record instead of
    // a catalogue position.
    if (GetFileKind(source) == FileKind::kMissing) return EncodeResult::MissingInput();
    if (std::optional<JobFailure> refused = CheckRegularInput(source))
        return EncodeResult::Failed(std::move(*refused));
    // The file the job reads, which is the only one it may delete.
    const std::optional<FileIdentity> source_read = IdentityOf(source);
    // Taken before the program runs, so that CheckReservedOutput can be given the identity the
    // reserved file had beforehand.
    const std::optional<FileIdentity> reservation =
        archive.reserved ? IdentityOf(archive.path) : std::nullopt;

    // The clock starts before the pre-pass, so a BWT run's time covers both programs.
    const uint32_t start = GetTickCount();
    // Measured on the source and not on the BWT intermediate, so the ratio always refers to the
    // user's file. If 1000 bytes become a 1100-byte intermediate and then a 300-byte archive, the
    // ratio is 30%.
    const int64_t input_bytes = GetFileLength(source);
    // Removed whichever way the job ends.
    Intermediate intermediate;
    std::string input = source;
    if (use_bwt) {
        ctx.info.AddLine(kBwtStart);
        if (std::optional<JobFailure> failure = BwtEncode(ctx, source, bwt_name, intermediate))
            return EncodeResult::Failed(std::move(*failure));
        ctx.info.AddLine(kBwtDone);
        // From here the main algorithm reads the intermediate, while source still names the file
        // that may be deleted.
        input = intermediate.path();
    }
    ctx.info.AddLine("Компрессия алгоритмом " + algo.name + " ...");
    std::optional<JobFailure> failure = RunArchProgram(ctx, algo, "e", input, archive.path);
    // Read before the output checks, so their cost is not counted as compression time.
    const uint32_t end = GetTickCount();
    if (!failure)
        failure = archive.reserved ? CheckReservedOutput(ctx, algo, archive.path, reservation)
                                   : CheckOutput(ctx, algo, archive.path);
    // Every failure up to here returns before the deletion step, so the source is still in place.
    if (failure) return EncodeResult::Failed(std::move(*failure));

    EncodeMeasurement m;
    m.input_bytes = input_bytes;
    m.archive_bytes = GetFileLength(archive.path);
    m.time_ms = TimeDiff(start, end);
    m.archive = archive.path;
    ctx.info.AddLine(kEncodeDone);
    // Order matters: the archive is checked, then made durable, and only then is the source
    // removed. If CheckDurable fails, the job is reported as failed although the archive was
    // written, and the source stays.
    if (delete_source) {
        // The source goes only once its archive would survive a crash or a power cut.
        if (auto f = CheckDurable(archive.path, algo, JobFailure::Kind::kNotDurable))
            return EncodeResult::Failed(std::move(*f));
        // A source that changed during the run is kept, and the job still succeeds; the note is
        // how the caller learns of it.
        if (!DeleteIfUnchanged(source, source_read))
            m.notes.push_back(KeptChangedLine(KeptFile::kSource, source));
    }
    return EncodeResult::Done(std::move(m));
}

}  // namespace pb
