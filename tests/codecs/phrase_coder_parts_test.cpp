// The phrase coders' parts: keys and phrase numbers, the trie table against a plain map
// (including phrases it cannot place), and phase-in codes read back.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "phrase_decoder.h"
#include "phrase_encoder.h"

namespace {

using pb::codec::PhraseTable;

// Table sizes for every width the encoders use: 2^9 (the smallest) up to 2^16 phrases.
TEST(PhraseDictionary, KeysAndPhraseNumbersMapOneToOne) {
    for (const uint32_t codes :
         {257u, 512u, 600u, 2048u, 4000u, 8192u, 10000u, 30000u, 32768u, 40000u, 65536u}) {
        const PhraseTable t(codes);
        const uint32_t width = std::max<uint32_t>(512, std::bit_ceil(codes));
        std::vector<bool> seen(width);
        for (uint32_t c = 0; c < width; ++c) {
            const uint32_t k = t.Key(c);
            ASSERT_LT(k, width) << "codes " << codes;
            ASSERT_FALSE(seen[k]) << "codes " << codes << " code " << c;
            seen[k] = true;
            ASSERT_EQ(t.Code(k), c) << "codes " << codes;
        }
        EXPECT_EQ(t.Key(0), PhraseTable::kNone);
    }
}

// Fills a table as the encoder does (Find misses, then Insert) and checks every lookup against
// a map: a child is never wrong, an absent one never found, and a phrase the table could not
// place only ever reads as absent. Returns how many it placed.
size_t FillAndCheck(PhraseTable& t, const std::vector<std::pair<uint32_t, uint8_t>>& keys) {
    std::unordered_map<uint32_t, uint32_t> stored;  // parent << 8 | byte -> child
    uint32_t next = 256;
    for (const auto& [parent, byte] : keys) {
        const uint32_t found = t.Find(t.Key(parent), byte);
        const auto it = stored.find(parent << 8 | byte);
        if (it != stored.end()) {
            EXPECT_TRUE(found == PhraseTable::kNone || found == t.Key(it->second));
            continue;
        }
        EXPECT_EQ(found, PhraseTable::kNone);
        t.Insert(next);
        stored[parent << 8 | byte] = next++;
    }
    size_t placed = 0;
    for (const auto& [k, child] : stored) {
        const uint32_t found = t.Find(t.Key(k >> 8), uint8_t(k));
        if (found != PhraseTable::kNone) {
            EXPECT_EQ(t.Code(found), child);
            ++placed;
        }
        EXPECT_EQ(t.Find(t.Key(k >> 8), 'A'), PhraseTable::kNone);  // never stored
    }
    return placed;
}

TEST(PhraseDictionary, TableFindsWhatItStoredAndNothingElse) {
    // A text-like trie: young phrases get most children, bytes from a small alphabet.
    for (const uint32_t codes : {uint32_t{600}, uint32_t{1} << 16}) {
        PhraseTable t(codes);
        std::mt19937 rng(7);
        std::vector<std::pair<uint32_t, uint8_t>> keys;
        for (uint32_t i = 0; i < codes - 256; ++i) {
            const uint32_t parent = 256 + uint32_t(rng() % (i + 1)) / (1 + rng() % 4);
            keys.emplace_back(parent, uint8_t('a' + rng() % 26));
        }
        const size_t placed = FillAndCheck(t, keys);
        EXPECT_GT(placed, keys.size() * 9 / 10) << "codes " << codes;
        t.Clear();
        EXPECT_EQ(t.Find(t.Key(keys[0].first), keys[0].second), PhraseTable::kNone);
    }
}

// Parents whose keys form one dense block, each with the same fifteen children: their home
// slots pile up into runs longer than a slot can say, so some phrases cannot be placed. They
// must read as absent, never as another phrase's child.
TEST(PhraseDictionary, TableRefusesPhrasesTooFarFromHomeCleanly) {
    PhraseTable t(uint32_t{1} << 16);
    std::vector<std::pair<uint32_t, uint8_t>> keys;
    for (uint8_t byte = 'a'; byte < 'a' + 15; ++byte) {
        for (uint32_t k = 1; k < 4096; ++k) keys.emplace_back(t.Code(k), byte);
    }
    const size_t placed = FillAndCheck(t, keys);
    EXPECT_LT(placed, keys.size());
}

// Every number below m written and read back, with one or two code lengths, for alphabets at
// and around powers of two.
TEST(PhraseDictionary, PhaseInCodesReadBack) {
    for (const uint32_t m : {1u, 2u, 3u, 255u, 256u, 257u, 511u, 65536u, 65537u}) {
        const pb::codec::PhaseIn c(m);
        pb::codec::MemorySink sink;
        pb::codec::ByteWriter out(sink);
        pb::codec::BitWriter w(out);
        for (uint32_t v = 0; v < m; ++v) {
            const pb::codec::PhaseInBits f = pb::codec::PhaseInCode(c, v);
            ASSERT_TRUE(f.count == c.bits || f.count == c.bits + 1) << m << " " << v;
            w.Put(f.value, f.count);
        }
        w.Flush();
        ASSERT_EQ(out.Flush(), pb::codec::Status::kOk);
        pb::codec::MemorySource src(sink.bytes());
        pb::codec::ByteReader in(src);
        pb::codec::BitReader r(in);
        for (uint32_t v = 0; v < m; ++v) {
            r.Refill();
            ASSERT_EQ(pb::codec::GetPhaseIn(r, c), v) << "m " << m;
        }
        EXPECT_EQ(r.Finish(), pb::codec::Status::kOk) << "m " << m;
    }
}

}  // namespace
