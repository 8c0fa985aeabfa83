// The block transform: suffix sorting for the forward direction, interleaved LF chains back.
//
// Suffixes are sorted by the Debian libdivsufsort library, chosen over an induced-sorting
// (SA-IS) sorter written for the comparison: up to 1.5 times as fast on 1 MiB blocks, more on
// larger ones (doc/developers/measurements.md); it needs little memory beyond the suffix array.
#include "bwt_transform.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace pb::codec {

BwtSegments SegmentsOf(size_t n) {
    if (n == 0) return {0, 0};
    const size_t length = std::min(n, std::max((n + kBwtChains - 1) / kBwtChains, kBwtMinSegment));
    return {length, (n + length - 1) / length};
}

BwtForward::BwtForward(size_t capacity)
    : capacity_(capacity), suffixes_(std::make_unique_for_overwrite<int32_t[]>(capacity)) {}

Status BwtForward::Transform(const uint8_t* block, size_t n, BwtStarts& starts) {
    if (n == 0 || n > capacity_ || n > kBwtMaxBlock) return Status::corrupt;
    int32_t* const sa = suffixes_.get();
    if (divsufsort(block, sa, int32_t(n)) != 0) return Status::out_of_memory;

    // Row 0 is the sentinel's suffix, so suffix sa[i] sits in row i + 1; the sentinel row's last
    // byte is the block's last byte, and the primary row's ($) is left out. The column is
    // written over the suffix array: once sa[i] is read, at most byte i + 1 is written, which
    // lies in an entry already read.
    const size_t length = SegmentsOf(n).length;
    starts.fill(0);
    uint8_t* dst = reinterpret_cast<uint8_t*>(sa);
    size_t j = size_t(sa[0]);
    *dst++ = block[n - 1];
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) j = size_t(sa[i]);
        if (j % length == 0) starts[j / length] = uint32_t(i + 1);
        if (j != 0) *dst++ = block[j - 1];
    }
    return Status::ok;
}

BwtInverse::BwtInverse(size_t capacity)
    : capacity_(capacity), links_(std::make_unique_for_overwrite<uint32_t[]>(capacity + 1)) {}

namespace {

// Walks `count` chains (count <= kBwtChains; a constant where the compiler should unroll) for
// `steps` steps each, the chain q writing at out + q * stride.
template <size_t kCount>
void Walk(const uint32_t* links, uint32_t* rows, size_t count, size_t steps, uint8_t* out,
          size_t stride) {
    const size_t chains = kCount != 0 ? kCount : count;
    for (size_t s = 0; s < steps; ++s) {
        for (size_t q = 0; q < chains; ++q) {
            const uint32_t link = links[rows[q]];
            out[q * stride + s] = uint8_t(link);
            rows[q] = link >> 8;
        }
    }
}

}  // namespace

Status BwtInverse::Restore(uint8_t* data, size_t n, const BwtStarts& starts) {
    if (n == 0 || n > capacity_ || n > kBwtMaxBlock) return Status::corrupt;
    const BwtSegments seg = SegmentsOf(n);
    for (size_t q = 0; q < seg.count; ++q)
        if (starts[q] == 0 || starts[q] > n) return Status::corrupt;
    const uint32_t primary = starts[0];
    const uint8_t* const last = data;

    // links[r] for rows 1..n: the row of the next suffix (above the low byte) and the suffix's
    // first byte. Rows are handed out by counting, so each of 1..n is written once; the row of
    // suffix n - 1 links to row 0, which is never followed except where a walk must end.
    uint32_t next[256] = {};
    for (size_t i = 0; i < n; ++i) ++next[last[i]];
    uint32_t row = 1;
    for (uint32_t& c : next) {
        const uint32_t k = c;
        c = row;
        row += k;
    }
    uint32_t* const links = links_.get();
    links[0] = 0;
    for (uint32_t i = 0; i < primary; ++i) links[next[last[i]]++] = i << 8 | last[i];
    for (uint32_t i = primary; i < n; ++i) links[next[last[i]]++] = (i + 1) << 8 | last[i];

    uint32_t rows[kBwtChains];
    std::memcpy(rows, starts.data(), sizeof rows);
    // The links hold every byte now, so the block goes over the last column. Every chain runs
    // the last segment's length together, then all but the last finish. A large block's chains
    // are walked in two halves on two threads; they share only the links, which they read.
    uint8_t* const block = data;
    const size_t tail = n - seg.length * (seg.count - 1);
    auto walk = [&](size_t first, size_t end) {
        uint32_t* const own = rows + first;
        uint8_t* const out = block + first * seg.length;
        const size_t count = end - first;
        if (count == kBwtChains / 2) {
            Walk<kBwtChains / 2>(links, own, count, tail, out, seg.length);
        } else {
            Walk<0>(links, own, count, tail, out, seg.length);
        }
        const size_t finishing = end == seg.count ? count - 1 : count;
        Walk<0>(links, own, finishing, seg.length - tail, out + tail, seg.length);
    };
    const size_t half = n >= kBwtWalkSplitFrom ? seg.count / 2 : 0;
    {
        std::jthread helper;
        if (half != 0) {
            try {
                helper = std::jthread(walk, half, seg.count);
            } catch (const std::system_error&) {
                walk(half, seg.count);
            }
        }
        walk(0, half != 0 ? half : seg.count);
    }

    // Each chain must end where the next one starts, and the last in the sentinel's row.
    for (size_t q = 0; q + 1 < seg.count; ++q)
        if (rows[q] != starts[q + 1]) return Status::corrupt;
    return rows[seg.count - 1] == 0 ? Status::ok : Status::corrupt;
}

}  // namespace pb::codec
