// The block transform: suffix sorting for the forward direction, interleaved LF chains back.
//
// Suffixes are sorted by the Debian libdivsufsort library, chosen over an induced-sorting
// (SA-IS) sorter written for the comparison: up to 1.5 times as fast on 1 MiB blocks, more on
// larger ones (doc/developers/measurements.md); it needs little memory beyond the suffix array.
#include "bwt_transform.h"

#include <divsufsort.h>

#include "bwt_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pb::codec {

BwtSegments SegmentsOf(size_t n) {
    if (n == 0) return {0, 0};
    const size_t length = std::min(n, std::max((n + kBwtChains - 1) / kBwtChains, kBwtMinSegment));
    return {length, (n + length - 1) / length};
}

namespace {

// Text past the first half that its sort sees; a repeat longer than this across the halves' edge
// is confirmed by comparing it whole.
constexpr size_t kSortMargin = size_t{1} << 14;
// Threads that confirm and merge the halves' lists.
constexpr size_t kMergeTasks = 8;
// Bytes compared per suffix (and a fixed allowance per task) before the halves give way to one
// sort: the average common prefix of neighbouring suffixes is 80 on ooffice, 200 on xml.
constexpr uint64_t kCompareBudget = 512;
constexpr uint64_t kCompareAllowance = uint64_t{1} << 20;

bool SortsInHalves(size_t capacity, BwtSort sort) {
    return sort == BwtSort::best && capacity >= kBwtSortSplitFrom;
}

// The halves' lists hold suffix positions in three bytes each (blocks are under 2^24 bytes). A
// read loads the byte after the entry too, which lies in the same memory.
uint32_t Get3(const uint8_t* list, size_t k) {
    const uint8_t* const p = list + 3 * k;
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v & 0xFFFFFF;
    } else {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
}

void Put3(uint8_t* list, size_t k, uint32_t v) {
    uint8_t* const p = list + 3 * k;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

// The length of the common prefix of suffixes x and y of t, at most limit (which keeps both
// within t); spent counts the bytes compared. Sixteen bytes a step where the processor allows:
// neighbouring suffixes share 80 bytes on average on ooffice, 135 on nci.
size_t Common(const uint8_t* t, size_t x, size_t y, size_t limit, uint64_t& spent) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= limit; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + y + k));
        const unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (equal != 0xFFFF) {
            k += size_t(std::countr_one(equal));
            spent += k;
            return k;
        }
    }
#endif
    while (k < limit && t[x + k] == t[y + k]) ++k;
    spent += k;
    return k;
}

// Whether suffix x of t[0..n-1] sorts before suffix y (x != y); a suffix that is a prefix of the
// other sorts first.
bool Before(const uint8_t* t, size_t n, size_t x, size_t y, uint64_t& spent) {
    const size_t limit = n - std::max(x, y);
    const size_t k = Common(t, x, y, limit, spent);
    return k < limit ? t[x + k] < t[y + k] : x > y;
}

// Runs task(0..count-1), all but the first on threads of their own; false if one cannot start.
template <typename Task>
bool RunTasks(size_t count, const Task& task) {
    std::vector<std::jthread> helpers;
    try {
        helpers.reserve(count);
        for (size_t t = 1; t < count; ++t) helpers.emplace_back(task, t);
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    task(0);
    return true;
}

}  // namespace

BwtForward::BwtForward(size_t capacity, BwtSort sort)
    : capacity_(capacity),
      halves_(SortsInHalves(capacity, sort)),
      suffixes_(std::make_unique_for_overwrite<int32_t[]>(capacity + (halves_ ? kSortMargin : 0))),
      last_(reinterpret_cast<const uint8_t*>(suffixes_.get())),
      spare_(reinterpret_cast<uint8_t*>(suffixes_.get()) + capacity) {}

