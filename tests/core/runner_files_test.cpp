// The runner's file pieces: the byte compare, the scratch name, output temporaries, flushing,
// file identity, execute access, the process's own peak memory, the load and the UTC clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "file_compare.h"
#include "file_kind.h"
#include "file_reader.h"
#include "file_utils.h"
#include "machine_state.h"
#include "output_temporaries.h"
#include "process_runner.h"
#include "scratch_file.h"
#include "temp_dir.h"

using namespace pb;

namespace {

using Outcome = FileComparison::Outcome;

// Bytes that change along their length, so a shifted or cut copy never compares equal.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // 7 * i alone would repeat every 256 bytes, and i / 251 breaks that period: v[0] is 0, but
    // v[256] is 1792 + 1 = 1793, stored as 1.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

constexpr size_t kMiB = size_t(1) << 20;

// What stands at a name of a compare: nothing, a folder, or a file with these bytes.
enum class Put { kNothing, kFolder, kFile };

struct CompareCase {
    const char* label;
    Put first_kind;
    std::vector<uint8_t> first;
    Put second_kind;
    std::vector<uint8_t> second;
    Outcome outcome;
    // Tells which of the two files could not be opened or read. It is compared only for those two
    // outcomes.
    bool failed_second;
};

std::vector<uint8_t> Changed(std::vector<uint8_t> v, size_t at) {
    // Flipping one bit always yields a different byte, whatever was there. The index must lie
    // inside the vector.
    v[at] ^= 0x40;
    return v;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t size) {
    v.resize(size);
    return v;
}

TEST(CompareFileBytes, SameDifferentShorterAndUnreadable) {
    // The last five bytes fall past the first MiB, so a compare that stops after one block of that
    // size would miss the change made at the final index.
    const std::vector<uint8_t> big = Pattern(kMiB + 5);  // crosses a block edge
    const std::vector<uint8_t> small = Pattern(100);
    // When both files are missing the first is the one reported. A folder counts as unreadable and
    // not as unopenable, so its outcome differs from that of a missing name.
    const CompareCase cases[] = {
        {"two empty files", Put::kFile, {}, Put::kFile, {}, Outcome::kSame, false},
        {"the same bytes", Put::kFile, small, Put::kFile, small, Outcome::kSame, false},
        {"the same bytes past a block", Put::kFile, big, Put::kFile, big, Outcome::kSame, false},
        {"first byte differs", Put::kFile, small, Put::kFile, Changed(small, 0),
         Outcome::kDifferent, false},
        {"last byte past a block differs", Put::kFile, big, Put::kFile,
         Changed(big, big.size() - 1), Outcome::kDifferent, false},
        {"second is shorter by one", Put::kFile, small, Put::kFile, Cut(small, 99),
         Outcome::kDifferent, false},
        {"first is shorter by one", Put::kFile, Cut(small, 99), Put::kFile, small,
         Outcome::kDifferent, false},
        {"second is empty", Put::kFile, small, Put::kFile, {}, Outcome::kDifferent, false},
        {"second ends at the block edge", Put::kFile, big, Put::kFile, Cut(big, kMiB),
         Outcome::kDifferent, false},
        {"first is missing", Put::kNothing, {}, Put::kFile, small, Outcome::kCannotOpen, false},
        {"second is missing", Put::kFile, small, Put::kNothing, {}, Outcome::kCannotOpen, true},
        {"both are missing", Put::kNothing, {}, Put::kNothing, {}, Outcome::kCannotOpen, false},
        {"second is a folder", Put::kFile, small, Put::kFolder, {}, Outcome::kCannotRead, true},
        {"first is a folder", Put::kFolder, {}, Put::kFile, small, Outcome::kCannotRead, false},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder for each case, so that "a" and "b" are free again.
        TempDir dir;
        // For kNothing neither branch runs and the name stays absent. The lambda returns void
        // because ASSERT_EQ leaves by a plain return, which here ends the lambda and not the test.
        const auto place = [&](const std::string& path, Put kind, const std::vector<uint8_t>& b) {
            if (kind == Put::kFile) WriteFileBytes(path, b);
            if (kind == Put::kFolder) {
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            }
        };
        place(dir.File("a"), c.first_kind, c.first);
        place(dir.File("b"), c.second_kind, c.second);
        const FileComparison r = CompareFileBytes(dir.File("a"), dir.File("b"));
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.outcome == Outcome::kCannotOpen || c.outcome == Outcome::kCannotRead) {
            EXPECT_EQ(r.failed_second, c.failed_second);
        }
        if (c.outcome == Outcome::kCannotOpen) {
            EXPECT_EQ(r.error, ENOENT);
        }
    }
}

