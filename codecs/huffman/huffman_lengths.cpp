// Length-limited code lengths (optimal, and capped) and canonical code assignment.
//
// The byte coder takes capped lengths: package-merge on every block cost 6 % of the compression
// time for archives only 0.003 % smaller. A capped code more than 1/256 over the plain one takes
// package-merge's lengths instead, which keeps the corpus's archives within 0.005 % of optimal,
// with or without BWT. The small code of the table keeps optimal lengths.
//
// A plain Huffman code, built in place on the sorted counts, is taken whenever it keeps within
// the limit, as it does for most blocks of text. Only when it does not does package-merge run.
// Package-merge works level by level from the longest allowed length up: each level's list is the
// sorted leaves merged with pairs ("packages") of the level below. The 2n - 2 cheapest items of
// the top list hold every symbol as often as its code is long. Since leaves enter each list in
// order of weight, only how many leaves are among each list's first k items is kept, and the
// selection walks down the levels without visiting a package's parts: that halves the lengths'
// share of the compression time against packages that keep their parts.
#include "huffman_lengths.h"

#include <algorithm>
#include <vector>

namespace pb::codec {

namespace {

// Huffman code lengths in place: w holds n >= 2 weights in ascending order and ends up with
// their code lengths (the first, lightest, the longest). Internal nodes are formed front to back
// in the array, which then holds parent links, then depths.
void HuffmanInPlace(uint64_t* w, size_t n) {
    w[0] += w[1];
    size_t root = 0, leaf = 2;
    for (size_t next = 1; next + 1 < n; ++next) {
        // Each new node takes the two lightest of the unused leaves and the unused nodes.
        for (int child = 0; child < 2; ++child) {
            const bool take_node = leaf >= n || (root < next && w[root] < w[leaf]);
            const uint64_t add = take_node ? w[root] : w[leaf];
            if (take_node) {
                w[root++] = next;  // the node's parent
            } else {
                ++leaf;
            }
            w[next] = child == 0 ? add : w[next] + add;
        }
    }
    // Depths of the internal nodes, from the root (node n - 2) down.
    w[n - 2] = 0;
    for (size_t i = n - 2; i-- > 0;) w[i] = w[w[i]] + 1;
    // Leaves: each depth has twice as many places as the previous depth had internal nodes.
    size_t avail = 1, depth = 0, next = n;
    ptrdiff_t node = ptrdiff_t(n) - 2;
    while (avail > 0) {
        size_t internal = 0;
        while (node >= 0 && w[node] == depth) {
            ++internal;
            --node;
        }
        for (; avail > internal; --avail) w[--next] = depth;
        avail = 2 * internal;
        ++depth;
    }
}

// The lengths of a plain Huffman code for the n >= 2 sorted keys (count << 8 | symbol) when
// none exceeds the limit; false otherwise.
bool TryPlainHuffman(const uint64_t* keys, size_t n, unsigned limit, uint8_t* lengths) {
    uint64_t w[256];
    for (size_t i = 0; i < n; ++i) w[i] = keys[i] >> 8;
    HuffmanInPlace(w, n);
    if (w[0] > limit) return false;
    for (size_t i = 0; i < n; ++i) lengths[keys[i] & 0xFF] = uint8_t(w[i]);
    return true;
}

// Fills keys with (count << 8 | symbol) of the used symbols, sorted, and zeroes every length;
// returns how many symbols are used.
size_t SortedKeys(const uint32_t* freq, size_t count, uint64_t* keys, uint8_t* lengths) {
    size_t n = 0;
    for (size_t s = 0; s < count; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0) keys[n++] = uint64_t(freq[s]) << 8 | s;
    }
    std::sort(keys, keys + n);
    return n;
}

// Package-merge over the n >= 2 sorted keys; lengths must be zero for every symbol.
void PackageMerge(const uint64_t* keys, size_t n, unsigned limit, uint8_t* lengths) {
    // Level l's list (l = 0 the deepest) merges the leaves with the pairs of level l - 1's list;
    // leaves[l][k] counts the leaves among its first k items.
    const size_t width = 2 * n;
    std::vector<uint64_t> weight(2 * width);
    std::vector<uint16_t> leaves(size_t(limit) * (width + 1));
    uint64_t* below = weight.data();
    uint64_t* here = weight.data() + width;
    for (size_t i = 0; i < n; ++i) below[i] = keys[i] >> 8;
    size_t below_size = n;
    for (size_t k = 0; k <= n; ++k) leaves[k] = uint16_t(k);
    for (unsigned level = 1; level < limit; ++level) {
        uint16_t* const count_here = &leaves[level * (width + 1)];
        const size_t pairs = below_size / 2;
        size_t leaf = 0, pair = 0, k = 0;
        count_here[0] = 0;
        while (leaf < n || pair < pairs) {
            const uint64_t package = pair < pairs ? below[2 * pair] + below[2 * pair + 1] : 0;
            const bool take_leaf = pair == pairs || (leaf < n && (keys[leaf] >> 8) <= package);
            here[k] = take_leaf ? keys[leaf] >> 8 : package;
            leaf += take_leaf;
            pair += !take_leaf;
            ++k;
            count_here[k] = uint16_t(leaf);
        }
        below_size = k;
        std::swap(below, here);
    }
    // The 2n - 2 cheapest items of the top list; each leaf among the first k items of a level
    // adds one to its symbol's length, and the packages among them take twice as many items of
    // the level below.
    size_t take = 2 * n - 2;
    for (unsigned level = limit; level-- > 0;) {
        const size_t j = leaves[level * (width + 1) + take];
        for (size_t i = 0; i < j; ++i) ++lengths[keys[i] & 0xFF];
        take = 2 * (take - j);
    }
}

}  // namespace

