// LZAri: the window's edge, matches at the input's end and of distance 1, and streams that
// point outside the restored data; restores through small reader buffers; literal coding on a
// uniform alphabet; the previous formats restored and the one before refused; the x86 filter;
// the encoder's choices pinned on a few inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include "archive_header.h"
#include "codec_cases.h"
#include "lzari_codec.h"
#include "x86_filter.h"

namespace {

using namespace pb::codec;

constexpr size_t kWindow = kLzariWindow;

// A random block that comes back after gap bytes. The filler between is one repeated byte: the
// encoder's tables keep a bounded number of positions, and random filler would push the block's
// out of them long before the window's edge.
std::vector<uint8_t> RepeatAfter(size_t gap, size_t block) {
    std::vector<uint8_t> v = RandomBytes(block, 1);
    v.insert(v.end(), gap - block, uint8_t(0x5A));
    v.insert(v.end(), v.begin(), v.begin() + long(block));
    return v;
}

// n bytes of 64 KiB blocks, each 8 KiB of text and then a run of one byte. The text of a block
// comes back 61 blocks later, just inside the window, and other texts share words at every
// distance in between; the runs keep the encoder fast on inputs of several windows.
std::vector<uint8_t> SparseText(size_t n) {
    constexpr size_t kBlock = size_t{1} << 16, kText = size_t{1} << 13;
    std::vector<uint8_t> v;
    v.reserve(n + kBlock);
    for (uint32_t block = 0; v.size() < n; ++block) {
        const auto t = TextBytes(kText, block % 61);
        v.insert(v.end(), t.begin(), t.end());
        v.insert(v.end(), kBlock - kText, uint8_t(block));
    }
    v.resize(n);
    return v;
}

TEST(Lzari, RoundTripsAroundTheWindowAndTheInputsEnd) {
    std::vector<NamedInput> cases;
    // The repeat at exactly the window may be used; one byte further it must not be.
    for (const size_t gap : {kWindow - 1, kWindow, kWindow + 1, kWindow + 2})
        cases.push_back({"repeat_after_" + std::to_string(gap), RepeatAfter(gap, 600)});
    for (const size_t n : {kWindow - 1, kWindow, kWindow + 1, 2 * kWindow + 3})
        cases.push_back({"text_" + std::to_string(n), SparseText(n)});
    {
        // The last match ends exactly at the input's end, longer than one token can be.
        auto v = RandomBytes(5000, 3);
        v.insert(v.end(), v.begin() + 100, v.begin() + 100 + 700);
        cases.push_back({"match_to_the_end", v});
    }
    {
        // Runs copied from distance 1 (overlapping) of every length up to several tokens.
        std::vector<uint8_t> v;
        for (size_t run = 1; run < 700; run += 37) {
            v.push_back(uint8_t(run));
            v.insert(v.end(), run, uint8_t(run * 7));
        }
        cases.push_back({"distance_one_runs", v});
    }
    for (const auto& c : cases) ExpectRoundTrip(kLzariCodec, c);

    // The repeat at the window's edge is found: its archive is smaller than one without it.
    const auto within = EncodeToVector(kLzariCodec, RepeatAfter(kWindow, 600));
    const auto beyond = EncodeToVector(kLzariCodec, RepeatAfter(kWindow + 1, 600));
    EXPECT_LT(within.size() + 400, beyond.size());
}

// A long stretch that the trees match throughout, then bytes that only nearby three-byte matches
// fit: the lookup of those must not reach back over the whole stretch, which the encoder's buffer
// no longer holds after more than two windows.
TEST(Lzari, NearMatchesAfterAStretchLongerThanTheBuffer) {
    const auto block = RandomBytes(1000, 8);
    std::vector<uint8_t> v;
    while (v.size() < 2 * kWindow + 300000) v.insert(v.end(), block.begin(), block.end());
    auto tail = RandomBytes(3000, 9);
    for (size_t i = 40; i + 3 <= tail.size(); i += 40) std::copy_n(&tail[i - 17], 3, &tail[i]);
    v.insert(v.end(), tail.begin(), tail.end());
    ExpectRoundTrip(kLzariCodec, {"near_after_long_stretch", v});
}

// An archive of the given size and format version whose stream codes the tokens.
std::vector<uint8_t> ArchiveOfTokens(uint64_t size, const std::vector<LzariToken>& tokens,
                                     uint8_t version = kLzariCodec.version) {
    MemorySink sink;
    {
        ByteWriter w(sink);
        const auto header = SerializeHeader({kLzariCodec.magic, version, size, 0});
        w.Write(header.data(), header.size());
        // From version 5 an input over one filter block has a flag: the tokens code it as it is.
        WriteLzariTokens(tokens, w, version >= 5 && size > (uint64_t{1} << X86Filter::kBlockBits));
        EXPECT_EQ(w.Flush(), Status::kOk);
    }
    return sink.bytes();
}

TEST(Lzari, RefusesStreamsPointingOutsideTheData) {
    const LzariToken a{0, 0, 'a'}, b{0, 0, 'b'};
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<LzariToken> tokens;
    };
    const Case cases[] = {
        {"distance_before_the_start", 10, {a, b, {8, 3, 0}}},
        {"distance_at_the_very_start", 10, {{10, 1, 0}}},
        {"repeat_before_any_match", 10, {a, b, {8, 0, 0}}},
        {"short_repeat_before_any_match", 10, {a, b, {1, 0, 0}}},
        {"older_distance_not_yet_seen", 20, {a, b, {4, 1, 0}, {4, 2, 0}, {4, 0, 0, 2}}},
        {"oldest_distance_not_yet_seen", 20, {a, b, {4, 1, 0}, {4, 2, 0}, {2, 0, 0, 3}}},
        {"match_past_the_end", 6, {a, b, {5, 1, 0}}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    {
        // More than a window restored, then a match one byte beyond it.
        std::vector<LzariToken> t = {a};
        while (t.size() * 273 < kWindow + 300) t.push_back({273, 1, 0});
        t.push_back({8, uint32_t(kWindow) + 1, 0});
        all.push_back({"distance_beyond_the_window", 1u << 20, t});
    }
    for (const auto& c : all) {
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLzariCodec, ArchiveOfTokens(c.size, c.tokens), out),
                  Status::kCorrupt)
            << c.name;
    }
    // The same writer makes streams the decoder accepts when the tokens are sound.
    std::vector<uint8_t> out;
    const Status sound = DecodeFromVector(kLzariCodec, ArchiveOfTokens(10, {a, b, {8, 2, 0}}), out);
    EXPECT_EQ(out, std::vector<uint8_t>({'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}));
    EXPECT_EQ(sound, Status::kChecksumMismatch);  // the header's checksum was left at 0

    // Repeats of older distances move them to the front; a one-byte repeat uses the newest.
    const LzariToken c{0, 0, 'c'}, d{0, 0, 'd'};
    const std::vector<LzariToken> reps = {
        a,
        b,
        c,
        d,             // abcd       distances: none
        {4, 4, 0},     // abcd       4
        {4, 3, 0},     // bcdb       3 4
        {4, 0, 0, 1},  // bcdb       4 3
        {2, 0, 0, 1},  // cd         3 4
        {1, 0, 0},     // b          3 4
        {4, 2, 0},     // dbdb       2 3 4
        {3, 0, 0, 2},  // dbd        4 2 3
    };
    const std::string want = "abcdabcdbcdbbcdbcdbdbdbdbd";
    out.clear();
    EXPECT_EQ(DecodeFromVector(kLzariCodec, ArchiveOfTokens(want.size(), reps), out),
              Status::kChecksumMismatch);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

// The decoder reads straight from the reader's buffer while a whole token fits in what is left
// of it, and byte by byte through the reader near its end: small buffers of many sizes put the
// buffer's end at every point of literals, matches and repeats, and each restore must still come
// out whole, and a cut stream be refused.
TEST(Lzari, RestoresThroughReaderBuffersOfAnySize) {
    std::vector<uint8_t> v = TextBytes(40000, 5);
    const auto noise = RandomBytes(20000, 6);
    v.insert(v.end(), noise.begin(), noise.end());
    v.insert(v.end(), 3000, uint8_t(0x33));
    v.insert(v.end(), v.begin() + 1000, v.begin() + 30000);
    const auto archive = EncodeToVector(kLzariCodec, v);
    const std::vector<uint8_t> stream(archive.begin() + long(kHeaderSize), archive.end());
    for (const size_t buffer : {size_t{64}, size_t{71}, size_t{100}, size_t{131}, size_t{257},
                                size_t{1000}, size_t{4099}}) {
        for (const size_t cut : {size_t{0}, size_t{1}, size_t{17}}) {
            MemorySource src(stream.data(), stream.size() - cut);
            ByteReader reader(src, buffer);
            MemorySink sink;
            ByteWriter writer(sink);
            const Status s = kLzariCodec.decode(reader, writer, v.size());
            EXPECT_EQ(writer.Flush(), Status::kOk);
            if (cut == 0) {
                EXPECT_EQ(s, Status::kOk) << buffer;
                EXPECT_TRUE(reader.AtEnd()) << buffer;
                EXPECT_TRUE(sink.bytes() == v) << buffer;
            } else {
                EXPECT_NE(s, Status::kOk) << buffer << " cut " << cut;
            }
        }
    }
}

}  // namespace

// Data of almost only literals: a uniform 64-letter alphabet is 6 bits a byte, and the adaptive
// literal coding must come close to that static code, not a percent or two above it.
TEST(Lzari, UniformAlphabetCodesCloseToItsEntropy) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> v = RandomBytes(100000, 7);
    for (uint8_t& b : v) b = uint8_t(kLetters[b & 63]);
    const auto archive = EncodeToVector(kLzariCodec, v);
    const double bound = double(v.size()) * 6 / 8 * 1.01;
    EXPECT_LT(double(archive.size()), bound);
    ExpectRoundTrip(kLzariCodec, {"uniform_64", v});
}

// Archives of the format before the older distances (version 2) and of versions not yet made
// are refused by version, never misread as this one.
TEST(Lzari, RefusesTheFormatWithoutOlderDistancesAndUnknownOnes) {
    auto archive = EncodeToVector(kLzariCodec, TextBytes(3000, 4));
    ASSERT_EQ(archive[4], 5);
    for (const uint8_t version : {0, 1, 2, 6, 255}) {
        archive[4] = version;
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLzariCodec, archive, out), Status::kUnsupportedVersion)
            << int(version);
        EXPECT_TRUE(out.empty());
    }
}

