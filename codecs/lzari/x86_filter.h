// A reversible filter for x86 machine code: the 32-bit operands of calls and jumps become targets.
//
// A call's operand is relative to where it stands, so calls of one function from many places all
// differ; as absolute targets they repeat, and the match finder finds them (ooffice's archive is
// 13 % smaller). Only operands within 16 MiB either way (top byte 00 or FF) are converted, into
// targets of the same kind, so the map is one to one. Whether a 64 KiB block is converted follows
// from the block before it, as both sides see it, so no flags are stored and data that does not
// look like code stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_io.h"

namespace pb::codec {

class X86Filter {
  public:
    enum class Direction { forward, inverse };
    explicit X86Filter(Direction direction) : direction_(direction) {}

    // Converts data[0, n), the stream's next bytes, in place. Returns how many of them are done;
    // the others (at most 4: an opcode whose operand is cut off) must come again at the front of
    // the next call. With last, all are done and a cut-off operand stays as it is.
    size_t Process(uint8_t* data, size_t n, bool last);

    // Operands converted so far.
    uint64_t converted() const { return converted_; }

    // Whether the filter would convert the second block of a stream that starts with data[0, n):
    // the encoder's test before it uses the filter at all.
    static bool LooksLikeCode(const uint8_t* data, size_t n);

    static constexpr unsigned kBlockBits = 16;

  private:
    const Direction direction_;
    uint64_t pos_ = 0;    // the stream position of the next call's data[0]
    uint64_t block_ = 0;  // the block whose operands are being counted
    uint32_t near_ = 0;   // its operands with top byte 00 or FF
    uint32_t far_ = 0;    // and the others
    bool on_ = false;     // whether that block is converted
    uint64_t converted_ = 0;
};

// The encoder's side: reads in and lends out the filtered bytes.
class X86FilterSource final : public Source {
  public:
    explicit X86FilterSource(ByteReader& in) : in_(in) {}
    Status Read(uint8_t* dst, size_t cap, size_t& got) override;

  private:
    ByteReader& in_;
    X86Filter filter_{X86Filter::Direction::forward};
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(size_t{1} << 17);
    size_t begin_ = 0;  // [begin_, done_) is filtered and not read yet
    size_t done_ = 0;
    size_t end_ = 0;  // [done_, end_) waits for the bytes after it
    bool last_ = false;
};

// The decoder's side: takes the filtered bytes and writes the restored ones to out. Finish passes
// on the few it holds back.
class X86UnfilterSink final : public Sink {
  public:
    explicit X86UnfilterSink(ByteWriter& out) : out_(out) {}
    Status Write(const uint8_t* src, size_t n) override;
    Status Patch(uint64_t, const uint8_t*, size_t) override { return Status::kWriteError; }
    Status Finish();

  private:
    ByteWriter& out_;
    X86Filter filter_{X86Filter::Direction::inverse};
    std::vector<uint8_t> buf_;
};

}  // namespace pb::codec
