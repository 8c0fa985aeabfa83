// Huffman coder: optimal length limiting, block modes and their edges, refused code tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <queue>
#include <random>

#include "archive_header.h"
#include "checksum.h"
#include "codec_cases.h"
#include "huffman_codec.h"
#include "huffman_lengths.h"

namespace {

using pb::codec::kHuffmanCodec;
using pb::codec::Status;

// Checks the Huffman coder from its code lengths up to whole archives. Lengths are judged by their
// cost in bits, count times length summed over the symbols, against an exhaustive search for small
// alphabets and against the optimal builder for random ones. Archives the encoder writes are then
// decoded again, compared in size with an unlimited code, and walked block by block to see which
// modes were chosen. Last, archives are put together bit by bit, with tables and stream sizes that
// the decoder must refuse.
uint64_t Cost(const std::vector<uint32_t>& freq, const std::vector<uint8_t>& len) {
    uint64_t c = 0;
    for (size_t i = 0; i < freq.size(); ++i) c += uint64_t(freq[i]) * len[i];
    return c;
}

// The cheapest prefix code with lengths 1..limit, by trying every length vector.
uint64_t BruteForceOptimum(const std::vector<uint32_t>& freq, unsigned limit) {
    // Only symbols with a count get a length to try; the others keep length 0 and add nothing to
    // the cost.
    std::vector<size_t> used;
    for (size_t i = 0; i < freq.size(); ++i)
        if (freq[i] != 0) used.push_back(i);
    std::vector<uint8_t> len(freq.size(), 0);
    uint64_t best = UINT64_MAX;
    std::function<void(size_t, uint64_t)> walk = [&](size_t k, uint64_t kraft) {
        // The budget is counted in units of 2^-limit, so a code of length l takes 2^(limit - l) of
        // the 2^limit units. Under limit 3, lengths 1, 2 and 3 take 4, 2 and 1 of 8 units. Going
        // over means no prefix code has these lengths, and longer vectors only add to the sum, so
        // the branch ends here.
        if (kraft > (uint64_t(1) << limit)) return;
        if (k == used.size()) {
            best = std::min(best, Cost(freq, len));
            return;
        }
        // Each used symbol multiplies the search by up to limit: seven symbols under limit 6 give
        // at most 6^7 = 279936 vectors. Cases added below must stay this small.
        for (unsigned l = 1; l <= limit; ++l) {
            len[used[k]] = uint8_t(l);
            walk(k + 1, kraft + (uint64_t(1) << (limit - l)));
        }
        len[used[k]] = 0;
    };
    walk(0, 0);
    return best;
}

TEST(HuffmanLengths, AreCompleteAndAsCheapAsTheBestCodeUnderTheLimit) {
    struct Case {
        std::vector<uint32_t> freq;
        unsigned limit;
    };
    // For the first case the best code gives 13 a length of 2 and the other six symbols 3, which
    // fills 2 + 6 = 8 of 8 units and costs 26 + 60 = 86 bits. Without a limit the lengths would
    // run to 6, which is why the third case no longer binds.
    const Case
        cases[] =
            {
                {{1, 1, 2, 3, 5, 8, 13}, 3},  // Fibonacci counts: the limit binds hard
                {{1, 1, 2, 3, 5, 8, 13}, 4},
                {{1, 1, 2, 3, 5, 8, 13}, 6},  // no longer binds: a plain Huffman code
                {{1, 1, 1, 1, 1000}, 3},
                {{5, 0, 3, 0, 0, 9, 2}, 2},  // unused symbols among used ones
                {{100, 1, 1, 1, 1, 1, 1, 1}, 3},
                {{7, 0, 0, 1}, 1},
                {{3, 3, 3, 3, 3, 3}, 5},
            };
    for (const Case& c : cases) {
        std::vector<uint8_t> len(c.freq.size());
        pb::codec::BuildLimitedLengths(c.freq.data(), c.freq.size(), c.limit, len.data());
        uint64_t kraft = 0;
        for (size_t i = 0; i < len.size(); ++i) {
            EXPECT_EQ(len[i] == 0, c.freq[i] == 0) << "symbol " << i;
            EXPECT_LE(len[i], c.limit);
            if (len[i] != 0) kraft += uint64_t(1) << (c.limit - len[i]);
        }
        // A sum below 2^limit would leave bit patterns that mean no symbol, and a sum above it
        // could not be decoded. Equality needs at least two used symbols, so each case has them.
        EXPECT_EQ(kraft, uint64_t(1) << c.limit) << "the code must be complete";
        EXPECT_EQ(Cost(c.freq, len), BruteForceOptimum(c.freq, c.limit)) << "limit " << c.limit;
    }
}

// Complete, within the limit, a length for exactly the used symbols; the cost compared with the
// optimal lengths is left to the caller.
void ExpectValidCode(const std::vector<uint32_t>& freq, const std::vector<uint8_t>& len,
                     unsigned limit) {
    uint64_t kraft = 0;
    for (size_t i = 0; i < len.size(); ++i) {
        EXPECT_EQ(len[i] == 0, freq[i] == 0) << "symbol " << i;
        EXPECT_LE(len[i], limit);
        if (len[i] != 0) kraft += uint64_t(1) << (limit - len[i]);
    }
    EXPECT_EQ(kraft, uint64_t(1) << limit) << "the code must be complete";
}

TEST(HuffmanLengths, CappedOnesAreCompleteAndCloseToTheOptimalOnes) {
    // Skewed counts over the byte alphabet, as in binary blocks: each count a random power of a
    // random base, so plain Huffman codes run far past 11 bits.
    std::mt19937 rng(16);
    size_t binding = 0;
    uint64_t capped_total = 0, optimal_total = 0;
    for (int round = 0; round < 400; ++round) {
        // The limits cycle through 9, 10, 11 and 12, each met in 100 of the 400 rounds.
        const unsigned limit = 9 + unsigned(round % 4);
        const double base = 1.05 + 0.45 * double(rng() % 1000) / 1000.0;
        const size_t used = 2 + rng() % 255;
        std::vector<uint32_t> freq(256, 0);
        // A symbol drawn twice keeps its last count, so used is an upper bound on the distinct
        // symbols. The base stays below 1.5 and the exponent below 40, which keeps a count under
        // eight million, well inside 32 bits.
        for (size_t k = 0; k < used; ++k)
            freq[rng() % 256] = 1 + uint32_t(std::pow(base, double(rng() % 40)));
        std::vector<uint8_t> capped(256), optimal(256), plain(256);
        pb::codec::BuildCappedLengths(freq.data(), 256, limit, capped.data());
        pb::codec::BuildLimitedLengths(freq.data(), 256, limit, optimal.data());
        // Limit 32 lies far above the 9 to 12 under test, so the longest length found here tells
        // whether the round's limit binds at all.
        pb::codec::BuildLimitedLengths(freq.data(), 256, 32, plain.data());
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectValidCode(freq, capped, limit);
        const uint64_t c = Cost(freq, capped), o = Cost(freq, optimal);
        EXPECT_GE(c, o);
        if (*std::max_element(plain.begin(), plain.end()) <= limit) {
            EXPECT_EQ(c, o) << "a plain Huffman code within the limit is taken as it is";
        } else {
            ++binding;
            // The plain code costs no more than the optimal limited one, so a result within 1/256
            // of the plain cost is also within 1/256 of o. The division rounds down: for o =
            // 100000 the slack is 390 bits.
            EXPECT_LE(c, o + o / 256)
                << "past 1/256 over the plain code, optimal lengths are taken";
        }
        capped_total += c;
        optimal_total += o;
    }
    // Guards the bound above against passing without being tried: if the counts were too even, the
    // limit would seldom bind and few rounds would reach it.
    EXPECT_GT(binding, 200u) << "the cases should mostly exceed the limit";
    // A single round may lose up to 1/256, but over all rounds together the loss must stay within
    // 0.02 percent.
    EXPECT_LE(double(capped_total), 1.0002 * double(optimal_total))
        << capped_total << " " << optimal_total << " " << binding;
    // Hand-made cases, the Fibonacci counts binding hardest.
    for (const auto& [freq, limit] :
         std::vector<std::pair<std::vector<uint32_t>, unsigned>>{{{1, 1, 2, 3, 5, 8, 13}, 3},
                                                                 {{1, 1, 1, 1, 1000}, 3},
                                                                 {{1, 1, 1, 1, 1, 1, 1, 1000}, 3},
                                                                 {{7, 0, 0, 1}, 1},
                                                                 {{100, 1, 1, 1, 1, 1, 1, 1}, 3}}) {
        std::vector<uint8_t> len(freq.size());
        pb::codec::BuildCappedLengths(freq.data(), freq.size(), limit, len.data());
        ExpectValidCode(freq, len, limit);
    }
}

// Bytes of an optimal unlimited Huffman code for data.
uint64_t WholeFileHuffmanBytes(const std::vector<uint8_t>& data) {
    uint64_t count[256] = {};
    for (const uint8_t b : data) ++count[b];
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (const uint64_t c : count)
        if (c != 0) q.push(c);
    // Each merge puts one more bit on every symbol below it, so the merged weights add up to the
    // coded size without building any code. Counts 1, 1, 2 merge to 2 and then 4: 6 bits, as
    // lengths 2, 2, 1 give, rounded up to 1 byte. Data with a single distinct byte merges nothing
    // and gives 0.
    uint64_t bits = 0;
    while (q.size() > 1) {
        const uint64_t a = q.top();
        q.pop();
        const uint64_t b = q.top();
        q.pop();
        bits += a + b;
        q.push(a + b);
    }
    return (bits + 7) / 8;
}

TEST(Huffman, FibonacciCountsAreCodedCloseToAnUnlimitedCode) {
    // Counts F(1)..F(27): an unlimited Huffman code would need 26-bit codes.
    std::vector<uint8_t> data = FibonacciCountBytes(27);
    std::shuffle(data.begin(), data.end(), std::mt19937(4));
    ExpectRoundTrip(kHuffmanCodec, {"fibonacci_counts", data});
    const auto archive = EncodeToVector(kHuffmanCodec, data);
    // The one percent allows for the length limit, the fixed 1024 bytes for the header, tables and
    // stream sizes that the unlimited figure leaves out.
    EXPECT_LE(double(archive.size()), 1.01 * double(WholeFileHuffmanBytes(data)) + 1024);
}

constexpr size_t kBlock = pb::codec::kHuffmanBlock;

// The mode byte of every block of an archive, read by walking the blocks' layouts.
std::vector<uint8_t> BlockModes(const std::vector<uint8_t>& archive, uint64_t size) {
    std::vector<uint8_t> modes;
    size_t at = pb::codec::kHeaderSize;
    const auto u32 = [&](size_t i) {
        return uint32_t(archive[i]) | uint32_t(archive[i + 1]) << 8 |
               uint32_t(archive[i + 2]) << 16 | uint32_t(archive[i + 3]) << 24;
    };
    // Two positions advance side by side: done in decoded bytes, a full block at a time, and at in
    // archive bytes, by whatever the block's layout takes.
    for (uint64_t done = 0; done < size && at < archive.size(); done += kBlock) {
        const uint8_t mode = archive[at++];
        modes.push_back(mode);
        if (mode == pb::codec::kHuffmanSingle) {
            at += 1;
            continue;
        }
        if (mode == pb::codec::kHuffmanStored) {
            // A stored block is as long as its decoded data, so the last one may be shorter than
            // kBlock.
            at += size_t(std::min<uint64_t>(kBlock, size - done));
            continue;
        }
        // One byte gives the table's size and the table follows, so a size of 20 moves at by 21. A
        // block that reuses the previous table goes straight to its stream sizes.
        if (mode == pb::codec::kHuffmanNewTable) at += 1 + archive[at];
        size_t streams = 0;
        for (int s = 0; s < 4; ++s) streams += u32(at + 4 * size_t(s));
        // The four sizes take 16 bytes and the streams follow back to back: sizes 10, 11, 12 and
        // 13 move at by 16 + 46 = 62.
        at += 16 + streams;
    }
    return modes;
}

TEST(Huffman, RoundTripsEveryBlockModeAndEachChangeOfMode) {
    const auto text = TextBytes(3 * kBlock, 21);
    const auto random = RandomBytes(kBlock, 22);
    const std::vector<uint8_t> run(kBlock, 0x5A);
    const auto other_text = TextBytes(kBlock, 23);
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts, size_t tail) {
        std::vector<uint8_t> v;
        for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        for (size_t i = 0; i < tail; ++i) v.push_back(i % 2 ? 'r' : 'q');
        return v;
    };
    const std::vector<uint8_t> text_block(text.begin(), text.begin() + kBlock);
    const std::vector<NamedInput> inputs = {
        // A new table, then blocks coded with the previous one.
        {"text_text_text", join({text}, 0)},
        // A table survives a stored and a single-byte block in between.
        {"text_random_run_text", join({text_block, random, run, text_block}, 0)},
        {"run_text_then_3", join({run, text_block}, 3)},
        {"random_run_then_1", join({random, run}, 1)},
        {"text_othertext_then_2", join({text_block, other_text}, 2)},
        // Tails of one to three bytes leave the first segments of the last block empty.
        {"text_then_5", join({text_block}, 5)},
        {"two_blocks", join({text_block, other_text}, 0)},
    };
    for (const auto& input : inputs) ExpectRoundTrip(kHuffmanCodec, input);
    // The table is reused, also across a stored and a single-byte block.
    using pb::codec::kHuffmanNewTable, pb::codec::kHuffmanReuse, pb::codec::kHuffmanSingle,
        pb::codec::kHuffmanStored;
    // The indexes pick text_text_text and text_random_run_text, so these two must stay first in
    // the list.
    for (const size_t i : {0, 1}) {
        const auto archive = EncodeToVector(kHuffmanCodec, inputs[i].data);
        const std::vector<uint8_t> expect =
            i == 0 ? std::vector<uint8_t>{kHuffmanNewTable, kHuffmanReuse, kHuffmanReuse}
                   : std::vector<uint8_t>{kHuffmanNewTable, kHuffmanStored, kHuffmanSingle,
                                          kHuffmanReuse};
        EXPECT_EQ(BlockModes(archive, inputs[i].data.size()), expect) << inputs[i].name;
    }
    ExpectRoundTrip(kHuffmanCodec, {"three_bytes", {'x', 'y', 'x'}});
    // Relies on two_blocks being last in the list; dropping one byte leaves the final block one
    // short of full.
    auto last = inputs.back();
    last.name = "two_blocks_less_1";
    last.data.pop_back();
    ExpectRoundTrip(kHuffmanCodec, last);
}