// The archive of kVersion3Text that the encoder of format version 3 made (new distances from 4
// bytes, no 3-byte ones).
const std::string kVersion3Text =
    "Version 3 of the format, kept so that old archives still restore: the cat sat on the mat, "
    "the cat sat on the hat; 0123456789 0123456789 abababababab zzzzzzzzzzzzzzzz the cat sat on "
    "the mat.";
const std::vector<uint8_t> kVersion3Archive = {
    0x50, 0x42, 0x4c, 0x41, 0x03, 0x00, 0xbd, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x92,
    0x5f, 0x7a, 0x5b, 0x7c, 0x25, 0xb4, 0x95, 0x2b, 0x18, 0xce, 0x49, 0x62, 0x38, 0x7f, 0xac,
    0xa8, 0x96, 0xad, 0x4a, 0x6c, 0x3a, 0xe1, 0x66, 0x0a, 0xf0, 0xa3, 0xb2, 0x84, 0xc5, 0x56,
    0x73, 0xb4, 0x40, 0x00, 0x6b, 0xd6, 0xba, 0x6e, 0x97, 0xd2, 0x76, 0xc8, 0x19, 0xce, 0x3d,
    0x02, 0xd5, 0x8d, 0x4e, 0xdb, 0xc9, 0xc1, 0x05, 0x7f, 0x58, 0xf8, 0x47, 0xcd, 0x8c, 0xe9,
    0x1f, 0x7d, 0xb1, 0xcb, 0x2d, 0x11, 0x62, 0x0d, 0xb9, 0xf7, 0xc2, 0x79, 0x3c, 0x0c, 0x0a,
    0x30, 0x70, 0xb7, 0xac, 0x33, 0xfe, 0xd8, 0xce, 0x03, 0x16, 0xc1, 0x6c, 0x5f, 0x54, 0xfc,
    0xe0, 0x35, 0x56, 0x8a, 0x84, 0x76, 0x71, 0x00, 0x00};

