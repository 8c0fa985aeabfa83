// LZW phrase coding with phase-in codes and a reset when the full dictionary goes stale.
//
// Stream: one byte giving the code limit as a power of two (see phrase_code.h), then the codes,
// least significant bit first, padded with zero bits to a whole byte. Codes 0..255 are the bytes;
// every code after the first since a reset defines the next phrase: the previous code's phrase
// plus the first byte of this one. Code n of a dictionary (counted from its last reset) is a
// number below min(256 + n, limit + 1), written as a phase-in code of that alphabet; the top
// value is the phrase being defined right now (the KwKwK case) while the dictionary grows, and
// the reset command once it is full. The restored size comes from the archive header, so there
// is no end code.
#include "lzw_codec.h"

#include <algorithm>

#include "phrase_decoder.h"
#include "phrase_encoder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLW");
constexpr uint8_t kVersion = 1;
constexpr uint32_t kLiterals = 256;

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    static_assert(kEncoderLimitBits <= 16, "two-byte phrases are held in 16 bits");
    if (size == 0) return out.status();
    const uint32_t limit = PutEncoderLimit(out);
    BitWriter bits(out);
    PairTable pairs;  // phrases whose parent is a byte
    PhraseTable table(uint32_t(std::min<uint64_t>(limit, size + kLiterals)));
    StaleWatch watch;
    watch.Begin(0, bits.BitsWritten());

    uint32_t next = kLiterals;  // the code the next new phrase gets
    PhraseAlphabet alphabet(kLiterals, limit);

    // The phrase matched so far: the byte `first` alone, or the phrase with table key `key`.
    uint32_t first = in.Get();
    uint32_t key = PhraseTable::kNone;
    for (size_t n; (n = in.Available()) != 0; in.Skip(n)) {
        const uint8_t* const p = in.Data();
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            // Should the phrase end at the next byte, the one after starts with p[i + 1],
            // p[i + 2] and takes its first trie step on p[i + 3]: start loading that slot a
            // byte ahead, off the chain of lookups: 3% faster in total.
            if (i + 3 < n) table.Prefetch(pairs.Find(p[i + 1], p[i + 2]), p[i + 3]);
            const uint32_t child =
                key == PhraseTable::kNone ? pairs.Find(first, b) : table.Find(key, b);
            if (child != PhraseTable::kNone) {
                key = child;
                continue;
            }
            PutCode(bits, alphabet, key == PhraseTable::kNone ? first : table.Code(key));
            if (next < limit) {
                if (key == PhraseTable::kNone) {
                    pairs.Insert(first, b, table.Key(next));
                } else {
                    table.Insert(next);
                }
                ++next;
                if (next == limit) watch.Filled(in.Consumed() + i, bits.BitsWritten());
            } else if (watch.Stale(in.Consumed() + i, bits.BitsWritten())) {
                PutCode(bits, alphabet, limit);
                pairs.Clear();
                table.Clear();
                watch.Begin(in.Consumed() + i, bits.BitsWritten());
                next = kLiterals;
                alphabet.Reset();
            }
            first = b;
            key = PhraseTable::kNone;
        }
    }
    PutCode(bits, alphabet, key == PhraseTable::kNone ? first : table.Code(key));
    bits.Flush();
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::kOk;
    uint32_t limit = 0;
    if (const Status s = GetCodeLimit(in, limit); s != Status::kOk) return s;
    // No more codes than bytes can be defined, and no phrase is longer than the dictionary.
    const uint32_t entries = uint32_t(std::min<uint64_t>(limit, size + kLiterals));
    PhraseDictionary dict(entries, kLiterals, limit);
    PhraseHistory history(out, size_t(std::min<uint64_t>(size, kPhraseHistoryBytes)), entries);
    BitReader bits(in);

    uint32_t prev = 0, prev_length = 0;  // prev_length 0: no previous code since the reset
    uint64_t prev_at = 0;
    uint64_t produced = 0;
    while (produced < size) {
        const uint32_t c = dict.ReadCode(bits);
        if (bits.Overrun()) return Status::kTruncated;
        if (c == PhraseDictionary::kReset) {
            prev_length = 0;
            continue;
        }
        const uint64_t left = size - produced;
        uint32_t n;
        uint8_t* dst;
        if (dict.Known(c)) {
            n = dict.Length(c);
            if (n > left) return Status::kCorrupt;
            dst = history.Reserve(n);
            dict.Restore(history, dst, c, n);
        } else {
            // The phrase being defined: the previous one plus its own first byte. The alphabet
            // admits this value only when a previous code exists.
            n = prev_length + 1;
            if (n > left) return Status::kCorrupt;
            dst = history.Reserve(n);
            dict.Restore(history, dst, prev, prev_length);
            dst[prev_length] = dst[0];
        }
        const uint64_t at = history.Position();
        if (prev_length != 0) dict.Define(prev, dst[0], prev_length + 1, prev_at);
        dict.Seen(c, at);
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

const Codec kLzwCodec{"LZW", kMagic, kVersion, Encode, Decode, kPhraseMaxExpansion};

}  // namespace pb::codec
