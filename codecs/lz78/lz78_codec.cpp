// LZ78 phrase coding: phase-in phrase numbers and the byte after each phrase in a Huffman code
// of the byte before it, in one bit stream.
//
// Stream (format 3): one byte giving the dictionary limit as a power of two (see phrase_code.h),
// then the bits of the pairs, first bit lowest. Phrase 0 is the empty phrase; pair n of a
// dictionary (counted from its last reset) is a phrase number below min(1 + n, limit + 1) in its
// phase-in code, then the code of the byte that follows it (follow_code.h) in the context of the
// byte before that byte (the phrase's last byte, or for the empty phrase the last byte restored).
// Each pair defines the next phrase (its phrase plus its byte) until the dictionary is full; then
// the top value, limit, is the reset command. The last pair of the stream has no byte when its
// phrase ends exactly at the restored size from the archive header. Format 2 (lz78_version2.h)
// still restores.
//
// The decoder keeps phrases of up to 8 bytes in its dictionary and copies longer ones from the
// last 128-512 KiB it restored (phrase_decoder.h): a quarter of format 2's peak memory.
#include "lz78_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "follow_code.h"
#include "lz78_version2.h"
#include "page_populate.h"
#include "phrase_decoder.h"
#include "phrase_encoder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBL8");
constexpr uint8_t kVersion = 3;
constexpr uint8_t kOldestVersion = 2;
// The bytes restored last that long phrases are copied from. A smaller history saves page faults
// on small files (kennedy.xls: 63 of 565, with as many instructions), but on large ones more
// long phrases fall out of it and are rebuilt (nci: 4 % more instructions at 128 KiB).
constexpr size_t kHistoryBytes = size_t{1} << 18;
constexpr size_t kSmallHistoryBytes = size_t{1} << 17;
// Restored sizes up to this take the smaller history.
constexpr uint64_t kSmallOutput = uint64_t{4} << 20;

size_t HistoryBytes(uint64_t size) {
    return size_t(
        std::min<uint64_t>(size, size <= kSmallOutput ? kSmallHistoryBytes : kHistoryBytes));
}

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return out.status();
    const uint32_t limit = PutEncoderLimit(out);
    BitWriter bits(out);
    const uint32_t entries = uint32_t(std::min<uint64_t>(limit, size + 1));
    PhraseTable table(entries);
    std::array<uint32_t, 256> root{};  // children of the empty phrase, where every phrase starts
    PairTable pairs;                   // their children, by the phrase's two bytes
    // Children the table had no room for (hardly ever any): parent << 8 | byte -> child, and
    // which phrases have any.
    std::unordered_map<uint32_t, uint32_t> unstored;
    std::vector<uint8_t> has_unstored(entries);
    FollowEncoder follow;
    StaleWatch watch;
    watch.Begin(0, bits.BitsWritten());

    uint32_t next = 1;  // the number the next new phrase gets
    PhraseAlphabet alphabet(1, limit);

    // The phrase matched so far: empty (one == 0), the one-byte phrase `one` (its number, of
    // byte `first`), or a longer one with table key `key`.
    uint32_t key = PhraseTable::kNone;
    uint32_t one = 0;
    uint8_t first = 0;
    uint8_t last = 0;  // the byte before b
    for (size_t n; (n = in.Available()) != 0; in.Skip(n)) {
        const uint8_t* const p = in.Data();
        for (size_t i = 0; i < n; last = p[i], ++i) {
            uint32_t child;
            if (key != PhraseTable::kNone) {
                // Down the trie while the phrase extends, in a loop of its own, which keeps the
                // key in a register: the walk is one dependent look-up per byte, and a key kept
                // in memory added a store and a load to each (kennedy.xls compresses 9 % faster).
                const size_t from = i;
                uint32_t k = key;
                while ((child = table.Find(k, p[i])) != PhraseTable::kNone && i + 1 < n) {
                    k = child;
                    ++i;
                }
                key = k;
                if (i != from) last = p[i - 1];
            } else if (one != 0) {
                child = pairs.Find(first, p[i]);
            } else {
                one = root[p[i]];
                first = p[i];
                if (one != 0) continue;
                child = PhraseTable::kNone;
            }
            const uint8_t b = p[i];
            if (child != PhraseTable::kNone) {
                key = child;
                continue;
            }
            const uint32_t c = key != PhraseTable::kNone ? table.Code(key) : one;
            if (has_unstored[c] != 0) [[unlikely]] {  // maybe a child the table could not hold
                if (const auto it = unstored.find(c << 8 | b); it != unstored.end()) {
                    key = table.Key(it->second);
                    continue;
                }
            }
            // The next phrase starts with p[i + 1], p[i + 2] and takes its first trie step on
            // p[i + 3]: start loading that slot while this pair is written.
            if (i + 3 < n) table.Prefetch(pairs.Find(p[i + 1], p[i + 2]), p[i + 3]);
            PutCode(bits, alphabet, c);
            follow.Put(bits, last, b);
            if (next < limit) {
                has_unstored[next] = 0;  // what a reset left there
                if (key != PhraseTable::kNone) {
                    if (!table.Insert(next)) {
                        unstored[c << 8 | b] = next;
                        has_unstored[c] = 1;
                    }
                } else if (one != 0) {
                    pairs.Insert(first, b, table.Key(next));
                } else {
                    root[b] = next;
                }
                ++next;
                if (next == limit) watch.Filled(in.Consumed() + i + 1, bits.BitsWritten());
            } else if (in.Consumed() + i + 1 < size &&
                       watch.Stale(in.Consumed() + i + 1, bits.BitsWritten())) {
                // Never after the last pair: the decoder stops there, and the reset command
                // would be left over, an archive it refuses.
                PutCode(bits, alphabet, limit);
                table.Clear();
                pairs.Clear();
                root.fill(0);
                unstored.clear();
                has_unstored[0] = 0;
                next = 1;
                alphabet.Reset();
                watch.Begin(in.Consumed() + i + 1, bits.BitsWritten());
            }
            key = PhraseTable::kNone;
            one = 0;
        }
    }
    if (key != PhraseTable::kNone || one != 0) {  // the last pair, without a byte
        PutCode(bits, alphabet, key != PhraseTable::kNone ? table.Code(key) : one);
    }
    bits.Flush();
    return out.status();
}

