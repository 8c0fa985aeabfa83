// Move-to-front ranks with counted zero runs, both directions, under either list rule.
#include "bwt_ranks.h"

#include <cmath>
#include <cstring>

namespace pb::codec {

namespace {

constexpr uint8_t kEscape = 255;
constexpr unsigned kFirstEscaped = 254;

// The list of byte values by recency, and its rule's one step.
template <RankRule kRule>
struct Recency {
    uint8_t list[256];
    bool after_run = true;  // the last symbol was a rank 0 (or there was none)

    Recency() {
        for (unsigned i = 0; i < 256; ++i) list[i] = uint8_t(i);
    }
    // Moves the byte of rank r >= 1 as the rule says and returns it.
    uint8_t Take(unsigned r) {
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
};

// Where the encoder's symbols go: the code itself, or a count of each for the cost.
struct CodeOut {
    uint8_t* at;
    void Put(uint8_t b) { *at++ = b; }
};
struct CountOut {
    uint64_t counts[256] = {};
    void Put(uint8_t b) { ++counts[b]; }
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

template <RankRule kRule, typename Out>
void Rank(const uint8_t* column, size_t n, Out& out) {
    Recency<kRule> recency;
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = column[i];
        if (c == recency.list[0]) {
            ++run;
            continue;
        }
        if (run != 0) {
            PutRun(run, out);
            run = 0;
            recency.after_run = true;
        }
        unsigned r = 1;
        while (recency.list[r] != c) ++r;
        recency.Take(r);
        if (r < kFirstEscaped) {
            out.Put(uint8_t(r + 1));
        } else {
            out.Put(kEscape);
            out.Put(uint8_t(r - kFirstEscaped));
        }
    }
    if (run != 0) PutRun(run, out);
}

template <RankRule kRule>
double Cost(const uint8_t* column, size_t n) {
    CountOut counts;
    Rank<kRule>(column, n, counts);
    uint64_t total = 0;
    for (const uint64_t c : counts.counts) total += c;
    double bits = 0;
    for (const uint64_t c : counts.counts)
        if (c != 0) bits += double(c) * std::log2(double(total) / double(c));
    return bits;
}

template <RankRule kRule>
Status Unrank(const uint8_t* code, size_t length, uint8_t* column, size_t n) {
    Recency<kRule> recency;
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
            if (run > n - at) return Status::corrupt;
            continue;
        }
        if (run != 0) {
            std::memset(column + at, recency.list[0], run);
            at += run;
            run = 0;
            weight = 1;
            recency.after_run = true;
        }
        unsigned r = unsigned(s) - 1;
        if (s == kEscape) {
            if (code == end || *code > 255 - kFirstEscaped) return Status::corrupt;
            r = kFirstEscaped + *code++;
        }
        if (at == n) return Status::corrupt;
        column[at++] = recency.Take(r);
    }
    if (run != 0) {
        std::memset(column + at, recency.list[0], run);
        at += run;
    }
    return at == n ? Status::ok : Status::corrupt;
}

}  // namespace

RankRule CheaperRankRule(const uint8_t* column, size_t n) {
    return Cost<RankRule::to_second>(column, n) < Cost<RankRule::to_front>(column, n)
               ? RankRule::to_second
               : RankRule::to_front;
}

size_t EncodeRanks(const uint8_t* column, size_t n, RankRule rule, uint8_t* out) {
    CodeOut code{out};
    if (rule == RankRule::to_front) {
        Rank<RankRule::to_front>(column, n, code);
    } else {
        Rank<RankRule::to_second>(column, n, code);
    }
    return size_t(code.at - out);
}

Status DecodeRanks(const uint8_t* code, size_t length, RankRule rule, uint8_t* column, size_t n) {
    return rule == RankRule::to_front ? Unrank<RankRule::to_front>(code, length, column, n)
                                      : Unrank<RankRule::to_second>(code, length, column, n);
}

}  // namespace pb::codec
