// The progress line's calibration: which files get a sample before the run, and the sample cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb {

// A sample is kSamplePieces pieces of kSamplePieceBytes spread evenly over its file and joined:
// each lane runs once on it before the run, so the estimate knows every sampled file's cost from
// the start. Measured on Silesia, a 512 KiB sample foretells a whole file's cost per variant
// within about 10 %, where the first file alone is 1.5 x the mean.
constexpr int64_t kSamplePieceBytes = 65536;
constexpr int kSamplePieces = 8;
constexpr int64_t kSampleBytes = kSamplePieceBytes * kSamplePieces;
// Only a file of at least this many bytes is sampled: below it a sample is a large share of
// the file, and the votes of the files finished serve as well.
constexpr int64_t kSampledFileBytes = 4 * kSampleBytes;
// At most this many files, and samples of at most this share of the bytes the run will process
// (every file's bytes x its attempts), so the calibration stays a small part of any run.
constexpr int kMaxSampledFiles = 32;
constexpr double kCalibrationShare = 0.02;

// The files to sample, as indices into bytes (the files' sizes, -1 when unknown), ascending:
// the largest first (ties by index), as many as the cap and the share allow. attempts is the
// number of attempts every lane makes on each file.
std::vector<size_t> PlanCalibration(const std::vector<int64_t>& bytes, int attempts);

// Writes the sample of the file at path (bytes long) to out: the whole file when it is not
// larger than a sample. False, with the reason, when it could not be read or written; out is then
// removed.
bool CutSample(const std::string& path, int64_t bytes, const std::string& out, std::string& error);

}  // namespace pb
