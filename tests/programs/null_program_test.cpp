// nullpack.exe, the start-up floor's program: the command line and file rules of every program,
// an empty output, and no place in the catalogue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algos.h"
#include "codec_cases.h"
#include "process_runner.h"
#include "temp_dir.h"

using namespace pb;

namespace {

const std::string kNull = std::string(PB_ARCH_DIR) + "nullpack.exe";

TEST(NullProgram, PutsAnEmptyOutputInPlaceInBothModes) {
    TempDir dir;
    const auto data = TextBytes(3000, 1);
    WriteFileBytes(dir.File("src"), data);
    // A mode that differs from the usual 0644 shows that the bits were copied from the input and
    // not taken from a default.
    ASSERT_EQ(chmod(dir.File("src").c_str(), 0640), 0);
    WriteFileBytes(dir.File("taken"), {1, 2, 3});  // an output that exists is replaced
    for (const std::string mode : {"e", "d"}) {
        // The name "taken" is used in both modes, so the first round replaces three bytes and the
        // second replaces the empty output of the first.
        for (const std::string& out : {"new " + mode, std::string("taken")}) {
            SCOPED_TRACE(mode + " -> " + out);
            const ProcessResult r = RunProcess(kNull, {mode, dir.File("src"), dir.File(out)});
            ASSERT_TRUE(r.Succeeded()) << r.stderr_line;
            EXPECT_EQ(r.stderr_line, "");
            EXPECT_TRUE(ReadFileBytes(dir.File(out)).empty());
            struct stat st {};
            ASSERT_EQ(stat(dir.File(out).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u) << "the input's permission bits";
        }
    }
    EXPECT_EQ(ReadFileBytes(dir.File("src")), data);
    // The full listing also shows that no temporary file stayed behind.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"new d", "new e", "src", "taken"}));
}

TEST(NullProgram, RefusesWhatEveryProgramRefuses) {
    TempDir dir;
    WriteFileBytes(dir.File("src"), TextBytes(100, 2));
    // Opening a FIFO that has no writer for reading normally blocks, so the program has to refuse
    // it rather than wait.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    // The link points to nothing, so writing through it would create a new file elsewhere.
    ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("link").c_str()), 0);
    const auto before = ListDir(dir.path());
    // Code 2 stands for a wrong command line, including empty names, and code 1 for a file that
    // can't be used. Naming the same file as input and output belongs to the second kind.
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{}, 2},
        {{"x", dir.File("src"), dir.File("out")}, 2},
        {{"e", dir.File("src")}, 2},
        {{"e", dir.File("src"), dir.File("out"), "more"}, 2},
        {{"e", "", dir.File("out")}, 2},
        {{"e", dir.File("src"), ""}, 2},
        {{"e", dir.File("missing"), dir.File("out")}, 1},
        {{"e", dir.File("fifo"), dir.File("out")}, 1},
        {{"d", dir.File("folder"), dir.File("out")}, 1},
        {{"e", dir.File("src"), dir.File("link")}, 1},
        {{"e", dir.File("src"), dir.File("fifo")}, 1},
        {{"e", dir.File("src"), dir.File("folder")}, 1},
        {{"e", dir.File("src"), dir.File("src")}, 1},
        {{"e", dir.File("src"), dir.File("no folder/out")}, 1},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "'" + a + "' ";
        SCOPED_TRACE(label);
        const ProcessResult r = RunProcess(kNull, c.args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, c.code);
        // The message must begin with the program's name, which the search limited to position 0
        // checks.
        EXPECT_EQ(r.stderr_line.rfind("nullpack.exe: ", 0), 0u) << r.stderr_line;
        EXPECT_EQ(ListDir(dir.path()), before) << "nothing made, nothing replaced";
    }
    // The listing compares names alone, so the length is checked too: a source emptied by the case
    // that names it as its own output would show here.
    EXPECT_EQ(ReadFileBytes(dir.File("src")).size(), 100u);
}

TEST(NullProgram, IsNotInTheCatalogue) {
    const Algos catalogue;
    // Goes through every position, so an entry added anywhere in the catalogue would be found.
    for (int id = 0; id < Algos::kCount; ++id)
        EXPECT_NE(std::string(catalogue[id].exe), "nullpack.exe");
}

}  // namespace
