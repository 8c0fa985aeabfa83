// Mapping a table's pages in one call before it is written, for the LZ78 coder's tables.
//
// On a virtual machine a page's first touch costs 2-3.5 us, and a 1 MB file's restore touches
// about 400 pages of tables; asking for a run of pages at once maps them for about a third less.
// Only memory that is certain to be written is asked for, so nothing is mapped in vain.
#pragma once

#include <cstddef>

namespace pb::codec {

// Maps the whole pages inside [p, p + n) for writing. Only advice: on a kernel without it,
// or when it fails, the pages are mapped one by one as they are first written.
void PopulatePages(void* p, size_t n);

}  // namespace pb::codec
