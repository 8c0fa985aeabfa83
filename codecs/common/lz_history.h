// The decoder side of the LZ coders: restored bytes kept as history for back-references.
//
// Decoders write straight into a buffer that holds the window behind the write position and a
// block in front of it. When the block is used up the restored bytes go to the ByteWriter and
// the last window's worth slides to the front, so memory is bounded by min(size, window) plus
// the block. A copy may write up to kCopySlack bytes past its end (they are overwritten before
// they are ever flushed), which keeps the common copies to a few 8-byte moves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_io.h"

namespace pb::codec {

class LzHistory {
  public:
    static constexpr size_t kCopySlack = 16;

    // size: bytes the stream restores; window: farthest distance the format allows;
    // max_token: most bytes a decoder writes between two calls of Room().
    LzHistory(ByteWriter& out, uint64_t size, size_t window, size_t max_token) : out_(out) {
        constexpr uint64_t kBlock = uint64_t{1} << 18;
        max_token = size_t(std::min<uint64_t>(max_token, size));  // no token restores more
        keep_ = size_t(std::min<uint64_t>(size, window));
        window_ = window;
        const size_t block = size_t(std::min<uint64_t>(size, kBlock)) + max_token;
        buf_.resize(keep_ + block + max_token + kCopySlack);
        limit_ = buf_.data() + keep_ + block;
        flushed_ = buf_.data();
    }
    LzHistory(const LzHistory&) = delete;
    LzHistory& operator=(const LzHistory&) = delete;

    // Where restoring starts.
    uint8_t* Begin() { return buf_.data(); }
    // The write position, with room for max_token bytes (and the copy slack) after it.
    uint8_t* Room(uint8_t* pos) {
        if (pos >= limit_) pos = Wrap(pos);
        return pos;
    }
    // Bytes behind pos that a back-reference may reach: those restored, at most the window.
    size_t Behind(const uint8_t* pos) const { return std::min(size_t(pos - buf_.data()), window_); }

    // Writes length bytes at pos from distance back (1 <= distance <= Behind(pos)); overlapping
    // copies repeat the pattern as they should. Returns pos + length.
    static uint8_t* Copy(uint8_t* pos, size_t distance, size_t length) {
        const uint8_t* src = pos - distance;
        uint8_t* const end = pos + length;
        if (distance >= 8) {
            do {
                std::memcpy(pos, src, 8);
                pos += 8;
                src += 8;
            } while (pos < end);
        } else if (distance == 1) {
            std::memset(pos, *src, length);
        } else {
            while (pos < end) *pos++ = *src++;
        }
        return end;
    }

    // Hands every byte up to pos to the writer.
    void Finish(uint8_t* pos) { out_.Write(flushed_, size_t(pos - flushed_)); }

  private:
    uint8_t* Wrap(uint8_t* pos) {
        out_.Write(flushed_, size_t(pos - flushed_));
        const size_t used = size_t(pos - buf_.data());
        if (used > keep_) {
            std::memmove(buf_.data(), pos - keep_, keep_);
            pos = buf_.data() + keep_;
        }
        flushed_ = pos;
        return pos;
    }

    ByteWriter& out_;
    std::vector<uint8_t> buf_;
    size_t keep_;
    size_t window_;
    uint8_t* limit_;
    uint8_t* flushed_;
};

}  // namespace pb::codec
