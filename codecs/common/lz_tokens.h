// The token streams of the byte-aligned window coders (LZSS and LZ77).
//
// A stream is a sequence of groups of up to eight tokens, each group led by a flag byte whose
// bit i (from the lowest) says whether token i is a match (1) or a literal byte (0). A match is
// the pair as lz_pair_code.h codes it, followed by Tail bytes of the input (LZ77's next byte;
// none for LZSS). The last group may be partial; its unused flag bits are zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "byte_io.h"
#include "lz_history.h"
#include "lz_pair_code.h"
#include "match_finder.h"

namespace pb::codec::lz_tokens {

// The bytes of a whole group at most.
constexpr size_t MaxGroupBytes(uint32_t tail) {
    return 1 + 8 * (lz_pairs::kMaxBytes + tail);
}

// Gathers tokens into groups of up to eight, directly in the writer's buffer: each group is led
// by a flag byte whose bit i (from the lowest) is set when token i was begun flagged. The last
// group may be partial; its unused flag bits stay zero. MaxGroupBytes bounds one whole group.
template <size_t MaxGroupBytes>
class FlagGroupWriter {
  public:
    explicit FlagGroupWriter(ByteWriter& out) : out_(out) {}

    // Starts a token; its bytes go from the returned pointer on, then End(past its last byte).
    uint8_t* Begin(bool flagged) {
        if (count_ == 0) {
            group_ = out_.Reserve(MaxGroupBytes);
            p_ = group_ + 1;
            flags_ = 0;
        }
        if (flagged) flags_ |= uint8_t(1u << count_);
        return p_;
    }
    void End(uint8_t* past) {
        p_ = past;
        if (++count_ == 8) Close();
    }
    void Finish() {
        if (count_ != 0) Close();
    }

  private:
    void Close() {
        group_[0] = flags_;
        out_.Commit(size_t(p_ - group_));
        count_ = 0;
    }

    ByteWriter& out_;
    uint8_t* group_ = nullptr;
    uint8_t* p_ = nullptr;
    uint8_t flags_ = 0;
    unsigned count_ = 0;
};

// Literals and matches in flag-led groups, each match followed by Tail bytes of the input.
template <uint32_t Tail>
class TokenWriter {
  public:
    explicit TokenWriter(ByteWriter& out) : groups_(out) {}

    void Literal(uint8_t b) {
        uint8_t* p = groups_.Begin(false);
        *p++ = b;
        groups_.End(p);
    }
    // tail: the Tail bytes after the match.
    void Match(const codec::Match& m, const uint8_t* tail) {
        uint8_t* p = lz_pairs::Write(groups_.Begin(true), m.length, m.distance);
        for (uint32_t k = 0; k < Tail; ++k) *p++ = tail[k];
        groups_.End(p);
    }
    void Finish() { groups_.Finish(); }

  private:
    FlagGroupWriter<MaxGroupBytes(Tail)> groups_;
};

// Where a group's bytes come from: straight from the reader's buffer when a whole group is in
// it, otherwise byte by byte through the reader's bounds checks.
struct PointerSource {
    const uint8_t* p;
    uint8_t Get() { return *p++; }
};
struct ReaderSource {
    ByteReader& in;
    uint8_t Get() { return in.Get(); }
};

// Restores one group of up to eight tokens; corrupt for a token no encoder writes.
template <uint32_t Tail, uint32_t MaxMatch, typename Src>
Status DecodeGroup(Src& src, LzHistory& hist, uint8_t*& pos, uint64_t& produced, uint64_t size) {
    unsigned flags = src.Get();
    for (unsigned i = 0; i < 8; ++i, flags >>= 1) {
        if (produced == size) return flags == 0 ? Status::kOk : Status::kCorrupt;
        pos = hist.Room(pos);
        if ((flags & 1) != 0) {
            uint32_t length, distance;
            if (!lz_pairs::Read(src, length, distance)) return Status::kCorrupt;
            // The match and its tail must both fit.
            if (length > MaxMatch || length + Tail > size - produced || distance > hist.Behind(pos))
                return Status::kCorrupt;
            pos = LzHistory::Copy(pos, distance, length);
            for (uint32_t k = 0; k < Tail; ++k) pos[k] = src.Get();
            pos += Tail;
            produced += length + Tail;
            continue;
        }
        *pos++ = src.Get();
        ++produced;
    }
    return Status::kOk;
}

// Restores the size bytes of a token stream whose matches reach up to Window bytes back and are
// at most MaxMatch long (template arguments, so that the checks compare with constants).
template <uint32_t Tail, uint32_t Window, uint32_t MaxMatch>
Status DecodeTokens(ByteReader& in, ByteWriter& out, uint64_t size) {
    constexpr size_t kGroup = MaxGroupBytes(Tail);
    LzHistory hist(out, size, Window, MaxMatch + Tail);
    uint8_t* pos = hist.Begin();
    uint64_t produced = 0;
    while (produced < size) {
        Status s;
        if (in.Available() >= kGroup) {
            PointerSource src{in.Data()};
            s = DecodeGroup<Tail, MaxMatch>(src, hist, pos, produced, size);
            in.Skip(size_t(src.p - in.Data()));
        } else {
            ReaderSource src{in};
            s = DecodeGroup<Tail, MaxMatch>(src, hist, pos, produced, size);
            if (in.Overrun()) return Status::kTruncated;
        }
        if (s != Status::kOk) return s;
    }
    hist.Finish(pos);
    return out.status();
}

}  // namespace pb::codec::lz_tokens
