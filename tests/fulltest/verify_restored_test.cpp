// The full test's byte check of a round trip and its reasons, over real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "full_test.h"
#include "temp_dir.h"

using namespace pb;

namespace {

struct VerifyCase {
    const char* label;
    const char* input;     // "a" is a file of three bytes, "dir" a folder, "missing" nothing
    const char* restored;  // "same", "other" and "short" are files; as for input otherwise
    const char* reason;    // the reason, with "@" standing for the folder; null when verified
};

TEST(VerifyRestored, NamesTheFileAndWhyTheRoundTripFailed) {
    const VerifyCase cases[] = {
        {"the same bytes", "a", "same", nullptr},
        {"a byte differs", "a", "other", "восстановленный файл @/other отличается от исходного"},
        {"the restored file is shorter", "a", "short",
         "восстановленный файл @/short отличается от исходного"},
        {"the restored file is missing", "a", "missing",
         "не удалось открыть для сверки @/missing: No such file or directory"},
        {"the input went away", "missing", "same",
         "не удалось открыть для сверки @/missing: No such file or directory"},
        {"the restored name is a folder", "a", "dir", "не удалось прочитать для сверки @/dir"},
    };
    TempDir dir;
    WriteFileBytes(dir.File("a"), {1, 2, 3});
    WriteFileBytes(dir.File("same"), {1, 2, 3});
    WriteFileBytes(dir.File("other"), {1, 9, 3});
    WriteFileBytes(dir.File("short"), {1, 2});
    ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<std::string> reason =
            VerifyRestored(dir.File(c.input), dir.File(c.restored));
        if (c.reason == nullptr) {
            EXPECT_FALSE(reason.has_value()) << *reason;
            continue;
        }
        std::string expected = c.reason;
        expected.replace(expected.find('@'), 1, dir.path());
        EXPECT_EQ(reason.value_or("(verified)"), expected);
    }
}

}  // namespace
