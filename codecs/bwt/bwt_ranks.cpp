// Move-to-front ranks with counted zero runs, both directions, under either list rule.
#include "bwt_ranks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pb::codec {

namespace {

constexpr uint8_t kEscape = 255;
constexpr unsigned kFirstEscaped = 254;
// Columns shorter than this code both rules one after the other.
constexpr size_t kRankThreadWorthy = size_t{1} << 16;

// The list of byte values by recency, and its rule's one step.
template <RankRule kRule>
struct Recency {
    alignas(16) uint8_t list[256];
    bool after_run = true;  // the last symbol was a rank 0 (or there was none)

    Recency() {
        for (unsigned i = 0; i < 256; ++i) list[i] = uint8_t(i);
    }
    // The rank of c, which is not at the front. Sixteen places at a time where the processor
    // allows: on the column of ooffice the ranks average some 20.
    unsigned Find(uint8_t c) const {
#if defined(__SSE2__)
        const __m128i needle = _mm_set1_epi8(char(c));
        for (unsigned base = 0;; base += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + base));
            const unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle)));
            if (hits != 0) return base + unsigned(std::countr_zero(hits));
        }
#else
        unsigned r = 1;
        while (list[r] != c) ++r;
        return r;
#endif
    }
    uint8_t Front() const {
        return list[0];
    }
    // Moves c, which is not at the front, as the rule says and returns its rank.
    unsigned Move(uint8_t c) {
        const unsigned r = Find(c);
        Take(r);
        return r;
    }
    // Moves the byte of rank r >= 1 as the rule says and returns it.
    uint8_t Take(unsigned r) {
#if defined(__SSE2__)
        if (r < 16) return TakeNear(r);
#endif
        const uint8_t c = list[r];
        if constexpr (kRule == RankRule::to_front) {
            std::memmove(list + 1, list, r);
            list[0] = c;
        } else if (r >= 2) {
            std::memmove(list + 2, list + 1, r - 1);
            list[1] = c;
        } else if (!after_run) {
            list[1] = list[0];
            list[0] = c;
        }
        after_run = false;
        return c;
    }

#if defined(__SSE2__)
    // A move within the first 16 places as one load and one store of them: byte stores there
    // would stall the next whole load (Find's), and a call to memmove costs more than the move.
    // Encoding ooffice's column took 40 % less time.
    uint8_t TakeNear(unsigned r) {
        __m128i* const head = reinterpret_cast<__m128i*>(list);
        const __m128i v = _mm_load_si128(head);
        const uint8_t c = list[r];
        const __m128i place = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i up_to_r = _mm_cmpeq_epi8(_mm_min_epu8(place, _mm_set1_epi8(char(r))), place);
        const __m128i first = _mm_cmpeq_epi8(place, _mm_setzero_si128());
        const __m128i second = _mm_cmpeq_epi8(place, _mm_set1_epi8(1));
        const __m128i shifted = _mm_slli_si128(v, 1);  // place k holds the byte of place k - 1
        const __m128i byte = _mm_set1_epi8(char(c));
        __m128i moved;
        if constexpr (kRule == RankRule::to_front) {
            moved = Blend(v, shifted, up_to_r);
            moved = Blend(moved, byte, first);
        } else if (r >= 2) {
            moved = Blend(v, shifted, _mm_andnot_si128(first, up_to_r));
            moved = Blend(moved, byte, second);
        } else if (!after_run) {
            moved = Blend(v, shifted, second);
            moved = Blend(moved, byte, first);
        } else {
            moved = v;
        }
        _mm_store_si128(head, moved);
        after_run = false;
        return c;
    }
    static __m128i Blend(__m128i keep, __m128i take, __m128i where) {
        return _mm_or_si128(_mm_andnot_si128(where, keep), _mm_and_si128(where, take));
    }
#endif
};

#if defined(__SSE2__)
// The same list kept the other way round, for the encoder: each byte value's place. A rank is
// then one load, and a move adds one to every place it passes over, 16 values at a time with no
// branch: a constant cost, less than finding and moving where ranks are large (binary data),
// more where they are small (text).
template <RankRule kRule>
struct Places {
    alignas(16) uint8_t place[256];
    uint8_t front = 0;
    bool after_run = true;