TEST(CompareFileBytes, NeverWaitsOnAFifo) {
    TempDir dir;
    WriteFileBytes(dir.File("a"), Pattern(10));
    // A plain blocking open of a FIFO for reading waits until some writer appears, and this one
    // never gets a writer.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // In a child, so a compare that blocks fails the test instead of hanging it.
    const pid_t pid = fork();
    if (pid == 0) {
        // SIGALRM kills a child that is still blocked after ten seconds. WIFEXITED is then false
        // in the parent, which also keeps the waitpid below from waiting forever.
        alarm(10);
        const FileComparison r = CompareFileBytes(dir.File("a"), dir.File("fifo"));
        // _exit ends the child at once, without running the exit handlers or flushing the buffered
        // output it inherited from the test process. The exit code carries the verdict: 0 only if
        // the FIFO compared as different.
        _exit(r.outcome == Outcome::kDifferent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "blocked until the alarm";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileReader, FillsWholeBlocksThenTheRestThenNothing) {
    TempDir dir;
    // Two full buffers and three bytes, so the expected counts show a short block only at the end
    // of the file.
    const std::vector<uint8_t> bytes = Pattern(2 * kMiB + 3);
    WriteFileBytes(dir.File("f"), bytes);
    FileReader reader(dir.File("f"));
    ASSERT_TRUE(reader.is_open());
    EXPECT_EQ(reader.open_error(), 0);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(kMiB);
    std::vector<int64_t> counts;
    // n starts at 1 just to enter the loop. The count that ends it, zero or negative, is recorded
    // first, so a read error would show up in the list.
    for (int64_t n = 1; n > 0;) {
        n = reader.Fill(buf.data(), buf.size());
        counts.push_back(n);
        if (n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(counts, (std::vector<int64_t>{int64_t(kMiB), int64_t(kMiB), 3, 0}));
    EXPECT_EQ(got, bytes);

    const FileReader missing(dir.File("missing"));
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.open_error(), ENOENT);
}

TEST(ScratchName, ReservesAFreshEmptyFileBesideTheOneNamed) {
    TempDir dir;
    WriteFileBytes(dir.File("a.txt"), {1, 2, 3});
    std::string first;
    {
        ScratchName name;
        EXPECT_TRUE(name.path().empty());
        // Reserve returns 0 on success and an errno value on failure, and the path stays empty
        // until it succeeds.
        ASSERT_EQ(name.Reserve(dir.File("a.txt"), "bwt"), 0);
        first = name.path();
        const std::string prefix = dir.File("a.txt.bwt-");
        EXPECT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
        // The prefix is followed by six characters that make the name unique.
        EXPECT_EQ(first.size(), prefix.size() + 6);
        EXPECT_TRUE(ReadFileBytes(first).empty());
        EXPECT_EQ(ReadFileBytes(dir.File("a.txt")), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_FALSE(name.HoldsOutput()) << "only the reservation stands there";

        // Reserved while the first name is still held, so the two must differ although their
        // arguments are the same.
        ScratchName second;
        ASSERT_EQ(second.Reserve(dir.File("a.txt"), "bwt"), 0);
        EXPECT_NE(second.path(), first);
    }
    // Both objects went out of scope just above, and their destructors delete the reserved files.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.txt"})) << "both removed";
}

// What a program does to the reserved name before it is checked.
struct WrittenCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture and get the path as
    // their argument.
    void (*act)(const std::string& path);
    bool holds_output;
};

// The replaced case is the subtle one: the new file is as empty as the reservation, so size alone
// cannot tell them apart, yet it counts as output.
TEST(ScratchName, TellsAWrittenNameFromTheUntouchedReservation) {
    const WrittenCase cases[] = {
        {"left untouched", [](const std::string&) {}, false},
        {"written in place", [](const std::string& p) { WriteFileBytes(p, {9}); }, true},
        {"replaced by a new empty file",
         [](const std::string& p) {
             WriteFileBytes(p + ".new", {});
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
         },
         true},
        {"removed", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, false},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFileBytes(dir.File("a.txt"), {1});
        {
            ScratchName name;
            ASSERT_EQ(name.Reserve(dir.File("a.txt"), "bwt"), 0);
            c.act(name.path());
            EXPECT_EQ(name.HoldsOutput(), c.holds_output);
        }
        // The scratch file is gone in each case, including the one where the program had already
        // removed it before the destructor ran.
        EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.txt"}));
    }
}

TEST(ScratchName, ALongNameFallsBackAndAMissingFolderFails) {
    TempDir dir;
    // 250 characters fit the usual limit of 255 for a file name, but adding ".bwt-" and six more
    // makes 261. The reservation then falls back to a short name in the same folder.
    const std::string long_name(250, 'n');
    WriteFileBytes(dir.File(long_name), {1});
    {
        ScratchName name;
        ASSERT_EQ(name.Reserve(dir.File(long_name), "bwt"), 0);
        const std::string prefix = dir.File(".packbench-");
        EXPECT_EQ(name.path().compare(0, prefix.size(), prefix), 0) << name.path();
        EXPECT_EQ(name.path().size(), prefix.size() + 6);
    }
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{long_name}));

    ScratchName name;
    // The shorter name is no help when the folder itself is missing, so the error is returned and
    // no path is set.
    EXPECT_EQ(name.Reserve(dir.File("no/such/a.txt"), "bwt"), ENOENT);
    EXPECT_TRUE(name.path().empty());
}

TEST(OutputTemporaries, RemovesOnlyRegularTemporariesThatAppeared) {
    TempDir dir;
    const std::string out = dir.File("a.lzss");
    // Has the full shape of a temporary but is there before the object is built, so it must
    // survive.
    WriteFileBytes(dir.File("a.lzss.tmp-Old123"), {1});
    WriteFileBytes(dir.File("keep"), {2});
    // The constructor notes which temporaries already exist. It has to run before the program
    // starts, or new leftovers would pass for old ones.
    const OutputTemporaries temporaries(out);
    // What a stopped program might leave, and lookalikes that are not its temporaries.
    WriteFileBytes(dir.File("a.lzss.tmp-Ab12Cd"), {3});
    // An empty leftover is removed as well.
    WriteFileBytes(dir.File("a.lzss.tmp-Ef34Gh"), {});
    // A temporary's suffix has exactly six characters. "short" has five and "toolong" seven, so
    // both files stay.
    WriteFileBytes(dir.File("a.lzss.tmp-short"), {4});
    WriteFileBytes(dir.File("a.lzss.tmp-toolong"), {5});
    WriteFileBytes(dir.File("b.lzss.tmp-Ab12Cd"), {6});
    WriteFileBytes(dir.File("a.lzss"), {7});
    // The folder and the symlink have matching names and are new, and are spared only because they
    // are not regular files.
    ASSERT_EQ(mkdir(dir.File("a.lzss.tmp-Dir123").c_str(), 0700), 0);
    ASSERT_EQ(symlink("keep", dir.File("a.lzss.tmp-Lnk123").c_str()), 0);
    temporaries.RemoveNew();
    EXPECT_EQ(ListDir(dir.path()),
              (std::vector<std::string>{"a.lzss", "a.lzss.tmp-Dir123", "a.lzss.tmp-Lnk123",
                                        "a.lzss.tmp-Old123", "a.lzss.tmp-short",
                                        "a.lzss.tmp-toolong", "b.lzss.tmp-Ab12Cd", "keep"}));
    // The symlink's target must be untouched too.
    EXPECT_EQ(ReadFileBytes(dir.File("keep")), (std::vector<uint8_t>{2}));

    // A folder that is not there has no temporaries, before or after.
    const OutputTemporaries nowhere(dir.File("no/such/out"));
    nowhere.RemoveNew();
}

struct SplitPathCase {
    const char* path;
    const char* folder;
    const char* name;
};

TEST(SplitPath, FolderAndLastComponent) {
    // A bare name lies in ".", a file under the root keeps "/" as its folder, and a trailing slash
    // leaves the last component empty.
    const SplitPathCase cases[] = {
        {"a.txt", ".", "a.txt"}, {"/a.txt", "/", "a.txt"}, {"d/e/f.x", "d/e", "f.x"},
        {"/d/e", "/d", "e"},     {"d/", "d", ""},
    };
    for (const SplitPathCase& c : cases) {
        const auto [folder, name] = SplitPath(c.path);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(FlushToDisk, AFileAndItsFolderOrTheError) {
    TempDir dir;
    WriteFileBytes(dir.File("a"), {1, 2});
    EXPECT_EQ(FlushToDisk(dir.File("a")), 0);
    // Failure comes back as an errno value, with 0 for success.
    EXPECT_EQ(FlushToDisk(dir.File("missing")), ENOENT);
    EXPECT_EQ(ReadFileBytes(dir.File("a")), (std::vector<uint8_t>{1, 2}));
}

// Identity is about the file and not its bytes or the spelling of its path: symlinks are followed,
// while a copy with equal content is another file.
TEST(SameFile, LinksAreTheSameCopiesAreNot) {
    TempDir dir;
    WriteFileBytes(dir.File("a"), {1});
    WriteFileBytes(dir.File("copy"), {1});
    ASSERT_EQ(link(dir.File("a").c_str(), dir.File("hard").c_str()), 0);
    ASSERT_EQ(symlink("a", dir.File("soft").c_str()), 0);
    EXPECT_TRUE(SameFile(dir.File("a"), dir.File("a")));
    EXPECT_TRUE(SameFile(dir.File("a"), dir.path() + "/./a"));
    EXPECT_TRUE(SameFile(dir.File("a"), dir.File("hard")));
    EXPECT_TRUE(SameFile(dir.File("soft"), dir.File("a")));
    EXPECT_FALSE(SameFile(dir.File("a"), dir.File("copy")));
    EXPECT_FALSE(SameFile(dir.File("a"), dir.File("missing")));
    // A missing path is not the same file as anything, not even itself.
    EXPECT_FALSE(SameFile(dir.File("missing"), dir.File("missing")));
}

TEST(IsExecutableFile, OnlyRegularFilesWithExecuteAccess) {
    TempDir dir;
    WriteFileBytes(dir.File("tool"), {'#', '!'});
    WriteFileBytes(dir.File("data"), {1});
    ASSERT_EQ(chmod(dir.File("tool").c_str(), 0755), 0);
    // No execute bit is set for anyone, so the expected answer holds even when the tests run as
    // root.
    ASSERT_EQ(chmod(dir.File("data").c_str(), 0644), 0);
    ASSERT_EQ(symlink("tool", dir.File("link").c_str()), 0);
    // On a folder the execute bits mean search permission, so checking access alone would wrongly
    // accept this one.
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    EXPECT_TRUE(IsExecutableFile(dir.File("tool")));
    EXPECT_TRUE(IsExecutableFile(dir.File("link")));
    EXPECT_FALSE(IsExecutableFile(dir.File("data")));
    EXPECT_FALSE(IsExecutableFile(dir.File("folder")));
    EXPECT_FALSE(IsExecutableFile(dir.File("missing")));
    EXPECT_FALSE(IsExecutableFile(""));
}

TEST(OwnPeakKib, CountsMemoryThisProcessTouched) {
    constexpr size_t kBytes = 64 * kMiB;
    std::vector<char> block(kBytes);
    // Every page written through a volatile pointer: an optimiser may drop a block that is only
    // filled and read back, but not these stores.
    volatile char* const pages = block.data();
    // One store in every 4096 bytes is enough to touch each page, also where pages are larger.
    for (size_t i = 0; i < kBytes; i += 4096) pages[i] = 1;
    const int64_t peak = OwnPeakKib();
    // 64 MiB is 65536 KiB, the least the peak can be once the block has been touched.
    EXPECT_GE(peak, int64_t(kBytes / 1024)) << "in KiB, and it counts what was touched";
    // The bound is 67108864, exactly the block's size in bytes. A peak given in bytes would reach
    // it, while one in KiB would need 64 GiB.
    EXPECT_LT(peak, int64_t(64) << 20) << "not in bytes";
}

TEST(MachineState, LoadAndUtcTimestamp) {
    // Starts below any real load, so a slot that is not filled in fails the check.
    double load[3] = {-1, -1, -1};
    ReadLoadAverages(load);
    for (const double l : load) EXPECT_GE(l, 0.0);
    // Digits where the shape has '9', the rest exactly as shown.
    const std::string shape = "9999-99-99T99:99:99Z";
    const std::string stamp = UtcTimestamp();
    // Checked first because the loop indexes both strings by the shape's length.
    ASSERT_EQ(stamp.size(), shape.size()) << stamp;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '9') {
            EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
        } else {
            EXPECT_EQ(stamp[i], shape[i]) << stamp;
        }
    }
    // Comparing as text gives the numeric order here, since both sides are four digits.
    EXPECT_GE(stamp.substr(0, 4), "2024") << stamp;
}

}  // namespace
