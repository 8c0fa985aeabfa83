// The x86 call and jump filter and the source and sink that apply it on the way.
#include "x86_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pb::codec {

namespace {

// A block is converted when the one before it held this many operands within 16 MiB, and at
// least kNearShare times as many as the others: in code nearly all are near, in other data 2 in
// 256 are, and on the corpus only the executable passes.
constexpr uint32_t kMinNear = 16;
constexpr uint32_t kNearShare = 4;

// The first index from i with a call (E8) or jump (E9) opcode, or n.
size_t FindOpcode(const uint8_t* data, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i e9 = _mm_set1_epi8(char(0xE9));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, one), e9)));
        if (m != 0) return i + unsigned(std::countr_zero(m));
    }
#endif
    for (; i < n; ++i)
        if ((data[i] | 1) == 0xE9) return i;
    return n;
}

uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

size_t X86Filter::Process(uint8_t* data, size_t n, bool last) {
    size_t i = 0;
    for (;;) {
        i = FindOpcode(data, i, n);
        if (i == n) break;
        if (n - i < 5) {
            if (!last) {
                pos_ += i;
                return i;
            }
            break;
        }
        const uint64_t at = pos_ + i;
        const uint64_t block = at >> kBlockBits;
        if (block != block_) {
            on_ = block == block_ + 1 && near_ >= kMinNear && near_ >= kNearShare * uint64_t(far_);
            near_ = far_ = 0;
            block_ = block;
        }
        uint8_t* const operand = data + i + 1;
        if (operand[3] == 0 || operand[3] == 0xFF) {
            ++near_;
            if (on_) {
                // Within 25 bits, sign-extended: an operand of top byte 00 or FF maps to one.
                const uint32_t v = Load32(operand);
                const uint32_t shift = uint32_t(at);
                uint32_t a = (direction_ == Direction::forward ? v + shift : v - shift) & 0x1FFFFFF;
                if ((a & 0x1000000) != 0) a |= 0xFE000000;
                Store32(operand, a);
                ++converted_;
            }
        } else {
            ++far_;
        }
        i += 5;
    }
    pos_ += n;
    return n;
}

bool X86Filter::LooksLikeCode(const uint8_t* data, size_t n) {
    n = std::min(n, size_t{2} << kBlockBits);
    std::vector<uint8_t> copy(data, data + n);
    X86Filter f(Direction::forward);
    f.Process(copy.data(), n, true);
    return f.converted() != 0;
}

Status X86FilterSource::Read(uint8_t* dst, size_t cap, size_t& got) {
    got = 0;
    while (begin_ == done_) {
        if (last_) return Status::kOk;
        // The bytes held back go to the front, and more follow them.
        const size_t held = end_ - done_;
        std::memmove(buf_.data(), buf_.data() + done_, held);
        const size_t want = buf_.size() - held;
        const size_t read = in_.ReadSome(buf_.data() + held, want);
        last_ = read < want;
        begin_ = 0;
        end_ = held + read;
        done_ = filter_.Process(buf_.data(), end_, last_);
    }
    got = std::min(cap, done_ - begin_);
    std::memcpy(dst, buf_.data() + begin_, got);
    begin_ += got;
    return Status::kOk;
}

Status X86UnfilterSink::Write(const uint8_t* src, size_t n) {
    // In pieces, so that a large block handed on whole holds no more than one piece here.
    constexpr size_t kPiece = size_t{1} << 14;
    while (n != 0 && out_.status() == Status::kOk) {
        const size_t take = std::min(n, kPiece);
        buf_.insert(buf_.end(), src, src + take);
        const size_t done = filter_.Process(buf_.data(), buf_.size(), false);
        out_.Write(buf_.data(), done);
        buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(done));
        src += take;
        n -= take;
    }
    return out_.status();
}

Status X86UnfilterSink::Finish() {
    const size_t done = filter_.Process(buf_.data(), buf_.size(), true);
    out_.Write(buf_.data(), done);
    buf_.clear();
    return out_.status();
}

}  // namespace pb::codec