    explicit Places(const Recency<kRule>& list) : after_run(list.after_run) {
        for (unsigned p = 0; p < 256; ++p) place[list.list[p]] = uint8_t(p);
        front = list.list[0];
    }
    void Into(Recency<kRule>& list) const {
        for (unsigned b = 0; b < 256; ++b) list.list[place[b]] = uint8_t(b);
        list.after_run = after_run;
    }
    uint8_t Front() const { return front; }
    // Moves c, which is not at the front, as the rule says and returns its rank.
    unsigned Move(uint8_t c) {
        const unsigned r = place[c];
        unsigned to = 0;
        if constexpr (kRule == RankRule::to_second) {
            if (r >= 2) {
                to = 1;
            } else if (after_run) {
                after_run = false;
                return r;
            }
        }
        after_run = false;
        // The places to .. r - 1 move one up.
        const __m128i low = _mm_set1_epi8(char(to)), high = _mm_set1_epi8(char(r - 1));
        __m128i* const at = reinterpret_cast<__m128i*>(place);
        for (unsigned k = 0; k < 16; ++k) {
            const __m128i v = _mm_load_si128(at + k);
            const __m128i passed = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, low), high), v);
            _mm_store_si128(at + k, _mm_sub_epi8(v, passed));
        }
        place[c] = uint8_t(to);
        if (to == 0) front = c;
        return r;
    }
};
#endif

// Where the encoder's symbols go, with a count of each for the cost. A bounded code stops at
// the first symbol that might not fit.
template <bool kBounded>
struct CodeOut {
    uint8_t* at;
    uint8_t* end;
    uint64_t counts[256] = {};
    void Put(uint8_t b) {
        *at++ = b;
        ++counts[b];
    }
    // Room for a run's digits (at most 64) and an escaped rank.
    bool Full() const { return kBounded && size_t(end - at) < 66; }
};

// Writes the run of m >= 1 zeros as its bijective base-2 digits, least significant first.
template <typename Out>
void PutRun(size_t m, Out& out) {
    while (m != 0) {
        const size_t digit = 2 - (m & 1);  // 1 for odd m, 2 for even
        out.Put(uint8_t(digit - 1));
        m = (m - digit) >> 1;
    }
}

// The end of the run of the byte c from column[from] on, at most end: sixteen bytes a compare
// where the processor allows, so that a run's end costs no mispredicted branch per byte.
size_t RunEnd(const uint8_t* column, size_t from, size_t end, uint8_t c) {
#if defined(__SSE2__)
    const __m128i same = _mm_set1_epi8(char(c));
    for (; from + 16 <= end; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + from));
        const unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, same))) & 0xFFFFu;
        if (differ != 0) return from + unsigned(std::countr_zero(differ));
    }
#endif
    while (from < end && column[from] == c) ++from;
    return from;
}

// Codes column[from..end) on from the state of list and run; adds the ranks coded and their
// number to ranks and moves. False when a bounded code ran out of room.
template <typename List, typename Out>
bool RankSpan(List& list, const uint8_t* column, size_t from, size_t end, size_t& run, Out& out,
              uint64_t& ranks, uint64_t& moves) {
    for (size_t i = from; i < end; ++i) {
        const uint8_t c = column[i];
        if (c == list.Front()) {
            const size_t stop = RunEnd(column, i + 1, end, c);
            run += stop - i;
            i = stop - 1;
            continue;
        }
        if (out.Full()) return false;
        if (run != 0) {
            PutRun(run, out);
            run = 0;
            list.after_run = true;
        }
        const unsigned r = list.Move(c);
        ranks += r;
        ++moves;
        if (r < kFirstEscaped) {
            out.Put(uint8_t(r + 1));
        } else {
            out.Put(kEscape);
            out.Put(uint8_t(r - kFirstEscaped));
        }
    }
    return true;
}

// Spans of the column coded with one form of the list, and the mean rank over a span from which
// the next one is coded by places (the two forms cost the same at about this rank).
constexpr size_t kRankSpan = size_t{1} << 16;
constexpr uint64_t kPlacesFromRank = 8;

