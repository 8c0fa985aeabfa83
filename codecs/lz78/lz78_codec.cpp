// LZ78 phrase coding with phase-in phrase numbers and a reset when the full dictionary goes stale.
//
// Stream: one byte giving the dictionary limit as a power of two (kMaxBits), then the pairs,
// least significant bit first, padded with zero bits to a whole byte. Phrase 0 is the empty
// phrase; pair n of a dictionary (counted from its last reset) is a phrase number below
// min(1 + n, limit + 1), written as a phase-in code of that alphabet, and the 8 bits of the byte
// that follows it. Each pair defines the next phrase (its phrase plus its byte) until the
// dictionary is full; then the top value, limit, is the reset command. The last pair of the
// stream has no byte when its phrase ends exactly at the restored size from the archive header.
#include "lz78_codec.h"

#include <algorithm>
#include <array>
#include <vector>

#include "phrase_dictionary.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBL8");
constexpr uint8_t kVersion = 1;
constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxAcceptedBits = 20;
// This encoder's dictionary limit, 2^16 phrases, for the same reason as LZW's: 2^17 and 2^18
// compress the large files 4-8% smaller, but their tries fall out of cache and compress
// 30-60% slower; files below about 500 KB never fill even 2^16. The encoder's tables are LZW's.
constexpr unsigned kMaxBits = 16;
// The full-dictionary policy, as for LZW: 16 KiB stretches, reset at 2% over the life average.
constexpr uint64_t kWatchGap = 16384;
constexpr double kWatchSlack = 1.02;
// Restored bytes the decoder keeps for copying phrases.
constexpr size_t kHistory = size_t{1} << 22;

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return out.status();
    const uint32_t limit = uint32_t{1} << kMaxBits;
    out.Put(uint8_t(kMaxBits));
    CodeWriter bits(out);
    PhraseTable table(uint32_t(std::min<uint64_t>(limit, size + 1)));
    std::array<uint32_t, 256> root{};  // children of the empty phrase, where every phrase starts
    PairTable pairs;                   // their children, by the phrase's two bytes
    StaleWatch watch(kWatchGap, kWatchSlack);
    watch.Begin(0, bits.BitsWritten());

    uint32_t next = 1;  // the number the next new phrase gets
    uint32_t alphabet = 1;
    PhaseIn code(alphabet);
    // One pair: the phrase number and the byte after it, as one field.
    const auto emit = [&](uint32_t v, uint8_t b) {
        const PhaseInBits f = PhaseInCode(code, v);
        bits.Put(f.value | uint32_t{b} << f.count, f.count + 8);
        if (alphabet <= limit) code = PhaseIn(++alphabet);
    };

    // The phrase matched so far: empty (one == 0), the one-byte phrase `one` (its number, of
    // byte `first`), or a longer one with table key `key`.
    uint32_t key = PhraseTable::kNone;
    uint32_t one = 0;
    uint8_t first = 0;
    for (size_t n; (n = in.Available()) != 0; in.Skip(n)) {
        const uint8_t* const p = in.Data();
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            // Should the pair end here, the next phrase starts with p[i + 1], p[i + 2] and takes
            // its first trie step on p[i + 3]: start loading that slot, off the chain of
            // lookups (4% faster in total, up to 12% on files of short phrases).
            if (i + 3 < n) table.Prefetch(pairs.Find(p[i + 1], p[i + 2]), p[i + 3]);
            uint32_t child;
            if (key != PhraseTable::kNone) {
                child = table.Find(key, b);
            } else if (one != 0) {
                child = pairs.Find(first, b);
            } else {
                one = root[b];
                first = b;
                if (one != 0) continue;
                child = PhraseTable::kNone;
            }
            if (child != PhraseTable::kNone) {
                key = child;
                continue;
            }
            emit(key != PhraseTable::kNone ? table.Code(key) : one, b);
            if (next < limit) {
                if (key != PhraseTable::kNone) {
                    table.Insert(next);
                } else if (one != 0) {
                    pairs.Insert(first, b, table.Key(next));
                } else {
                    root[b] = next;
                }
                ++next;
                if (next == limit) watch.Filled(in.Consumed() + i + 1, bits.BitsWritten());
            } else if (watch.Stale(in.Consumed() + i + 1, bits.BitsWritten())) {
                const PhaseInBits f = PhaseInCode(code, limit);
                bits.Put(f.value, f.count);
                table.Clear();
                pairs.Clear();
                root.fill(0);
                next = 1;
                alphabet = 1;
                code = PhaseIn(alphabet);
                watch.Begin(in.Consumed() + i + 1, bits.BitsWritten());
            }
            key = PhraseTable::kNone;
            one = 0;
        }
    }
    if (key != PhraseTable::kNone || one != 0) {  // the last pair, without a byte
        const PhaseInBits f = PhaseInCode(code, key != PhraseTable::kNone ? table.Code(key) : one);
        bits.Put(f.value, f.count);
    }
    bits.Flush();
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::ok;
    const unsigned max_bits = in.Get();
    if (in.Overrun()) return Status::truncated;
    if (max_bits < kMinBits || max_bits > kMaxAcceptedBits) return Status::corrupt;
    const uint32_t limit = uint32_t{1} << max_bits;
    // Every pair restores at least one byte, so no more phrases than that can be defined, and
    // none is longer than the dictionary.
    const uint32_t entries = uint32_t(std::min<uint64_t>(limit, size + 1));
    std::vector<uint32_t> link(entries);  // prefix phrase << 8 | last byte
    std::vector<uint32_t> length(entries);
    std::vector<uint64_t> where(entries);  // where the phrase was last restored
    PhraseHistory history(out, size_t(std::min<uint64_t>(size, kHistory)), entries);
    BitReader bits(in);

    uint32_t next = 1;
    uint32_t alphabet = 1;
    PhaseIn code(alphabet);
    uint64_t produced = 0;
    while (produced < size) {
        bits.Refill();
        const uint32_t c = GetPhaseIn(bits, code);
        if (bits.Overrun()) return Status::truncated;
        if (c == limit) {
            next = 1;
            alphabet = 1;
            code = PhaseIn(alphabet);
            continue;
        }
        if (alphabet <= limit) code = PhaseIn(++alphabet);
        const uint32_t n = c == 0 ? 0 : length[c];
        const uint64_t left = size - produced;
        if (n > left) return Status::corrupt;
        uint8_t* const dst = history.Reserve(n + 1);
        if (n != 0) {
            if (const uint8_t* src = history.Find(where[c]); src != nullptr) {
                PhraseHistory::Copy(dst, src, n);
            } else {
                // Back to front through the prefix links: the phrase has left the history.
                uint32_t k = n;
                for (uint32_t e = c; e != 0; e = link[e] >> 8) dst[--k] = uint8_t(link[e]);
            }
        }
        if (n == left) {  // the last pair, without a byte
            history.Commit(n);
            produced += n;
            break;
        }
        const uint8_t b = uint8_t(bits.Get(8));
        if (bits.Overrun()) return Status::truncated;
        dst[n] = b;
        const uint64_t at = history.Position();
        if (next < limit) {
            link[next] = c << 8 | b;
            length[next] = n + 1;
            where[next] = at;
            ++next;
        }
        if (c != 0) where[c] = at;
        history.Commit(n + 1);
        produced += n + 1;
    }
    history.Flush();
    return bits.Finish();
}

}  // namespace

const Codec kLz78Codec{"LZ78", kMagic, kVersion, Encode, Decode, 441506};

}  // namespace pb::codec
