// The byte-for-byte comparison over two file readers.
#include "file_compare.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file_reader.h"

namespace pb {

// Reads two files in step, one block from each per round, until a failure, a difference or their
// common end settles the outcome.
FileComparison CompareFileBytes(const std::string& first, const std::string& second) {
    using Outcome = FileComparison::Outcome;
    FileReader a(first);
    FileReader b(second);
    if (!a.is_open()) return {Outcome::kCannotOpen, false, a.open_error()};
    if (!b.is_open()) return {Outcome::kCannotOpen, true, b.open_error()};
    constexpr size_t kBlock = size_t(1) << 20;
    std::vector<char> buf_a(kBlock), buf_b(kBlock);
    for (;;) {
        const int64_t na = a.Fill(buf_a.data(), kBlock);
        const int64_t nb = b.Fill(buf_b.data(), kBlock);
        if (na < 0 || nb < 0) return {Outcome::kCannotRead, na >= 0, 0};
        // Fill comes back short only at the end of a file, so unequal counts mean unequal lengths.
        // Testing them first keeps memcmp within bytes that both reads filled.
        if (na != nb || std::memcmp(buf_a.data(), buf_b.data(), size_t(na)) != 0)
            return {Outcome::kDifferent, false, 0};
        if (na == 0) return {Outcome::kSame, false, 0};
    }
}

}  // namespace pb
