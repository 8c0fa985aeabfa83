// Static canonical order-0 Huffman coding in blocks, with four interleaved bit streams.
//
// The source is cut into blocks of kBlock bytes. Each block starts with a mode byte (HuffmanMode
// in the header: a new table, the previous table, a single byte, or stored). The encoder picks
// whichever is smallest for the block. A coded block is split into four equal segments (the last
// takes the remainder), each written as its own bit stream, so the decoder can run four independent
// table look-ups at once; four 32-bit stream lengths precede the streams.
//
// The table holds the code lengths (at most kMaxLen) of the 256 byte values, themselves coded:
// first the lengths (3 bits each) of a small code over the alphabet "length 0..kMaxLen, short
// run of zeros, long run of zeros", then the 256 lengths in that code. The decoder accepts only
// complete codes, so every kMaxLen-bit look-up names a symbol.
#include "huffman_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bit_io.h"
#include "huffman_lengths.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBHU");
constexpr uint8_t kVersion = 1;

// Block size and length limit, chosen by measurement on the shared corpus: 64 KiB blocks code it
// to 0.980 of one whole-file Huffman code, and smaller ones encode slower for little; 11-bit codes
// keep the look-up table at 4 KiB and give five symbols per refill, while 12 bits would save under
// 0.1%.
constexpr size_t kBlock = kHuffmanBlock;
// The most bytes one stream byte restores: a single-value block is its mode byte and the value.
constexpr uint32_t kMaxExpansion = uint32_t(kBlock / 2);
static_assert(kMaxExpansion == 32768);
constexpr unsigned kMaxLen = kHuffmanMaxLen;
constexpr unsigned kSymbolsPerRefill = 56 / kMaxLen;
constexpr size_t kStreams = 4;

// The code-length alphabet.
constexpr unsigned kShortRun = kMaxLen + 1;  // 3..18 zeros, 4 extra bits
constexpr unsigned kLongRun = kMaxLen + 2;   // 19..274 zeros, 8 extra bits
constexpr unsigned kMetaSymbols = kMaxLen + 3;
constexpr unsigned kMetaMaxLen = 7;
constexpr unsigned kMetaLenBits = 3;
constexpr unsigned kShortRunMin = 3, kLongRunMin = 19;
// 3 bits per meta length plus at most 7 bits per byte value, rounded up.
constexpr size_t kMaxTableBytes = (kMetaSymbols * kMetaLenBits + 256 * kMetaMaxLen + 7) / 8;
static_assert(kMaxTableBytes <= 255, "the table length is stored in one byte");

using Lengths = std::array<uint8_t, 256>;

// Segment s of a block of n bytes: [SegmentStart(n, s), SegmentStart(n, s + 1)).
size_t SegmentStart(size_t n, size_t s) {
    return s == kStreams ? n : (n / kStreams) * s;
}

// Bytes a stream of m symbols can take at most.
size_t MaxStreamBytes(size_t m) {
    return (m * kMaxLen + 7) / 8;
}

// ---- code-length table ----

// Meta symbols (with their extra bits) that describe the lengths.
struct MetaToken {
    uint8_t symbol;
    uint8_t extra;
};

std::vector<MetaToken> Tokenize(const Lengths& len) {
    std::vector<MetaToken> tokens;
    size_t i = 0;
    while (i < 256) {
        if (len[i] != 0) {
            tokens.push_back({len[i], 0});
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < 256 && len[i + run] == 0) ++run;
        if (run >= kLongRunMin) {
            tokens.push_back({uint8_t(kLongRun), uint8_t(run - kLongRunMin)});
        } else if (run >= kShortRunMin) {
            tokens.push_back({uint8_t(kShortRun), uint8_t(run - kShortRunMin)});
        } else {
            for (size_t k = 0; k < run; ++k) tokens.push_back({0, 0});
        }
        i += run;
    }
    return tokens;
}

unsigned ExtraBits(unsigned meta) {
    return meta == kLongRun ? 8 : meta == kShortRun ? 4 : 0;
}

