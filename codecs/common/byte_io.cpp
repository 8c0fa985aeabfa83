// Sources, sinks and the buffered byte reader and writer.
#include "byte_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pb::codec {

// Returns at most cap bytes. Once pos_ reaches size_ the minimum is 0, and got == 0 with kOk is
// how the caller learns of the end.
Status MemorySource::Read(uint8_t* dst, size_t cap, size_t& got) {
    got = std::min(cap, size_ - pos_);
    // An empty source may have a null data_, which memcpy must not be given even for 0 bytes.
    if (got != 0) std::memcpy(dst, data_ + pos_, got);
    pos_ += got;
    return Status::kOk;
}

Status LendingMemorySource::Read(uint8_t* dst, size_t cap, size_t& got) {
    got = std::min(cap, size_ - pos_);
    if (got != 0) std::memcpy(dst, data_ + pos_, got);
    pos_ += got;
    return Status::kOk;
}

// Each piece must have kReadSlack readable bytes behind it. With 131100 bytes the calls lend
// 131072, then 12 (28 left, 16 held back), then the last 16 from tail_, then 0 for the end.
Status LendingMemorySource::Lend(const uint8_t*& data, size_t& got) {
    // pos_ still marks the end of the previous piece here, and asking for the next one gives that
    // piece up.
    Passed(data_, pos_);
    const size_t left = size_ - pos_;
    if (left > kReadSlack) {
        got = std::min(kPiece, left - kReadSlack);
        data = data_ + pos_;
    } else {
        got = left;
        // At most kReadSlack bytes land in tail_, which is twice that long, so the slack behind
        // them lies inside the array.
        if (got != 0) std::memcpy(tail_, data_ + pos_, got);
        data = tail_;
    }
    pos_ += got;
    return Status::kOk;
}

Status MemorySink::Write(const uint8_t* src, size_t n) {
    bytes_.insert(bytes_.end(), src, src + n);
    return Status::kOk;
}

Status MemorySink::Patch(uint64_t offset, const uint8_t* src, size_t n) {
    // Compared by subtraction because offset + n could wrap. A patch may only overwrite and never
    // grows the vector.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return Status::kWriteError;
    std::memcpy(bytes_.data() + offset, src, n);
    return Status::kOk;
}

Status FdSource::Read(uint8_t* dst, size_t cap, size_t& got) {
    for (;;) {
        const ssize_t r = ::read(fd_, dst, cap);
        if (r >= 0) {
            got = size_t(r);
            return Status::kOk;
        }
        // A signal that interrupts the call before any byte arrives is no failure, so the read is
        // tried again.
        if (errno != EINTR) {
            got = 0;
            return Status::kReadError;
        }
    }
}

Status FdSink::Write(const uint8_t* src, size_t n) {
    // write may accept only part of the bytes, so the loop goes on with the rest.
    while (n != 0) {
        const ssize_t r = ::write(fd_, src, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Status::kWriteError;
        }
        src += r;
        n -= size_t(r);
    }
    return Status::kOk;
}

