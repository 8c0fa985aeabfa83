// Move-to-front ranks with counted zero runs, both directions, under either list rule.
#include "bwt_ranks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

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

// Codes column[from..end) on from the state of list and run; adds the ranks coded and their
// number to ranks and moves. False when a bounded code ran out of room.
template <typename List, typename Out>
bool RankSpan(List& list, const uint8_t* column, size_t from, size_t end, size_t& run, Out& out,
              uint64_t& ranks, uint64_t& moves) {
    for (size_t i = from; i < end; ++i) {
        const uint8_t c = column[i];
        if (c == list.Front()) {
            ++run;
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

// A symbol sink that keeps nothing, for running a list up to a place without coding.
struct NoOut {
    void Put(uint8_t) {}
    bool Full() const { return false; }
};

// Where a rule's coding stands between two bytes of the column: the list (in list form), the
// zeros counted but not yet written, and the rule's flag.
struct RankState {
    alignas(16) uint8_t list[256];
    size_t run;
    bool after_run;
};

// One rule's coding that can stop and go on: each span is coded by the form of the list that
// suited the span before it; the code is the same either way.
template <RankRule kRule>
struct Coder {
    Recency<kRule> list;
#if defined(__SSE2__)
    Places<kRule> places{list};
    bool by_places = false;
#endif
    size_t run = 0;

    // Codes column[from..end); false when a bounded code ran out of room.
    template <typename Out>
    bool Code(const uint8_t* column, size_t from, size_t end, Out& out) {
#if defined(__SSE2__)
        for (; from < end; from += kRankSpan) {
            const size_t to = std::min(end, from + kRankSpan);
            uint64_t ranks = 0, moves = 0;
            const bool fits = by_places ? RankSpan(places, column, from, to, run, out, ranks, moves)
                                        : RankSpan(list, column, from, to, run, out, ranks, moves);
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
        return true;
#else
        uint64_t ranks = 0, moves = 0;
        return RankSpan(list, column, from, end, run, out, ranks, moves);
#endif
    }
    // Writes the zeros still counted at the column's end.
    template <typename Out>
    bool Finish(Out& out) {
        if (out.Full()) return false;
        if (run != 0) PutRun(run, out);
        run = 0;
        return true;
    }
    void Save(RankState& s) {
#if defined(__SSE2__)
        if (by_places) places.Into(list);
#endif
        std::memcpy(s.list, list.list, 256);
        s.run = run;
        s.after_run = list.after_run;
    }
    void Load(const RankState& s) {
        std::memcpy(list.list, s.list, 256);
        list.after_run = s.after_run;
        run = s.run;
#if defined(__SSE2__)
        by_places = false;
#endif
    }
    // Whether the code from here on is the same as from s.
    bool Same(RankState& mine, const RankState& s) {
        Save(mine);
        if (mine.run != s.run || std::memcmp(mine.list, s.list, 256) != 0) return false;
        return kRule == RankRule::to_front || mine.after_run == s.after_run;
    }
};

// Codes the column; false when a bounded code ran out of room.
template <RankRule kRule, typename Out>
bool Rank(const uint8_t* column, size_t n, Out& out) {
    Coder<kRule> coder;
    return coder.Code(column, 0, n, out) && coder.Finish(out);
}

// A guess at the state before column[at], from the bytes before it alone: the list as the bytes
// were last seen (exact for to_front once a byte has moved), the zeros as the run before at.
RankState GuessState(const uint8_t* column, size_t at) {
    RankState s{};
    bool seen[256] = {};
    unsigned placed = 0;
    for (size_t i = at; i-- != 0 && placed < 256;) {
        if (seen[column[i]]) continue;
        seen[column[i]] = true;
        s.list[placed++] = column[i];
    }
    for (unsigned b = 0; b < 256; ++b)
        if (!seen[b]) s.list[placed++] = uint8_t(b);
    size_t same = 0;
    while (same < at && column[at - 1 - same] == column[at - 1]) ++same;
    s.run = same == 0 ? 0 : same - 1;
    s.after_run = s.run != 0;
    return s;
}

// Coding a long part in two halves side by side. The second half starts from a guessed state,
// run up over kWarmUp bytes before it; the first half, once done, goes on into the second and at
// every kCheckEvery bytes compares its true state with the one the second half had there. From
// the first match on the second half's code is the part's. Exact whatever the guess: with no
// match the first half codes the whole part. On ooffice every part matched where it began.
constexpr size_t kSplitFrom = size_t{1} << 18;
constexpr size_t kWarmUp = size_t{1} << 16;
constexpr size_t kCheckEvery = kRankSpan;

// What coding one part of the column under one rule gave: its code at data, the count of each
// symbol, and whether it fit (a bounded code).
struct PartCode {
    uint8_t* data = nullptr;
    size_t length = 0;
    uint64_t counts[256] = {};
    bool fits = true;
};

template <RankRule kRule, bool kBounded>
void CodeWhole(const uint8_t* column, size_t count, uint8_t* room, size_t room_size,
               PartCode& into) {
    CodeOut<kBounded> out{room, room + room_size};
    into.fits = Rank<kRule>(column, count, out);
    into.data = room;
    into.length = size_t(out.at - room);
    std::memcpy(into.counts, out.counts, sizeof into.counts);
}

// Codes column[0..count) into room (scale bytes a column byte), in halves on two threads when it
// is long; the same code and counts as CodeWhole.
template <RankRule kRule, bool kBounded>
void CodePart(const uint8_t* column, size_t count, uint8_t* room, size_t scale, PartCode& into) {
    if (count < kSplitFrom) {
        CodeWhole<kRule, kBounded>(column, count, room, scale * count, into);
        return;
    }
    const size_t mid = count / 2;
    const size_t checks = (count - mid + kCheckEvery - 1) / kCheckEvery;
    std::vector<RankState> states(checks);
    std::atomic<size_t> published{0};
    std::atomic<bool> second_ok{true};
    CodeOut<true> second{room + scale * mid, room + scale * count};
    std::vector<uint8_t*> offsets(checks);
    size_t final_digits = 0;

    auto second_half = [&] {
        Coder<kRule> coder;
        const size_t warm = mid > kWarmUp ? mid - kWarmUp : 0;
        if (warm != 0) coder.Load(GuessState(column, warm));
        NoOut none;
        coder.Code(column, warm, mid, none);
        bool ok = true;
        for (size_t j = 0; j < checks && ok; ++j) {
            const size_t from = mid + j * kCheckEvery;
            coder.Save(states[j]);
            offsets[j] = second.at;
            published.store(j + 1, std::memory_order_release);
            ok = coder.Code(column, from, std::min(count, from + kCheckEvery), second);
        }
        if (ok) {
            uint8_t* const before = second.at;
            ok = coder.Finish(second);
            final_digits = size_t(second.at - before);
        }
        if (!ok) second_ok.store(false, std::memory_order_relaxed);
        published.store(checks + 1, std::memory_order_release);
    };

    std::jthread helper;
    try {
        helper = std::jthread(second_half);
    } catch (const std::system_error&) {
        CodeWhole<kRule, kBounded>(column, count, room, scale * count, into);
        return;
    }

    // The first half, bounded by its own room since the second half writes beyond it.
    Coder<kRule> coder;
    CodeOut<true> first{room, room + scale * mid};
    bool ok = coder.Code(column, 0, mid, first);
    size_t joined = checks;  // the check from which the second half's code is taken
    RankState mine;
    for (size_t j = 0; ok && j < checks; ++j) {
        size_t ready;
        while ((ready = published.load(std::memory_order_acquire)) <= j) std::this_thread::yield();
        // A second half that ran out of room has no code to join.
        const bool failed = ready > checks && !second_ok.load(std::memory_order_relaxed);
        if (!failed && coder.Same(mine, states[j])) {
            joined = j;
            break;
        }
        const size_t from = mid + j * kCheckEvery;
        ok = coder.Code(column, from, std::min(count, from + kCheckEvery), first);
    }
    helper.join();
    if (ok && joined == checks) ok = coder.Finish(first);
    if (ok && joined < checks && !second_ok.load(std::memory_order_relaxed)) ok = false;
    if (!ok) {
        // A half's room was short where the whole part's may not be: code it in one piece.
        CodeWhole<kRule, kBounded>(column, count, room, scale * count, into);
        return;
    }
    into.data = room;
    std::memcpy(into.counts, first.counts, sizeof into.counts);
    size_t length = size_t(first.at - room);
    if (joined < checks) {
        // The second half's symbols before the match were coded from a wrong state.
        for (const uint8_t* at = room + scale * mid; at != offsets[joined]; ++at)
            --second.counts[*at];
        for (unsigned b = 0; b < 256; ++b) into.counts[b] += second.counts[b];
        const size_t tail = size_t(second.at - offsets[joined]);
        std::memmove(room + length, offsets[joined], tail);
        length += tail;
        into.length = length;
        // The whole part's code stops where the last check before its final zeros fails.
        if constexpr (kBounded) into.fits = length - final_digits + 66 <= count;
    } else {
        into.length = length;
        if constexpr (kBounded) into.fits = true;
    }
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
    std::array<PartCode, kRankParts> front{};
    std::array<PartCode, kRankParts> second{};
    auto task = [&](size_t t) {
        const size_t p = t / 2;
        const size_t start = p * parts.length;
        const size_t count = std::min(parts.length, n - start);
        if (t % 2 == 0) {
            CodePart<RankRule::to_front, false>(column + start, count, wide + 2 * start, 2,
                                                front[p]);
        } else {
            CodePart<RankRule::to_second, true>(column + start, count, narrow + start, 1,
                                                second[p]);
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
        fits = fits && second[p].fits;
        for (unsigned b = 0; b < 256; ++b) {
            front_counts[b] += front[p].counts[b];
            second_counts[b] += second[p].counts[b];
        }
    }
    RankCode code{};
    code.rule =
        fits && Cost(second_counts) < Cost(front_counts) ? RankRule::to_second : RankRule::to_front;
    for (size_t p = 0; p < parts.count; ++p) {
        const PartCode& chosen = code.rule == RankRule::to_front ? front[p] : second[p];
        code.data[p] = chosen.data;
        code.length[p] = chosen.length;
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