Status BwtForward::Transform(const uint8_t* block, size_t n, BwtStarts& starts) {
    if (n == 0 || n > capacity_ || n > kBwtMaxBlock) return Status::kCorrupt;
    if (halves_ && n >= kBwtSortSplitFrom) {
        const Halves h = TransformInHalves(block, n, starts);
        if (h == Halves::done) return Status::kOk;
        if (h == Halves::out_of_memory) return Status::kOutOfMemory;
    }
    int32_t* const sa = suffixes_.get();
    if (divsufsort(block, sa, int32_t(n)) != 0) return Status::kOutOfMemory;

    // Row 0 is the sentinel's suffix, so suffix sa[i] sits in row i + 1; the sentinel row's last
    // byte is the block's last byte, and the primary row's ($) is left out. The column is
    // written over the suffix array: once sa[i] is read, at most byte i + 1 is written, which
    // lies in an entry already read.
    const size_t length = SegmentsOf(n).length;
    starts.fill(0);
    uint8_t* dst = reinterpret_cast<uint8_t*>(sa);
    last_ = dst;
    spare_ = dst + capacity_;
    size_t j = size_t(sa[0]);
    *dst++ = block[n - 1];
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) j = size_t(sa[i]);
        if (j % length == 0) starts[j / length] = uint32_t(i + 1);
        if (j != 0) *dst++ = block[j - 1];
    }
    return Status::kOk;
}

