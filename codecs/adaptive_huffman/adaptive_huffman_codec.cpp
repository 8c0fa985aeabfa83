// One-pass adaptive Huffman coding with an escape for unseen bytes: format 3, a canonical code
// rebuilt from the counts so far at short intervals.
//
// Encoder and decoder count every byte alike and build the same Huffman code from the counts,
// so no table travels and the code for each byte depends only on the bytes before it. The counts
// are those of format 2: one per byte seen, halved (a seen byte keeping at least 1) when their
// total reaches kRescaleAt. The escape (weight 0) stands for bytes not seen yet: a new byte is
// the escape's code and then its 8 bits, and the code is built again at once. Otherwise it is
// built every kRebuildEvery bytes and when the counts are halved. Each build weighs a byte
// counted since the last one kRecentWeight times more: that stands in for the counts the code
// falls behind until the next build and follows drift sooner, so the lag costs nothing in total
// (against format 2's tree updated after every byte, a plain lag of 320 bytes costs kennedy.xls
// +0.76 % and x-ray +0.43 %; weighing recent bytes 4 times as much, -0.75 % and +0.14 %).
//
// Codes are canonical, shorter codes first, written first bit lowest as the shared bit writer
// does. A decoder reads codes up to kTableBits long in one look-up; longer ones by comparing the
// next bits, reversed, with each length's last code.
//
// Why not the tree updated after every byte (format 2, still restored): its update walks the
// path and moves nodes for every byte, and its decoder walks the tree bit by bit, 23 / 30 ns a
// byte on the mixed 8 MB file. Here a byte is a table look-up and a count, 13 / 17 ns with the
// builds, which are three quarters of it (about 3 us each with every byte value seen).
#include "adaptive_huffman_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "adaptive_huffman_format2.h"
#include "bit_io.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBHA");
constexpr uint8_t kVersion = 3;
constexpr uint8_t kOldestVersion = 2;

constexpr unsigned kEscape = 256;  // the symbol of bytes not seen yet
constexpr unsigned kSymbols = 257;
// The most bytes one stream byte restores: once a byte is seen every code takes a bit at least.
constexpr uint32_t kMaxExpansion = 8;
// Total count at which the counts are halved, as in format 2 (2^14 follows drift best on the
// shared corpus; larger limits follow it less, smaller ones cost on stationary text).
constexpr uint32_t kRescaleAt = uint32_t(1) << 14;
// Bytes between two builds of the code, and how much more a byte since the last build weighs
// (1 + kRecentWeight). Chosen over Silesia and the shared corpus: every 384 bytes costs x-ray
// +0.33 % and mr +0.21 % against format 2, every 320 keeps every file within +0.2 % (mr +0.17 %,
// x-ray +0.14 %), the total at +0.01 %; weighing recent bytes 3 times suits mr, 4 times x-ray.
constexpr uint32_t kRebuildEvery = 320;
constexpr uint32_t kRecentWeight = 3;
// The total a build weighs is below kRescaleAt + kRecentWeight * kRebuildEvery < 2^15. A Huffman
// code d deep over weights of at least 1 has a total of at least the Fibonacci number F(d + 2),
// F(d + 1) with the escape's 0 beside them; F(24) = 46,368, so codes stay within 22 bits.
constexpr unsigned kMaxCodeBits = 24;
static_assert(kRescaleAt + kRecentWeight * kRebuildEvery < (uint32_t(1) << 15));
static_assert(2 * kMaxCodeBits <= 56);
// Code lengths a decoder reads in one look-up.
constexpr unsigned kTableBits = 9;

// A count holds the byte's halved count in its low half and its occurrences since the last
// build in its high half: counting a byte is one addition.
constexpr uint64_t kOne = (uint64_t(1) << 32) | 1;