// Least-significant-bit-first bit string for hand-made streams.
class Bits {
  public:
    void Put(uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            // A fresh zero byte starts whenever the last one is full, so unused high bits at the
            // end stay 0. Put(2, 2) on an empty string gives 0x02: first bit 0, then bit 1.
            if (used_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= uint8_t(((v >> i) & 1) << (used_ % 8));
            ++used_;
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t used_ = 0;
};

// The code-length alphabet: lengths 0..kHuffmanMaxLen, a short run of zeros (4 extra bits) and a
// long one.
constexpr unsigned kShortRun = pb::codec::kHuffmanMaxLen + 1;
constexpr unsigned kLongRun = kShortRun + 1;
constexpr unsigned kMetaSymbols = kLongRun + 1;

// The extra bits follow the symbol's code directly and count only for the two run symbols; for a
// plain length none are written.
struct Token {
    unsigned symbol;
    unsigned extra;
};

// A table: the meta code lengths, then the tokens in that meta code.
std::vector<uint8_t> Table(const std::array<uint8_t, kMetaSymbols>& meta,
                           const std::vector<Token>& tokens) {
    uint16_t codes[kMetaSymbols];
    // Put writes the lowest bit first, so the codes must come reversed for a reader to meet their
    // leading bit first.
    pb::codec::AssignReversedCodes(meta.data(), kMetaSymbols, codes);
    Bits bits;
    // Three bits for each meta length, so none may exceed 7.
    for (const uint8_t l : meta) bits.Put(l, 3);
    for (const Token& t : tokens) {
        bits.Put(codes[t.symbol], meta[t.symbol]);
        bits.Put(t.extra, t.symbol == kLongRun ? 8 : t.symbol == kShortRun ? 4 : 0);
    }
    return bits.bytes();
}

Token LongRun(unsigned zeros) {
    // Eight extra bits hold 0 to 255, which makes a long run 19 to 274 zeros; 97 zeros are written
    // as 78. Fewer than 19 would wrap around.
    return {kLongRun, zeros - 19};
}

TEST(Huffman, RefusesStreamsNoEncoderWrites) {
    // The original: "abababab", coded with 'a' = 0 and 'b' = 1 in four streams of "ab".
    const std::vector<uint8_t> original = {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'};
    std::array<uint8_t, kMetaSymbols> two_used{};
    two_used[1] = two_used[kLongRun] = 1;
    // The lengths must cover all 256 byte values: 97 zeros up to 'a', a 1 each for 'a' and 'b',
    // then 157 zeros, 97 + 2 + 157 = 256. Two meta codes of one bit each are themselves complete.
    const auto good_table = Table(two_used, {LongRun(97), {1, 0}, {1, 0}, LongRun(157)});

    struct Case {
        const char* name;
        uint8_t mode;
        std::vector<uint8_t> table;
        uint32_t first_stream_size;
        Status expected;
    };
    // Adds length 2 to the meta code, kept complete by 1/2 + 1/4 + 1/4, so that the incomplete
    // table below fails for its own lengths and not for the meta code.
    std::array<uint8_t, kMetaSymbols> three_used{};
    three_used[1] = 1;
    three_used[2] = three_used[kLongRun] = 2;
    std::array<uint8_t, kMetaSymbols> one_used{};
    one_used[1] = 1;
    auto padded = good_table;
    padded.push_back(0);
    // The bad tables miss completeness one way at a time. Three codes of length 1 sum to 3/2,
    // lengths 1 and 2 to 3/4, a lone length 1 to 1/2, and their zero runs are adjusted to still
    // cover 256 values. Two runs of 255 go past that end. The first case must decode, which shows
    // that the shared layout is right and the refusals come from the change.
    const std::vector<Case> cases = {
        {"the well-formed stream", 0, good_table, 1, Status::kOk},
        {"over-subscribed lengths", 0,
         Table(two_used, {LongRun(97), {1, 0}, {1, 0}, {1, 0}, LongRun(156)}), 1, Status::kCorrupt},
        {"incomplete lengths", 0, Table(three_used, {LongRun(97), {1, 0}, {2, 0}, LongRun(157)}), 1,
         Status::kCorrupt},
        {"a single code of length 1", 0, Table(two_used, {LongRun(97), {1, 0}, LongRun(158)}), 1,
         Status::kCorrupt},
        {"an incomplete code for the lengths", 0, Table(one_used, {{1, 0}}), 1, Status::kCorrupt},
        {"runs past the last byte value", 0, Table(two_used, {LongRun(255), LongRun(255), {1, 0}}),
         1, Status::kCorrupt},
        {"a table with a spare byte", 0, padded, 1, Status::kCorrupt},
        {"the previous table in the first block", 1, {}, 1, Status::kCorrupt},
        {"an unknown block mode", 9, {}, 1, Status::kCorrupt},
        {"a stream longer than its symbols can be", 0, good_table, 100, Status::kCorrupt},
    };
    for (const Case& c : cases) {
        // Magic, version, size and checksum all match the original, so a refusal has to come from
        // the block that follows.
        const pb::codec::ArchiveHeader header{kHuffmanCodec.magic, kHuffmanCodec.version,
                                              original.size(),
                                              pb::codec::ChecksumOf(original.data(), 8)};
        const auto head = pb::codec::SerializeHeader(header);
        std::vector<uint8_t> archive(head.begin(), head.end());
        archive.push_back(c.mode);
        if (c.mode == 0) {
            archive.push_back(uint8_t(c.table.size()));
            archive.insert(archive.end(), c.table.begin(), c.table.end());
        }
        for (int s = 0; s < 4; ++s) {
            // Only the claimed size of the first stream varies; four payload bytes are appended in
            // each case. Two symbols of one bit fit in one byte, so a claim of 100 cannot be
            // right.
            const uint32_t size = s == 0 ? c.first_stream_size : 1;
            for (int k = 0; k < 4; ++k) archive.push_back(uint8_t(size >> (8 * k)));
        }
        archive.insert(archive.end(), 4, 0x02);  // "ab": bit 0, then bit 1
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kHuffmanCodec, archive, out), c.expected) << c.name;
        if (c.expected == Status::kOk) {
            EXPECT_EQ(out, original);
        }
    }
}

}  // namespace
