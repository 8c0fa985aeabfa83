// Inputs and damage patterns for codec tests.
#include "codec_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "archive_header.h"
#include "temp_dir.h"

using pb::codec::Codec;
using pb::codec::Describe;
using pb::codec::Status;

// The standard fixes the output of mt19937 for a given seed, so a failing input can be made again
// on any platform. Each byte is the low eight bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Symbol counts follow the Fibonacci numbers, which drives a Huffman tree to its greatest depth.
// Five symbols occur 1, 1, 2, 3 and 5 times, 12 bytes in all, and the rarest get codes of 4 bits.
// The size grows by about 1.6 times per symbol: 30 symbols already take 2178308 bytes.
std::vector<uint8_t> FibonacciCountBytes(int symbols) {
    std::vector<uint8_t> v;
    uint32_t a = 1, b = 1;
    for (int s = 0; s < symbols; ++s) {
        v.insert(v.end(), a, uint8_t('A' + s));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    return v;
}

std::vector<uint8_t> TextBytes(size_t n, uint32_t seed) {
    static const char* const kWords[] = {
        "the",    "of",      "and",    "to",  "in",          "a",       "is",     "that",
        "for",    "it",      "as",     "was", "with",        "be",      "by",     "on",
        "not",    "he",      "this",   "are", "or",          "his",     "from",   "at",
        "which",  "but",     "have",   "an",  "had",         "they",    "you",    "were",
        "their",  "one",     "all",    "we",  "compression", "archive", "window", "dictionary",
        "symbol", "entropy", "Huffman"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    // The last word may overshoot n by up to 11 bytes, as the longest word has 11 letters and a
    // separator follows it. The spare 16 bytes avoid a reallocation, and the final resize cuts
    // back to exactly n, perhaps inside a word.
    v.reserve(n + 16);
    while (v.size() < n) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
        const uint32_t r = rng() % 16;
        v.push_back(r == 0 ? '\n' : r == 1 ? ',' : ' ');
    }
    v.resize(n);
    return v;
}

// Seeds are fixed, so each run sees the same inputs, and the names appear in failure traces. Each
// edge size adds three more inputs: text, random bytes and long runs.
std::vector<NamedInput> StandardInputs(const std::vector<size_t>& edge_sizes) {
    std::vector<NamedInput> in;
    in.push_back({"empty", {}});
    in.push_back({"one_byte", {0x41}});
    in.push_back({"one_zero_byte", {0x00}});
    in.push_back({"two_bytes", {0xFF, 0x00}});
    in.push_back({"repeated_byte_100k", std::vector<uint8_t>(100000, 'a')});
    {
        std::vector<uint8_t> v(70000);
        std::mt19937 rng(7);
        for (auto& b : v) b = (rng() & 1) ? 'x' : 'y';
        in.push_back({"two_symbols", v});
    }
    {
        std::vector<uint8_t> v;
        for (int rep = 0; rep < 40; ++rep)
            for (int i = 0; i < 256; ++i) v.push_back(uint8_t(i));
        in.push_back({"all_256_values", v});
    }
    {
        std::vector<uint8_t> v(200000);
        std::mt19937 rng(11);
        std::geometric_distribution<int> g(0.35);
        // Small values dominate: 0 comes up about 35% of the time, 1 about 23%. The cap keeps a
        // rare large draw from wrapping round to a small byte.
        for (auto& b : v) b = uint8_t(std::min(g(rng), 255));
        in.push_back({"skewed", v});
    }
    in.push_back({"text", TextBytes(300000, 3)});
    {
        // Structured binary: little-endian counters and floats with some noise.
        std::vector<uint8_t> v;
        std::mt19937 rng(5);
        for (uint32_t i = 0; v.size() < 150000; ++i) {
            // The noise of 0 to 3 spans the step of 3, so neighbouring counters can be equal but
            // never go down. Each pass adds eight bytes, four for the counter and four for the
            // float.
            const uint32_t x = i * 3 + (rng() % 4);
            for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
            const float f = float(i) * 0.25f;
            const auto* p = reinterpret_cast<const uint8_t*>(&f);
            v.insert(v.end(), p, p + 4);
        }
        in.push_back({"binary", v});
    }
    in.push_back({"random", RandomBytes(131072, 1)});
    {
        std::vector<uint8_t> v;
        const uint8_t period[] = {'a', 'b', 'c'};
        while (v.size() < 99999) v.push_back(period[v.size() % 3]);
        in.push_back({"period_3", v});
    }
    {
        std::vector<uint8_t> v;
        for (int i = 0; i < 3000; ++i) v.insert(v.end(), {'a', 'b'});
        // Each run is 250 bytes long, so its length fits in one byte, and neighbouring runs have
        // different values and can't merge.
        for (int i = 0; i < 50; ++i) v.insert(v.end(), 250, uint8_t(i * 5));
        in.push_back({"runs_mixed", v});
    }
    {
        std::vector<uint8_t> v = TextBytes(250000, 9);
        v.push_back(0xE9);  // a byte value never seen before, at the very end
        // The second 0xE9 follows soon after the first, when an adaptive model has only just
        // learnt it, and the input ends on yet another new value.
        v.insert(v.end(), {'e', 'n', 'd', 0xE9, 0x01});
        in.push_back({"byte_first_seen_late", v});
    }
    for (const size_t n : edge_sizes) {
        in.push_back({"text_" + std::to_string(n), TextBytes(n, uint32_t(n))});
        in.push_back({"random_" + std::to_string(n), RandomBytes(n, uint32_t(n))});
        std::vector<uint8_t> runs(n);
        // Runs of 300 bytes are too long for a one-byte length. For n = 700 this gives 300 bytes
        // of 0, 300 of 7 and 100 of 14.
        for (size_t i = 0; i < n; ++i) runs[i] = uint8_t((i / 300) * 7);
        in.push_back({"runs_" + std::to_string(n), runs});
    }
    return in;
}

// A missing corpus folder is skipped, so the result may be empty and a caller looping over it then
// tests nothing.
std::vector<NamedInput> SmallCorpusFiles(size_t max_size) {
    namespace fs = std::filesystem;
    std::vector<NamedInput> files;
    std::error_code ec;
    for (const char* folder : {"canterbury", "calgary", "artificial"}) {
        const fs::path dir = fs::path(PB_CORPUS_DIR) / folder;
        if (!fs::is_directory(dir, ec)) continue;
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file() && e.file_size() <= max_size) paths.push_back(e.path());
        // Directory order is unspecified; sorting keeps the order of cases the same between runs.
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths)
            files.push_back(
                {std::string(folder) + "/" + p.filename().string(), ReadFileBytes(p.string())});
    }
    return files;
}

