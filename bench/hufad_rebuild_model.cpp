// Probe: how large adaptive Huffman archives are when the code is rebuilt from the counts only
// every N bytes, with bytes since the last build weighing 1 + K, before building a format.
//
// Counts every byte of each FILE as the coder does (halved, a seen byte keeping at least 1, when
// their total reaches 2^14; the escape of unseen bytes at weight 0, a new byte costing the
// escape's code and 8 bits) and adds up the code lengths of a Huffman code built from
// count + K * (count since the last build) after every new byte, at every halving and every N
// bytes. N = 1, K = 0 is the tree updated after every byte (format 2) but for the order of equal
// weights, within 0.1 % of its archives. Ties here go by byte value; the program keeps the last
// build's order, so its sizes differ from these by a few hundredths of a per cent. Prints the
// archive bytes (the 22-byte header included) and the number of builds. Not built with the
// project:
//   c++ -O2 -std=c++20 -o /tmp/hufadmodel bench/hufad_rebuild_model.cpp
//   /tmp/hufadmodel N K FILE...
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
    std::vector<uint8_t> v;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return v;
    std::array<uint8_t, 65536> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        v.insert(v.end(), buf.data(), buf.data() + n);
    std::fclose(f);
    return v;
}

// Huffman code lengths of the symbols in items (weight, symbol), two at least, into len.
void Lengths(std::vector<std::pair<uint64_t, int>> items, std::array<uint8_t, 257>& len) {
    std::sort(items.begin(), items.end());
    const size_t n = items.size();
    std::vector<uint64_t> w(2 * n);
    std::vector<size_t> parent(2 * n, 0);
    for (size_t i = 0; i < n; ++i) w[i] = items[i].first;
    size_t leaf = 0, inner = n, next = n;
    auto take = [&]() {
        return leaf < n && (inner == next || w[leaf] <= w[inner]) ? leaf++ : inner++;
    };
    for (; next < 2 * n - 1; ++next) {
        const size_t a = take(), b = take();
        w[next] = w[a] + w[b];
        parent[a] = parent[b] = next;
    }
    std::vector<uint8_t> depth(2 * n, 0);
    for (size_t i = 2 * n - 2; i-- > 0;) depth[i] = uint8_t(depth[parent[i]] + 1);
    for (size_t i = 0; i < n; ++i) len[size_t(items[i].second)] = depth[i];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: hufadmodel N K FILE...\n");
        return 2;
    }
    const uint64_t every = std::strtoull(argv[1], nullptr, 10);
    const uint64_t recent = std::strtoull(argv[2], nullptr, 10);
    for (int f = 3; f < argc; ++f) {
        const auto data = ReadAll(argv[f]);
        std::array<uint64_t, 256> count{}, since{};
        std::array<bool, 256> seen{};
        std::array<uint8_t, 257> len{};  // the escape alone: the empty code
        uint64_t total = 0, bits = 0, builds = 0, coded = 0;
        for (const uint8_t b : data) {
            bool build = false;
            if (!seen[b]) {
                bits += len[256] + 8u;
                seen[b] = true;
                build = true;
            } else {
                bits += len[b];
            }
            ++count[b];
            ++since[b];
            if (++total >= (uint64_t(1) << 14)) {
                total = 0;
                for (int s = 0; s < 256; ++s) {
                    if (!seen[s]) continue;
                    count[size_t(s)] = std::max<uint64_t>(1, count[size_t(s)] / 2);
                    total += count[size_t(s)];
                }
                build = true;
            }
            if (build || ++coded >= every) {
                std::vector<std::pair<uint64_t, int>> items{{0, 256}};
                for (int s = 0; s < 256; ++s) {
                    if (seen[size_t(s)])
                        items.push_back({count[size_t(s)] + recent * since[size_t(s)], s});
                }
                Lengths(items, len);
                since.fill(0);
                coded = 0;
                ++builds;
            }
        }
        std::printf("%s %llu bytes %llu builds\n", argv[f],
                    (unsigned long long)((bits + 7) / 8 + 22), (unsigned long long)builds);
    }
    return 0;
}