// Writes the table into dst (kMaxTableBytes + 8 bytes of room); returns its byte length.
size_t WriteTable(const Lengths& len, uint8_t* dst) {
    const std::vector<MetaToken> tokens = Tokenize(len);
    uint32_t freq[kMetaSymbols] = {};
    for (const MetaToken& t : tokens) ++freq[t.symbol];
    // A complete code needs two symbols; lend a count to a second one if only one is used.
    const unsigned used =
        unsigned(std::count_if(freq, freq + kMetaSymbols, [](uint32_t f) { return f != 0; }));
    if (used == 1) freq[freq[0] == 0 ? 0 : 1] = 1;
    uint8_t meta_len[kMetaSymbols];
    uint16_t meta_code[kMetaSymbols];
    BuildLimitedLengths(freq, kMetaSymbols, kMetaMaxLen, meta_len);
    AssignReversedCodes(meta_len, kMetaSymbols, meta_code);

    BitPacker bits(dst);
    for (unsigned m = 0; m < kMetaSymbols; ++m) {
        bits.Add(meta_len[m], kMetaLenBits);
        bits.Drain();
    }
    for (const MetaToken& t : tokens) {
        bits.Add(meta_code[t.symbol], meta_len[t.symbol]);
        bits.Add(t.extra, ExtraBits(t.symbol));
        bits.Drain();
    }
    return size_t(bits.Finish() - dst);
}

// True when the lengths (each <= max_len) form a complete prefix code of two or more symbols.
bool IsComplete(const uint8_t* len, size_t count, unsigned max_len) {
    uint64_t kraft = 0;
    size_t used = 0;
    for (size_t s = 0; s < count; ++s) {
        if (len[s] == 0) continue;
        kraft += uint64_t(1) << (max_len - len[s]);
        ++used;
    }
    return used >= 2 && kraft == (uint64_t(1) << max_len);
}

// Look-up table: entry = symbol | length << 8, indexed by the next max_len bits.
void BuildDecodeTable(const uint8_t* len, size_t count, unsigned max_len, uint16_t* table) {
    std::array<uint16_t, 256> codes;
    AssignReversedCodes(len, count, codes.data());
    for (size_t s = 0; s < count; ++s) {
        if (len[s] == 0) continue;
        const uint16_t entry = uint16_t(s | unsigned(len[s]) << 8);
        for (size_t k = codes[s]; k < (size_t{1} << max_len); k += size_t{1} << len[s])
            table[k] = entry;
    }
}

Status ReadTable(const uint8_t* data, size_t size, Lengths& len) {
    SpanBitReader bits(data, size);
    uint8_t meta_len[kMetaSymbols];
    bits.Refill();
    for (unsigned m = 0; m < kMetaSymbols; ++m) meta_len[m] = uint8_t(bits.Get(kMetaLenBits));
    if (!IsComplete(meta_len, kMetaSymbols, kMetaMaxLen)) return Status::kCorrupt;
    uint16_t meta_table[1 << kMetaMaxLen];
    BuildDecodeTable(meta_len, kMetaSymbols, kMetaMaxLen, meta_table);

    size_t i = 0;
    while (i < 256) {
        bits.Refill();
        const uint16_t e = meta_table[bits.Peek(kMetaMaxLen)];
        bits.Consume(e >> 8);
        const unsigned m = e & 0xFF;
        if (m <= kMaxLen) {
            len[i++] = uint8_t(m);
        } else {
            const size_t run =
                m == kLongRun ? kLongRunMin + bits.Get(8) : kShortRunMin + bits.Get(4);
            if (run > 256 - i) return Status::kCorrupt;
            std::fill_n(len.begin() + ptrdiff_t(i), run, uint8_t(0));
            i += run;
        }
        if (bits.Overrun()) return Status::kTruncated;
    }
    const Status s = bits.Finish();
    if (s != Status::kOk) return s;
    return IsComplete(len.data(), 256, kMaxLen) ? Status::kOk : Status::kCorrupt;
}

// ---- encoder ----