std::vector<uint8_t> EncodeToVector(const Codec& codec, const std::vector<uint8_t>& data) {
    pb::codec::MemorySource src(data);
    pb::codec::MemorySink sink;
    const Status s = pb::codec::EncodeArchive(codec, src, data.size(), sink);
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failure the
    // caller still gets whatever the sink received.
    EXPECT_EQ(s, Status::kOk) << codec.name << ": " << Describe(s);
    return std::move(sink.bytes());
}

Status DecodeFromVector(const Codec& codec, const std::vector<uint8_t>& archive,
                        std::vector<uint8_t>& out) {
    pb::codec::MemorySource src(archive);
    pb::codec::MemorySink sink;
    const Status s = pb::codec::DecodeArchive(codec, src, archive.size(), sink);
    // Handed over whatever the status, so after a failed decode out may hold part of the data.
    // Judging the status is left to the caller.
    out = std::move(sink.bytes());
    return s;
}

void ExpectRoundTrip(const Codec& codec, const NamedInput& input) {
    SCOPED_TRACE(std::string(codec.name) + " / " + input.name);
    const std::vector<uint8_t> archive = EncodeToVector(codec, input.data);
    std::vector<uint8_t> restored;
    const Status s = DecodeFromVector(codec, archive, restored);
    ASSERT_EQ(s, Status::kOk) << Describe(s);
    ASSERT_EQ(restored.size(), input.data.size());
    // Comparing inside EXPECT_TRUE keeps the bytes themselves out of the failure message.
    EXPECT_TRUE(restored == input.data) << "restored bytes differ";
}

