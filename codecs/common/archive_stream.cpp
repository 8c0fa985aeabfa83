// The stream-level archive frame: header, codec, size and checksum checks.
#include <exception>
#include <new>

#include "checksum.h"
#include "codec.h"

namespace pb::codec {

namespace {

// Hashes and counts what passes through.
class HashingSource final : public Source {
  public:
    explicit HashingSource(Source& inner) : inner_(inner) {}
    Status Read(uint8_t* dst, size_t cap, size_t& got) override {
        const Status s = inner_.Read(dst, cap, got);
        // Hashed whatever the status, so the inner source must set got even when it fails.
        sum_.Update(dst, got);
        count_ += got;
        return s;
    }
    bool Lends() const override { return inner_.Lends(); }
    Status Lend(const uint8_t*& data, size_t& got) override {
        const Status s = inner_.Lend(data, got);
        // Lent bytes are hashed when handed over, not when used, so both ways of reading feed one
        // running digest in stream order.
        sum_.Update(data, got);
        count_ += got;
        return s;
    }
    uint64_t count() const { return count_; }
    uint64_t digest() const { return sum_.Digest(); }

  private:
    Source& inner_;
    Checksum sum_;
    uint64_t count_ = 0;
};

// Hashes and counts what passes through, refuses to grow past the expected size, and takes
// nothing once the decoder has read past the end of its stream: bytes made from the reader's
// zero padding never reach the disk, whatever the decoder's own checks.
class HashingSink final : public Sink {
  public:
    HashingSink(Sink& inner, uint64_t limit, const ByteReader& reader)
        : inner_(inner), limit_(limit), reader_(reader) {}
    Status Write(const uint8_t* src, size_t n) override {
        if (reader_.Overrun()) return Status::kTruncated;
        // count_ never exceeds limit_, so the subtraction cannot wrap as count_ + n could. With
        // limit 100 and count 90, n = 11 is refused before a byte is hashed or passed on.
        if (n > limit_ - count_) return Status::kSizeMismatch;
        sum_.Update(src, n);
        count_ += n;
        return inner_.Write(src, n);
    }
    // The digest runs over the bytes in the order written, so a later change to earlier ones would
    // leave it wrong.
    Status Patch(uint64_t, const uint8_t*, size_t) override { return Status::kWriteError; }
    uint64_t count() const { return count_; }
    uint64_t digest() const { return sum_.Digest(); }

  private:
    Sink& inner_;
    uint64_t limit_;
    const ByteReader& reader_;
    Checksum sum_;
    uint64_t count_ = 0;
};

// Keeps the earlier failure. Both arguments are evaluated before the call, so a Flush passed as b
// runs even when a has already failed.
Status First(Status a, Status b) {
    return a != Status::kOk ? a : b;
}

}  // namespace

Status EncodeArchive(const Codec& codec, Source& in, uint64_t size, Sink& out) try {
    HashingSource hashed(in);
    ByteReader reader(hashed);
    ByteWriter writer(out);
    ArchiveHeader header{codec.magic, codec.version, size, 0};
    // Holds the header's place with checksum 0, since the digest is known only once the whole
    // input has been read.
    const auto placeholder = SerializeHeader(header);
    writer.Write(placeholder.data(), placeholder.size());

    Status s = codec.encode(reader, writer, size);
    if (s == Status::kOk && reader.status() == Status::kReadError) s = Status::kReadError;
    // Catches an input that grew (not at its end) or a codec that took fewer or more than size
    // bytes.
    if (s == Status::kOk && (!reader.AtEnd() || reader.Consumed() != size))
        s = Status::kInputChanged;
    s = First(s, writer.Flush());
    if (s != Status::kOk) return s;
    // Consumed() tells what the codec took, this what the source handed over; the digest covers
    // the latter, so it must match too.
    if (hashed.count() != size) return Status::kInputChanged;

    header.checksum = hashed.digest();
    const auto final_header = SerializeHeader(header);
    // Comes after the flush, so the placeholder being overwritten has already left the writer's
    // buffer.
    return out.Patch(0, final_header.data(), final_header.size());
} catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
}

bool SizeFitsArchive(const Codec& codec, uint64_t original_size, uint64_t archive_size) {
    const uint64_t stream = archive_size > kHeaderSize ? archive_size - kHeaderSize : 0;
    // Also keeps the division below from dividing by zero.
    if (codec.max_expansion == 0) return original_size == 0;
    // original_size <= stream * max_expansion, without the product's overflow.
    const uint64_t least_stream =
        original_size / codec.max_expansion + (original_size % codec.max_expansion != 0 ? 1 : 0);
    // With max_expansion 1000, an original size of 2500 needs at least 2 + 1 = 3 stream bytes.
    return least_stream <= stream;
}

Status DecodeArchive(const Codec& codec, Source& in, uint64_t archive_size, Sink& out) try {
    ByteReader reader(in);
    uint8_t raw[kHeaderSize];
    const size_t got = reader.ReadSome(raw, kHeaderSize);
    if (reader.status() != Status::kOk) return reader.status();
    ArchiveHeader header;
    // Passing 0 makes ParseHeader accept the current version alone, so the decode_older call below
    // is never reached with a null pointer.
    const uint8_t oldest = codec.decode_older != nullptr ? codec.oldest_version : 0;
    const Status hs = ParseHeader(raw, got, codec.magic, codec.version, header, oldest);
    if (hs != Status::kOk) return hs;
    // Tested before decoding, so the codec is never handed a size that the archive's length rules
    // out.
    if (!SizeFitsArchive(codec, header.original_size, archive_size)) return Status::kTruncated;

    HashingSink hashed(out, header.original_size, reader);
    ByteWriter writer(hashed);
    Status s = header.version == codec.version
                   ? codec.decode(reader, writer, header.original_size)
                   : codec.decode_older(reader, writer, header.original_size, header.version);
    // A read error or overrun explains any later failure best.
    if (reader.status() != Status::kOk) return reader.status();
    if (s == Status::kOk && !reader.AtEnd()) s = Status::kCorrupt;
    // The sink's count and digest are complete only after this flush, so both comparisons must
    // follow it.
    s = First(s, writer.Flush());
    if (s != Status::kOk) return s;
    if (hashed.count() != header.original_size) return Status::kSizeMismatch;
    // The output has been written by now; a caller must not rely on it unless kOk is returned.
    if (hashed.digest() != header.checksum) return Status::kChecksumMismatch;
    return Status::kOk;
} catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
}

}  // namespace pb::codec