void CountBytes(const uint8_t* p, size_t n, uint32_t* freq) {
    // Four tables so that runs of one byte do not serialise on a single counter.
    std::vector<uint32_t> t(4 * 256, 0);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++t[p[i]];
        ++t[256 + p[i + 1]];
        ++t[512 + p[i + 2]];
        ++t[768 + p[i + 3]];
    }
    for (; i < n; ++i) ++t[p[i]];
    for (size_t s = 0; s < 256; ++s) freq[s] = t[s] + t[256 + s] + t[512 + s] + t[768 + s];
}

uint64_t CodedBits(const uint32_t* freq, const Lengths& len) {
    uint64_t bits = 0;
    for (size_t s = 0; s < 256; ++s) {
        if (freq[s] != 0 && len[s] == 0) return UINT64_MAX;
        bits += uint64_t(freq[s]) * len[s];
    }
    return bits;
}

// Codes segments a and b (of na <= nb symbols) into their streams, side by side so the two
// chains of shifts overlap; returns the end of each. Two at a time rather than four: four
// streams' state no longer fits in the registers, and the spills made the loop slower than one
// stream at a time.
void EncodePair(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, const uint32_t* code,
                uint8_t*& dst_a, uint8_t*& dst_b) {
    BitPacker pa(dst_a), pb(dst_b);
    size_t i = 0;
    for (; i + kSymbolsPerRefill <= na; i += kSymbolsPerRefill) {
        // Left to itself the compiler kept the group a loop, which costs 5-10 %.
#pragma GCC unroll 8
        for (unsigned k = 0; k < kSymbolsPerRefill; ++k) {
            const uint32_t ca = code[a[i + k]], cb = code[b[i + k]];
            pa.Add(ca & 0xFFFF, ca >> 16);
            pb.Add(cb & 0xFFFF, cb >> 16);
        }
        pa.Drain();
        pb.Drain();
    }
    for (size_t j = i; j < na; ++j) pa.Put(code[a[j]] & 0xFFFF, code[a[j]] >> 16);
    for (size_t j = i; j < nb; ++j) pb.Put(code[b[j]] & 0xFFFF, code[b[j]] >> 16);
    dst_a = pa.Finish();
    dst_b = pb.Finish();
}

// Codes the four segments of a block of n bytes, each into its own dst[s] with
// MaxStreamBytes(segment) + 8 bytes of room; sizes gets the bytes of each stream.
void EncodeSegments(const uint8_t* p, size_t n, const uint32_t* code, uint8_t* const* dst,
                    uint32_t* sizes) {
    uint8_t* end[kStreams] = {dst[0], dst[1], dst[2], dst[3]};
    for (size_t s = 0; s < kStreams; s += 2) {
        const size_t a = SegmentStart(n, s), b = SegmentStart(n, s + 1);
        const size_t c = SegmentStart(n, s + 2);
        EncodePair(p + a, b - a, p + b, c - b, code, end[s], end[s + 1]);
    }
    for (size_t s = 0; s < kStreams; ++s) sizes[s] = uint32_t(end[s] - dst[s]);
}

