// The catalogue's entries and its exact lookups.
#include <gtest/gtest.h>

#include "algos.h"

using namespace pb;

namespace {

// The three tables are parallel and indexed by id, and the loop runs to Algos::kCount rather than
// to their length, so a new catalogue entry needs a row in each of them.
TEST(Catalogue, HoldsTheTenEntriesInIdOrder) {
    const Algos a;
    const char* const names[] = {"RLE",
                                 "LZSS",
                                 "LZ77",
                                 "LZ78",
                                 "LZW",
                                 "LZAri",
                                 "Huffman",
                                 "Huffman adaptive",
                                 "Arithmetic adaptive",
                                 "BWT-Transform"};
    const char* const exts[] = {"rle",   "lzss", "lz77",  "lz78",  "lzw",
                                "lzari", "huf",  "hufad", "ariad", "bwt"};
    const char* const exes[] = {"rlepack.exe",   "lzsspack.exe",  "lz77pack.exe", "lz78pack.exe",
                                "lzwpack.exe",   "lzaripack.exe", "hufpack.exe",  "hufadpack.exe",
                                "ariadpack.exe", "bwtpack.exe"};
    for (int i = 0; i < Algos::kCount; ++i) {
        EXPECT_EQ(a[i].id, i);
        EXPECT_EQ(a[i].name, names[i]);
        EXPECT_EQ(a[i].ext, exts[i]);
        EXPECT_EQ(a[i].exe, exes[i]);
        // Only the kBwt entry is held back from listing, yet it can still be looked up: the cases
        // below find it at index 9.
        EXPECT_EQ(a[i].listed, i != Algos::kBwt);
    }
}

// One text goes to both lookups, and -1 stands for a miss.
struct LookupCase {
    const char* text;
    int by_name;
    int by_ext;
};

// Names and extensions are separate keys: "lzss" is found only as the extension of entry 1, "LZSS"
// only as its name. Case and a trailing blank count, a leading dot is not stripped, and an empty
// text matches nothing.
TEST(Catalogue, LookupsAreExact) {
    const Algos a;
    const LookupCase cases[] = {
        {"lzss", -1, 1},
        {"LZSS", 1, -1},
        {".lzss", -1, -1},
        {"bwt", -1, 9},
        {"BWT-Transform", 9, -1},
        {"Huffman", 6, -1},
        {"huffman", -1, -1},
        {"Huffman adaptive", 7, -1},
        {"", -1, -1},
        {"huf", -1, 6},
        {"hufad", -1, 7},
        {"lzss ", -1, -1},
        {"Arithmetic adaptive", 8, -1},
        {"ariad", -1, 8},
        {"rle", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(a.GetIndexByName(c.text), c.by_name) << '"' << c.text << '"';
        EXPECT_EQ(a.GetIndexByExt(c.text), c.by_ext) << '"' << c.text << '"';
    }
}

TEST(Catalogue, GetExeByExtLeavesTextOnMiss) {
    const Algos a;
    std::string exe = "before";
    a.GetExeByExt("ariad", exe);
    EXPECT_EQ(exe, "ariadpack.exe");
    // Reset after the hit, so the misses below are checked against a text that no catalogue entry
    // could have supplied.
    exe = "before";
    a.GetExeByExt("zip", exe);
    EXPECT_EQ(exe, "before");
    a.GetExeByExt("ARIAD", exe);
    EXPECT_EQ(exe, "before");
}

// Entering again keeps the same object, and leaving as often as entering does not free it, so a
// pointer taken earlier stays usable.
TEST(Catalogue, ModuleGuardCreatesOnce) {
    EnterAlgosModule();
    const Algos* first = algos;
    ASSERT_NE(first, nullptr);
    EnterAlgosModule();
    EXPECT_EQ(algos, first);
    LeaveAlgosModule();
    LeaveAlgosModule();
    EXPECT_EQ(algos, first);  // never destroyed
    EXPECT_EQ((*algos)[1].ext, "lzss");
}

}  // namespace
