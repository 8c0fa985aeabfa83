// The BWT compressor's two stages timed apart in one process: the block sort and the ranks.
//
//     pb_bwt_stages [--runs 7] FILE...
//
// Each file is cut into the blocks bwtpack.exe uses; per block, BwtForward::Transform (sorted as
// the program sorts it: a lone block in halves from kBwtSortSplitFrom on) and EncodeCheaperRanks
// are timed by the wall clock, best and median of the runs, and the rule taken is printed.
// Blocks that the program codes side by side are timed here one at a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bwt_codec.h"
#include "bwt_ranks.h"
#include "bwt_transform.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Spread {
    double best, median;
};

Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: pb_bwt_stages [--runs N] FILE...\n");
        return 2;
    }
    std::printf("| file | block | sort best / median ms | ranks best / median ms | rule |\n");
    std::printf("|---|---:|---|---|---|\n");
    for (const std::string& name : files) {
        std::ifstream in(name, std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        if (!in && !in.eof()) {
            std::fprintf(stderr, "%s: cannot read\n", name.c_str());
            return 1;
        }
        if (data.empty()) continue;
        const size_t block = pb::codec::BwtBlockFor(data.size());
        // A lone block is sorted in halves on two threads; blocks side by side each whole.
        const bool alone = data.size() <= block;
        pb::codec::BwtForward forward(block,
                                      alone ? pb::codec::BwtSort::best : pb::codec::BwtSort::whole);
        std::vector<uint8_t> text(block);
        for (size_t at = 0; at < data.size(); at += block) {
            const size_t n = std::min(block, data.size() - at);
            std::vector<double> sort_ms, rank_ms;
            pb::codec::RankRule rule = pb::codec::RankRule::to_front;
            for (int r = 0; r < runs; ++r) {
                // The ranks of to_second are written over the block, as in the program.
                std::memcpy(text.data(), data.data() + at, n);
                pb::codec::BwtStarts starts{};
                const auto t0 = Clock::now();
                if (forward.Transform(text.data(), n, starts) != pb::codec::Status::kOk) {
                    std::fprintf(stderr, "%s: transform failed\n", name.c_str());
                    return 1;
                }
                const auto t1 = Clock::now();
                rule =
                    pb::codec::EncodeCheaperRanks(forward.last(), n, forward.spare(), text.data())
                        .rule;
                const auto t2 = Clock::now();
                sort_ms.push_back(Ms(t0, t1));
                rank_ms.push_back(Ms(t1, t2));
            }
            const Spread s = Of(sort_ms), k = Of(rank_ms);
            std::printf("| %s @%zu | %zu | %.1f / %.1f | %.1f / %.1f | %s |\n", name.c_str(), at, n,
                        s.best, s.median, k.best, k.median,
                        rule == pb::codec::RankRule::to_front ? "to_front" : "to_second");
        }
    }
    return 0;
}