// Codes the column; false when a bounded code ran out of room. Each span is coded by the form
// of the list that suited the span before it; the code is the same either way.
template <RankRule kRule, typename Out>
bool Rank(const uint8_t* column, size_t n, Out& out) {
    Recency<kRule> list;
    size_t run = 0;
#if defined(__SSE2__)
    Places<kRule> places(list);
    bool by_places = false;
    for (size_t from = 0; from < n; from += kRankSpan) {
        const size_t end = std::min(n, from + kRankSpan);
        uint64_t ranks = 0, moves = 0;
        const bool fits = by_places ? RankSpan(places, column, from, end, run, out, ranks, moves)
                                    : RankSpan(list, column, from, end, run, out, ranks, moves);
        if (!fits) return false;
        const bool want = ranks > kPlacesFromRank * moves;
        if (want == by_places) continue;
        if (want) {
            places = Places<kRule>(list);
        } else {
            places.Into(list);
        }
        by_places = want;
    }
#else
    uint64_t ranks = 0, moves = 0;
    if (!RankSpan(list, column, 0, n, run, out, ranks, moves)) return false;
#endif
    if (out.Full()) return false;
    if (run != 0) PutRun(run, out);
    return true;
}

// log2(x) for x >= 1 in units of 2^-16, by squaring the mantissa: no floating point, so the
// program needs no maths library (loading one costs 0.35 MiB of memory at every start).
uint64_t Log2Fixed(uint64_t x) {
    const unsigned whole = unsigned(std::bit_width(x)) - 1;
    uint64_t m = whole >= 31 ? x >> (whole - 31) : x << (31 - whole);  // [2^31, 2^32)
    uint64_t fraction = 0;
    for (int bit = 15; bit >= 0; --bit) {
        m = (m * m) >> 31;
        if (m >= uint64_t{1} << 32) {
            fraction |= uint64_t{1} << bit;
            m >>= 1;
        }
    }
    return uint64_t{whole} << 16 | fraction;
}

// The order-0 cost of a code in 2^-16 bits: its entropy times its length.
uint64_t Cost(const uint64_t (&counts)[256]) {
    uint64_t total = 0;
    for (const uint64_t c : counts) total += c;
    if (total == 0) return 0;
    const uint64_t log_total = Log2Fixed(total);
    uint64_t cost = 0;
    for (const uint64_t c : counts)
        if (c != 0) cost += c * (log_total - Log2Fixed(c));
    return cost;
}

template <RankRule kRule>
Status Unrank(const uint8_t* code, size_t length, uint8_t* column, size_t n, ByteCounts& counts) {
    Recency<kRule> recency;
    counts.fill(0);
    const uint8_t* const end = code + length;
    size_t at = 0;
    // The run being read: its digits so far, and the weight of the next one. A run longer than
    // the column is refused before its count can overflow.
    size_t run = 0;
    size_t weight = 1;
    while (code != end) {
        const uint8_t s = *code++;
        if (s < 2) {
            run += weight << s;
            weight <<= 1;
            if (run > n - at) return Status::kCorrupt;
            continue;
        }
        if (run != 0) {
            std::memset(column + at, recency.list[0], run);
            counts[recency.list[0]] += uint32_t(run);
            at += run;
            run = 0;
            weight = 1;
            recency.after_run = true;
        }
        unsigned r = unsigned(s) - 1;
        if (s == kEscape) {
            if (code == end || *code > 255 - kFirstEscaped) return Status::kCorrupt;
            r = kFirstEscaped + *code++;
        }
        if (at == n) return Status::kCorrupt;
        const uint8_t c = recency.Take(r);
        column[at++] = c;
        ++counts[c];
    }
    if (run != 0) {
        std::memset(column + at, recency.list[0], run);
        counts[recency.list[0]] += uint32_t(run);
        at += run;
    }
    return at == n ? Status::kOk : Status::kCorrupt;
}

}  // namespace

RankParts RankPartsOf(size_t n) {
    if (n < kRankSplitFrom) return {n, size_t(n == 0 ? 0 : 1)};
    const size_t length = (n + kRankParts - 1) / kRankParts;
    return {length, (n + length - 1) / length};
}

