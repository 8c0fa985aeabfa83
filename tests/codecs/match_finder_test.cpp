// The match finder's contract: matches are real, longest within the effort, inside the window,
// and the sliding buffer keeps the history readable while it streams.
#include "match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec_cases.h"

namespace {

using pb::codec::ByteReader;
using pb::codec::Match;
using pb::codec::MatchFinder;
using pb::codec::MatchFinderConfig;
using pb::codec::MemorySource;

// Text with repeats near and far, long enough that the buffer slides several times.
std::vector<uint8_t> RepetitiveData(size_t n) {
    std::vector<uint8_t> v = TextBytes(n, 17);
    const std::vector<uint8_t> noise = RandomBytes(n, 18);
    for (size_t i = 0; i < n; i += 1000) v[i] = noise[i];  // break the longest repeats up
    return v;
}

// The longest match at pos by brute force, nearest first among equals.
Match BruteForce(const std::vector<uint8_t>& v, size_t pos, const MatchFinderConfig& c) {
    Match best;
    const size_t limit = std::min<size_t>(c.max_match, v.size() - pos);
    for (size_t d = 1; d <= std::min<size_t>(c.max_distance, pos); ++d) {
        size_t len = 0;
        while (len < limit && v[pos - d + len] == v[pos + len]) ++len;
        if (len >= c.min_match && len > best.length) best = Match{uint32_t(len), uint32_t(d)};
    }
    return best;
}

struct ExhaustiveCase {
    uint32_t max_distance;
    uint32_t min_match;
    uint32_t max_match;
};

class ExhaustiveSearch : public ::testing::TestWithParam<ExhaustiveCase> {};

// With an effort larger than the window, Find and FindAll must agree with brute force, also
// after the buffer has slid several times.
TEST_P(ExhaustiveSearch, FindsTheLongestNearestMatch) {
    const ExhaustiveCase& tc = GetParam();
    const std::vector<uint8_t> v = RepetitiveData(700000);
    MemorySource src(v);
    ByteReader in(src);
    MatchFinderConfig cfg;
    cfg.max_distance = tc.max_distance;
    cfg.min_match = tc.min_match;
    cfg.max_match = tc.max_match;
    cfg.max_chain = 1u << 20;
    cfg.nice_length = tc.max_match;
    MatchFinder mf(cfg, in);
    std::vector<Match> all(mf.MaxMatches());
    size_t checked = 0;
    for (size_t step = 0; mf.Available() != 0; ++step) {
        const size_t pos = size_t(mf.Position());
        ASSERT_EQ(mf.Cur()[0], v[pos]);
        if (step % 113 == 0 || v.size() - pos < 40) {
            const Match want = BruteForce(v, pos, cfg);
            const Match got = mf.Find();
            ASSERT_EQ(got.length, want.length) << "at " << pos;
            ASSERT_EQ(got.distance, want.distance) << "at " << pos;
            const size_t n = mf.FindAll(all.data());
            ASSERT_EQ(n == 0, want.length == 0) << "at " << pos;
            for (size_t i = 0; i < n; ++i) {
                const Match& m = all[i];
                ASSERT_GE(m.length, cfg.min_match);
                ASSERT_LE(m.distance, std::min<size_t>(cfg.max_distance, pos));
                ASSERT_TRUE(std::equal(v.begin() + long(pos), v.begin() + long(pos + m.length),
                                       v.begin() + long(pos - m.distance)))
                    << "at " << pos;
                if (i > 0) {
                    ASSERT_GT(m.length, all[i - 1].length);
                    ASSERT_GT(m.distance, all[i - 1].distance);
                }
                // Nothing nearer holds this length: the entry is the nearest of its length.
                const Match shorter =
                    BruteForce(v, pos, {m.distance - 1, cfg.min_match, m.length, 1, m.length, 0});
                ASSERT_LT(shorter.length, m.length) << "at " << pos;
            }
            if (n != 0) {
                ASSERT_EQ(all[n - 1].length, want.length);
            }
            ++checked;
        }
        mf.Skip(1 + pos % 3);  // skipping inserts the positions it passes
    }
    EXPECT_EQ(mf.Position(), v.size());
    EXPECT_GT(checked, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Windows, ExhaustiveSearch,
                         ::testing::Values(ExhaustiveCase{4096, 3, 258},
                                           ExhaustiveCase{4095, 4, 64},
                                           ExhaustiveCase{1000, 3, 1000}));

// With a small effort the matches must still be real, in range and no longer than allowed, with
// chains and with buckets; FindAll's longest is what Find returns.
TEST(MatchFinder, LowEffortMatchesAreRealAndInRange) {
    const std::vector<uint8_t> v = RepetitiveData(900000);
    for (const unsigned ways : {0u, 4u, 8u, 16u}) {
        MemorySource src(v);
        ByteReader in(src);
        MatchFinderConfig cfg;
        cfg.max_distance = 1u << 16;
        cfg.min_match = 4;
        cfg.max_match = 300;
        cfg.max_chain = ways == 0 ? 2 : ways;
        cfg.nice_length = 16;
        cfg.bucket_ways = ways;
        MatchFinder mf(cfg, in);
        std::vector<Match> all(mf.MaxMatches());
        size_t matched = 0;
        while (mf.Available() != 0) {
            const size_t pos = size_t(mf.Position());
            const Match m = mf.Find();
            const size_t n = mf.FindAll(all.data());
            ASSERT_EQ(n == 0 ? 0 : all[n - 1].length, m.length) << ways << " at " << pos;
            if (m.length != 0) {
                ASSERT_EQ(all[n - 1].distance, m.distance) << ways << " at " << pos;
                ASSERT_GE(m.length, 4u);
                ASSERT_LE(m.length, std::min<size_t>(300, v.size() - pos));
                ASSERT_LE(m.distance, std::min<size_t>(cfg.max_distance, pos));
                ASSERT_TRUE(std::equal(v.begin() + long(pos), v.begin() + long(pos + m.length),
                                       v.begin() + long(pos - m.distance)))
                    << ways << " at " << pos;
                // The history is still readable as far back as the match reaches.
                ASSERT_EQ(mf.Cur()[-long(m.distance)], v[pos - m.distance]);
                matched += m.length;
            }
            mf.Skip(std::max<size_t>(m.length, 1));
        }
        EXPECT_GT(matched, v.size() / 2) << ways;
    }
}

// Binary trees with an effort larger than the window find the longest match, real and inside
// the window, also after the buffer has slid; Find and FindAll at one position share the walk;
// runs stop at the cap and at the input's end.
TEST(MatchFinder, BinaryTreesFindTheLongestMatch) {
    const std::vector<uint8_t> v = RepetitiveData(300000);
    for (const uint32_t window : {4096u, 1000u}) {
        MemorySource src(v);
        ByteReader in(src);
        MatchFinderConfig cfg;
        cfg.max_distance = window;
        cfg.min_match = 4;
        cfg.max_match = 258;
        cfg.max_chain = 1u << 20;
        cfg.nice_length = 258;
        cfg.binary_tree = true;
        MatchFinder mf(cfg, in);
        std::vector<Match> all(mf.MaxMatches());
        size_t checked = 0;
        for (size_t step = 0; mf.Available() != 0; ++step) {
            const size_t pos = size_t(mf.Position());
            if (step % 37 == 0 || v.size() - pos < 40) {
                const Match want = BruteForce(v, pos, cfg);
                const Match got = mf.Find();
                ASSERT_EQ(got.length, want.length) << window << " at " << pos;
                if (got.length != 0) {
                    ASSERT_LE(got.distance, std::min<size_t>(window, pos));
                    ASSERT_TRUE(std::equal(v.begin() + long(pos),
                                           v.begin() + long(pos + got.length),
                                           v.begin() + long(pos - got.distance)))
                        << window << " at " << pos;
                }
                const size_t n = mf.FindAll(all.data());
                ASSERT_EQ(n == 0 ? 0 : all[n - 1].length, got.length);
                if (n != 0) {
                    ASSERT_EQ(all[n - 1].distance, got.distance);
                }
                ++checked;
            }
            mf.Skip(1 + pos % 3);
        }
        EXPECT_GT(checked, 1000u);
    }
    std::vector<uint8_t> run(5000, 'a');
    run[0] = 'b';
    MemorySource src(run);
    ByteReader in(src);
    MatchFinderConfig cfg;
    cfg.max_match = 1000;
    cfg.nice_length = 1000;
    cfg.binary_tree = true;
    MatchFinder mf(cfg, in);
    mf.Skip(2);
    EXPECT_EQ(mf.Find().length, 1000u);
    mf.Skip(run.size() - 2 - 7);
    const Match m = mf.Find();
    EXPECT_EQ(m.length, 7u);
    EXPECT_EQ(m.distance, 1u);
}

// A bucket holds a hash's newest positions: of equal matches the nearest wins, and once more
// repeats than ways follow, the oldest is forgotten.
TEST(MatchFinder, BucketsKeepTheNewestWays) {
    const std::vector<uint8_t> word = {'p', 'a', 'c', 'k', 'b', 'e', 'n', 'c', 'h'};
    std::vector<uint8_t> v = RandomBytes(4000, 7);
    const std::vector<size_t> at = {100, 300, 500, 700, 900};  // repeats of word, the last one
    for (const size_t p : at) std::copy(word.begin(), word.end(), v.begin() + long(p));
    v[100 + word.size()] = 'X';  // the oldest repeat is one byte longer than the others
    std::copy(word.begin(), word.end(), v.begin() + 3000);
    v[3000 + word.size()] = 'X';
    for (const unsigned ways : {4u, 8u}) {
        MemorySource src(v);
        ByteReader in(src);
        MatchFinderConfig cfg;
        cfg.min_match = 4;
        cfg.bucket_ways = ways;
        cfg.max_chain = ways;
        cfg.hash_bits = 16;
        MatchFinder mf(cfg, in);
        mf.Skip(3000);
        const Match m = mf.Find();
        if (ways == 8) {  // all five repeats are held: the oldest, longer one wins
            EXPECT_EQ(m.length, word.size() + 1);
            EXPECT_EQ(m.distance, 3000u - 100u);
        } else {  // the oldest is forgotten: the nearest of the equal ones wins
            EXPECT_EQ(m.length, word.size());
            EXPECT_EQ(m.distance, 3000u - 900u);
        }
    }
}

TEST(MatchFinder, RunsAreCappedAtMaxMatchAndReachTheEnd) {
    std::vector<uint8_t> v(5000, 'a');
    v[0] = 'b';
    for (const unsigned ways : {0u, 8u}) {
        MemorySource src(v);
        ByteReader in(src);
        MatchFinderConfig cfg;
        cfg.max_match = 1000;
        cfg.nice_length = 1000;
        cfg.bucket_ways = ways;
        MatchFinder mf(cfg, in);
        mf.Skip(2);
        // An overlapping match of distance 1 covers the run up to the cap.
        Match m = mf.Find();
        EXPECT_EQ(m.length, 1000u);
        EXPECT_EQ(m.distance, 1u);
        // Near the end the match stops exactly at the last byte.
        mf.Skip(v.size() - 2 - 7);
        m = mf.Find();
        EXPECT_EQ(m.length, 7u);
        EXPECT_EQ(mf.Available(), 7u);
        // Longer than the input allows: nothing; Skip past the end stops at the end.
        EXPECT_EQ(mf.Find(7).length, 0u);
        mf.Skip(100);
        EXPECT_EQ(mf.Available(), 0u);
        EXPECT_EQ(mf.Position(), v.size());
        EXPECT_EQ(mf.Find().length, 0u);
    }
}

// A repeat exactly at the farthest distance is found; one byte farther it is not.
TEST(MatchFinder, WindowBoundIsExact) {
    for (const unsigned ways : {0u, 8u})
        for (const uint32_t window : {4096u, 65536u}) {
            for (const uint32_t extra : {0u, 1u}) {
                std::vector<uint8_t> v = RandomBytes(size_t(window) + extra + 64, window + extra);
                std::copy(v.begin(), v.begin() + 64, v.begin() + long(window + extra));
                MemorySource src(v);
                ByteReader in(src);
                MatchFinderConfig cfg;
                cfg.max_distance = window;
                cfg.max_chain = 1u << 20;
                cfg.bucket_ways = ways;
                cfg.hash_bits = 16;  // buckets: about one position each, so none is pushed out
                MatchFinder mf(cfg, in);
                mf.Skip(size_t(window) + extra);
                const Match m = mf.Find();
                if (extra == 0) {
                    EXPECT_EQ(m.length, 64u) << window << " " << ways;
                    EXPECT_EQ(m.distance, window);
                } else {
                    EXPECT_LT(m.length, 5u) << window;  // at most a chance match of random bytes
                }
            }
        }
}

}  // namespace