// The decoder's dictionary. A phrase of up to 8 bytes keeps its bytes in its entry, so most
// pairs are restored by one 8-byte store; a longer one is copied from where it was last restored
// while the history holds it, else rebuilt through the prefix links back to a phrase that is
// short or still in the history. Only the long phrases need their prefix, so it shares their
// word with the position. Each entry is 12 bytes: the phrase's length and last byte in one
// 4-byte word, then that word, so a pair takes one cache line of the 768 KiB where separate
// arrays took two (ooffice restores 4 % faster, x-ray 5 %). The last byte, the context of the
// next byte's code that the next pair's bits wait for, is kept once more in an array of its own,
// a twelfth that size (x-ray 5 % faster).
//
// The arrays start uninitialised: the alphabet admits only phrases defined since the last reset,
// so no entry is read before it is written, and the pages of phrases a small file never defines
// are never touched.
//
// The decoder works on a copy of the array addresses in a local view: the restored bytes are
// written through byte pointers, which may alias anything in memory, and addresses held in an
// object elsewhere would be loaded again after every such store.
class Dictionary {
  public:
    static constexpr uint32_t kInline = 8;

    explicit Dictionary(uint32_t entries)
        : entries_count_(entries),
          entries_(std::make_unique_for_overwrite<uint8_t[]>(size_t{kEntryBytes} * entries)),
          last_(std::make_unique_for_overwrite<uint8_t[]>(entries)) {
        std::memset(entries_.get(), 0, kEntryBytes);  // the empty phrase
        last_[0] = 0;
    }

    // The phrases are defined in order: before phrase `from` is, the pages of the next
    // kPopulateStep phrases (or the rest) are mapped in one call. At most one step's pages are
    // mapped ahead of the phrases a file defines.
    static constexpr uint32_t kPopulateStep = 4096;
    void PopulateFrom(uint32_t from) {
        const uint32_t n = std::min(kPopulateStep, entries_count_ - std::min(from, entries_count_));
        PopulatePages(entries_.get() + size_t{kEntryBytes} * from, size_t{kEntryBytes} * n);
        PopulatePages(last_.get() + from, n);
    }

    struct View {
        // A long phrase's word: where it was last restored, above its prefix. Positions from
        // 2^(64 - kPrefixBits) on wrap around to ones below the history, which are not found
        // there, and the phrase is rebuilt instead.
        static constexpr unsigned kPrefixBits = kMaxLimitBits;
        static constexpr uint64_t kPrefixMask = (uint64_t{1} << kPrefixBits) - 1;

        // Each entry: length << 8 | last byte, then the word: the bytes of a short phrase,
        // first byte lowest, or position << kPrefixBits | prefix.
        uint8_t* entry;
        uint8_t* last;  // the last byte again