constexpr std::array<uint8_t, 256> MakeReversedBytes() {
    std::array<uint8_t, 256> r{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned v = 0;
        for (unsigned i = 0; i < 8; ++i) v |= ((b >> i) & 1) << (7 - i);
        r[b] = uint8_t(v);
    }
    return r;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

constexpr uint32_t Reverse32(uint32_t v) {
    return uint32_t(kReversedBytes[v & 0xFF]) << 24 |
           uint32_t(kReversedBytes[(v >> 8) & 0xFF]) << 16 |
           uint32_t(kReversedBytes[(v >> 16) & 0xFF]) << 8 | uint32_t(kReversedBytes[v >> 24]);
}

// The counts and the code built from them, as both sides keep them. kDecoder selects what the
// build fills in: the encoder's code per byte or the decoder's tables.
template <bool kDecoder>
class Model {
  public:
    Model() {
        order_[0] = uint16_t(kEscape);
        if constexpr (kDecoder) {
            // The escape alone has the empty code.
            table_.fill(uint16_t(kEscape));
        } else {
            code_.fill(0);
        }
    }

    bool Seen(unsigned b) const { return count_[b] != 0; }
    // Counts one more occurrence of a seen byte.
    void Count(unsigned b) { count_[b] += kOne; }
    // Adds a new byte, counted once.
    void Add(unsigned b) {
        count_[b] = kOne;
        // Lightest but for the escape: the build's insertion sort puts it in place.
        std::copy_backward(order_.begin() + 1, order_.begin() + size_, order_.begin() + size_ + 1);
        order_[1] = uint16_t(b);
        ++size_;
    }
    // Ends the interval of `coded` bytes (counted already): halves the counts when their total
    // has reached kRescaleAt, builds the code, and returns the bytes until the next build.
    uint32_t EndInterval(uint32_t coded) {
        total_ += coded;
        if (total_ >= kRescaleAt) Halve();
        Build();
        return std::min(kRebuildEvery, kRescaleAt - total_);
    }

    // Encoder: the byte's code (reversed, so first bit lowest) above 5 bits of its length;
    // 0 for a byte not seen yet.
    uint32_t Code(unsigned b) const { return code_[b]; }
    uint32_t EscapeCode() const { return escape_code_; }

    // Decoder: the next kTableBits bits give the symbol in the low 9 bits and the code's length
    // above them, or kLong when the code is longer.
    static constexpr uint16_t kLong = 0x1FF;
    uint16_t Look(uint32_t bits) const { return table_[bits]; }
    // The symbol of a code longer than kTableBits; bits are the next 32, first bit lowest.
    unsigned LongSymbol(uint32_t bits, unsigned& length) const {
        const uint64_t v = Reverse32(bits);
        unsigned len = kTableBits + 1;
        while (v >= end_[len]) ++len;
        length = len;
        return canonical_[start_[len] + unsigned((v - first_[len]) >> (32 - len))];
    }

  private:
    void Halve() {
        total_ = 0;
        for (unsigned i = 1; i < size_; ++i) {
            uint64_t& c = count_[order_[i]];
            const uint32_t low = std::max<uint32_t>(1, uint32_t(c) / 2);
            c = (c & ~uint64_t(0xFFFFFFFF)) | low;
            total_ += low;
        }
    }

    // Sorts the symbols by their weight for this build (recent bytes weigh more), takes Huffman
    // code lengths from the sorted weights in place, and hands out canonical codes.
    void Build() {
        const unsigned n = size_;
        // A stable radix sort of the last build's order by weight (below 2^15: 8 bits, then 7),
        // ties staying as they were; it has no branch on the data, where an insertion sort
        // missed one per symbol.
        std::array<uint32_t, kSymbols> key, sorted;  // weight above the symbol's 9 bits
        std::array<uint32_t, 256> low{};
        std::array<uint32_t, 128> high{};
        for (unsigned i = 1; i < n; ++i) {
            const uint16_t s = order_[i];
            const uint64_t c = count_[s];
            const uint32_t w = uint32_t(c) + kRecentWeight * uint32_t(c >> 32);
            count_[s] = uint32_t(c);
            key[i - 1] = w << 9 | s;
            ++low[w & 0xFF];
            ++high[w >> 8];
        }
        unsigned sum = 0;
        for (auto& b : low) sum += std::exchange(b, sum);
        sum = 0;
        for (auto& b : high) sum += std::exchange(b, sum);
        for (unsigned i = 0; i + 1 < n; ++i) sorted[low[(key[i] >> 9) & 0xFF]++] = key[i];
        std::array<uint32_t, kScratch + 1> a;
        a[0] = 0;  // the escape, always lightest
        for (unsigned i = 0; i + 1 < n; ++i) {
            const uint32_t k = sorted[i];
            const unsigned at = 1u + high[k >> 17]++;
            a[at] = k >> 9;
            order_[at] = uint16_t(k & 0x1FF);
        }
        Lengths(a.data(), n);
        // a[i] is now the code length of order_[i], longest first. Canonical codes go to the
        // shortest first, so the symbols in canonical order are order_ backwards. The codes are
        // kept reversed (first bit lowest): adding 1 to a code flips its trailing ones and the
        // zero above them, which reversed are the leading ones and the zero below.
        uint32_t reversed = 0;
        unsigned prev = a[n - 1];
        std::array<uint16_t, kMaxCodeBits + 2> count{};
        for (unsigned k = 0; k < n; ++k) {
            const unsigned i = n - 1 - k;
            const unsigned len = a[i];
            if (k != 0) {
                const uint32_t zeros = reversed ^ ((uint32_t(1) << prev) - 1);
                const unsigned top = 31 - unsigned(__builtin_clz(zeros));
                reversed ^= (uint32_t(1) << prev) - (uint32_t(1) << top);
            }
            prev = len;
            const unsigned s = order_[i];
            if constexpr (kDecoder) {
                canonical_[k] = uint16_t(s);
                ++count[len];
                if (len <= kTableBits) {
                    const uint16_t entry = uint16_t(len << 9 | s);
                    for (uint32_t t = reversed; t < (uint32_t(1) << kTableBits);
                         t += uint32_t(1) << len) {
                        table_[t] = entry;
                    }
                }
            } else {
                const uint32_t entry = reversed << 5 | len;
                if (s == kEscape) {
                    escape_code_ = entry;
                } else {
                    code_[s] = entry;
                }
            }
        }
        if constexpr (kDecoder) {
            // Left-aligned to 32 bits: the first code of each length and the end of its codes.
            uint64_t next = 0;
            unsigned at = 0;
            for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
                first_[len] = next;
                start_[len] = uint16_t(at);
                next += uint64_t(count[len]) << (32 - len);
                at += count[len];
                end_[len] = next;
            }
            end_[kMaxCodeBits + 1] = UINT64_MAX;  // never reached: the code is complete
            // The table entries the short codes left are the first bits of long codes.
            if (a[0] > kTableBits) {
                const uint32_t from = uint32_t(first_[kTableBits + 1] >> (32 - kTableBits));
                for (uint32_t m = from; m < (uint32_t(1) << kTableBits); ++m) {
                    table_[Reverse32(m) >> (32 - kTableBits)] = kLong;
                }
            }
        }
    }

    // Turns a[0 .. n), weights in increasing order, into Huffman code lengths in place (the
    // lightest get the longest), without a tree or a heap: a first pass merges the lightest
    // items as a Huffman tree does, keeping the inner nodes' weights and then their parents in
    // the slots the leaves left; a second gives each inner node its depth; a third hands the
    // leaves the depths the inner nodes leave free, level by level.
    // a has room for two sentinels after the leaves and kScratch.
    static constexpr unsigned kScratch = kSymbols + 2;
    static void Lengths(uint32_t* a, unsigned n) {
        if (n == 1) {
            a[0] = 0;
            return;
        }
        a[0] += a[1];
        a[n] = a[n + 1] = UINT32_MAX;  // after the last leaf: never lighter than an inner node
        unsigned root = 0;             // next inner node to merge
        unsigned leaf = 2;             // next leaf to merge
        // Each inner node takes the two lightest of the next two leaves and the next two inner
        // nodes: two leaves, two inner nodes or one of each (ties going to the leaves), one
        // choice where two steps missed twice as often. (Without a branch it was slower: each
        // choice then waits on the loads the last one chose.) There is always an inner node to
        // merge, the second only once it is complete.
        for (unsigned next = 1; next < n - 1; ++next) {
            const uint32_t l0 = a[leaf], l1 = a[leaf + 1];
            const uint32_t i0 = a[root];
            const uint32_t i1 = root + 1 < next ? a[root + 1] : UINT32_MAX;
            if (l1 <= i0) {
                a[next] = l0 + l1;
                leaf += 2;
                continue;
            }
            const bool inners = i1 < l0;
            a[root] = next;
            a[inners ? root + 1 : kScratch] = next;
            a[next] = i0 + (inners ? i1 : l0);
            root += 1 + unsigned(inners);
            leaf += 1 - unsigned(inners);
        }
        a[n - 2] = 0;
        for (unsigned i = n - 2; i-- > 0;) a[i] = a[a[i]] + 1;
        int inner = int(n) - 2;
        unsigned at = n - 1;
        unsigned avail = 1;
        for (unsigned depth = 0; avail > 0; ++depth) {
            unsigned used = 0;
            while (inner >= 0 && a[inner] == depth) {
                ++used;
                --inner;
            }
            for (; avail > used; --avail) a[at--] = depth;
            avail = 2 * used;
        }
    }

    std::array<uint64_t, 256> count_{};
    std::array<uint16_t, kSymbols> order_{};  // escape first, then by weight at the last build
    unsigned size_ = 1;                       // symbols in the code
    uint32_t total_ = 0;                      // of the halved counts
    // Encoder.
    std::array<uint32_t, 256> code_;
    uint32_t escape_code_ = 0;
    // Decoder.
    std::array<uint16_t, size_t(1) << kTableBits> table_;
    std::array<uint16_t, kSymbols> canonical_;
    std::array<uint64_t, kMaxCodeBits + 2> first_;
    std::array<uint64_t, kMaxCodeBits + 2> end_;
    std::array<uint16_t, kMaxCodeBits + 2> start_;
};

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    Model<false> model;
    // The codes go straight into chunks of the writer's buffer, the packer kept in registers.
    constexpr size_t kChunk = 4096;
    uint8_t* start = out.Reserve(kChunk);
    BitPacker packer(start);
    uint32_t left = 1;   // bytes until the next build
    uint32_t coded = 0;  // since the last one
    for (uint64_t done = 0; done < size;) {
        // The bytes are read where the reader holds them: a copy would cost page faults that
        // matter on small files.
        const size_t avail = in.Available();
        if (avail == 0) return Status::kInputChanged;
        const size_t n = size_t(std::min<uint64_t>(avail, size - done));
        const uint8_t* const src = in.Data();
        for (size_t i = 0; i < n;) {
            const size_t end = std::min(n, i + std::min<size_t>(left, kChunk / 16));
            const size_t from = i;
            bool added = false;
            for (; i < end; ++i) {
                const unsigned s = src[i];
                const uint32_t e = model.Code(s);
                if (e == 0) [[unlikely]] {
                    const uint32_t esc = model.EscapeCode();
                    packer.Put(esc >> 5, esc & 31);
                    packer.Put(s, 8);
                    model.Add(s);
                    ++i;
                    added = true;
                    break;
                }
                packer.Put(e >> 5, e & 31);
                model.Count(s);
            }
            // At most 32 bits a byte: from below half the chunk, kChunk / 16 bytes and the store
            // after them stay inside it.
            if (packer.pos() >= start + kChunk / 2) {
                out.Commit(size_t(packer.pos() - start));
                start = out.Reserve(kChunk);
                packer.MoveTo(start);
            }
            coded += uint32_t(i - from);
            left -= uint32_t(i - from);
            if (left == 0 || added) {
                left = model.EndInterval(coded);
                coded = 0;
            }
        }
        in.Skip(n);
        done += n;
    }
    out.Commit(size_t(packer.Finish() - start));
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    Model<true> model;
    BitReader bits(in);
    uint32_t left = 1;
    uint32_t coded = 0;
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(size - done, out.capacity()));
        uint8_t* const dst = out.Reserve(n);
        for (size_t i = 0; i < n;) {
            const size_t end = std::min<size_t>(n, i + left);
            const size_t from = i;
            bool added = false;
            // One refill holds two codes (56 bits, codes up to 24); an escape's 8 bits refill
            // themselves.
            while (i < end && !added) {
                bits.RefillAlways();
                for (const size_t pair = std::min(end, i + 2); i < pair; ++i) {
                    const uint16_t e = model.Look(uint32_t(bits.Peek(kTableBits)));
                    unsigned s = e & 0x1FF;
                    if (s >= kEscape) [[unlikely]] {
                        unsigned len = e >> 9;
                        if (s == Model<true>::kLong) {
                            s = model.LongSymbol(uint32_t(bits.Peek(32)), len);
                        }
                        bits.Consume(len);
                        if (s == kEscape) {
                            s = bits.Get(8);
                            if (model.Seen(s)) return Status::kCorrupt;
                            model.Add(s);
                            dst[i++] = uint8_t(s);
                            added = true;
                            break;
                        }
                    } else {
                        bits.Consume(e >> 9);
                    }
                    dst[i] = uint8_t(s);
                    model.Count(s);
                }
            }
            // Nothing decoded from padding bits is handed over.
            if (bits.Overrun()) return Status::kTruncated;
            coded += uint32_t(i - from);
            left -= uint32_t(i - from);
            if (left == 0 || added) {
                left = model.EndInterval(coded);
                coded = 0;
            }
        }
        out.Commit(n);
        done += n;
    }
    return bits.Finish();
}

Status DecodeOlder(ByteReader& in, ByteWriter& out, uint64_t size, uint8_t /*version*/) {
    return DecodeAdaptiveHuffmanFormat2(in, out, size);
}

}  // namespace

const Codec kAdaptiveHuffmanCodec{"Huffman adaptive", kMagic,         kVersion,   Encode, Decode,
                                  kMaxExpansion,      kOldestVersion, DecodeOlder};

}  // namespace pb::codec
