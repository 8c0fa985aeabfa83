// The shared round-trip inputs and the damaged-archive table every codec is tested with.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"

struct NamedInput {
    std::string name;
    std::vector<uint8_t> data;
};

// Empty, one byte, one repeated byte, two symbols, all 256 byte values, skewed, text, binary,
// random, short periods, a byte first seen late; plus inputs of each size in edge_sizes (around
// a codec's block, window or dictionary edges) made of text, of random bytes and of runs.
std::vector<NamedInput> StandardInputs(const std::vector<size_t>& edge_sizes = {});

// Small real files of the shared corpus (empty when the corpus is absent).
std::vector<NamedInput> SmallCorpusFiles(size_t max_size);

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
// English-like text of n bytes made from a fixed word list.
std::vector<uint8_t> TextBytes(size_t n, uint32_t seed);
// 'A' once, 'B' once, 'C' twice, then 3, 5, 8, ... times: counts in Fibonacci proportions over
// the given number of symbols, in that order (the deepest codes the counts allow).
std::vector<uint8_t> FibonacciCountBytes(int symbols);

// The archive of data, or a failed assertion.
std::vector<uint8_t> EncodeToVector(const pb::codec::Codec& codec,
                                    const std::vector<uint8_t>& data);
// Restores an archive; the status and what was written.
pb::codec::Status DecodeFromVector(const pb::codec::Codec& codec,
                                   const std::vector<uint8_t>& archive, std::vector<uint8_t>& out);

// Encodes and restores data and expects the same bytes back.
void ExpectRoundTrip(const pb::codec::Codec& codec, const NamedInput& input);

// Damages the archive of data in every way of the table (truncations, header bit flips, foreign
// and empty files, trailing bytes, a wrong size in the header) and expects each to be refused.
// Bit flips inside the stream are a crash-and-hang check: the decoder must come back, and the
// checksum leaves it no way to restore other bytes.
void ExpectRefusesDamage(const pb::codec::Codec& codec, const std::vector<uint8_t>& data);

namespace pb::codec {
struct RegisteredCodec;
// Names a codec by its folder in test output.
void PrintTo(const RegisteredCodec& c, std::ostream* os);
}  // namespace pb::codec
