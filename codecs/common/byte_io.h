// Buffered byte streams for codecs: sources, sinks, and the bounds-checked ByteReader.
//
// Every byte a decoder reads goes through ByteReader. Past the end of its source the reader hands
// out zero bytes and counts them as phantom bytes instead of failing on the spot; that keeps hot
// loops free of error branches. A decoder must check overrun() at least once per loop pass that
// can produce output, and the frame refuses the archive as truncated when any phantom byte was
// consumed. Decoders stop after the header's size, so the zero bytes can never make them loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec_status.h"

namespace pb::codec {

// A heap buffer whose bytes start uninitialised: pages that are never written are never touched,
// which keeps start-up cheap on small files.
class ByteBuffer {
  public:
    explicit ByteBuffer(size_t n) : data_(std::make_unique_for_overwrite<uint8_t[]>(n)), size_(n) {}
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }

  private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
};

// Bytes after a reader's data that a bit reader may load (8 at once) without reading past it.
inline constexpr size_t kReadSlack = 16;

// Where a reader takes its bytes from.
class Source {
  public:
    virtual ~Source() = default;
    // Reads up to cap bytes into dst; got == 0 with Status::kOk means the end.
    virtual Status Read(uint8_t* dst, size_t cap, size_t& got) = 0;
    // True for a source that holds its bytes already and lends them in place: a reader then
    // calls Lend instead of Read.
    virtual bool Lends() const { return false; }
    // The next got bytes in place: they stay valid, followed by kReadSlack readable bytes, until
    // the next call. got == 0 with Status::kOk means the end; the end and a failure are given
    // again by every later call.
    virtual Status Lend(const uint8_t*& data, size_t& got) {
        data = nullptr;
        got = 0;
        return Status::kReadError;
    }
};

// Where a writer puts its bytes.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual Status Write(const uint8_t* src, size_t n) = 0;
    // Overwrites bytes already written (the frame fills in the header at the end).
    virtual Status Patch(uint64_t offset, const uint8_t* src, size_t n) = 0;
};

class MemorySource final : public Source {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<uint8_t>& v) : MemorySource(v.data(), v.size()) {}
    Status Read(uint8_t* dst, size_t cap, size_t& got) override;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Lends bytes that stay in memory for its lifetime (a file's mapping, say) in pieces of at most
// kPiece, so that hashing a piece and coding it find it in the cache alike. The bytes after the
// last piece are not readable, so the last kReadSlack bytes are lent from a copy of its own.
class LendingMemorySource : public Source {
  public:
    static constexpr size_t kPiece = size_t{1} << 17;
    LendingMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    Status Read(uint8_t* dst, size_t cap, size_t& got) final;
    bool Lends() const final { return true; }
    Status Lend(const uint8_t*& data, size_t& got) final;

  protected:
    // Called with the bytes before the piece about to be lent, which nothing reads any more.
    virtual void Passed(const uint8_t* data, size_t size) {
        (void)data;
        (void)size;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint8_t tail_[2 * kReadSlack] = {};
};

class MemorySink final : public Sink {
  public:
    Status Write(const uint8_t* src, size_t n) override;
    Status Patch(uint64_t offset, const uint8_t* src, size_t n) override;
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Reads from an open file descriptor it does not own.
class FdSource final : public Source {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    Status Read(uint8_t* dst, size_t cap, size_t& got) override;

  private:
    int fd_;
};

// Writes to an open file descriptor it does not own.
class FdSink final : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    Status Write(const uint8_t* src, size_t n) override;
    Status Patch(uint64_t offset, const uint8_t* src, size_t n) override;

  private:
    int fd_;
};

// Buffered, bounds-checked reading. See the note at the top of the file.
class ByteReader {
  public:
    static constexpr size_t kDefaultBuffer = size_t{1} << 17;
    // Bytes of slack after the buffer's data, so a bit reader may load 8 bytes at once.
    static constexpr size_t kSlack = kReadSlack;

    explicit ByteReader(Source& src, size_t buffer_size = kDefaultBuffer);
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // Next byte, or 0 (counted as phantom) past the end.
    uint8_t Get() {
        if (pos_ < end_) return *pos_++;
        return GetSlow();
    }
    // Copies n bytes; past the end the rest is zero-filled and counted as phantom.
    void ReadExact(uint8_t* dst, size_t n);
    // Copies up to n bytes; fewer only at the end. Never counts phantom bytes.
    size_t ReadSome(uint8_t* dst, size_t n);
    // Little-endian integers of 2, 4 and 8 bytes.
    uint16_t GetU16() {
        uint8_t b[2];
        ReadExact(b, 2);
        return uint16_t(b[0] | b[1] << 8);
    }
    uint32_t GetU32();
    uint64_t GetU64();

    // Zero-copy access: bytes available in the buffer now (refilling when it is empty); 0 at end.
    size_t Available();
    const uint8_t* Data() const { return pos_; }
    void Skip(size_t n) { pos_ += n; }  // n <= Available()

    // True when no real byte remains.
    bool AtEnd() { return Available() == 0; }
    // True once a byte past the end was consumed.
    bool Overrun() const { return phantom_ != 0; }
    uint64_t Phantom() const { return phantom_; }
    void AddPhantom(uint64_t n) { phantom_ += n; }
    // Real bytes consumed so far.
    uint64_t Consumed() const { return consumed_before_ + uint64_t(pos_ - base_); }
    // read_error once the source failed, truncated after an overrun, else ok.
    Status status() const;

  private:
    uint8_t GetSlow();
    bool Refill();

    Source& src_;
    const bool lends_;
    ByteBuffer buf_;
    const uint8_t* base_;  // start of the bytes at hand: the buffer's, or the source's lent ones
    const uint8_t* pos_;
    const uint8_t* end_;
    uint64_t consumed_before_ = 0;
    uint64_t phantom_ = 0;
    bool eof_ = false;
    Status error_ = Status::kOk;
};

// Buffered writing; the first failure sticks and later writes are dropped.
class ByteWriter {
  public:
    static constexpr size_t kDefaultBuffer = size_t{1} << 17;

    explicit ByteWriter(Sink& sink, size_t buffer_size = kDefaultBuffer);
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    void Put(uint8_t b) {
        if (pos_ == end_) FlushBuffer();
        *pos_++ = b;
    }
    void Write(const uint8_t* src, size_t n);
    void PutU16(uint16_t v) {
        Put(uint8_t(v));
        Put(uint8_t(v >> 8));
    }
    void PutU32(uint32_t v);
    void PutU64(uint64_t v);

    // Zero-copy access: a pointer with room for n bytes (n <= buffer size), then Commit(used).
    uint8_t* Reserve(size_t n) {
        if (size_t(end_ - pos_) < n) FlushBuffer();
        return pos_;
    }
    void Commit(size_t n) { pos_ += n; }
    size_t capacity() const { return buf_.size(); }

    Status Flush();
    uint64_t Written() const { return flushed_ + uint64_t(pos_ - buf_.data()); }
    Status status() const { return error_; }

  private:
    void FlushBuffer();

    Sink& sink_;
    ByteBuffer buf_;
    uint8_t* pos_;
    uint8_t* end_;
    uint64_t flushed_ = 0;
    Status error_ = Status::kOk;
};

}  // namespace pb::codec