void ExpectRefusesDamage(const Codec& codec, const std::vector<uint8_t>& data) {
    SCOPED_TRACE(codec.name);
    const std::vector<uint8_t> archive = EncodeToVector(codec, data);
    // The stream must hold at least one byte, because the flips below pick a position modulo its
    // length.
    ASSERT_GT(archive.size(), pb::codec::kHeaderSize);
    std::vector<uint8_t> out;

    auto expect_refused = [&](const std::vector<uint8_t>& bad, const std::string& what) {
        const Status s = DecodeFromVector(codec, bad, out);
        EXPECT_NE(s, Status::kOk) << what << " was accepted";
    };
    // A flipped bit inside the stream: the header's checksum refuses any wrong result, so this
    // can fail only on a checksum collision. What it really checks is that the decoder survives
    // the damage: no crash, no hang, no read or write out of bounds (under the sanitizers).
    auto expect_no_crash_or_hang = [&](const std::vector<uint8_t>& bad, const std::string& what) {
        const Status s = DecodeFromVector(codec, bad, out);
        if (s == Status::kOk) {
            EXPECT_TRUE(out == data) << what << " restored other bytes";
        }
    };

    expect_refused({}, "an empty file");
    // The cuts fall inside the header, one byte short of it, right after it, halfway through the
    // stream and one byte before the end.
    for (size_t cut : {size_t(3), pb::codec::kHeaderSize - 1, pb::codec::kHeaderSize,
                       pb::codec::kHeaderSize + (archive.size() - pb::codec::kHeaderSize) / 2,
                       archive.size() - 1}) {
        if (cut >= archive.size()) continue;
        expect_refused(std::vector<uint8_t>(archive.begin(), archive.begin() + long(cut)),
                       "truncation to " + std::to_string(cut) + " bytes");
    }
    // A flipped header bit must be refused outright, unlike one in the stream. Offsets 6 and 13
    // are the two ends of the size field, which starts at 6 with its low byte.
    for (size_t pos :
         {size_t(0), size_t(4), size_t(5), size_t(6), size_t(13), size_t(14), size_t(21)}) {
        std::vector<uint8_t> bad = archive;
        bad[pos] ^= 0x10;
        expect_refused(bad, "a flipped header bit at " + std::to_string(pos));
    }
    {
        std::mt19937 rng(99);
        const size_t payload = archive.size() - pb::codec::kHeaderSize;
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> bad = archive;
            // Lands between the first byte after the header and the last byte of the archive; the
            // next line then flips exactly one bit there.
            const size_t pos = pb::codec::kHeaderSize + rng() % payload;
            bad[pos] ^= uint8_t(1u << (rng() % 8));
            expect_no_crash_or_hang(bad, "a flipped stream bit at " + std::to_string(pos));
        }
    }
    {
        std::vector<uint8_t> bad = archive;
        bad.push_back(0);
        expect_refused(bad, "a trailing byte");
    }
    {
        std::vector<uint8_t> bad = RandomBytes(archive.size(), 4);
        expect_refused(bad, "random bytes");
        std::vector<uint8_t> other = archive;
        other[3] ^= 0x20;  // another program's magic
        expect_refused(other, "a foreign magic");
    }
    {
        // A header that claims far more than the stream holds must not hang or allocate it.
        std::vector<uint8_t> bad = archive;
        // Bit 6 of byte 6 is bit 6 * 8 + 6 = 54, so the header now claims at least 2^54 bytes.
        bad[6 + 6] = 0x40;  // byte 6 of the size: bit 54 set
        expect_refused(bad, "an inflated size");
    }
}

#include "codec_registry.h"

// GoogleTest finds PrintTo through the namespace of the argument's type, so it has to live in
// pb::codec. Test parameters then print as the folder name instead of a dump of raw bytes.
void pb::codec::PrintTo(const RegisteredCodec& c, std::ostream* os) {
    *os << c.folder;
}
