// Length-limited optimal prefix code lengths, shared by the Huffman coder and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pb::codec {

// Fills lengths[0..count) with code lengths that minimise sum(freq * length) under
// length <= limit (a plain Huffman code when it keeps within the limit, else package-merge: optimal
// either way, not a heuristic). Symbols of frequency 0 get 0.
// Needs at least two used symbols and at most 2^limit of them; count <= 256.
void BuildLimitedLengths(const uint32_t* freq, size_t count, unsigned limit, uint8_t* lengths);

// The same contract, faster and not always optimal: a plain Huffman code whose lengths over the
// limit are cut to it, completed by lengthening the codes below the limit that cost least per
// unit of the excess; package-merge's lengths when that costs more than 1/256 over the plain
// code, so never more than that over the optimum. Over the shared corpus it costs 0.003 %.
void BuildCappedLengths(const uint32_t* freq, size_t count, unsigned limit, uint8_t* lengths);

// Canonical codes for the lengths, bit-reversed for least-significant-bit-first writing: codes
// are handed out in order of length, then of symbol. Symbols of length 0 get code 0.
void AssignReversedCodes(const uint8_t* lengths, size_t count, uint16_t* codes);

}  // namespace pb::codec
