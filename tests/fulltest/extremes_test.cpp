// The full test's pure parts: the extremes, the plan of runs and the summary lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "algos.h"
#include "full_test.h"

using namespace pb;

namespace {

// Checks the parts of the full test that need no program run: feeding values into an Extreme,
// planning the trips, and wording the summary and failure lines. The first test is driven by a
// table, where each ExtremeCase lists Feed entries that go one by one into a fresh Extreme. The
// other tests call CreateAlgos first, then compare plans, run names and whole Russian lines with
// literals, so a change of wording or number format shows here.
struct Feed {
    float value;
    const char* name;
};

struct ExtremeCase {
    const char* label;
    Keep keep;
    std::vector<Feed> feeds;
    // A value of -1 with empty names is the state of an Extreme that has accepted nothing.
    float value;
    const char* names;
};

TEST(UpdateExtreme, KeepsTheBestValueAndTheNamesThatReachedIt) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ExtremeCase cases[] = {
        {"nothing yet", Keep::kMinimum, {}, -1.0f, ""},
        {"first value", Keep::kMinimum, {{5, "A"}}, 5, "A"},
        {"first value, maximum", Keep::kMaximum, {{5, "A"}}, 5, "A"},
        {"better minimum", Keep::kMinimum, {{5, "A"}, {3, "B"}}, 3, "B"},
        {"worse minimum", Keep::kMinimum, {{3, "A"}, {5, "B"}}, 3, "A"},
        {"better maximum", Keep::kMaximum, {{3, "A"}, {5, "B"}}, 5, "B"},
        {"worse maximum", Keep::kMaximum, {{5, "A"}, {3, "B"}}, 5, "A"},
        {"tie joined in run order",
         Keep::kMinimum,
         {{4, "A"}, {4, "B"}, {4, "C(+BWT)"}},
         4,
         "A, B, C(+BWT)"},
        {"tie, then better", Keep::kMaximum, {{4, "A"}, {4, "B"}, {6, "C"}}, 6, "C"},
        {"better, then tie", Keep::kMinimum, {{4, "A"}, {2, "B"}, {2, "C"}, {3, "D"}}, 2, "B, C"},
        {"zero ignored", Keep::kMinimum, {{0, "A"}, {7, "B"}, {0, "C"}}, 7, "B"},
        {"NaN ignored", Keep::kMaximum, {{nan, "A"}, {7, "B"}, {nan, "C"}}, 7, "B"},
        {"only zeros", Keep::kMaximum, {{0, "A"}, {0, "B"}}, -1.0f, ""},
        {"single precision decides a tie",
         Keep::kMinimum,
         {{float(45.6), "A"}, {float(456.0 * 100.0 / 1000.0), "B"}},
         float(45.6),
         "A, B"},
    };
    for (const ExtremeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Extreme e;
        // Feed order matters because tied names join in it. For "better, then tie", 2 replaces 4
        // and drops A, the second 2 appends C, and 3 changes nothing, which leaves "B, C".
        for (const Feed& f : c.feeds) UpdateExtreme(e, f.value, c.keep, f.name);
        EXPECT_EQ(e.value, c.value);
        EXPECT_EQ(e.names, c.names);
    }
}

TEST(FullTestPlan, EveryListedEntryInIdOrderPlainThenBwt) {
    CreateAlgos();
    for (const bool bwt : {false, true}) {
        const std::vector<PlannedTrip> plan = PlanFullTest(bwt);
        // Stops here on a wrong size, because plan[i] below is read without a bounds check.
        ASSERT_EQ(plan.size(), bwt ? 18u : 9u);
        size_t i = 0;
        for (int entry = 0; entry < 9; ++entry) {
            for (const bool with_bwt : {false, true}) {
                // Without BWT an entry takes one slot, with it two: entry 4 is then at slots 8 and
                // 9.
                if (with_bwt && !bwt) continue;
                EXPECT_EQ(plan[i].entry, entry) << i;
                EXPECT_EQ(plan[i].bwt, with_bwt) << i;
                ++i;
            }
        }
    }
    EXPECT_EQ(RunName({6, false, false}), "Huffman");
    EXPECT_EQ(RunName({4, true, true}), "LZW(+BWT)");
}

TEST(SummaryLines, StoredFormatsInSinglePrecision) {
    CreateAlgos();
    // Slots 0 to 2 keep minima and 3 to 5 the matching maxima, since a smaller ratio or time
    // counts as better.
    Extremes e;
    // 45.6 has no exact float, so six decimals print it as 45.599998.
    const float ratio = float(456.0 * 100.0 / 1000.0);
    UpdateExtreme(e[0], ratio, Keep::kMinimum, "LZW");
    UpdateExtreme(e[0], ratio, Keep::kMinimum, "LZW(+BWT)");
    UpdateExtreme(e[1], 12.0f, Keep::kMinimum, "RLE");
    UpdateExtreme(e[3], 100.5f, Keep::kMaximum, "RLE");
    // The largest float below 2 to the power 31, so a time printed as a whole number still fits a
    // signed 32-bit integer.
    UpdateExtreme(e[4], 2147483520.0f, Keep::kMaximum, "LZAri");
    // Extremes 3 and 6 never got a value: every decompression took 0 ms.
    EXPECT_EQ(SummaryLines(e), (std::vector<std::string>{
                                   "Наивысшая степень сжатия 45.599998% у алгоритма LZW, LZW(+BWT)",
                                   "Наивысшая скорость сжатия 12 мсек. у алгоритма RLE",
                                   "Наивысшая скорость декомпрессии -1 мсек. у алгоритма ",
                                   "Низшая степень сжатия 100.500000% у алгоритма RLE",
                                   "Низшая скорость сжатия 2147483520 мсек. у алгоритма LZAri",
                                   "Низшая скорость декомпрессии -1 мсек. у алгоритма ",
                               }));
    EXPECT_EQ(SummaryLines(Extremes{})[0], "Наивысшая степень сжатия -1.000000% у алгоритма ");
}

TEST(FailedRunsLine, NamesEachRunWithItsReasonInRunOrder) {
    CreateAlgos();
    EXPECT_EQ(FailedRunsLine({}), "");
    const std::vector<FailedRun> failures = {
        {{1, false, false}, "Ошибка алгоритма LZSS: программа lzsspack.exe завершилась с кодом 1."},
        {{4, true, true}, "восстановленный файл /d/a.lzw.bwt.txt отличается от исходного"},
    };
    // The first reason loses its own full stop before the semicolon, and the line ends with
    // exactly one.
    EXPECT_EQ(FailedRunsLine(failures),
              "Ошибки: LZSS (компрессия): Ошибка алгоритма LZSS: программа lzsspack.exe "
              "завершилась с кодом 1; LZW(+BWT) (декомпрессия): восстановленный файл "
              "/d/a.lzw.bwt.txt отличается от исходного.");
}

}  // namespace