        uint32_t Meta(uint32_t c) const { return LoadLE32(entry + size_t{kEntryBytes} * c); }
        uint64_t Word(uint32_t c) const { return LoadLE64(entry + size_t{kEntryBytes} * c + 4); }
        uint8_t Last(uint32_t c) const { return uint8_t(Meta(c)); }
        void SetMeta(uint32_t c, uint32_t m) const {
            std::memcpy(entry + size_t{kEntryBytes} * c, &m, 4);
        }
        void SetWord(uint32_t c, uint64_t w) const {
            std::memcpy(entry + size_t{kEntryBytes} * c + 4, &w, 8);
        }
        // Writes the n bytes of phrase c, whose data word is `word`, at dst, which has room for
        // n + 16.
        void Restore(const PhraseHistory& history, uint8_t* dst, uint32_t c, uint32_t n,
                     uint64_t word) const {
            if (n <= kInline) {
                StoreLE64(dst, word);
                return;
            }
            if (const uint8_t* src = history.Find(word >> kPrefixBits); src != nullptr) {
                PhraseHistory::Copy(dst, src, n);
                return;
            }
            for (;;) {  // back to front; nothing may be written past dst + n from here on
                word = Word(c);
                if (n <= kInline) {
                    std::memcpy(dst, &word, n);
                    return;
                }
                if (const uint8_t* src = history.Find(word >> kPrefixBits); src != nullptr) {
                    std::memmove(dst, src, n);
                    return;
                }
                dst[--n] = Last(c);
                c = uint32_t(word & kPrefixMask);
            }
        }
        // Defines phrase `next`: phrase c (n bytes, data word `word`) and then b, restored at
        // `at`.
        void Define(uint32_t next, uint32_t c, uint32_t n, uint64_t word, uint8_t b,
                    uint64_t at) const {
            SetMeta(next, (n + 1) << 8 | b);
            last[next] = b;
            SetWord(next, n + 1 <= kInline ? word | uint64_t{b} << (8 * n) : at << kPrefixBits | c);
        }
        // Phrase c (n bytes, data word `word`) has just been restored again at `at`.
        void Seen(uint32_t c, uint32_t n, uint64_t word, uint64_t at) const {
            if (n > kInline) SetWord(c, at << kPrefixBits | (word & kPrefixMask));
        }
    };
    View view() { return {entries_.get(), last_.get()}; }

  private:
    static constexpr uint32_t kEntryBytes = 12;
    uint32_t entries_count_;
    std::unique_ptr<uint8_t[]> entries_;
    std::unique_ptr<uint8_t[]> last_;
};

// The archive's bytes for the restore loop's bit reader (StreamBits with the byte reader's buffer
// bounds at hand): the loop keeps them in registers, where asking the byte reader took a call
// and a position stored and loaded again at every other pair. Sync gives the position back.
struct HeldBytes {
    explicit HeldBytes(ByteReader& reader) : in(&reader), pos(reader.Data()), end(pos) {}
    size_t Available() {
        if (pos == end) [[unlikely]] {
            in->Skip(size_t(pos - in->Data()));
            const size_t n = in->Available();
            pos = in->Data();
            end = pos + n;
        }
        return size_t(end - pos);
    }
    const uint8_t* Data() const { return pos; }
    void Skip(size_t n) { pos += n; }
    size_t Left() const { return 0; }  // what follows the bit stream is the frame's to judge
    void Sync() const { in->Skip(size_t(pos - in->Data())); }

    ByteReader* in;
    const uint8_t* pos;
    const uint8_t* end;
};

using HeldBitReader = BitReaderOver<HeldBytes>;

// The phrase numbers' alphabet (PhraseAlphabet) with the masks of its phase-in code at hand: the
// decoder reads a number per pair, and the masks made from the width each time took a tenth of
// the loop's instructions.
class NumberCode {
  public:
    explicit NumberCode(uint32_t limit) : limit_(limit) { Reset(); }
    // The next number; the reader must hold kMaxLimitBits + 1 bits.
    template <typename Bits>
    uint32_t Get(Bits& bits) const {
        const uint32_t x = uint32_t(bits.Peek(kMaxLimitBits + 1)) & long_mask_;
        const uint32_t low = x & short_mask_;
        if (low < shorter_) {
            bits.Consume(bits_);
            return low;
        }
        bits.Consume(bits_ + 1);
        return ((low << 1) | (x >> bits_)) - shorter_;
    }
    // After every number but the reset command.
    void Grow() {
        if (size_ > limit_) return;
        ++size_;
        if (--shorter_ == 0) {
            ++bits_;
            shorter_ = uint32_t{1} << bits_;
            short_mask_ = shorter_ - 1;
            long_mask_ = 2 * shorter_ - 1;
        }
    }
    void Reset() {  // one value, the empty phrase, which takes no bits
        size_ = 1;
        bits_ = 0;
        shorter_ = 1;
        short_mask_ = 0;
        long_mask_ = 1;
    }

