// packbench-cli's command line: every option's accepted forms and the one-line refusals.
#include <gtest/gtest.h>

#include "algos.h"
#include "cli_options.h"
#include "cli_test_support.h"

using namespace pb;

namespace {

// Checks the command-line parser in process, without starting the built program. A table of cases
// drives one parameterised test: the placeholders in a case's arguments become paths in a fresh
// temporary folder, ParseCliOptions reads the result, and either options or a single error line
// must come back. Two plain tests then look at the parsed values, one with many options set and
// one with a lone input. The algorithms are created before any parsing, once by the fixture for
// the table and again by each plain test.
struct OptionCase {
    const char* what;
    std::vector<std::string> args;  // "@prog" stands for an executable script, "@dir" a folder
    const char* error;              // a part of the expected error line; null: accepted
};

class CliOptionsTest : public ::testing::TestWithParam<OptionCase> {
  protected:
    // Runs once, before the first case of the suite. The plain tests below do not use this fixture
    // and call CreateAlgos themselves, so in one process it can run three times and has to bear
    // being repeated.
    static void SetUpTestSuite() { CreateAlgos(); }
};

std::vector<std::string> Expand(const std::vector<std::string>& args, const TempDir& dir,
                                const std::string& prog) {
    std::vector<std::string> out;
    for (std::string a : args) {
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"@prog", prog}, {"@dir", dir.path()}}) {
            // Replaces the first occurrence of each placeholder in an argument and leaves the rest
            // of it alone: "LZSS=@prog" becomes "LZSS=" followed by the script's path, and
            // "--json=" passes through unchanged.
            if (const size_t at = a.find(from); at != std::string::npos)
                a.replace(at, from.size(), to);
        }
        out.push_back(a);
    }
    return out;
}

