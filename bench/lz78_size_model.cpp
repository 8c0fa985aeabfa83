// Probe: how large LZ78's archives would be with other codings of each pair, before building one.
//
// Parses each FILE as the LZ78 encoder does (limit 2^16, its stale-dictionary resets) and adds
// up each pair's bits in two codings a table-decoded stream can have:
//   today  the phrase number in its phase-in code, the byte after it in the Huffman code of the
//          byte before (follow_code.h): the archive's stream exactly, but for the header;
//   first  the phrase's first byte in a Huffman code of the byte before the phrase (a second set
//          of the same codes), then the phrase among those that start with that byte (phase-in),
//          then the byte as today; a pair of the empty phrase is its byte alone;
// and four bounds with ideal adaptive codes (order-1 counts with an escape to order 0, as an
// arithmetic coder would spend): ideal (today's pairs), excl (the phrase's children excluded
// from the byte's code), first (as above) and both. Prints the stream bytes of `today`, `first`
// and `ideal`, and the other bounds as a share of `ideal`. Not built with the project:
//   c++ -O2 -std=c++20 -Icodecs/common -Icodecs/lz78 -o /tmp/lz78model
//     bench/lz78_size_model.cpp build/release/codecs/lz78/libpb_codec_lz78.a
//     build/release/codecs/libpb_codec_common.a
//   /tmp/lz78model FILE...
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "byte_io.h"
#include "follow_code.h"

namespace {

using namespace pb::codec;

// Counts bits only.
struct NullSink final : Sink {
    Status Write(const uint8_t*, size_t) override { return Status::kOk; }
    Status Patch(uint64_t, const uint8_t*, size_t) override { return Status::kOk; }
};

// An adaptive order-1 byte model with an escape to order 0; Cost gives -log2 p of a byte, with
// the bytes in `excluded` left out of both.
class IdealOrder1 {
  public:
    double Cost(unsigned ctx, unsigned b, const std::vector<uint8_t>& excluded) const {
        const uint32_t* const c = &counts_[ctx * 256];
        double total = total_[ctx], distinct = distinct_[ctx];
        std::array<bool, 256> out{};
        for (const uint8_t x : excluded) {
            out[x] = true;
            if (c[x] != 0) total -= c[x], distinct -= 1;
        }
        if (c[b] != 0) return -std::log2(c[b] / (total + distinct));
        double shared = shared_total_ + 256.0;
        for (unsigned x = 0; x < 256; ++x)
            if (out[x] || c[x] != 0) shared -= shared_[x] + 1;
        return -std::log2((distinct + 1) / (total + distinct + 1)) -
               std::log2((shared_[b] + 1) / shared);
    }
    void Add(unsigned ctx, unsigned b) {
        uint32_t* const c = &counts_[ctx * 256];
        distinct_[ctx] += c[b] == 0;
        ++c[b];
        ++shared_[b];
        ++shared_total_;
        if (++total_[ctx] < 4096) return;
        total_[ctx] = distinct_[ctx] = 0;
        for (unsigned x = 0; x < 256; ++x) {
            c[x] >>= 1;
            total_[ctx] += c[x];
            distinct_[ctx] += c[x] != 0;
        }
    }

