// The built arch/ programs as the jobs start them: arguments, files and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "codec_cases.h"
#include "codec_registry.h"
#include "process_runner.h"
#include "temp_dir.h"

using namespace pb;

namespace {

using pb::codec::RegisteredCodec;

// Starts the built programs with "e" or "d" plus an input and an output path, and judges them by
// exit code, stderr line and the files they leave. The fixture turns the test parameter into a
// program path, and each test works in a temporary folder of its own. Tests of refusals take a
// listing of the folder once their inputs are in place and compare it after the run, so a stray
// output or temporary file shows up as a difference. The parameters are all registered codecs, the
// BWT pre-pass included.
class EveryProgram : public ::testing::TestWithParam<RegisteredCodec> {
  protected:
    std::string Program() const {
        return std::string(PB_ARCH_DIR) + std::string(GetParam().program);
    }
    ProcessResult Run(const std::vector<std::string>& args) const {
        return RunProcess(Program(), args);
    }
};

// A failed run exits non-zero with one stderr line and leaves neither output nor temporary file.
void ExpectCleanFailure(const ProcessResult& r, const TempDir& dir,
                        const std::vector<std::string>& files_before, const std::string& what) {
    EXPECT_TRUE(r.started) << what;
    EXPECT_TRUE(r.exited) << what;
    EXPECT_NE(r.exit_code, 0) << what;
    EXPECT_FALSE(r.stderr_line.empty()) << what;
    // The listing must be taken after the last setup file is written. It compares names, so a
    // caller that cares about overwritten contents has to check those separately.
    EXPECT_EQ(ListDir(dir.path()), files_before) << what << ": files left behind";
}

TEST_P(EveryProgram, RoundTripsThroughOddPaths) {
    TempDir dir;
    const auto data = TextBytes(50000, 8);
    // The names are joined to the folder's path, so "-dash.txt" reaches the program as the last
    // part of a path and not as an argument that starts with a dash.
    for (const std::string name :
         {"plain.txt", "with space.txt", "quote\"d.txt", "-dash.txt", "Файл ü 字.txt"}) {
        const std::string src = dir.File(name);
        WriteFileBytes(src, data);
        const auto enc = Run({"e", src, src + ".arc"});
        ASSERT_TRUE(enc.Succeeded()) << name << ": " << enc.stderr_line;
        EXPECT_EQ(ReadFileBytes(src), data) << "input must stay in place";
        const auto dec = Run({"d", src + ".arc", src + ".out"});
        ASSERT_TRUE(dec.Succeeded()) << name << ": " << dec.stderr_line;
        EXPECT_EQ(ReadFileBytes(src + ".out"), data);
    }
}

TEST_P(EveryProgram, OutputGetsTheUsualFileMode) {
    TempDir dir;
    WriteFileBytes(dir.File("a"), TextBytes(1000, 1));
    ASSERT_TRUE(Run({"e", dir.File("a"), dir.File("a.arc")}).Succeeded());
    struct stat st {};
    ASSERT_EQ(stat(dir.File("a.arc").c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put to 0 for a moment and restored on the
    // next line. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "not the private mode of a temporary file";
}

TEST_P(EveryProgram, RefusesBadCommandLinesAndFiles) {
    TempDir dir;
    WriteFileBytes(dir.File("src"), TextBytes(4000, 2));
    ASSERT_TRUE(Run({"e", dir.File("src"), dir.File("good")}).Succeeded());
    auto archive = ReadFileBytes(dir.File("good"));
    // Written before the bytes are changed below, so the missing last byte is the one fault in
    // this file.
    WriteFileBytes(dir.File("truncated"), {archive.begin(), archive.end() - 1});
    // Half the size plus 11 is the middle of what follows a 22-byte header: in an archive of 2022
    // bytes it is index 1022, with 1000 body bytes before it.
    archive[archive.size() / 2 + 11] ^= 0x40;
    archive[7] ^= 0x01;  // wrong size in the header
    WriteFileBytes(dir.File("damaged"), archive);
    WriteFileBytes(dir.File("foreign"), TextBytes(4000, 3));
    WriteFileBytes(dir.File("empty"), {});
    const auto before = ListDir(dir.path());

    const std::vector<std::vector<std::string>> bad = {
        {},
        {"e"},
        {"x", dir.File("src"), dir.File("out")},
        {"e", dir.File("src"), dir.File("out"), "extra"},
        {"e", dir.File("missing"), dir.File("out")},
        {"e", dir.path(), dir.File("out")},
        {"e", dir.File("src"), dir.File("no/such/folder/out")},
        {"e", dir.File("src"), dir.File("src")},
        {"d", dir.File("truncated"), dir.File("out")},
        {"d", dir.File("damaged"), dir.File("out")},
        {"d", dir.File("foreign"), dir.File("out")},
        {"d", dir.File("empty"), dir.File("out")},
        {"d", dir.File("src"), dir.File("out")},
    };
    // The cases share one folder and one listing, so a file left by an early case makes the later
    // ones fail too; the first failure is the one to look at.
    for (const auto& args : bad) {
        std::string what;
        for (const auto& a : args) what += a + " ";
        ExpectCleanFailure(Run(args), dir, before, what);
    }
    // One case names src as both input and output. The listing would not show it overwritten, so
    // its bytes are compared here.
    EXPECT_EQ(ReadFileBytes(dir.File("src")), TextBytes(4000, 2));
}

TEST_P(EveryProgram, FailedRestoreKeepsAnExistingOutput) {
    TempDir dir;
    // Plain text in place of an archive makes the restore fail while a good file already stands at
    // the output path.
    WriteFileBytes(dir.File("bad"), TextBytes(100, 4));
    WriteFileBytes(dir.File("out"), {'k', 'e', 'e', 'p'});
    const auto r = Run({"d", dir.File("bad"), dir.File("out")});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(ReadFileBytes(dir.File("out")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_P(EveryProgram, UnwritableFolderIsRefused) {
    TempDir dir;
    WriteFileBytes(dir.File("src"), TextBytes(100, 4));
    // Not even root may create files in /proc.
    const auto r = Run({"e", dir.File("src"), "/proc/packbench-test-out"});
    EXPECT_TRUE(r.exited);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(r.stderr_line.empty());
    EXPECT_FALSE(PathExists("/proc/packbench-test-out"));
}

std::string Name(const ::testing::TestParamInfo<RegisteredCodec>& info) {
    return std::string(info.param.folder);
}

INSTANTIATE_TEST_SUITE_P(All, EveryProgram, ::testing::ValuesIn(pb::codec::AllCodecs()), Name);

}  // namespace