Status FdSink::Patch(uint64_t offset, const uint8_t* src, size_t n) {
    while (n != 0) {
        // pwrite leaves the descriptor's own file offset alone, so a patch does not move where the
        // next Write lands.
        const ssize_t r = ::pwrite(fd_, src, n, off_t(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Status::kWriteError;
        }
        src += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return Status::kOk;
}

// A lending source needs only the zeroed slack, to stand on at the end. Other sources get at least
// 64 bytes plus slack. All three pointers start equal, so the first access refills.
ByteReader::ByteReader(Source& src, size_t buffer_size)
    : src_(src),
      lends_(src.Lends()),
      buf_(lends_ ? kSlack : std::max<size_t>(buffer_size, 64) + kSlack) {
    base_ = pos_ = end_ = buf_.data();
    std::memset(buf_.data(), 0, kSlack);
}

// Called once the bytes at hand are used up. Returns true only if there is at least one new byte;
// after the end or an error the source is not asked again.
bool ByteReader::Refill() {
    if (eof_) return false;
    // Must come before base_ moves, or Consumed() would lose the bytes of the finished piece.
    consumed_before_ += uint64_t(pos_ - base_);
    base_ = pos_ = end_ = buf_.data();
    if (lends_) {
        const uint8_t* data = nullptr;
        size_t got = 0;
        const Status s = src_.Lend(data, got);
        if (s != Status::kOk || got == 0) {
            // The buffer's zeroed slack stands behind the end, as after a read.
            if (s != Status::kOk) error_ = s;
            eof_ = true;
            return false;
        }
        base_ = pos_ = data;
        end_ = data + got;
        return true;
    }
    const size_t cap = buf_.size() - kSlack;
    size_t got = 0;
    // Fill as far as the source gives, so short reads from pipes do not shrink the buffer.
    while (got < cap) {
        size_t n = 0;
        const Status s = src_.Read(buf_.data() + got, cap - got, n);
        if (s != Status::kOk) {
            error_ = s;
            eof_ = true;
            break;
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        got += n;
    }
    end_ = buf_.data() + got;
    // The slack follows the data, so after a short fill a word load past end_ sees zeros and not
    // stale bytes.
    std::memset(buf_.data() + got, 0, kSlack);
    // Bytes read before an error or the end are still handed out; eof_ stops the next refill.
    return got != 0;
}

size_t ByteReader::Available() {
    if (pos_ == end_) Refill();
    return size_t(end_ - pos_);
}

uint8_t ByteReader::GetSlow() {
    if (Refill()) return *pos_++;
    ++phantom_;
    return 0;
}

void ByteReader::ReadExact(uint8_t* dst, size_t n) {
    const size_t got = ReadSome(dst, n);
    if (got < n) {
        std::memset(dst + got, 0, n - got);
        phantom_ += n - got;
    }
}

size_t ByteReader::ReadSome(uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        const size_t avail = Available();
        if (avail == 0) break;
        const size_t take = std::min(avail, n - done);
        std::memcpy(dst + done, pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

uint32_t ByteReader::GetU32() {
    uint8_t b[4];
    ReadExact(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint64_t ByteReader::GetU64() {
    // Read in a statement of its own, since the operands of | have no fixed order of evaluation.
    const uint64_t lo = GetU32();
    return lo | uint64_t(GetU32()) << 32;
}

Status ByteReader::status() const {
    // A source error also ends the stream and so leads to phantom bytes; it is reported first, as
    // the cause.
    if (error_ != Status::kOk) return error_;
    return phantom_ != 0 ? Status::kTruncated : Status::kOk;
}

ByteWriter::ByteWriter(Sink& sink, size_t buffer_size)
    : sink_(sink), buf_(std::max<size_t>(buffer_size, 64)) {
    pos_ = buf_.data();
    end_ = buf_.data() + buf_.size();
}

// After a failure the buffer is still emptied and counted in flushed_, so callers keep finding
// room and Written() counts bytes accepted, not bytes stored.
void ByteWriter::FlushBuffer() {
    const size_t n = size_t(pos_ - buf_.data());
    if (n != 0 && error_ == Status::kOk) error_ = sink_.Write(buf_.data(), n);
    flushed_ += n;
    pos_ = buf_.data();
}

void ByteWriter::Write(const uint8_t* src, size_t n) {
    // A block of at least the buffer's size goes to the sink as it is, after what is buffered:
    // one copy fewer, and a writer fed only such blocks never touches its buffer's pages.
    if (n >= buf_.size()) {
        FlushBuffer();
        if (error_ == Status::kOk) error_ = sink_.Write(src, n);
        flushed_ += n;
        return;
    }
    while (n != 0) {
        if (pos_ == end_) FlushBuffer();
        const size_t take = std::min(n, size_t(end_ - pos_));
        std::memcpy(pos_, src, take);
        pos_ += take;
        src += take;
        n -= take;
    }
}

void ByteWriter::PutU32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Write(b, 4);
}

void ByteWriter::PutU64(uint64_t v) {
    PutU32(uint32_t(v));
    PutU32(uint32_t(v >> 32));
}

Status ByteWriter::Flush() {
    // Errors of earlier writes stay in error_ and come out here too.
    FlushBuffer();
    return error_;
}

}  // namespace pb::codec