// The archive of kVersion4Text that the encoder of format version 4 made (no flag byte before
// the tokens; its last line has 3-byte matches nearby).
const std::string kVersion4Text =
    "Version 4 of the format, kept so that old archives still restore: the cat sat on the mat, "
    "the cat sat on the hat; 0123456789 0123456789 abababababab zzzzzzzzzzzzzzzz the cat sat on "
    "the mat. abc xabc yabc\n";
const std::vector<uint8_t> kVersion4Archive = {
    0x50, 0x42, 0x4c, 0x41, 0x04, 0x00, 0xcc, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1d, 0x16,
    0x56, 0x76, 0x42, 0x58, 0xaa, 0x3b, 0x2b, 0x18, 0xce, 0x49, 0x62, 0x38, 0x7f, 0xac, 0xa9, 0xf0,
    0xad, 0x4a, 0x6c, 0x3a, 0xe1, 0x66, 0x0a, 0xf0, 0xa3, 0xb2, 0x84, 0xc5, 0x56, 0x73, 0xb4, 0x40,
    0x00, 0x6b, 0xd6, 0xba, 0x6e, 0x97, 0xd2, 0x76, 0xc8, 0x19, 0xce, 0x3d, 0x02, 0xd5, 0x8d, 0x4e,
    0xdb, 0xc9, 0xc1, 0x05, 0x7f, 0x58, 0xf8, 0x47, 0xcd, 0x8c, 0xe9, 0x1f, 0x7d, 0xb1, 0xcb, 0x33,
    0x34, 0x3c, 0x31, 0xb0, 0x5a, 0x71, 0xaf, 0x3a, 0x46, 0x50, 0x39, 0x7b, 0x42, 0x81, 0x69, 0x44,
    0x52, 0xff, 0x21, 0x7c, 0x2b, 0x29, 0x79, 0x22, 0xe5, 0xe4, 0x04, 0x32, 0x31, 0x5c, 0xbc, 0xa1,
    0xb4, 0xec, 0x00, 0xc3, 0xf1, 0x0b, 0x30, 0xfb, 0xb2, 0xde, 0x00, 0x00};

