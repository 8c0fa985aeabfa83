// The programs' frame against an input that changes while it is read: cut short under the
// mapping of a big input, or written to at its old length, it is refused and nothing is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "codec_cases.h"
#include "command_frame.h"
#include "frame_child.h"
#include "temp_dir.h"

namespace {

using namespace pb::codec;

// What the scripted codec does to its input file halfway through reading it.
enum class Meddle { nothing, cut, rewrite };

std::string g_input;  // the file the scripted codec meddles with
Meddle g_meddle = Meddle::nothing;

// Meddles with the input file as the scripted codec is told.
bool MeddleWithInput(uint64_t size) {
    if (g_meddle == Meddle::cut) return truncate(g_input.c_str(), off_t(size / 4)) == 0;
    if (g_meddle == Meddle::rewrite) {
        const int fd = open(g_input.c_str(), O_WRONLY);
        const uint8_t b = 'X';
        const bool ok = fd >= 0 && pwrite(fd, &b, 1, off_t(size - 1)) == 1;
        if (fd >= 0) close(fd);
        return ok;
    }
    return true;
}

// Copies size bytes as it finds them in place, as the order-0 coders read, meddling with the
// input file once the first bytes are at hand: the stream of the archive is the input itself.
Status MeddlingCopy(ByteReader& in, ByteWriter& out, uint64_t size) {
    for (uint64_t done = 0; done < size;) {
        const size_t avail = in.Available();
        if (done == 0 && !MeddleWithInput(size)) return Status::kWriteError;
        if (avail == 0) return Status::kInputChanged;
        const size_t n = size_t(std::min<uint64_t>(avail, size - done));
        out.Write(in.Data(), n);
        in.Skip(n);
        done += n;
    }
    return out.status();
}

const Codec kMeddling{"Meddling", MakeMagic("PBTM"), 1, MeddlingCopy, MeddlingCopy, 1};

TEST(FrameInput, RefusesAnInputThatChangesWhileItIsRead) {
    struct Case {
        const char* name;
        bool encode;
        size_t size;  // small inputs are read, big ones mapped
        Meddle meddle;
    };
    const Case cases[] = {
        {"small, left alone", true, 100000, Meddle::nothing},
        {"big, left alone", true, 3000000, Meddle::nothing},
        {"small, cut short", true, 100000, Meddle::cut},
        {"big, cut short under the mapping", true, 3000000, Meddle::cut},
        {"small, rewritten at its length", true, 100000, Meddle::rewrite},
        {"big, rewritten at its length", true, 3000000, Meddle::rewrite},
        {"big archive, left alone", false, 3000000, Meddle::nothing},
        {"big archive, cut short under the mapping", false, 3000000, Meddle::cut},
        {"big archive, rewritten at its length", false, 3000000, Meddle::rewrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        g_input = dir.File("in");
        g_meddle = Meddle::nothing;
        const auto data = RandomBytes(c.size, 5);
        WriteFileBytes(g_input, c.encode ? data : EncodeToVector(kMeddling, data));
        g_meddle = c.meddle;
        // An old time stamp, so that a write in the same clock tick still shows.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, g_input.c_str(), old, 0), 0);
        const FrameRun ran = RunFrameInChild(kMeddling, "meddlepack", c.encode ? "e" : "d", g_input,
                                             dir.File("out"));
        if (c.meddle != Meddle::nothing) {
            // A changed archive may also fail its checks first; it is refused either way.
            if (c.encode) {
                EXPECT_EQ(ran.exit_code, kExitInputChanged) << ran.err;
                EXPECT_NE(ran.err.find("input file changed while it was read"), std::string::npos)
                    << ran.err;
            } else {
                EXPECT_TRUE(ran.exit_code == kExitInputChanged || ran.exit_code == kExitBadArchive)
                    << ran.exit_code << ": " << ran.err;
            }
            EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in"});
        } else {
            EXPECT_EQ(ran.exit_code, kExitOk) << ran.err;
            EXPECT_EQ(ReadFileBytes(dir.File("out")),
                      c.encode ? EncodeToVector(kMeddling, data) : data);
        }
    }
}

}  // namespace
