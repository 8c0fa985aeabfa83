// Run-length coding with packed literal runs.
//
// The stream is a sequence of tokens, each led by a control byte c:
//   c < 128   a literal run: the c + 1 bytes that follow are copied as they are;
//   c >= 128  a repeat run: the one byte that follows stands c - 128 + kMinRun times.
// A run shorter than kMinRun stays among the literals, so data without runs grows by one
// control byte per 128 bytes at most.
#include "rle_codec.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBRL");
constexpr uint8_t kVersion = 1;
constexpr size_t kMaxLiteral = 128;
constexpr size_t kMinRun = 3;
constexpr size_t kMaxRun = 255 - 128 + kMinRun;  // control 255
constexpr size_t kBlock = size_t{1} << 18;
// The most bytes one stream byte restores: a 2-byte repeat token stands for kMaxRun bytes.
constexpr uint32_t kMaxExpansion = uint32_t((kMaxRun + 1) / 2);
static_assert(kMaxExpansion == 65);

void EmitLiterals(ByteWriter& out, const uint8_t* p, size_t n) {
    while (n != 0) {
        const size_t take = std::min(n, kMaxLiteral);
        uint8_t* dst = out.Reserve(take + 1);
        dst[0] = uint8_t(take - 1);
        std::memcpy(dst + 1, p, take);
        out.Commit(take + 1);
        p += take;
        n -= take;
    }
}

// Length of the run of p[0] starting at p, at most max; compares eight bytes at a time.
size_t RunLength(const uint8_t* p, size_t max) {
    const uint64_t pattern = 0x0101010101010101ull * p[0];
    size_t r = 1;
    while (r + 8 <= max) {
        const uint64_t diff = LoadLE64(p + r) ^ pattern;
        if (diff != 0) return r + size_t(__builtin_ctzll(diff) >> 3);
        r += 8;
    }
    while (r < max && p[r] == p[0]) ++r;
    return r;
}

// The first i in [from, to) where p[i] == p[i + 1] == p[i + 2], or to. Reads up to p[to + 8].
size_t FindRunStart(const uint8_t* p, size_t from, size_t to) {
    constexpr uint64_t kLow = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    size_t i = from;
    while (i < to) {
        // Byte j of same is zero where p[i+j] == p[i+j+1]; of pair, where that holds for j
        // and j + 1. Only bytes 0..6 of pair are meaningful.
        const uint64_t same = LoadLE64(p + i) ^ LoadLE64(p + i + 1);
        const uint64_t pair = (same | (same >> 8)) | (uint64_t(0xFF) << 56);
        const uint64_t zero = (pair - kLow) & ~pair & kHigh;
        if (zero != 0) {
            const size_t hit = i + size_t(__builtin_ctzll(zero) >> 3);
            return hit < to ? hit : to;
        }
        i += 7;
    }
    return to;
}

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    // The slack after the data lets the word scan read past the last position it tests.
    constexpr size_t kSlack = 16;
    ByteBuffer buf(kBlock + kMaxLiteral + kMaxRun + kSlack);
    const size_t capacity = buf.size() - kSlack;
    size_t filled = 0;
    bool eof = false;
    while (!eof) {
        filled += in.ReadSome(buf.data() + filled, capacity - filled);
        std::memset(buf.data() + filled, 0, kSlack);
        eof = in.AtEnd();
        // Away from the end of the input, stop early enough that a run can always be measured
        // to its longest token.
        const size_t stop = eof ? filled : filled - std::min(filled, kMaxRun);
        const uint8_t* const p = buf.data();
        // Where a run of kMinRun can start at all; the word scan may then read into the slack.
        const size_t scan_end = std::min(stop, filled >= kMinRun ? filled - kMinRun + 1 : 0);
        size_t lit = 0;  // start of the pending literals
        size_t i = 0;
        while (i < scan_end) {
            i = FindRunStart(p, i, scan_end);
            if (i == scan_end) break;
            const size_t r = RunLength(p + i, std::min(kMaxRun, filled - i));
            EmitLiterals(out, p + lit, i - lit);
            out.Put(uint8_t(128 + r - kMinRun));
            out.Put(p[i]);
            i += r;
            lit = i;
        }
        i = std::max(i, scan_end);
        if (!eof) {
            // Literals up to the scan limit are final; whole tokens of them go out now.
            const size_t final_literals = i > lit ? (i - lit) / kMaxLiteral * kMaxLiteral : 0;
            EmitLiterals(out, p + lit, final_literals);
            lit += final_literals;
        }
        if (eof) {
            EmitLiterals(out, p + lit, filled - lit);
        } else {
            // Keep the pending literals and the unscanned tail for the next block.
            std::memmove(buf.data(), p + lit, filled - lit);
            filled -= lit;
        }
    }
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    uint64_t produced = 0;
    while (produced < size) {
        const uint8_t c = in.Get();
        if (in.Overrun()) return Status::kTruncated;
        const size_t n = c < 128 ? size_t(c) + 1 : size_t(c) - 128 + kMinRun;
        if (n > size - produced) return Status::kCorrupt;
        uint8_t* dst = out.Reserve(n);
        if (c < 128) {
            in.ReadExact(dst, n);
        } else {
            std::memset(dst, in.Get(), n);
        }
        out.Commit(n);
        produced += n;
    }
    return in.Overrun() ? Status::kTruncated : out.status();
}

}  // namespace

const Codec kRleCodec{"RLE", kMagic, kVersion, Encode, Decode, kMaxExpansion};

}  // namespace pb::codec