// Memory while it runs, in bytes of the suffix array: the first half's sort in [0, 4 (h + M)),
// the second's after it; then both lists packed to three bytes a suffix, the first half's in
// [0, 3h), the second's in [3h, 3n), and the column (with the primary row's place, closed at
// the end) from 3 x capacity on.
BwtForward::Halves BwtForward::TransformInHalves(const uint8_t* block, size_t n,
                                                 BwtStarts& starts) {
    const size_t h = n / 2;
    const size_t upper = n - h;
    int32_t* const sa = suffixes_.get();
    int32_t* const second = sa + h + kSortMargin;
    // Both lists are packed in place, each entry written at or before the bytes of the 32-bit
    // entry just read. The first half's is packed as soon as its sort ends, beside the second
    // sort; the second's overwrites the first's sort, so it waits for that packing.
    uint8_t* const lists = reinterpret_cast<uint8_t*>(sa);
    const uint8_t* const a = lists;
    uint8_t* const b = lists + 3 * h;
    bool second_failed = false;
    bool first_failed = false;
    std::atomic<bool> first_packed = false;
    {
        std::jthread helper;
        try {
            helper = std::jthread([&] {
                second_failed = divsufsort(block + h, second, int32_t(upper)) != 0;
                first_packed.wait(false);
                if (first_failed || second_failed) return;
                for (size_t i = 0; i < upper; ++i) Put3(b, i, uint32_t(second[i]) + uint32_t(h));
            });
        } catch (const std::system_error&) {
            return Halves::sort_whole;
        }
        first_failed = divsufsort(block, sa, int32_t(h + kSortMargin)) != 0;
        if (!first_failed) {
            size_t kept = 0;
            for (size_t i = 0; i < h + kSortMargin; ++i) {
                const uint32_t j = uint32_t(sa[i]);
                if (j < h) Put3(lists, kept++, j);
            }
        }
        first_packed = true;
        first_packed.notify_one();
    }
    if (first_failed || second_failed) return Halves::out_of_memory;

    // The first half's order is the whole block's unless a suffix's view, which ends kSortMargin
    // bytes past the half, is a prefix of another's: then the kSortMargin bytes after the half
    // occur again at a position before it. If they do not, no pair needs confirming.
    const uint8_t* const edge = block + h;
    const bool confirm = memmem(block, h - 1 + kSortMargin, edge, kSortMargin) != nullptr;

    // Part p of the merge takes the first half's entries [ai[p], ai[p + 1]) and the second's
    // that sort between them, found by bisection.
    uint64_t spent = 0;
    std::array<size_t, kMergeTasks + 1> ai{}, bi{};
    for (size_t p = 1; p < kMergeTasks; ++p) {
        ai[p] = p * h / kMergeTasks;
        const uint32_t pivot = Get3(a, ai[p]);
        size_t lo = bi[p - 1], hi = upper;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (Before(block, n, Get3(b, mid), pivot, spent)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        bi[p] = lo;
        if (spent > kCompareAllowance) return Halves::sort_whole;
    }
    ai[kMergeTasks] = h;
    bi[kMergeTasks] = upper;

    uint8_t* const column = lists + 3 * capacity_;
    column[0] = block[n - 1];
    const size_t length = SegmentsOf(n).length;
    starts.fill(0);
    std::atomic<bool> give_up = false;
    auto task = [&](size_t p) {
        // Confirms that each neighbour pair of the first half's part p is in order in the whole
        // block: its sort saw h + kSortMargin bytes, so a pair whose common prefix reaches that
        // far is compared again over the whole block.
        const size_t items = ai[p + 1] - ai[p] + bi[p + 1] - bi[p];
        const uint64_t budget = kCompareBudget * items + kCompareAllowance;
        uint64_t used = 0;
        const size_t pairs_end = confirm ? std::min(ai[p + 1], h - 1) : ai[p];
        for (size_t k = ai[p]; k < pairs_end; ++k) {
            const size_t x = Get3(a, k), y = Get3(a, k + 1);
            const size_t limit = h + kSortMargin - std::max(x, y);
            const size_t c = Common(block, x, y, limit, used);
            const bool in_order =
                c < limit ? block[x + c] < block[y + c] : Before(block, n, x, y, used);
            if (!in_order || used > budget) {
                give_up = true;
                return;
            }
            if (k % 4096 == 0 && give_up) return;
        }
        // Each suffix s goes to its row; s % length == 0 exactly when s * every < every (a
        // multiply in place of a division: length is at least kBwtMinSegment, s under 2^32).
        const uint64_t every = ~uint64_t{0} / length + 1;
        auto put = [&](uint32_t s, size_t at) {
            column[at] = s != 0 ? block[s - 1] : 0;
            if (uint64_t{s} * every < every) starts[s / length] = uint32_t(at);
        };
        const size_t i_end = ai[p + 1], j_end = bi[p + 1];
        size_t i = ai[p], j = bi[p], row = ai[p] + bi[p] + 1;
        uint32_t x = i < i_end ? Get3(a, i) : 0, y = j < j_end ? Get3(b, j) : 0;
        while (i < i_end && j < j_end) {
            if (Before(block, n, x, y, used)) {
                put(x, row++);
                if (++i < i_end) x = Get3(a, i);
                __builtin_prefetch(block + Get3(a, std::min(i + 16, h - 1)));
            } else {
                put(y, row++);
                if (++j < j_end) y = Get3(b, j);
                __builtin_prefetch(block + Get3(b, std::min(j + 16, upper - 1)));
            }
            if (used > budget) {
                give_up = true;
                return;
            }
            if (row % 4096 == 0 && give_up) return;
        }
        for (; i < i_end; ++i) put(Get3(a, i), row++);
        for (; j < j_end; ++j) put(Get3(b, j), row++);
    };
    if (!RunTasks(kMergeTasks, task) || give_up) return Halves::sort_whole;

    const size_t primary = starts[0];
    std::memmove(column + primary, column + primary + 1, n - primary);
    last_ = column;
    spare_ = lists;
    return Halves::done;
}

BwtInverse::BwtInverse(size_t capacity)
    : capacity_(capacity), links_(MakeLargeArray<uint32_t>(capacity + 1)) {}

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

// Runs job(0) and, when split, job(1) beside it on a thread of its own (here if the thread cannot
// start).
template <typename Job>
void TwoWays(bool split, const Job& job) {
    if (!split) {
        job(0);
        return;
    }
    std::jthread helper;
    try {
        helper = std::jthread(job, size_t{1});
    } catch (const std::system_error&) {
        job(1);
    }
    job(0);
}

}  // namespace