void BuildCappedLengths(const uint32_t* freq, size_t count, unsigned limit, uint8_t* lengths) {
    uint64_t keys[256];
    const size_t n = SortedKeys(freq, count, keys, lengths);
    if (n < 2) return;
    uint64_t w0[256], w[256];
    for (size_t i = 0; i < n; ++i) w0[i] = w[i] = keys[i] >> 8;
    HuffmanInPlace(w, n);
    // Codes per length, the too long ones cut to the limit. The Kraft sum's excess over 1 (in
    // units of 2^-limit) is then paid back by lengthening codes below the limit, and an
    // overshoot undone by shortening codes at the limit, so the code ends complete. Lengths go
    // to symbols by rank, so only the counts per length change on the way.
    uint32_t per_length[257] = {};
    for (size_t i = 0; i < n; ++i) ++per_length[std::min<uint64_t>(w[i], limit)];
    int64_t excess = -(int64_t(1) << limit);
    for (unsigned l = 1; l <= limit; ++l) excess += int64_t(per_length[l]) << (limit - l);
    // Weights summed by rank, for what shortening the heaviest codes at the limit gains.
    uint64_t below[257];
    below[0] = 0;
    for (size_t i = 0; i < n; ++i) below[i + 1] = below[i] + w0[i];
    while (excess > 0) {
        // Lengthen the code that costs least per unit of excess it pays: the lightest code of
        // length l costs its weight for u = 2^(limit - l - 1) units. One that pays more than the
        // excess also gains what shortening the heaviest u - excess codes at the limit saves,
        // which is how a heavy short code is best moved.
        size_t start = 0;  // rank of the lightest code of length l
        unsigned best = 0;
        double best_cost = 0;
        const size_t at_limit = per_length[limit];
        for (unsigned l = limit; l-- > 1;) {
            start += per_length[l + 1];
            if (per_length[l] == 0) continue;
            const int64_t units = int64_t(1) << (limit - l - 1);
            double cost;
            if (units <= excess) {
                cost = double(w0[start]) / double(units);
            } else {
                const size_t back = size_t(units - excess);
                if (back > at_limit) continue;
                cost = (double(w0[start]) - double(below[at_limit] - below[at_limit - back])) /
                       double(excess);
            }
            if (best == 0 || cost < best_cost) {
                best_cost = cost;
                best = l;
            }
        }
        if (best == 0) {
            best = limit - 1;
            while (per_length[best] == 0) --best;
        }
        --per_length[best];
        ++per_length[best + 1];
        excess -= int64_t(1) << (limit - best - 1);
    }
    // The sum is a multiple of 2^(limit - L) for the longest length L in use, and so is the
    // overshoot: shortening a code of length L never overshoots the other way.
    while (excess < 0) {
        unsigned l = limit;
        while (per_length[l] == 0) --l;
        --per_length[l];
        ++per_length[l - 1];
        excess += int64_t(1) << (limit - l);
    }
    // The lightest symbols take the longest codes.
    uint64_t plain_cost = 0, capped_cost = 0;
    size_t i = 0;
    for (unsigned l = limit; l > 0; --l) {
        for (uint32_t k = 0; k < per_length[l]; ++k, ++i) {
            lengths[keys[i] & 0xFF] = uint8_t(l);
            plain_cost += w0[i] * w[i];
            capped_cost += w0[i] * l;
        }
    }
    // Far above the plain code's cost, optimal lengths may be well below the capped ones: then
    // package-merge decides (21 of the mixed 8 MB file's 128 blocks).
    if (capped_cost > plain_cost + plain_cost / 256) {
        for (size_t j = 0; j < n; ++j) lengths[keys[j] & 0xFF] = 0;
        PackageMerge(keys, n, limit, lengths);
    }
}

void BuildLimitedLengths(const uint32_t* freq, size_t count, unsigned limit, uint8_t* lengths) {
    uint64_t keys[256];
    const size_t n = SortedKeys(freq, count, keys, lengths);
    if (n < 2) return;
    if (!TryPlainHuffman(keys, n, limit, lengths)) PackageMerge(keys, n, limit, lengths);
}

void AssignReversedCodes(const uint8_t* lengths, size_t count, uint16_t* codes) {
    unsigned per_length[33] = {};
    for (size_t s = 0; s < count; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    unsigned next[33] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= 32; ++len) {
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    for (size_t s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        codes[s] = 0;
        if (len == 0) continue;
        const unsigned c = next[len]++;
        unsigned r = 0;
        for (unsigned b = 0; b < len; ++b) r |= ((c >> b) & 1u) << (len - 1 - b);
        codes[s] = uint16_t(r);
    }
}

}  // namespace pb::codec
