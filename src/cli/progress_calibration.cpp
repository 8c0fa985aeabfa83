// The calibration's plan (the largest files, within a cap and a share of the run) and its cut.
#include "progress_calibration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <system_error>

#include "unique_fd.h"

namespace pb {

namespace {

// Appends length bytes of in, starting at offset, at out's current position. pread leaves in's own
// position alone, so each call names its place in the file and successive calls join their pieces
// in out. A length of 0 copies nothing and succeeds.
bool CopyRange(int in, int out, int64_t offset, int64_t length, std::string& error) {
    std::vector<char> buf(size_t(std::min<int64_t>(length, 1 << 16)));
    while (length > 0) {
        const ssize_t n = pread(
            in, buf.data(), size_t(std::min<int64_t>(length, int64_t(buf.size()))), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file before length is met is a failure, not a short copy: a sample must hold
            // the bytes its plan counted.
            error = n < 0 ? "cannot read: " + ErrnoText(errno) : "the file is shorter than it was";
            return false;
        }
        // write may take fewer bytes than it is given, so the rest of the buffer is offered again
        // until all n are out.
        for (ssize_t put = 0; put < n;) {
            const ssize_t w = write(out, buf.data() + put, size_t(n - put));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = "cannot write the sample: " + ErrnoText(errno);
                return false;
            }
            put += w;
        }
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace

CalibrationPlan PlanCalibration(const std::vector<int64_t>& bytes, int attempts) {
    std::vector<size_t> order(bytes.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // A stable sort keeps files of equal size in index order, so the same sizes give the same
    // plan.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
    double work = 0;
    for (const int64_t b : bytes) work += double(std::max<int64_t>(0, b)) * std::max(0, attempts);
    const double budget = kCalibrationShare * work;
    std::vector<size_t> large;
    for (const size_t i : order) {
        // The order is by falling size, so the first file that is too small ends the search.
        if (bytes[i] < kSampledFileBytes || int(large.size()) >= kMaxSampledFiles) break;
        large.push_back(i);
    }
    CalibrationPlan plan;
    plan.piece_bytes = kSamplePieceBytes;
    // Smaller pieces come before fewer files: the piece is halved until a sample of each large
    // file fits the budget or the smallest size is reached. If they still don't fit, the loop
    // below keeps the largest files and leaves out the rest.
    while (plan.piece_bytes > kSmallestPieceBytes &&
           double(large.size()) * double(kSamplePieces * plan.piece_bytes) > budget)
        plan.piece_bytes /= 2;
    for (const size_t i : large) {
        if (double(plan.files.size() + 1) * double(kSamplePieces * plan.piece_bytes) > budget)
            break;
        plan.files.push_back(i);
    }
    std::sort(plan.files.begin(), plan.files.end());
    return plan;
}

bool CutSample(const std::string& path, int64_t bytes, int64_t piece_bytes, const std::string& out,
               std::string& error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then turns it
    // down.
    UniqueFd in(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
        error = "cannot open: " + ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // O_EXCL fails on a name already there, so the unlink at the end removes a file made by this
    // call.
    UniqueFd dst(open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (dst.get() < 0) {
        error = "cannot make the sample: " + ErrnoText(errno);
        return false;
    }
    bool ok = true;
    if (bytes <= kSamplePieces * piece_bytes) {
        ok = CopyRange(in.get(), dst.get(), 0, bytes, error);
    } else {
        for (int i = 0; i < kSamplePieces && ok; ++i) {
            // The pieces are spread evenly, the first at 0 and the last ending at the file's end.
            // Were there 3 pieces of 10 in 100 bytes, they would start at 0, 45 and 90. The file
            // is longer than all its pieces together here, so they don't overlap.
            const int64_t at = (bytes - piece_bytes) * i / (kSamplePieces - 1);
            ok = CopyRange(in.get(), dst.get(), at, piece_bytes, error);
        }
    }
    // Close runs whether or not the copy worked, as a write error may show up there; an earlier
    // error keeps its own message.
    if (!dst.Close() && ok) {
        error = "cannot write the sample: " + ErrnoText(errno);
        ok = false;
    }
    if (!ok) unlink(out.c_str());
    return ok;
}

}  // namespace pb