Status BwtInverse::Restore(uint8_t* data, size_t n, const BwtStarts& starts,
                           const BwtColumnCounts* counts) {
    if (n == 0 || n > capacity_ || n > kBwtMaxBlock) return Status::kCorrupt;
    const BwtSegments seg = SegmentsOf(n);
    for (size_t q = 0; q < seg.count; ++q)
        if (starts[q] == 0 || starts[q] > n) return Status::kCorrupt;
    const uint32_t primary = starts[0];
    const uint8_t* const last = data;

    // links[r] for rows 1..n: the row of the next suffix (above the low byte) and the suffix's
    // first byte. Rows are handed out by counting, so each of 1..n is written once; the row of
    // suffix n - 1 links to row 0, which is never followed except where a walk must end. A large
    // block's column is counted (unless the caller did) and spread in two parts side by side, the
    // second part's rows of each byte value following the first's.
    BwtColumnCounts counted;
    if (counts == nullptr) {
        counted.cut = n >= kBwtWalkSplitFrom ? n / 2 : n;
        counted.part = {};
        const std::array<size_t, 3> from{0, counted.cut, n};
        TwoWays(counted.cut < n, [&](size_t p) {
            for (size_t i = from[p]; i < from[p + 1]; ++i) ++counted.part[p][last[i]];
        });
        counts = &counted;
    }
    if (counts->cut == 0 || counts->cut > n) return Status::kCorrupt;
    const size_t parts = counts->cut < n ? 2 : 1;
    const std::array<size_t, 3> cut{0, counts->cut, n};
    std::array<std::array<uint32_t, 256>, 2> next = counts->part;
    uint32_t row = 1;
    for (unsigned c = 0; c < 256; ++c) {
        for (size_t p = 0; p < parts; ++p) {
            const uint32_t k = next[p][c];
            next[p][c] = row;
            row += k;
        }
    }
    uint32_t* const links = links_.get();
    links[0] = 0;
    TwoWays(parts == 2, [&](size_t p) {
        std::array<uint32_t, 256>& at = next[p];
        const uint32_t lo = uint32_t(cut[p]), hi = uint32_t(cut[p + 1]);
        const uint32_t mid = std::clamp(primary, lo, hi);
        for (uint32_t i = lo; i < mid; ++i) links[at[last[i]]++] = i << 8 | last[i];
        for (uint32_t i = mid; i < hi; ++i) links[at[last[i]]++] = (i + 1) << 8 | last[i];
    });

    uint32_t rows[kBwtChains];
    std::memcpy(rows, starts.data(), sizeof rows);
    // The links hold every byte now, so the block goes over the last column. Every chain runs
    // the last segment's length together, then all but the last finish. A large block's chains
    // are walked in two halves on two threads; they share only the links, which they read.
    uint8_t* const block = data;
    const size_t tail = n - seg.length * (seg.count - 1);
    auto walk = [&](size_t first, size_t end) {
        // The thread's rows on its own stack: another thread's next to them would share a cache
        // line that both write at every step.
        alignas(64) uint32_t own[kBwtChains];
        const size_t count = end - first;
        std::memcpy(own, rows + first, count * sizeof own[0]);
        uint8_t* const out = block + first * seg.length;
        if (count == kBwtChains / 2) {
            Walk<kBwtChains / 2>(links, own, count, tail, out, seg.length);
        } else {
            Walk<0>(links, own, count, tail, out, seg.length);
        }
        const size_t finishing = end == seg.count ? count - 1 : count;
        Walk<0>(links, own, finishing, seg.length - tail, out + tail, seg.length);
        std::memcpy(rows + first, own, count * sizeof own[0]);
    };
    const size_t half = n >= kBwtWalkSplitFrom ? seg.count / 2 : seg.count;
    TwoWays(half != seg.count, [&](size_t p) {
        if (p == 0) {
            walk(0, half);
        } else {
            walk(half, seg.count);
        }
    });

    // Each chain must end where the next one starts, and the last in the sentinel's row.
    for (size_t q = 0; q + 1 < seg.count; ++q)
        if (rows[q] != starts[q + 1]) return Status::kCorrupt;
    return rows[seg.count - 1] == 0 ? Status::kOk : Status::kCorrupt;
}

}  // namespace pb::codec
