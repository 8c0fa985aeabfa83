// LZW phrase coding with phase-in codes and a reset when the full dictionary goes stale.
//
// Stream: one byte giving the code limit as a power of two (kMaxBits), then the codes, least
// significant bit first, padded with zero bits to a whole byte. Codes 0..255 are the bytes;
// every code after the first since a reset defines the next phrase: the previous code's phrase
// plus the first byte of this one. Code n of a dictionary (counted from its last reset) is a
// number below min(256 + n, limit + 1), written as a phase-in code of that alphabet; the top
// value is the phrase being defined right now (the KwKwK case) while the dictionary grows, and
// the reset command once it is full. The restored size comes from the archive header, so there
// is no end code.
#include "lzw_codec.h"

#include <algorithm>
#include <vector>

#include "phrase_dictionary.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLW");
constexpr uint8_t kVersion = 1;
constexpr uint32_t kLiterals = 256;
// The decoder takes any code limit from 2^9 to 2^20. This encoder uses 2^16, measured on the
// shared corpus against 2^17 and 2^18: those compress 4% and 7% smaller in total, but their
// tries (1 and 2 MB) fall out of the core's cache and compress 45% and 80% slower; 2^16 (a
// 512 KB trie and a 128 KB table of two-byte phrases) stays under the reference tool's size on
// every file and compresses about 1.3 times as fast.
constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxAcceptedBits = 20;
constexpr unsigned kMaxBits = 16;
// The full-dictionary policy: stretches of 16 KiB, reset when one costs 2% more than the
// dictionary's life average (measured against 4-64 KiB and 0-10%).
constexpr uint64_t kWatchGap = 16384;
constexpr double kWatchSlack = 1.02;
// Restored bytes the decoder keeps for copying phrases.
constexpr size_t kHistory = size_t{1} << 22;

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    static_assert(kMaxBits <= 16, "two-byte phrases are held in 16 bits");
    if (size == 0) return out.status();
    const uint32_t limit = uint32_t{1} << kMaxBits;
    out.Put(uint8_t(kMaxBits));
    CodeWriter bits(out);
    PairTable pairs;  // phrases whose parent is a byte
    PhraseTable table(uint32_t(std::min<uint64_t>(limit, size + kLiterals)));
    StaleWatch watch(kWatchGap, kWatchSlack);
    watch.Begin(0, bits.BitsWritten());

    uint32_t next = kLiterals;  // the code the next new phrase gets
    uint32_t alphabet = kLiterals;
    PhaseIn code(alphabet);
    const auto emit = [&](uint32_t v) {
        const PhaseInBits f = PhaseInCode(code, v);
        bits.Put(f.value, f.count);
        if (alphabet <= limit) code = PhaseIn(++alphabet);
    };

    // The phrase matched so far: the byte `first` alone, or the phrase with table key `key`.
    uint32_t first = in.Get();
    uint32_t key = PhraseTable::kNone;
    for (size_t n; (n = in.Available()) != 0; in.Skip(n)) {
        const uint8_t* const p = in.Data();
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            // Should the phrase end at the next byte, the one after starts with p[i + 1],
            // p[i + 2] and takes its first trie step on p[i + 3]: start loading that slot a
            // byte ahead, off the chain of lookups. Measured: 12% faster on files of short
            // phrases, 3% in total, 4% slower on files of long ones.
            if (i + 3 < n) table.Prefetch(pairs.Find(p[i + 1], p[i + 2]), p[i + 3]);
            const uint32_t child =
                key == PhraseTable::kNone ? pairs.Find(first, b) : table.Find(key, b);
            if (child != PhraseTable::kNone) {
                key = child;
                continue;
            }
            emit(key == PhraseTable::kNone ? first : table.Code(key));
            if (next < limit) {
                if (key == PhraseTable::kNone) {
                    pairs.Insert(first, b, table.Key(next));
                } else {
                    table.Insert(next);
                }
                ++next;
                if (next == limit) watch.Filled(in.Consumed() + i, bits.BitsWritten());
            } else if (watch.Stale(in.Consumed() + i, bits.BitsWritten())) {
                emit(limit);
                pairs.Clear();
                table.Clear();
                watch.Begin(in.Consumed() + i, bits.BitsWritten());
                next = kLiterals;
                alphabet = kLiterals;
                code = PhaseIn(alphabet);
            }
            first = b;
            key = PhraseTable::kNone;
        }
    }
    emit(key == PhraseTable::kNone ? first : table.Code(key));
    bits.Flush();
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::ok;
    const unsigned max_bits = in.Get();
    if (in.Overrun()) return Status::truncated;
    if (max_bits < kMinBits || max_bits > kMaxAcceptedBits) return Status::corrupt;
    const uint32_t limit = uint32_t{1} << max_bits;
    // No more codes than bytes can be defined, and no phrase is longer than the dictionary.
    const uint32_t entries = uint32_t(std::min<uint64_t>(limit, size + kLiterals));
    std::vector<uint32_t> link(entries);  // prefix code << 8 | last byte
    std::vector<uint32_t> length(entries);
    std::vector<uint64_t> where(entries);  // where the phrase was last restored
    PhraseHistory history(out, size_t(std::min<uint64_t>(size, kHistory)), entries);
    BitReader bits(in);

    // Back to front through the prefix links, for a phrase that has left the history.
    const auto rebuild = [&](uint8_t* dst, uint32_t c, uint32_t n) {
        while (c >= kLiterals) {
            const uint32_t e = link[c];
            dst[--n] = uint8_t(e);
            c = e >> 8;
        }
        dst[0] = uint8_t(c);
    };
    const auto restore = [&](uint8_t* dst, uint32_t c, uint32_t n) {
        if (c < kLiterals) {
            dst[0] = uint8_t(c);
        } else if (const uint8_t* src = history.Find(where[c]); src != nullptr) {
            PhraseHistory::Copy(dst, src, n);
        } else {
            rebuild(dst, c, n);
        }
    };

    uint32_t next = kLiterals;
    uint32_t alphabet = kLiterals;
    PhaseIn code(alphabet);
    uint32_t prev = 0, prev_length = 0;  // prev_length 0: no previous code since the reset
    uint64_t prev_at = 0;
    uint64_t produced = 0;
    while (produced < size) {
        bits.Refill();
        const uint32_t c = GetPhaseIn(bits, code);
        if (bits.Overrun()) return Status::truncated;
        if (c == limit) {
            next = kLiterals;
            alphabet = kLiterals;
            code = PhaseIn(alphabet);
            prev_length = 0;
            continue;
        }
        if (alphabet <= limit) code = PhaseIn(++alphabet);
        const uint64_t left = size - produced;
        uint32_t n;
        uint8_t* dst;
        if (c < next) {
            n = c < kLiterals ? 1 : length[c];
            if (n > left) return Status::corrupt;
            dst = history.Reserve(n);
            restore(dst, c, n);
        } else {
            // The phrase being defined: the previous one plus its own first byte. The alphabet
            // admits this value only when a previous code exists.
            n = prev_length + 1;
            if (n > left) return Status::corrupt;
            dst = history.Reserve(n);
            restore(dst, prev, prev_length);
            dst[prev_length] = dst[0];
        }
        const uint64_t at = history.Position();
        if (prev_length != 0 && next < limit) {
            link[next] = prev << 8 | dst[0];
            length[next] = prev_length + 1;
            where[next] = prev_at;
            ++next;
        }
        if (c >= kLiterals) where[c] = at;
        prev = c;
        prev_length = n;
        prev_at = at;
        history.Commit(n);
        produced += n;
    }
    history.Flush();
    return bits.Finish();
}

}  // namespace

const Codec kLzwCodec{"LZW", kMagic, kVersion, Encode, Decode, 441506};

}  // namespace pb::codec