class Encoder {
  public:
    Status Block(const uint8_t* p, size_t n, ByteWriter& out) {
        uint32_t freq[256];
        CountBytes(p, n, freq);
        size_t used = 0;
        for (size_t s = 0; s < 256; ++s) used += freq[s] != 0;
        if (used == 1) {
            out.Put(kHuffmanSingle);
            out.Put(p[0]);
            return out.status();
        }

        Lengths fresh;
        BuildCappedLengths(freq, 256, kMaxLen, fresh.data());
        uint8_t table[kMaxTableBytes + 8];
        const size_t table_bytes = WriteTable(fresh, table);
        const uint64_t fresh_bits = CodedBits(freq, fresh) + 8 * (table_bytes + 1);
        const uint64_t reuse_bits = have_table_ ? CodedBits(freq, current_) : UINT64_MAX;
        const uint64_t coded_bits = std::min(fresh_bits, reuse_bits) + 8 * 4 * kStreams;
        if (coded_bits >= 8 * uint64_t(n)) {
            out.Put(kHuffmanStored);
            out.Write(p, n);
            return out.status();
        }
        if (fresh_bits < reuse_bits) {
            out.Put(kHuffmanNewTable);
            out.Put(uint8_t(table_bytes));
            out.Write(table, table_bytes);
            SetTable(fresh);
        } else {
            out.Put(kHuffmanReuse);
        }

        streams_.resize(MaxStreamBytes(n) + kStreams * 16);
        uint8_t* dst[kStreams];
        uint8_t* at = streams_.data();
        for (size_t s = 0; s < kStreams; ++s) {
            dst[s] = at;
            at += MaxStreamBytes(SegmentStart(n, s + 1) - SegmentStart(n, s)) + 8;
        }
        uint32_t sizes[kStreams];
        EncodeSegments(p, n, code_.data(), dst, sizes);
        for (const uint32_t size : sizes) out.PutU32(size);
        for (size_t s = 0; s < kStreams; ++s) out.Write(dst[s], sizes[s]);
        return out.status();
    }

  private:
    void SetTable(const Lengths& len) {
        current_ = len;
        uint16_t codes[256];
        AssignReversedCodes(len.data(), 256, codes);
        for (size_t s = 0; s < 256; ++s) code_[s] = codes[s] | uint32_t(len[s]) << 16;
        have_table_ = true;
    }

    bool have_table_ = false;
    Lengths current_{};
    std::array<uint32_t, 256> code_{};  // reversed code | length << 16
    std::vector<uint8_t> streams_;
};

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    std::vector<uint8_t> block;
    Encoder encoder;
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(kBlock, size - done));
        // A block that lies whole in the reader's buffer is coded where it is.
        const uint8_t* p;
        if (in.Available() >= n) {
            p = in.Data();
            in.Skip(n);
        } else {
            block.resize(n);
            in.ReadExact(block.data(), n);
            if (in.Overrun()) return Status::kInputChanged;
            p = block.data();
        }
        const Status s = encoder.Block(p, n, out);
        if (s != Status::kOk) return s;
        done += n;
    }
    return out.status();
}

// ---- decoder ----

inline uint8_t DecodeOne(SpanBitReader& bits, const uint16_t* table) {
    const uint16_t e = table[bits.Peek(kMaxLen)];
    bits.Consume(e >> 8);
    return uint8_t(e);
}

// Restores the n bytes of a coded block from its four streams. The four readers are separate
// locals, not an array, so their state stays in registers: kept in memory, every symbol waited
// for a store and a load of its reader, and the loop ran about a third slower.
Status DecodeStreams(const uint8_t* data, const uint32_t* sizes, size_t n, const uint16_t* table,
                     uint8_t* dst) {
    const uint8_t* const d1 = data + sizes[0];
    const uint8_t* const d2 = d1 + sizes[1];
    const uint8_t* const d3 = d2 + sizes[2];
    SpanBitReader r0(data, sizes[0]), r1(d1, sizes[1]), r2(d2, sizes[2]), r3(d3, sizes[3]);
    const size_t q = SegmentStart(n, 1);  // symbols in each of the first three segments
    uint8_t* const o0 = dst;
    uint8_t* const o1 = dst + q;
    uint8_t* const o2 = dst + 2 * q;
    uint8_t* const o3 = dst + 3 * q;
    size_t i = 0;
    for (; i + kSymbolsPerRefill <= q; i += kSymbolsPerRefill) {
        r0.Refill();
        r1.Refill();
        r2.Refill();
        r3.Refill();
        for (unsigned k = 0; k < kSymbolsPerRefill; ++k) {
            o0[i + k] = DecodeOne(r0, table);
            o1[i + k] = DecodeOne(r1, table);
            o2[i + k] = DecodeOne(r2, table);
            o3[i + k] = DecodeOne(r3, table);
        }
        // One test for all four streams, without the branches of ||.
        if ((unsigned(r0.Overrun()) | unsigned(r1.Overrun()) | unsigned(r2.Overrun()) |
             unsigned(r3.Overrun())) != 0)
            return Status::kTruncated;
    }
    // The rest of segment s (the last one has up to three symbols more).
    const auto tail = [&](SpanBitReader& r, size_t s) {
        uint8_t* const o = dst + SegmentStart(n, s);
        const size_t m = SegmentStart(n, s + 1) - SegmentStart(n, s);
        for (size_t j = i; j < m; ++j) {
            r.Refill();
            o[j] = DecodeOne(r, table);
        }
        return r.Finish();
    };
    Status st = tail(r0, 0);
    if (st == Status::kOk) st = tail(r1, 1);
    if (st == Status::kOk) st = tail(r2, 2);
    if (st == Status::kOk) st = tail(r3, 3);
    return st;
}