// An archive of an older version restores, and damage to it is refused as it would be in the
// current format: cuts, the header's fields and bits of the stream.
void ExpectOlderArchiveRestores(const std::vector<uint8_t>& archive, const std::string& text) {
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeFromVector(kLzariCodec, archive, out), Status::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    for (size_t cut = 0; cut < archive.size(); cut += 7) {
        EXPECT_NE(
            DecodeFromVector(kLzariCodec, {archive.begin(), archive.begin() + long(cut)}, out),
            Status::kOk)
            << "cut to " << cut;
    }
    for (size_t pos = 0; pos < archive.size(); ++pos) {
        for (const uint8_t flip : {0x01, 0x10, 0x80}) {
            std::vector<uint8_t> bad = archive;
            bad[pos] ^= flip;
            const Status s = DecodeFromVector(kLzariCodec, bad, out);
            // Only the last stream bytes can carry bits that no decision reads.
            if (s == Status::kOk) {
                EXPECT_EQ(std::string(out.begin(), out.end()), text) << pos;
            }
            // Up to one filter block, version 5's stream is version 4's: that flip restores.
            const bool same_stream = pos == 4 && archive[4] == 4 && bad[4] == 5;
            if (pos < kHeaderSize && !same_stream) {
                EXPECT_NE(s, Status::kOk) << pos;
            }
        }
    }
}

TEST(Lzari, RestoresTheFormatWithoutThreeByteMatches) {
    ExpectOlderArchiveRestores(kVersion3Archive, kVersion3Text);
}

TEST(Lzari, RestoresTheFormatWithoutTheFlagByte) {
    ASSERT_EQ(kVersion4Archive[4], 4);
    ExpectOlderArchiveRestores(kVersion4Archive, kVersion4Text);
}