  private:
    uint32_t limit_;
    uint32_t size_;
    unsigned bits_;
    uint32_t shorter_;
    uint32_t short_mask_;
    uint32_t long_mask_;
};

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::kOk;
    uint32_t limit = 0;
    if (const Status s = GetCodeLimit(in, limit); s != Status::kOk) return s;
    // Every pair restores at least one byte, so no more phrases than that can be defined, and
    // none is longer than the dictionary.
    const uint32_t entries = uint32_t(std::min<uint64_t>(limit, size + 1));
    Dictionary store(entries);
    const Dictionary::View dict = store.view();
    NumberCode numbers(limit);
    PhraseHistory history(out, HistoryBytes(size), entries);
    FollowDecoder follow;
    HeldBitReader bits{HeldBytes(in)};

    uint32_t next = 1;
    // Phrases below this are defined straight away; at it the next step of the dictionary's
    // pages is mapped first. After a reset the pages are mapped already.
    uint32_t define_until = 1;
    // The bytes go to dst before they are committed to the history all at once, up to stop,
    // which is where the room reserved ends or where the output does, if sooner; the output
    // position of dst is dst + origin.
    uint8_t* start = history.Reserve(1);
    uint8_t* dst = start;
    uint64_t origin = 0;
    uint8_t* stop = dst;
    const auto reserve = [&](uint32_t n) {
        history.Commit(size_t(dst - start));
        start = dst = history.Reserve(size_t{n} + 1);
        origin = history.Position() - uintptr_t(start);
        stop = start + std::min<uint64_t>(history.Room(), size - history.Position());
    };
    reserve(0);
    // The history fills from its start up to its room or the output's size, whichever is less.
    PopulatePages(start, size_t(stop - start));
    // The empty phrase's last byte is the byte restored last: its context.
    dict.last[0] = 0;
    // The reader is refilled only when the next code might not fit, about every other pair, and
    // an overrun is looked at once per pair: until then it reads zeros, which still name
    // existing phrases and bytes, and a failure is told apart from an overrun when it comes.
    const auto failed = [&bits] { return bits.Overrun() ? Status::kTruncated : Status::kCorrupt; };
    for (;;) {
        if (dst == stop && origin + uintptr_t(dst) == size) break;
        if (!bits.Holds(kMaxLimitBits + 1)) bits.Refill();
        const uint32_t c = numbers.Get(bits);
        if (c == limit) {
            if (bits.Overrun()) return Status::kTruncated;
            numbers.Reset();
            next = 1;
            continue;
        }
        numbers.Grow();
        // The alphabet admits only phrases defined since the last reset.
        const uint32_t m = dict.Meta(c);
        const uint32_t n = m >> 8;
        if (uint64_t{n} + 1 > uint64_t(stop - dst)) [[unlikely]] {
            const uint64_t left = size - (origin + uintptr_t(dst));
            if (n > left) return failed();
            reserve(n);
            if (n == left) {  // the last pair, without a byte
                dict.Restore(history, dst, c, n, dict.Word(c));
                dst += n;
                break;
            }
        }
        // The word is read once: the stores of the restored bytes may alias it.
        const uint64_t word = dict.Word(c);
        dict.Restore(history, dst, c, n, word);
        if (!bits.Holds(2 * kFollowMaxBits)) bits.Refill();
        uint8_t b;
        if (!follow.Get(bits, dict.last[c], b)) return failed();
        if (bits.Overrun()) return Status::kTruncated;
        dst[n] = b;
        dict.last[0] = b;
        const uint64_t at = origin + uintptr_t(dst);
        if (next < define_until) [[likely]] {
            dict.Define(next, c, n, word, b, at);
            ++next;
        } else if (next < limit) {
            store.PopulateFrom(next);
            define_until = std::min(limit, next + Dictionary::kPopulateStep);
            dict.Define(next, c, n, word, b, at);
            ++next;
        }
        dict.Seen(c, n, word, at);
        dst += n + 1;
    }
    history.Commit(size_t(dst - start));
    history.Flush();
    bits.bytes().Sync();
    return bits.Finish();
}

Status DecodeOlder(ByteReader& in, ByteWriter& out, uint64_t size, uint8_t version) {
    if (version == 2) return DecodeLz78Version2(in, out, size);
    return Status::kUnsupportedVersion;
}

}  // namespace

const Codec kLz78Codec{"LZ78",         kMagic,     kVersion, Encode, Decode, kPhraseMaxExpansion,
                       kOldestVersion, DecodeOlder};

}  // namespace pb::codec