TEST_P(CliOptionsTest, AcceptsOrRefusesWithOneLine) {
    const OptionCase& c = GetParam();
    const TempDir dir;
    // Written for every case, whether or not it uses "@prog". It also serves as an existing path
    // that is not a folder, for the --workdir refusal.
    const std::string prog = WriteScript(dir, "prog", kCopyScript);
    const ParsedCliOptions p = ParseCliOptions(Expand(c.args, dir, prog));
    if (c.error == nullptr) {
        EXPECT_TRUE(p.options.has_value()) << p.error;
        EXPECT_TRUE(p.error.empty());
    } else {
        EXPECT_FALSE(p.options.has_value());
        // A substring is enough, so a case pins only the telling part of the message and the rest
        // can be reworded.
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
}

// Values come both as "--runs 0" and as "--runs=3x", since either form has to reach the same
// checks. Some limits differ between neighbours: zero warm-ups are accepted but zero runs are not.
// Program names are compared without regard to case, so "LZSS" collides with the built-in lzss,
// and "a" with "A".
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionsTest,
    ::testing::Values(
        OptionCase{"one file", {"f"}, nullptr}, OptionCase{"help alone", {"--help"}, nullptr},
        OptionCase{"list alone", {"--list"}, nullptr},
        OptionCase{"nothing", {}, "no file or folder"},
        OptionCase{"unknown option", {"--fast", "f"}, "unknown option '--fast'"},
        OptionCase{"value missing at the end", {"f", "--runs"}, "--runs needs a value"},
        OptionCase{"flag given a value", {"--help=yes"}, "takes no value"},
        OptionCase{"unknown algorithm", {"--algos", "lzss,zip", "f"}, "unknown algorithm 'zip'"},
        OptionCase{"the BWT pass is no algorithm", {"--algos=bwt", "f"}, "'bwt'"},
        OptionCase{"empty item", {"--algos", "rle,,lzw", "f"}, "unknown algorithm ''"},
        OptionCase{"bad BWT mode", {"--bwt", "maybe", "f"}, "yes, no or both"},
        OptionCase{"zero runs", {"--runs", "0", "f"}, "--runs"},
        OptionCase{"runs not a number", {"--runs=3x", "f"}, "--runs"},
        OptionCase{"program without path", {"--program", "mine", "f"}, "NAME=PATH"},
        OptionCase{"program name taken", {"--program", "LZSS=@prog", "f"}, "taken"},
        OptionCase{
            "program name twice", {"--program=a=@prog", "--program=A=@prog", "f"}, "given twice"},
        OptionCase{"program name with a comma", {"--program", "a,b=@prog", "f"}, "commas"},
        OptionCase{"program not executable", {"--program", "mine=@dir", "f"}, "not an executable"},
        OptionCase{"workdir not a folder", {"--workdir", "@prog", "f"}, "not a folder"},
        OptionCase{"empty output name", {"--json=", "f"}, "non-empty"},
        OptionCase{"no warm-up", {"--warmup", "0", "f"}, nullptr},
        OptionCase{"negative warm-up", {"--warmup=-1", "f"}, "--warmup"},
        OptionCase{"interleaved", {"--order", "interleaved", "f"}, nullptr},
        OptionCase{"unknown order", {"--order", "random", "f"}, "sequential or interleaved"},
        OptionCase{"fractional timeout", {"--timeout", "0.5", "f"}, nullptr},
        OptionCase{"zero timeout", {"--timeout", "0", "f"}, "--timeout"},
        OptionCase{"timeout not a number", {"--timeout=soon", "f"}, "--timeout"},
        OptionCase{"infinite timeout", {"--timeout=inf", "f"}, "--timeout"}),
    [](const ::testing::TestParamInfo<OptionCase>& param) {
        // GoogleTest allows only letters, digits and underscores in a case name, so "no warm-up"
        // becomes "no_warm_up". Two texts that differ only in punctuation would end up with the
        // same name, which it refuses.
        std::string name = param.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(CliOptionsValues, EveryOptionLandsInItsField) {
    CreateAlgos();
    const TempDir dir;
    const std::string prog = WriteScript(dir, "prog", kCopyScript);
    // Mixes the "--name value" and "--name=value" forms in one call. "LZW,rle,lzw" names two
    // algorithms in three items, so letter case and the repeat must both vanish from entries.
    // After "--" even "--not-an-option" is an input.
    const ParsedCliOptions p =
        ParseCliOptions({"a",         "--algos",   "LZW,rle,lzw",  "--bwt=no",        "--runs",
                         "5",         "--program", "mine=" + prog, "--workdir",       dir.path(),
                         "--stat",    "s.stat",    "--csv=c.csv",  "--json",          "j.json",
                         "--html",    "h.html",    "--warmup=2",   "--order",         "interleaved",
                         "--timeout", "2.5",       "--",           "--not-an-option", "-"});
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(p.options) << p.error;
    const CliOptions& o = *p.options;
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a", "--not-an-option", "-"}));
    EXPECT_EQ(o.entries, (std::vector<int>{0, 4}));  // id order, no duplicate
    EXPECT_EQ(o.bwt, BwtMode::kNo);
    EXPECT_EQ(o.runs, 5);
    EXPECT_EQ(o.warmup, 2);
    EXPECT_EQ(o.order, RunOrder::kInterleaved);
    // Exact comparison is sound here: 2.5 has an exact binary representation.
    EXPECT_EQ(o.timeout_seconds, 2.5);
    ASSERT_EQ(o.programs.size(), 1u);
    EXPECT_EQ(o.programs[0].name, "mine");
    EXPECT_EQ(o.programs[0].path, prog);
    EXPECT_EQ(o.workdir, dir.path());
    EXPECT_EQ(o.stat_path, "s.stat");
    EXPECT_EQ(o.csv_path, "c.csv");
    EXPECT_EQ(o.json_path, "j.json");
    EXPECT_EQ(o.html_path, "h.html");
}

TEST(CliOptionsValues, DefaultsAreTheFullTest) {
    CreateAlgos();
    const ParsedCliOptions p = ParseCliOptions({"f"});
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->entries, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p.options->bwt, BwtMode::kBoth);
    EXPECT_EQ(p.options->runs, 3);
    EXPECT_EQ(p.options->warmup, 1);
    EXPECT_EQ(p.options->order, RunOrder::kSequential);
    // Zero stands for no --timeout given; the table above shows that an explicit "--timeout 0" is
    // refused.
    EXPECT_EQ(p.options->timeout_seconds, 0.0);
}

}  // namespace
