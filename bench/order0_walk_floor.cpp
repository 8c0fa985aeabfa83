// Probe: how fast restoring can go at best when a decoder walks a Huffman tree bit by bit.
//
// Times, in one process, decoding FILE's bytes coded with one fixed Huffman tree of its byte
// counts (no update at all) four ways: (a) a step per bit, as the adaptive coder walks; (b) the
// same plus the least an adaptive coder must do per byte, one weight increment per node on the
// path; (c) a table of the top 8 levels, then a step per bit; (d) that table plus the
// increments of (b), the path's slots listed per leaf. Prints ns/byte (best of the repeats), to
// be set beside gzip -d's. Not built with the project:
//   c++ -O2 -std=c++20 -o /tmp/floor bench/order0_walk_floor.cpp && /tmp/floor FILE [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <queue>
#include <vector>

namespace {

struct Tree {
    std::vector<int16_t> content;  // first child's slot (children at c, c + 1) or ~symbol
    std::vector<int16_t> parent;
    int root = 0;
};

// A Huffman tree of the counts in slots, children of a node side by side.
Tree Build(const std::vector<uint64_t>& counts) {
    struct Item {
        uint64_t w;
        int node;
    };
    auto cmp = [](const Item& a, const Item& b) { return a.w > b.w; };
    std::priority_queue<Item, std::vector<Item>, decltype(cmp)> heap(cmp);
    std::vector<int> left, right;  // per node: children node ids (-1: leaf with symbol)
    std::vector<int> sym;
    for (int s = 0; s < 256; ++s) {
        if (counts[size_t(s)] == 0) continue;
        heap.push({counts[size_t(s)], int(sym.size())});
        sym.push_back(s);
        left.push_back(-1);
        right.push_back(-1);
    }
    if (sym.size() == 1) {  // a second leaf so the one symbol gets a 1-bit code
        heap.push({0, int(sym.size())});
        sym.push_back((sym[0] + 1) & 255);
        left.push_back(-1);
        right.push_back(-1);
    }
    while (heap.size() > 1) {
        const Item a = heap.top();
        heap.pop();
        const Item b = heap.top();
        heap.pop();
        heap.push({a.w + b.w, int(sym.size())});
        sym.push_back(-1);
        left.push_back(a.node);
        right.push_back(b.node);
    }
    // Lay the nodes out breadth-first from the top slot down.
    Tree t;
    const int count = int(sym.size());
    t.content.assign(size_t(count), 0);
    t.parent.assign(size_t(count), -1);
    t.root = count - 1;
    std::vector<std::pair<int, int>> queue = {{heap.top().node, t.root}};  // node, slot
    int next = t.root;
    for (size_t i = 0; i < queue.size(); ++i) {
        const auto [node, slot] = queue[i];
        if (left[size_t(node)] < 0) {
            t.content[size_t(slot)] = int16_t(~sym[size_t(node)]);
            continue;
        }
        next -= 2;
        t.content[size_t(slot)] = int16_t(next);
        t.parent[size_t(next)] = t.parent[size_t(next + 1)] = int16_t(slot);
        queue.push_back({left[size_t(node)], next});
        queue.push_back({right[size_t(node)], next + 1});
    }
    return t;
}

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

template <int kMode>
void Decode(const Tree& t, const std::vector<uint8_t>& bits, size_t n, uint8_t* out,
            uint32_t* weight, const std::vector<std::vector<int16_t>>& paths) {
    const int16_t* content = t.content.data();
    size_t pos = 0;  // bit position
    struct Entry {
        int16_t slot;
        uint8_t steps;
    };
    static Entry table[256];
    if (kMode >= 2) {
        for (unsigned v = 0; v < 256; ++v) {
            int slot = t.root;
            unsigned steps = 0;
            for (int16_t c = content[slot]; c >= 0 && steps < 8; c = content[slot]) {
                slot = c + int(v >> steps & 1);
                ++steps;
            }
            table[v] = {int16_t(slot), uint8_t(steps)};
        }
    }
    for (size_t i = 0; i < n; ++i) {
        uint64_t ahead = Load64(bits.data() + (pos >> 3)) >> (pos & 7);
        int slot = t.root;
        unsigned used = 0;
        if (kMode >= 2) {
            const Entry e = table[ahead & 255];
            slot = e.slot;
            used = e.steps;
            ahead >>= used;
        }
        int16_t path[64];
        unsigned len = 0;
        for (int16_t c = content[slot]; c >= 0; c = content[slot]) {
            slot = c + int(ahead & 1);
            ahead >>= 1;
            ++used;
            if (kMode == 1) path[len++ & 63] = int16_t(slot);
        }
        if (kMode == 1) {
            for (unsigned k = 0; k < len; ++k) ++weight[path[k]];
            ++weight[t.root];
        }
        pos += used;
        out[i] = uint8_t(~content[slot]);
        if (kMode == 3) {
            for (const int16_t q : paths[size_t(slot)]) ++weight[q];
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<uint64_t> counts(256, 0);
    for (const uint8_t b : data) ++counts[b];
    const Tree t = Build(counts);
    // The codes, root first, packed least significant bit first.
    std::vector<uint8_t> bits(data.size() * 8 + 16, 0);
    size_t pos = 0;
    std::vector<int> leaf(256, -1);
    for (int s = 0; s < int(t.content.size()); ++s) {
        if (t.content[size_t(s)] < 0) leaf[size_t(~t.content[size_t(s)])] = s;
    }
    for (const uint8_t b : data) {
        uint64_t code = 0;
        unsigned len = 0;
        for (int s = leaf[b]; s != t.root; s = t.parent[size_t(s)]) {
            code = code << 1 | uint64_t(s & 1);
            ++len;
        }
        for (unsigned k = 0; k < len; ++k, ++pos) {
            bits[pos >> 3] |= uint8_t((code >> k & 1) << (pos & 7));
        }
    }
    bits.resize((pos + 7) / 8 + 16);
    std::vector<uint8_t> out(data.size());
    std::vector<uint32_t> weight(t.content.size(), 0);
    std::vector<std::vector<int16_t>> paths(t.content.size());  // per leaf slot: it, up to root
    for (int s = 0; s < int(t.content.size()); ++s) {
        if (t.content[size_t(s)] >= 0) continue;
        for (int q = s;; q = t.parent[size_t(q)]) {
            paths[size_t(s)].push_back(int16_t(q));
            if (q == t.root) break;
        }
    }
    const char* names[] = {"walk bit by bit, no update", "walk + one increment per path node",
                           "top-8 table + walk, no update", "top-8 table + walk + increments"};
    std::printf("%s: %zu bytes, %.3f bits/byte\n", argv[1], data.size(),
                double(pos) / double(data.size()));
    for (int mode = 0; mode < 4; ++mode) {
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto run = [&]<int kMode>() {
                Decode<kMode>(t, bits, data.size(), out.data(), weight.data(), paths);
            };
            if (mode == 0) run.template operator()<0>();
            if (mode == 1) run.template operator()<1>();
            if (mode == 2) run.template operator()<2>();
            if (mode == 3) run.template operator()<3>();
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
            if (out != data) {
                std::fprintf(stderr, "mode %d decoded wrongly\n", mode);
                return 1;
            }
        }
        std::printf("  %-36s %6.2f ns/byte\n", names[mode], best * 1e9 / double(data.size()));
    }
    return 0;
}
