// The round trip of the full test and packbench-cli: the output names of either policy, the two
// jobs in turn, the comparison and the deletions the request asks for.
#include "round_trip.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "algos.h"
#include "file_identity.h"
#include "file_utils.h"
#include "job_names.h"
#include "job_steps.h"
#include "scratch_file.h"

namespace pb {

namespace {

// An output of the trip's own: the name it is given when nothing stands there, or when the trip
// keeps what it writes there (replacing a file of that name is then what the user asked for);
// otherwise, so that the trip never deletes a file that was there before it, a fresh name beside
// it ("<name>.test-XXXXXX", or ".packbench-XXXXXX" in its folder when that would be too long),
// reserved with O_EXCL. An empty reservation that no program replaced goes with the object;
// anything written there is the trip's to keep or delete.
class TripOutput {
  public:
    TripOutput() = default;
    TripOutput(const TripOutput&) = delete;
    TripOutput& operator=(const TripOutput&) = delete;
    ~TripOutput() {
        if (reservation_ && IdentityOf(path_) == reservation_) DeleteFile(path_);
    }

    // Chooses the output for name; 0, or errno when no fresh name could be reserved.
    int Choose(const std::string& name, bool will_delete) {
        path_ = name;
        struct stat st {};
        if (!will_delete || (lstat(name.c_str(), &st) != 0 && errno == ENOENT)) return 0;
        std::string fresh;
        if (const int err = ReserveFreshName(name, "test", &fresh)) return err;
        path_ = std::move(fresh);
        reservation_ = IdentityOf(path_);
        return 0;
    }
    JobOutput output() const { return {path_, reservation_.has_value()}; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::optional<FileIdentity> reservation_;
};

// Deletes a file the trip made, unless another one (or it, changed) stands there by now: then
// the line that says so goes to notes.
void DeleteMade(const std::string& path, const std::optional<FileIdentity>& made, KeptFile kind,
                std::vector<std::string>& notes) {
    if (!DeleteIfUnchanged(path, made)) notes.push_back(KeptChangedLine(kind, path));
}

template <class Result>
bool IsCancelled(const Result& result) {
    return result.failure() != nullptr && result.failure()->kind == JobFailure::Kind::kCancelled;
}

// Records a half that gave no measurement: cancelled, or failed and why.
template <class Result>
void Stop(RoundTripResult& r, RoundTripStep step, const Result& result) {
    if (IsCancelled(result)) {
        r.cancelled = true;
        return;
    }
    r.failed = step;
    if (const JobFailure* f = result.failure()) r.failure = *f;
}

}  // namespace

RoundTripResult RunRoundTrip(const JobContext& ctx, const RoundTripRequest& request,
                             RoundTripObserver& observer) {
    RoundTripResult r;
    const AlgoInfo& algo = *request.algo;
    const bool beside = request.naming == RoundTripNaming::kBesideFile;
    const std::string in_folder = request.folder + "/";
    r.archive_name = beside ? ArchiveName(request.source, algo.id, request.bwt)
                            : in_folder + (request.bwt ? "input.bwt." : "input.") + algo.ext;

    TripOutput archive_out;
    if (const int err = archive_out.Choose(r.archive_name, beside && request.delete_archive)) {
        r.failed = RoundTripStep::kCompress;
        r.failure = FileFailure(JobFailure::Kind::kOutputName, algo, r.archive_name, err);
        return r;
    }
    const EncodeResult enc = beside ? EncodeFileTo(ctx, algo.id, request.source,
                                                   archive_out.output(), false, request.bwt)
                                    : EncodeWith(ctx, algo, request.source, archive_out.output(),
                                                 false, request.bwt, in_folder + "input.bwt");
    const EncodeMeasurement* em = enc.measurement();
    if (em == nullptr) {
        Stop(r, RoundTripStep::kCompress, enc);
        return r;
    }
    r.encoded = *em;
    const std::optional<FileIdentity> archive_made = IdentityOf(em->archive);
    // The archive of a trip stopped before its restore finished goes when the request says so.
    const auto drop_archive = [&] {
        if (request.delete_archive)
            DeleteMade(archive_out.path(), archive_made, KeptFile::kArchive, r.notes);
    };
    if (!observer.Compressed(*em)) {
        r.cancelled = true;
        drop_archive();
        return r;
    }

    const std::string restored_name =
        beside ? FinalRestoredName(r.archive_name) : in_folder + "restored";
    TripOutput restored_out;
    if (const int err = restored_out.Choose(restored_name, beside && request.delete_restored)) {
        r.failed = RoundTripStep::kRestore;
        r.failure = FileFailure(JobFailure::Kind::kOutputName, algo, restored_name, err);
        return r;
    }
    const DecodeResult dec =
        beside ? DecodeFileAs(ctx, archive_out.path(), r.archive_name, restored_out.output(), false,
                              false)
               : DecodeWith(ctx, algo, request.bwt, archive_out.path(), restored_out.output(),
                            false, false, in_folder + "restored.bwt");
    const DecodeMeasurement* dm = dec.measurement();
    if (dm == nullptr) {
        Stop(r, RoundTripStep::kRestore, dec);
        if (r.cancelled) drop_archive();
        return r;
    }
    r.decoded = *dm;
    const std::optional<FileIdentity> restored_made = IdentityOf(dm->restored);
    const auto verify_start = std::chrono::steady_clock::now();
    r.comparison = CompareFileBytes(request.source, dm->restored);
    r.verify_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - verify_start).count();
    if (request.delete_restored)
        DeleteMade(dm->restored, restored_made, KeptFile::kRestored, r.notes);
    if (r.comparison.outcome != FileComparison::Outcome::kSame) {
        r.failed = RoundTripStep::kVerify;
        return r;
    }
    if (request.delete_archive)
        DeleteMade(archive_out.path(), archive_made, KeptFile::kArchive, r.notes);
    return r;
}

}  // namespace pb