// A new distance of 3 bytes is sound from version 4 on and corrupt in version 3, whose decoder
// is otherwise the same; 2 bytes are corrupt in both.
TEST(Lzari, ThreeByteNewDistancesFromVersion4On) {
    const LzariToken a{0, 0, 'a'}, b{0, 0, 'b'}, c{0, 0, 'c'};
    struct Case {
        uint8_t version;
        uint32_t length;
        Status want;
    };
    const Case cases[] = {
        {4, 3, Status::kChecksumMismatch},  // restored; the header's checksum was left at 0
        {5, 3, Status::kChecksumMismatch}, {3, 3, Status::kCorrupt},
        {3, 4, Status::kChecksumMismatch}, {4, 2, Status::kCorrupt},
        {5, 2, Status::kCorrupt},          {3, 2, Status::kCorrupt},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> out;
        const auto archive = ArchiveOfTokens(3 + k.length, {a, b, c, {k.length, 3, 0}}, k.version);
        EXPECT_EQ(DecodeFromVector(kLzariCodec, archive, out), k.want)
            << int(k.version) << " " << k.length;
        if (k.want == Status::kChecksumMismatch) {
            EXPECT_EQ(std::string(out.begin(), out.end()),
                      std::string("abcabca").substr(0, 3 + k.length));
        }
    }
}

namespace {

// Bytes that look like x86 code: filler with calls and jumps every few bytes, most to a few
// dozen targets within 16 MiB (so their relative operands differ from call to call), some with
// far operands; a few opcodes are cut off at the end.
std::vector<uint8_t> CodeLike(size_t n, uint32_t seed) {
    std::vector<uint8_t> v = TextBytes(n, seed);
    const auto r = RandomBytes(n, seed + 1);
    for (size_t i = 0; i + 5 <= n; i += 5 + r[i] % 11) {
        v[i] = (r[i] & 1) != 0 ? 0xE8 : 0xE9;
        const uint32_t target = 0x401000 + (r[i + 1] % 40) * 0x1234;
        uint32_t operand = target - uint32_t(i);
        if (r[i + 2] < 8) operand = 0x12345678u + r[i + 3];  // a far one, left as it is
        for (unsigned k = 0; k < 4; ++k) v[i + 1 + k] = uint8_t(operand >> (8 * k));
    }
    v[n - 3] = 0xE8;
    v[n - 1] = 0xE9;
    return v;
}

// Runs the filter over data in pieces of the given size, carrying what each call holds back
// into the next, as the source and the sink do.
std::vector<uint8_t> Filtered(std::vector<uint8_t> data, X86Filter::Direction direction,
                              size_t piece, uint64_t* converted = nullptr) {
    X86Filter f(direction);
    std::vector<uint8_t> out, pending;
    for (size_t at = 0; at < data.size() || !pending.empty();) {
        const size_t take = std::min(piece, data.size() - at);
        pending.insert(pending.end(), data.begin() + long(at), data.begin() + long(at + take));
        at += take;
        const bool last = at == data.size();
        const size_t done = f.Process(pending.data(), pending.size(), last);
        EXPECT_TRUE(last ? done == pending.size() : pending.size() - done <= 4) << piece;
        out.insert(out.end(), pending.begin(), pending.begin() + long(done));
        pending.erase(pending.begin(), pending.begin() + long(done));
        if (last) break;
    }
    if (converted != nullptr) *converted = f.converted();
    return out;
}

}  // namespace

// The filter converts code from its second block on and leaves other data alone; the inverse
// restores it whatever the pieces it comes in, including operands cut by a piece's end or a
// block's, and opcodes too near the end to have one.
TEST(X86Filter, InverseRestoresWhateverThePieces) {
    using D = X86Filter::Direction;
    const auto code = CodeLike((size_t{3} << X86Filter::kBlockBits) + 777, 3);
    uint64_t converted = 0;
    const auto forward = Filtered(code, D::forward, code.size(), &converted);
    ASSERT_EQ(forward.size(), code.size());
    EXPECT_GT(converted, 10000u);
    const size_t block = size_t{1} << X86Filter::kBlockBits;
    // The first block has nothing before it to go by, so it stays as it is.
    EXPECT_TRUE(std::equal(code.begin(), code.begin() + long(block) - 5, forward.begin()));
    EXPECT_FALSE(std::equal(code.begin() + long(block), code.end(), forward.begin() + long(block)));
    for (const size_t piece :
         {size_t{1}, size_t{3}, size_t{5}, size_t{7}, size_t{4096}, size_t{65537}, code.size()}) {
        EXPECT_TRUE(Filtered(code, D::forward, piece) == forward) << piece;
        EXPECT_TRUE(Filtered(forward, D::inverse, piece) == code) << piece;
    }
    for (const auto& other : {RandomBytes(300000, 4), TextBytes(300000, 5)}) {
        uint64_t n = 0;
        EXPECT_TRUE(Filtered(other, D::forward, 4096, &n) == other);
        EXPECT_EQ(n, 0u);
    }
}

