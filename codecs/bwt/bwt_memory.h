// The transform's large working arrays, on huge pages where the system offers them.
//
// The inverse jumps around 4 bytes a block byte (24 MiB for ooffice's block), far more than the
// processor's address cache covers in 4 KiB pages, so nearly every step also waits on a
// page-table walk: on 2 MiB pages the walk on ooffice took up to half the time. The block and
// the inverse's column are asked for them too (the sort's and the merge's compares land all over
// the block). The suffix array is not: on huge pages it raised the compress peak by 0.2 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pb::codec {

// An array of count T, uninitialised, whose whole 2 MiB pages are marked for huge pages before
// first use (a hint: where the system declines, the array is the same as ever).
template <typename T>
std::unique_ptr<T[]> MakeLargeArray(size_t count) {
    auto array = std::make_unique_for_overwrite<T[]>(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(array.get()) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(array.get() + count)) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    return array;
}

}  // namespace pb::codec