RankCode EncodeCheaperRanks(const uint8_t* column, size_t n, uint8_t* wide, uint8_t* narrow) {
    const RankParts parts = RankPartsOf(n);
    // One task per part and rule; part p of the column starts at p * parts.length, and its codes
    // at twice that in wide and at that in narrow.
    std::array<CodeOut<false>, kRankParts> front{};
    std::array<CodeOut<true>, kRankParts> second{};
    std::array<bool, kRankParts> second_fits{};
    auto task = [&](size_t t) {
        const size_t p = t / 2;
        const size_t start = p * parts.length;
        const size_t count = std::min(parts.length, n - start);
        if (t % 2 == 0) {
            front[p].at = wide + 2 * start;
            front[p].end = wide + 2 * (start + count);
            Rank<RankRule::to_front>(column + start, count, front[p]);
        } else {
            second[p].at = narrow + start;
            second[p].end = narrow + start + count;
            second_fits[p] = Rank<RankRule::to_second>(column + start, count, second[p]);
        }
    };
    {
        // A small column codes faster than a thread starts.
        const bool side_by_side = n >= kRankThreadWorthy;
        std::array<std::jthread, 2 * kRankParts> helpers;
        for (size_t t = 1; t < 2 * parts.count; ++t) {
            try {
                if (side_by_side) {
                    helpers[t] = std::jthread(task, t);
                } else {
                    task(t);
                }
            } catch (const std::system_error&) {
                task(t);
            }
        }
        if (parts.count != 0) task(0);
    }

    uint64_t front_counts[256] = {}, second_counts[256] = {};
    bool fits = true;
    for (size_t p = 0; p < parts.count; ++p) {
        fits = fits && second_fits[p];
        for (unsigned b = 0; b < 256; ++b) {
            front_counts[b] += front[p].counts[b];
            second_counts[b] += second[p].counts[b];
        }
    }
    RankCode code{};
    code.rule =
        fits && Cost(second_counts) < Cost(front_counts) ? RankRule::to_second : RankRule::to_front;
    for (size_t p = 0; p < parts.count; ++p) {
        const size_t start = p * parts.length;
        if (code.rule == RankRule::to_front) {
            code.data[p] = wide + 2 * start;
            code.length[p] = size_t(front[p].at - code.data[p]);
        } else {
            code.data[p] = narrow + start;
            code.length[p] = size_t(second[p].at - code.data[p]);
        }
    }
    return code;
}

size_t EncodeRanks(const uint8_t* column, size_t n, RankRule rule, uint8_t* out) {
    CodeOut<false> code{out, out + RankCodeBound(n)};
    if (rule == RankRule::to_front) {
        Rank<RankRule::to_front>(column, n, code);
    } else {
        Rank<RankRule::to_second>(column, n, code);
    }
    return size_t(code.at - out);
}

Status DecodeRanks(const uint8_t* code, size_t length, RankRule rule, uint8_t* column, size_t n,
                   ByteCounts* counts) {
    ByteCounts unused;
    ByteCounts& into = counts != nullptr ? *counts : unused;
    return rule == RankRule::to_front ? Unrank<RankRule::to_front>(code, length, column, n, into)
                                      : Unrank<RankRule::to_second>(code, length, column, n, into);
}

Status DecodeRankParts(const uint8_t* code, const std::array<size_t, kRankParts>& lengths,
                       RankRule rule, uint8_t* column, size_t n,
                       std::array<ByteCounts, kRankParts>* counts) {
    const RankParts parts = RankPartsOf(n);
    std::array<Status, kRankParts> status{};
    std::array<const uint8_t*, kRankParts> at{};
    for (size_t p = 0; p < parts.count; ++p) at[p] = p == 0 ? code : at[p - 1] + lengths[p - 1];
    auto task = [&](size_t p) {
        const size_t start = p * parts.length;
        status[p] =
            DecodeRanks(at[p], lengths[p], rule, column + start, std::min(parts.length, n - start),
                        counts != nullptr ? &(*counts)[p] : nullptr);
    };
    {
        std::array<std::jthread, kRankParts> helpers;
        for (size_t p = 1; p < parts.count; ++p) {
            try {
                helpers[p] = std::jthread(task, p);
            } catch (const std::system_error&) {
                task(p);
            }
        }
        if (parts.count != 0) task(0);
    }
    for (size_t p = 0; p < parts.count; ++p)
        if (status[p] != Status::kOk) return status[p];
    return Status::kOk;
}

}  // namespace pb::codec
