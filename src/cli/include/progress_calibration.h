// The progress line's calibration: which files get a sample before the run, and the sample cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb {

// A sample is kSamplePieces pieces spread evenly over its file and joined: each lane runs once
// on it before the run, and its programs' CPU time (steadier than wall time on a loaded machine:
// two calibrations of Silesia at load 15-20 agreed within 3 % per file, their wall times within
// 40 %) tells the estimate what the file will cost. Measured on Silesia, a sample foretells a
// whole file's cost over all variants within about 15 % (nci, whose long repeats the pieces
// cut, within 30 %), where the first file alone is 1.5 x the mean.
constexpr int kSamplePieces = 8;
// Pieces of 64 KiB, or down to 16 KiB so that every large file gets a sample within the share:
// sampling every file at 16 KiB foresaw Silesia as well as at 64 KiB.
constexpr int64_t kSamplePieceBytes = 65536;
constexpr int64_t kSmallestPieceBytes = 16384;
// Only a file of at least this many bytes is sampled: below it a sample is a large share of
// the file, and the votes of the files finished serve as well.
constexpr int64_t kSampledFileBytes = 4 * kSamplePieces * kSamplePieceBytes;
// At most this many files, and samples of at most this share of the bytes the run will process
// (every file's bytes x its attempts), so the calibration stays a small part of any run.
constexpr int kMaxSampledFiles = 32;
constexpr double kCalibrationShare = 0.02;

struct CalibrationPlan {
    std::vector<size_t> files;  // indices into the files, ascending
    int64_t piece_bytes = kSamplePieceBytes;
};

// The files to sample and the size of the pieces: the largest files of at least
// kSampledFileBytes (ties by index), at most kMaxSampledFiles, all of them at the largest piece
// size that fits the share, or as many as fit at the smallest. bytes are the files' sizes (-1
// when unknown); attempts is the number of attempts every lane makes on each file.
CalibrationPlan PlanCalibration(const std::vector<int64_t>& bytes, int attempts);

// Writes the sample of the file at path (bytes long) to out: kSamplePieces pieces of
// piece_bytes, or the whole file when it is not larger than that. False, with the reason, when
// it could not be read or written; out is then removed.
bool CutSample(const std::string& path, int64_t bytes, int64_t piece_bytes, const std::string& out,
               std::string& error);

}  // namespace pb
