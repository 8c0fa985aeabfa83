// libFuzzer entry point for the .stat reader: any bytes must load, and what loads must survive
// being written back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stat_files.h"

using namespace pb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto records = ParseStatFile(bytes);
    StatGrid grid;
    ReplaceStatRows(grid, records);
    if (StatHtmlReport(grid).empty()) std::abort();
    if (!records.empty() && ParseStatFile(StatFileBytes(grid)) != records) std::abort();
    return 0;
}