// The encoder filters only inputs that start like code: the same code after a block of text is
// left as it is and codes far larger. Both kinds restore, through the frame's damage checks too,
// and so do inputs around the size from which the stream has the flag.
TEST(Lzari, FiltersInputsThatLookLikeCode) {
    const size_t block = size_t{1} << X86Filter::kBlockBits;
    const auto code = CodeLike(4 * block, 6);
    std::vector<uint8_t> text_first = TextBytes(block, 7);
    text_first.insert(text_first.end(), code.begin(), code.end());
    const size_t filtered = EncodeToVector(kLzariCodec, code).size();
    const size_t plain = EncodeToVector(kLzariCodec, text_first).size();
    const size_t text_alone = EncodeToVector(kLzariCodec, TextBytes(block, 7)).size();
    EXPECT_LT(double(filtered), 0.8 * double(plain - text_alone)) << filtered << " " << plain;
    ExpectRoundTrip(kLzariCodec, {"code", code});
    ExpectRoundTrip(kLzariCodec, {"text_then_code", text_first});
    ExpectRefusesDamage(kLzariCodec, code);
    for (const size_t n : {block - 1, block, block + 1, block + 6}) {
        const std::vector<uint8_t> part(code.begin(), code.begin() + long(n));
        ExpectRoundTrip(kLzariCodec, {"code_" + std::to_string(n), part});
    }
}

// 16-bit little-endian samples of a slow random walk (as in scans and recordings): short matches
// at many distances, each weighed against its bytes as literals, and repeats of older distances.
std::vector<uint8_t> WalkSamples(size_t samples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    int x = 2048;
    for (size_t i = 0; i < samples; ++i) {
        x = std::clamp(x + int(rng() % 9) - 4, 0, 4095);
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    }
    return v;
}

// Records that repeat the one before with a field or two changed: long matches, and walks of the
// match finder that end at the longest length.
std::vector<uint8_t> Records(size_t count) {
    std::mt19937 rng(7);
    std::string s;
    uint32_t value = 1000;
    for (size_t i = 0; i < count; ++i) {
        value += rng() % 3 == 0 ? rng() % 50 : 0;
        s += "record " + std::to_string(100000 + i) + " ; group " + std::to_string(rng() % 4) +
             " ; value " + std::to_string(value) + " ; flags 0000111100001111 ; end\n";
    }
    return {s.begin(), s.end()};
}

// The encoder's choices are pinned on inputs that take every path of its parse: the stream (the
// archive after its header) by length and FNV-1a hash. Work on the encoder's speed must keep
// them; a price kept too long or a tree linked otherwise changes the stream while it still
// restores, which no round trip shows.
TEST(Lzari, ParsesPinnedInputsAsBefore) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        size_t stream_size;
        uint64_t stream_hash;
    };
    const Case cases[] = {
        {"text", TextBytes(150000, 3), 38065, 0xd68dd7e3e5ed0295u},
        {"samples", WalkSamples(100000, 5), 69070, 0x4356f08e0cbde8f7u},
        {"records", Records(3000), 9287, 0x1f1243249bc2127du},
    };
    for (const Case& c : cases) {
        const auto archive = EncodeToVector(kLzariCodec, c.data);
        ASSERT_GE(archive.size(), kHeaderSize) << c.name;
        uint64_t hash = 0xcbf29ce484222325u;
        for (size_t i = kHeaderSize; i < archive.size(); ++i)
            hash = (hash ^ archive[i]) * 0x100000001b3u;
        EXPECT_EQ(archive.size() - kHeaderSize, c.stream_size) << c.name;
        EXPECT_EQ(hash, c.stream_hash) << c.name << std::hex << " 0x" << hash;
        ExpectRoundTrip(kLzariCodec, {c.name, c.data});
    }
}