  private:
    std::vector<uint32_t> counts_ = std::vector<uint32_t>(256 * 256);
    std::array<uint32_t, 256> total_{}, distinct_{}, shared_{};
    uint32_t shared_total_ = 0;
};

unsigned PhaseInBits(uint32_t value, uint32_t m) {
    const unsigned bits = unsigned(std::bit_width(m) - 1);
    return value < (uint32_t{2} << bits) - m ? bits : bits + 1;
}

// Bits of one Put into a code set.
double Put(FollowEncoder& code, BitWriter& bits, unsigned ctx, uint8_t b) {
    const uint64_t before = bits.BitsWritten();
    code.Put(bits, ctx, b);
    return double(bits.BitsWritten() - before);
}

void Model(const char* path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), {});
    constexpr uint32_t kLimit = uint32_t{1} << 16;
    std::unordered_map<uint32_t, uint32_t> trie;  // parent << 8 | byte -> child
    trie.reserve(2 * kLimit);
    std::vector<std::vector<uint8_t>> children(kLimit);
    std::vector<uint8_t> first_byte(kLimit);
    std::vector<uint32_t> index(kLimit);  // among the phrases with its first byte
    std::array<uint32_t, 256> with_first{};
    NullSink sink;
    ByteWriter writer(sink);
    BitWriter bits(writer);
    FollowEncoder byte_code, first_code;
    IdealOrder1 ideal_byte, ideal_first;
    double today = 0, first = 0, ideal = 0, ideal_excl = 0, ideal_first_sum = 0, ideal_both = 0;
    uint64_t life_in = 0, stretch_in = 0;
    double life_bits = 0, stretch_bits = 0;
    uint32_t next = 1, pairs = 0, resets = 0;
    uint8_t last = 0;
    const std::vector<uint8_t> none;
    for (size_t i = 0; i < d.size();) {
        uint32_t p = 0;
        size_t j = i;
        for (; j < d.size(); ++j) {
            const auto it = trie.find(p << 8 | d[j]);
            if (it == trie.end()) break;
            p = it->second;
        }
        if (j == d.size()) break;  // the last pair, without a byte: alike in all
        const uint8_t b = d[j];
        const uint8_t ctx = j > 0 ? d[j - 1] : last;
        const double phrase = PhaseInBits(p, std::min(pairs + 1, kLimit + 1));
        const double byte_bits = Put(byte_code, bits, ctx, b);
        const double ib = ideal_byte.Cost(ctx, b, none);
        const double ix = ideal_byte.Cost(ctx, b, children[p]);
        today += phrase + byte_bits;
        ideal += phrase + ib;
        ideal_excl += phrase + ix;
        const uint8_t head = p == 0 ? b : first_byte[p];
        const double fb = Put(first_code, bits, last, head);
        const double ifb = ideal_first.Cost(last, head, none);
        ideal_first.Add(last, head);
        if (p == 0) {
            first += fb;
            ideal_first_sum += ifb;
            ideal_both += ifb;
        } else {
            const double in_first = PhaseInBits(index[p], with_first[head]);
            first += fb + in_first + byte_bits;
            ideal_first_sum += ifb + std::log2(double(with_first[head])) + ib;
            ideal_both += ifb + std::log2(double(with_first[head])) + ix;
        }
        ideal_byte.Add(ctx, b);
        ++pairs;
        last = b;
        i = j + 1;
        if (next < kLimit) {
            trie[p << 8 | b] = next;
            children[p].push_back(b);
            first_byte[next] = head;
            index[next] = with_first[head]++;
            if (++next == kLimit) stretch_in = i, stretch_bits = today;
        } else if (i - stretch_in >= 16384 && i < d.size()) {  // as StaleWatch decides
            const double stretch = (today - stretch_bits) / double(i - stretch_in);
            const double life = (today - life_bits) / double(i - life_in);
            stretch_in = i;
            stretch_bits = today;
            if (stretch > life * 1.02 || stretch >= 8.0) {
                const double reset = PhaseInBits(kLimit, kLimit + 1);
                today += reset, first += reset, ideal += reset, ideal_excl += reset;
                ideal_first_sum += reset, ideal_both += reset;
                trie.clear();
                for (auto& c : children) c.clear();
                with_first.fill(0);
                next = 1;
                pairs = 0;
                ++resets;
                life_in = i;
                life_bits = today;
            }
        }
    }
    std::printf(
        "%s: today %.0f first %.0f (%.4f) | ideal %.0f excl %.4f first %.4f both %.4f"
        " | resets %u\n",
        path, today / 8, first / 8, first / today, ideal / 8, ideal_excl / ideal,
        ideal_first_sum / ideal, ideal_both / ideal, resets);
}

}  // namespace

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) Model(argv[a]);
    return 0;
}
