// The ten catalogue entries and their exact lookups.
#include "algos.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pb {

// Builds the fixed table of ten compressors once and hands it out through one process-wide
// pointer. EnterAlgosModule or a direct call of CreateAlgos fills that pointer, and Catalogue
// returns the table or aborts while it is still null. The lookups scan the table in order and give
// the first match.
const Algos* algos = nullptr;

Algos::Algos()
    : items_{{
          {0, "RLE", "rle", "rlepack.exe", true},
          {1, "LZSS", "lzss", "lzsspack.exe", true},
          {2, "LZ77", "lz77", "lz77pack.exe", true},
          {3, "LZ78", "lz78", "lz78pack.exe", true},
          {4, "LZW", "lzw", "lzwpack.exe", true},
          {5, "LZAri", "lzari", "lzaripack.exe", true},
          {6, "Huffman", "huf", "hufpack.exe", true},
          {7, "Huffman adaptive", "hufad", "hufadpack.exe", true},
          {8, "Arithmetic adaptive", "ariad", "ariadpack.exe", true},
          {9, "BWT-Transform", "bwt", "bwtpack.exe", false},
      }} {}

int Algos::GetIndexByName(std::string_view name) const {
    for (const AlgoInfo& a : items_)
        if (a.name == name) return a.id;
    return -1;
}

int Algos::GetIndexByExt(std::string_view ext) const {
    for (const AlgoInfo& a : items_)
        if (a.ext == ext) return a.id;
    return -1;
}

void Algos::GetExeByExt(std::string_view ext, std::string& exe) const {
    const int id = GetIndexByExt(ext);
    // Uses the id as an index, so each id in the constructor's list must equal its position; -1 is
    // kept out before the cast to an unsigned type.
    if (id >= 0) exe = items_[size_t(id)].exe;
}

void CreateAlgos() {
    // Owned for the whole process and deliberately never released.
    static const std::unique_ptr<const Algos> instance = std::make_unique<const Algos>();
    algos = instance.get();
}

const Algos& Catalogue() {
    if (algos == nullptr) {
        std::fputs("the compressor catalogue was used before start-up created it\n", stderr);
        std::abort();
    }
    return *algos;
}

namespace {
int g_module_counter = 0;
}

void EnterAlgosModule() {
    // Tests the count before raising it, so nested entries skip the creation.
    if (g_module_counter++ == 0) CreateAlgos();
}

void LeaveAlgosModule() {
    --g_module_counter;
}

}  // namespace pb
