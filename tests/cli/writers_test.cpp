// The escaping of packbench-cli's file writers: JSON strings stay valid for any bytes of a file
// name, CSV fields round-trip through a reader.
#include <gtest/gtest.h>

#include <utility>

#include "bench_output.h"
#include "cli_test_support.h"
#include "json_reader.h"

using namespace pb;

TEST(CliWriters, JsonStringsAreValidForAnyBytes) {
    const struct {
        std::string in, read;  // what the reader gives back
    } cases[] = {
        {"plain", "plain"},
        {"q\"b\\s", "q\"b\\s"},
        {"line\nfeed\ttab\x01", "line\nfeed\ttab\x01"},
        {"Компрессия é", "Компрессия é"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"no lead \xf8\x88\x80", "no lead \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"four \xf0\x9f\x98\x80", "four \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        const std::optional<Json> j = JsonReader::Parse(JsonString(c.in));
        ASSERT_TRUE(j) << JsonString(c.in);
        EXPECT_EQ(j->text, c.read) << JsonString(c.in);
    }
}

TEST(CliWriters, CsvFieldsRoundTrip) {
    for (const std::string s : {"plain", "a,b", "say \"hi\"", "", "x\"", "two\nlines"}) {
        const std::string line = CsvField(s) + "," + CsvField("next");
        if (s.find('\n') != std::string::npos) {
            EXPECT_EQ(line.front(), '"');
            continue;
        }
        EXPECT_EQ(CsvFields(line), (std::vector<std::string>{s, "next"})) << line;
    }
}

// The CSV quotes a field for a comma, a line break or a quote anywhere (a tab stands as it is),
// unlike the window's tab-separated copy, which quotes only a leading quote; both are written by
// one quoting with its rule as a parameter.
TEST(CliWriters, CsvFieldQuotesWhatACsvReaderWouldSplit) {
    // {name, the field as written}
    const std::pair<const char*, const char*> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"tab\there", "tab\there"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"start", "\"\"\"start\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"two\nlines", "\"two\nlines\""},
        {"bad\xff,", "\"bad\xef\xbf\xbd,\""},
        {"", ""},
    };
    for (const auto& [name, written] : cases) EXPECT_EQ(CsvField(name), written) << name;
}

// A variant stopped after some of its repeats says so beside its name, in the terminal table and
// the report, so its figures are not read as the fastest of all of them.
TEST(CliWriters, AVariantStoppedPartWayIsMarkedInItsTables) {
    BenchSample ok;
    ok.encoded = ok.verified = true;
    ok.archive_bytes = 40;
    ok.encode_seconds = ok.decode_seconds = 0.001;
    BenchSample failed = ok;
    failed.verified = false;
    failed.failed_step = "verify";
    const auto variant = [](std::vector<BenchSample> samples) {
        VariantResult v;
        v.variant.name = v.variant.label = "LZW";
        v.samples = std::move(samples);
        return v;
    };
    const struct {
        std::vector<BenchSample> samples;
        int runs;
        const char* label;
    } cases[] = {
        {{ok, ok, ok}, 3, "LZW"},
        {{ok}, 1, "LZW"},
        {{ok, ok}, 5, "LZW (2 of 5 runs)"},
        {{ok, failed}, 5, "LZW"},  // failed: its own mark
    };
    for (const auto& c : cases) {
        const VariantResult v = variant(c.samples);
        EXPECT_EQ(VariantRowLabel(v, c.runs), c.label);
    }

    BenchReport report;
    report.runs = 5;
    FileResult file;
    file.path = "/d/a";
    file.input_bytes = 100;
    file.variants = {variant({ok, ok})};
    report.files = {file};
    EXPECT_NE(FileTableText(file, 5).find("LZW (2 of 5 runs)"), std::string::npos);
    EXPECT_NE(BenchHtml(report).find(">LZW (2 of 5 runs)</td>"), std::string::npos);
}
