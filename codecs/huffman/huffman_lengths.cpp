// Package-merge code lengths and canonical code assignment.
//
// Package-merge works level by level from the longest allowed length up: each level's list is
// the sorted leaves merged with pairs ("packages") of the level below. The 2n - 2 cheapest items
// of the top list hold every symbol as often as its code is long. Packages keep the indices of
// their two parts, so counting walks only what was selected: at most n * limit leaf visits.
#include "huffman_lengths.h"

#include <algorithm>
#include <vector>

namespace pb::codec {

namespace {

struct Item {
    uint64_t weight;
    int32_t left;   // pool index of the first part; -1 for a leaf
    int32_t right;  // pool index of the second part, or the symbol of a leaf
};

}  // namespace

void BuildLimitedLengths(const uint32_t* freq, size_t count, unsigned limit, uint8_t* lengths) {
    std::vector<Item> pool;
    pool.reserve(count * (limit + 1));
    for (size_t s = 0; s < count; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0) pool.push_back({freq[s], -1, int32_t(s)});
    }
    const size_t used = pool.size();
    std::stable_sort(pool.begin(), pool.end(),
                     [](const Item& a, const Item& b) { return a.weight < b.weight; });

    std::vector<int32_t> list(used), next;
    for (size_t i = 0; i < used; ++i) list[i] = int32_t(i);
    for (unsigned level = 1; level < limit; ++level) {
        next.clear();
        size_t leaf = 0, pair = 0;
        const size_t pairs = list.size() / 2;
        while (leaf < used || pair < pairs) {
            const bool take_leaf =
                pair == pairs ||
                (leaf < used && pool[leaf].weight <= pool[size_t(list[2 * pair])].weight +
                                                         pool[size_t(list[2 * pair + 1])].weight);
            if (take_leaf) {
                next.push_back(int32_t(leaf++));
            } else {
                const int32_t a = list[2 * pair], b = list[2 * pair + 1];
                pool.push_back({pool[size_t(a)].weight + pool[size_t(b)].weight, a, b});
                next.push_back(int32_t(pool.size() - 1));
                ++pair;
            }
        }
        list.swap(next);
    }

    std::vector<int32_t> stack;
    for (size_t i = 0; i < 2 * used - 2; ++i) {
        stack.push_back(list[i]);
        while (!stack.empty()) {
            const Item& it = pool[size_t(stack.back())];
            stack.pop_back();
            if (it.left < 0) {
                ++lengths[it.right];
            } else {
                stack.push_back(it.left);
                stack.push_back(it.right);
            }
        }
    }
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
