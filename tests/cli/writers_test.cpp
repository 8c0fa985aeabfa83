// The escaping of packbench-cli's file writers: JSON strings stay valid for any bytes of a file
// name, CSV fields round-trip through a reader.
#include <gtest/gtest.h>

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
