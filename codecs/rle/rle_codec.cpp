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
#include <vector>

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBRL");
constexpr uint8_t kVersion = 1;
constexpr size_t kMaxLiteral = 128;
constexpr size_t kMinRun = 3;
constexpr size_t kMaxRun = 255 - 128 + kMinRun;  // control 255
constexpr size_t kBlock = size_t{1} << 18;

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

// Length of the run of p[0] starting at p, at most max.
size_t RunLength(const uint8_t* p, size_t max) {
    const uint8_t b = p[0];
    size_t r = 1;
    while (r < max && p[r] == b) ++r;
    return r;
}

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    std::vector<uint8_t> buf(kBlock + kMaxLiteral + kMaxRun);
    size_t filled = 0;
    bool eof = false;
    while (!eof) {
        filled += in.ReadSome(buf.data() + filled, buf.size() - filled);
        eof = in.AtEnd();
        // Away from the end of the input, stop early enough that a run can always be measured
        // to its longest token.
        const size_t stop = eof ? filled : filled - std::min(filled, kMaxRun);
        const uint8_t* const p = buf.data();
        size_t lit = 0;  // start of the pending literals
        size_t i = 0;
        while (i < stop) {
            if (i + kMinRun <= filled && p[i + 1] == p[i] && p[i + 2] == p[i]) {
                const size_t r = RunLength(p + i, std::min(kMaxRun, filled - i));
                EmitLiterals(out, p + lit, i - lit);
                out.Put(uint8_t(128 + r - kMinRun));
                out.Put(p[i]);
                i += r;
                lit = i;
                continue;
            }
            ++i;
            if (i - lit == kMaxLiteral) {
                EmitLiterals(out, p + lit, kMaxLiteral);
                lit = i;
            }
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
        if (in.Overrun()) return Status::truncated;
        const size_t n = c < 128 ? size_t(c) + 1 : size_t(c) - 128 + kMinRun;
        if (n > size - produced) return Status::corrupt;
        uint8_t* dst = out.Reserve(n);
        if (c < 128) {
            in.ReadExact(dst, n);
        } else {
            std::memset(dst, in.Get(), n);
        }
        out.Commit(n);
        produced += n;
    }
    return in.Overrun() ? Status::truncated : out.status();
}

}  // namespace

const Codec kRleCodec{"RLE", kMagic, kVersion, Encode, Decode};

}  // namespace pb::codec
