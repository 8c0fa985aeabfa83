// The programs' frame against an input that changes while it is encoded: cut short under the
// mapping of a big input, or written to at its old length, it is refused and nothing is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "codec_cases.h"
#include "command_frame.h"
#include "temp_dir.h"

namespace {

using namespace pb::codec;

// What the scripted codec does to its input file halfway through reading it.
enum class Meddle { nothing, cut, rewrite };

std::string g_input;  // the file the scripted codec meddles with
Meddle g_meddle = Meddle::nothing;

// Reads its input in place, as the order-0 coders do, meddling with the file once the first
// bytes are at hand; writes one byte per 4 KiB read.
Status MeddlingEncode(ByteReader& in, ByteWriter& out, uint64_t size) {
    bool meddled = false;
    for (uint64_t done = 0; done < size;) {
        const size_t avail = in.Available();
        if (!meddled) {
            meddled = true;
            if (g_meddle == Meddle::cut && truncate(g_input.c_str(), off_t(size / 4)) != 0)
                return Status::write_error;
            if (g_meddle == Meddle::rewrite) {
                const int fd = open(g_input.c_str(), O_WRONLY);
                const uint8_t b = 'X';
                const bool ok = fd >= 0 && pwrite(fd, &b, 1, off_t(size - 1)) == 1;
                if (fd >= 0) close(fd);
                if (!ok) return Status::write_error;
            }
        }
        if (avail == 0) return Status::input_changed;
        const size_t n = size_t(std::min<uint64_t>(avail, size - done));
        uint8_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + in.Data()[i]);
        in.Skip(n);
        for (size_t k = 0; k < n; k += 4096) out.Put(sum);
        done += n;
    }
    return out.status();
}

Status NoDecode(ByteReader&, ByteWriter&, uint64_t) {
    return Status::corrupt;
}

const Codec kMeddling{"Meddling", MakeMagic("PBTM"), 1, MeddlingEncode, NoDecode, 1};

struct Ran {
    int exit_code = -1;
    std::string err;
};

// Runs the frame in a child process, which the cut may fault, with stderr on a pipe.
Ran RunFrame(const std::string& input, const std::string& output) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        std::string a0 = "meddlepack", a1 = "e", a2 = input, a3 = output;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        _exit(RunCodecMain(kMeddling, 4, argv));
    }
    close(fds[1]);
    Ran ran;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) ran.err.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

TEST(FrameInput, RefusesAnInputThatChangesWhileItIsEncoded) {
    struct Case {
        const char* name;
        size_t size;  // small inputs are read, big ones mapped
        Meddle meddle;
        bool refused;
    };
    const Case cases[] = {
        {"small, left alone", 100000, Meddle::nothing, false},
        {"big, left alone", 3000000, Meddle::nothing, false},
        {"small, cut short", 100000, Meddle::cut, true},
        {"big, cut short under the mapping", 3000000, Meddle::cut, true},
        {"small, rewritten at its length", 100000, Meddle::rewrite, true},
        {"big, rewritten at its length", 3000000, Meddle::rewrite, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        g_input = dir.File("in");
        g_meddle = c.meddle;
        WriteFileBytes(g_input, RandomBytes(c.size, 5));
        // An old time stamp, so that a write in the same clock tick still shows.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, g_input.c_str(), old, 0), 0);
        const Ran ran = RunFrame(g_input, dir.File("out"));
        if (c.refused) {
            EXPECT_EQ(ran.exit_code, kExitFailure) << ran.err;
            EXPECT_NE(ran.err.find("input file changed while it was read"), std::string::npos)
                << ran.err;
            EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in"});
        } else {
            EXPECT_EQ(ran.exit_code, kExitOk) << ran.err;
            EXPECT_TRUE(PathExists(dir.File("out")));
        }
    }
}

}  // namespace