class Decoder {
  public:
    Status Block(ByteReader& in, ByteWriter& out, size_t n) {
        const uint8_t mode = in.Get();
        if (in.Overrun()) return Status::kTruncated;
        switch (mode) {
            case kHuffmanSingle: {
                const uint8_t b = in.Get();
                if (in.Overrun()) return Status::kTruncated;
                for (size_t done = 0; done < n;) {
                    const size_t take = std::min(n - done, out.capacity());
                    std::memset(out.Reserve(take), b, take);
                    out.Commit(take);
                    done += take;
                }
                return out.status();
            }
            case kHuffmanStored:
                for (size_t done = 0; done < n;) {
                    const size_t take = std::min(n - done, out.capacity());
                    in.ReadExact(out.Reserve(take), take);
                    if (in.Overrun()) return Status::kTruncated;
                    out.Commit(take);
                    done += take;
                }
                return out.status();
            case kHuffmanNewTable: {
                const size_t table_bytes = in.Get();
                uint8_t table[kMaxTableBytes];
                if (table_bytes > kMaxTableBytes) return Status::kCorrupt;
                in.ReadExact(table, table_bytes);
                if (in.Overrun()) return Status::kTruncated;
                Lengths len;
                const Status s = ReadTable(table, table_bytes, len);
                if (s != Status::kOk) return s;
                BuildDecodeTable(len.data(), 256, kMaxLen, table_.data());
                have_table_ = true;
                break;
            }
            case kHuffmanReuse:
                if (!have_table_) return Status::kCorrupt;
                break;
            default:
                return Status::kCorrupt;
        }

        uint32_t sizes[kStreams];
        size_t total = 0;
        for (size_t s = 0; s < kStreams; ++s) {
            sizes[s] = in.GetU32();
            const size_t m = SegmentStart(n, s + 1) - SegmentStart(n, s);
            if (sizes[s] > MaxStreamBytes(m)) return Status::kCorrupt;
            total += sizes[s];
        }
        if (in.Overrun()) return Status::kTruncated;
        payload_.resize(total);
        in.ReadExact(payload_.data(), total);
        if (in.Overrun()) return Status::kTruncated;

        const bool direct = n <= out.capacity();
        if (!direct) plain_.resize(n);
        uint8_t* dst = direct ? out.Reserve(n) : plain_.data();
        const Status s = DecodeStreams(payload_.data(), sizes, n, table_.data(), dst);
        if (s != Status::kOk) return s;
        if (direct) {
            out.Commit(n);
        } else {
            out.Write(plain_.data(), n);
        }
        return out.status();
    }

  private:
    bool have_table_ = false;
    std::array<uint16_t, size_t{1} << kMaxLen> table_{};
    std::vector<uint8_t> payload_;
    std::vector<uint8_t> plain_;
};

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    Decoder decoder;
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(kBlock, size - done));
        const Status s = decoder.Block(in, out, n);
        if (s != Status::kOk) return s;
        done += n;
    }
    return Status::kOk;
}

}  // namespace

const Codec kHuffmanCodec{"Huffman", kMagic, kVersion, Encode, Decode, kMaxExpansion};

}  // namespace pb::codec
