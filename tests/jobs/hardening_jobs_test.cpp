// Both jobs against hostile files and runs: inputs that are no regular files, temporaries of
// failed runs, files of the user's under an intermediate's name, and cancellation.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "cancel_flag.h"
#include "compression_jobs.h"
#include "file_utils.h"
#include "job_names.h"
#include "jobs_test_support.h"

using namespace pb;

namespace {

using Clock = std::chrono::steady_clock;

// Calls EncodeFile and DecodeFile directly under awkward conditions and checks the outcome or
// failure kind, the programs that were started and what the folder holds afterwards. Each
// ScriptedBench brings its own folder, pane and copying programs, and Set swaps one of them for a
// shell body that gets the mode, input and output as $1, $2 and $3. Several tests list the folder
// before and after a job and expect no difference apart from the bench's own files. The cancel
// tests run the job in a second thread, which shares a CancelFlag through its JobContext.
// Algorithm 1 is LZSS throughout.
const std::vector<uint8_t> kData = {'a', 'b', 'c', '\n', 0, 1, 2};
// Differs from kData, so a user's file that a job has overwritten is recognised by its content.
const std::vector<uint8_t> kUsers = {'m', 'i', 'n', 'e'};

// Makes a special file of the given kind at path; false when this system does not allow it.
bool MakeSpecial(const std::string& kind, const std::string& path) {
    if (kind == "folder") return mkdir(path.c_str(), 0777) == 0;
    if (kind == "fifo") return mkfifo(path.c_str(), 0666) == 0;
    if (kind == "device") return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (kind == "socket") {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
        // copy adds no final zero. The zeroed addr supplies it, which is why the path must be
        // shorter than sun_path and not just equal to it.
        path.copy(addr.sun_path, path.size());
        // bind is what creates the socket's entry in the folder, and the entry stays after the
        // descriptor is closed.
        const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }
    return false;
}

// The kind of the input must be checked before anything is opened or started, for compression with
// and without BWT and for restoring.
TEST(HardenedJobs, InputsThatAreNoRegularFilesAreRefusedUnopened) {
    for (const char* kind : {"folder", "fifo", "device", "socket"}) {
        SCOPED_TRACE(kind);
        ScriptedBench b;
        // Short names: a socket's path must fit its address.
        const std::string src = b.dir.File("s.txt");
        const std::string archive = b.dir.File("s.txt.lzss");
        // Both names are made special files, one as the source to compress and one as the archive
        // to restore.
        if (!MakeSpecial(kind, src) || !MakeSpecial(kind, archive)) {
            // Only a device node needs privileges.
            if (std::string(kind) != "device") ADD_FAILURE() << "cannot make a " << kind;
            continue;
        }
        // A link to a special file has to be refused like the file itself, so the check must look
        // at what the link leads to.
        const std::string link = b.dir.File("link.txt");
        ASSERT_EQ(symlink(src.c_str(), link.c_str()), 0);
        for (const std::string& path : {src, link}) {
            for (const bool bwt : {false, true}) {
                // A FIFO opened for reading would block here for ever.
                const EncodeResult enc = EncodeFile(b.ctx, 1, path, true, bwt);
                ASSERT_EQ(enc.outcome(), JobOutcome::kFailed);
                EXPECT_EQ(enc.failure()->kind, JobFailure::Kind::kNotRegularFile);
                // The message names the path as it was given, so for the link it shows the link
                // and not its target.
                EXPECT_EQ(FormatJobFailure(*enc.failure()),
                          "Ошибка: " + path + " не является обычным файлом.");
            }
        }
        const DecodeResult dec = DecodeFile(b.ctx, archive, true, true);
        ASSERT_EQ(dec.outcome(), JobOutcome::kFailed);
        EXPECT_EQ(dec.failure()->kind, JobFailure::Kind::kNotRegularFile);
        EXPECT_EQ(dec.failure()->file, archive);
        EXPECT_TRUE(b.arch.Calls().empty());
        EXPECT_TRUE(b.pane.lines.empty());
        // Everything is still there although each call asked for deletion, and there is no
        // calls.log because no program ran.
        EXPECT_EQ(ListDir(b.dir.path()),
                  (std::vector<std::string>{"arch", "link.txt", "s.txt", "s.txt.lzss"}));
    }
}

// A link exists as an entry even when its target does not, so the answer must depend on the
// target. The restore gets a name that has no entry at all.
TEST(HardenedJobs, ADanglingLinkIsAMissingInput) {
    ScriptedBench b;
    const std::string link = b.dir.File("a.txt");
    ASSERT_EQ(symlink(b.dir.File("gone").c_str(), link.c_str()), 0);
    EXPECT_EQ(EncodeFile(b.ctx, 1, link, true, true).outcome(), JobOutcome::kMissingInput);
    EXPECT_EQ(DecodeFile(b.ctx, link + ".lzss", true, true).outcome(), JobOutcome::kMissingInput);
    EXPECT_TRUE(b.arch.Calls().empty());
}

// A program that leaves a temporary beside its output the way a killed run does.
struct LeftoverCase {
    const char* label;
    bool encode;
    bool bwt;
    // Only this program misbehaves; the other one still copies, which lets a BWT job get as far as
    // the step named in the label.
    const char* exe;
    const char* body;
};

// A job whose program fails or is killed must clear away what that run left and touch nothing
// else, the input included, although its deletion was asked for.
TEST(HardenedJobs, TemporariesOfAFailedRunAreRemovedOthersKept) {
    const LeftoverCase cases[] = {
        {"compressor exits 1", true, false, "lzsspack.exe",
         "echo part > \"$3.tmp-Ab12Cd\"; exit 1"},
        {"compressor is killed", true, false, "lzsspack.exe",
         "echo part > \"$3.tmp-Ab12Cd\"; kill -KILL $$"},
        {"compressor after BWT is killed", true, true, "lzsspack.exe",
         "echo part > \"$3.tmp-Ab12Cd\"; kill -KILL $$"},
        {"BWT pre-pass is killed", true, true, "bwtpack.exe",
         "echo part > \"$3.tmp-Ab12Cd\"; kill -KILL $$"},
        {"decompressor is killed", false, false, "lzsspack.exe",
         "echo part > \"$3.tmp-Ab12Cd\"; kill -KILL $$"},
        {"BWT post-pass is killed", false, true, "bwtpack.exe",
         "echo part > \"$3.tmp-Ab12Cd\"; kill -KILL $$"},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedBench b;
        b.arch.Set(c.exe, c.body);
        const std::string src = b.Put("a.txt", kData);
        const std::string archive = ArchiveName(src, 1, c.bwt);
        // Only a restore needs an archive in advance. For a compression it would be an extra file
        // in the listing.
        if (!c.encode) b.Put(archive.substr(b.dir.path().size() + 1), kData);
        // Names of the temporaries' shape that were there before: not the job's to remove.
        const std::string final_name =
            c.encode ? archive : (c.bwt ? b.dir.File("a.lzss.bwt.txt") : b.dir.File("a.lzss.txt"));
        // The name has the same shape as the temporary the script leaves, so a clean-up going by
        // the name alone would wrongly take this file too.
        const std::string older =
            b.Put(final_name.substr(b.dir.path().size() + 1) + ".tmp-Old123", kUsers);
        // Taken once every file is in place and before the job, so any later difference is the
        // job's doing.
        const std::vector<std::string> before = ListDir(b.dir.path());
        if (c.encode) {
            EXPECT_EQ(EncodeFile(b.ctx, 1, src, true, c.bwt).outcome(), JobOutcome::kFailed);
        } else {
            EXPECT_EQ(DecodeFile(b.ctx, archive, true, true).outcome(), JobOutcome::kFailed);
        }
        std::vector<std::string> after = ListDir(b.dir.path());
        // The log is created by the first program call, so it is missing from the earlier listing.
        after.erase(std::remove(after.begin(), after.end(), "calls.log"), after.end());
        EXPECT_EQ(after, before);
        EXPECT_EQ(ReadFileBytes(older), kUsers);
    }
}

// A file that cannot be flushed (a FIFO left as the program's output: fsync refuses it) stops
// the job before it deletes what that file was made from.
TEST(HardenedJobs, WhatAFileWasMadeFromStaysUntilTheFileIsOnDisk) {
    // The program succeeds, but a FIFO stands where its output should be, so the failure comes
    // only when the job flushes that file.
    const char* const kFifoOutput = "rm -f -- \"$3\"; mkfifo -- \"$3\"";
    struct Case {
        const char* label;
        bool encode;
        bool bwt;
        const char* exe;
        JobFailure::Kind kind;
    };
    // The program swapped is the one that writes the final file: lzsspack for an archive, and for
    // a restore with BWT bwtpack, which runs last.
    const Case cases[] = {
        {"compression", true, false, "lzsspack.exe", JobFailure::Kind::kNotDurable},
        {"compression after BWT", true, true, "lzsspack.exe", JobFailure::Kind::kNotDurable},
        {"restore", false, false, "lzsspack.exe", JobFailure::Kind::kRestoredNotDurable},
        {"restore with BWT", false, true, "bwtpack.exe", JobFailure::Kind::kRestoredNotDurable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedBench b;
        b.arch.Set(c.exe, kFifoOutput);
        const std::string src = b.Put("a.txt", kData);
        const std::string archive = ArchiveName(src, 1, c.bwt);
        const JobFailure* f = nullptr;
        // f is taken from one of these two results, so both are declared outside the branches and
        // live until the checks are done.
        EncodeResult enc = EncodeResult::MissingInput();
        DecodeResult dec = DecodeResult::MissingInput();
        if (c.encode) {
            enc = EncodeFile(b.ctx, 1, src, true, c.bwt);
            f = enc.failure();
            EXPECT_EQ(ReadFileBytes(src), kData) << "the source must stay";
        } else {
            b.Put(archive.substr(b.dir.path().size() + 1), kData);
            // Asks to delete the archive but keep the restored file, the setting in which losing
            // the restored file would lose the data.
            dec = DecodeFile(b.ctx, archive, true, false);
            f = dec.failure();
            EXPECT_EQ(ReadFileBytes(archive), kData) << "the archive must stay";
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind, c.kind);
        // This is the error fsync gives for a file that cannot be synchronised, and it must reach
        // the failure unchanged.
        EXPECT_EQ(f->os_error, EINVAL);
        // The failure names the file that could not be flushed, not the input that was spared
        // because of it.
        EXPECT_EQ(f->file,
                  c.encode ? archive : b.dir.File(c.bwt ? "a.lzss.bwt.txt" : "a.lzss.txt"));
    }

    // Both asked to go: nothing is left to keep, so nothing is flushed and the restore succeeds.
    ScriptedBench b;
    b.arch.Set("lzsspack.exe", kFifoOutput);
    const std::string archive = b.Put("a.txt.lzss", kData);
    EXPECT_EQ(DecodeFile(b.ctx, archive, true, true).outcome(), JobOutcome::kDone);
    EXPECT_FALSE(PathExists(archive));
}

// Between the BWT step and the packing step a job needs a file of its own. It must get a fresh
// name, and be gone afterwards whether the job succeeds or either program fails.
TEST(HardenedJobs, IntermediatesNeverTouchTheUsersFiles) {
    // The names the intermediates would have under the archive's naming, both held by the user.
    const char* const users[] = {"a.txt.bwt", "a.txt.lzss.bwt", "a.txt.bwt.lzss.bwt"};
    // Each program both copies and fails, so the clean-up is reached after success, after a failed
    // first step and after a failed second one.
    const std::pair<const char*, const char*> programs[] = {
        {"lzsspack.exe", FakeArch::kCopy},
        {"bwtpack.exe", FakeArch::kCopy},
        {"bwtpack.exe", "echo bad >&2; exit 1"},
        {"lzsspack.exe", "echo bad >&2; exit 1"},
    };
    for (const auto& [exe, body] : programs) {
        SCOPED_TRACE(std::string(exe) + ": " + body);
        ScriptedBench b;
        b.arch.Set(exe, body);
        const std::string src = b.Put("a.txt", kData);
        for (const char* name : users) b.Put(name, kUsers);
        const std::string archive = b.Put("a.txt.bwt.lzss", kData);
        // The outcomes are not checked, as some of these jobs are meant to fail; what counts is
        // the state of the folder.
        EncodeFile(b.ctx, 1, src, false, true);
        DecodeFile(b.ctx, archive, false, true);
        for (const char* name : users) EXPECT_EQ(ReadFileBytes(b.dir.File(name)), kUsers) << name;
        // A fresh intermediate has ".bwt-" in its name. The user's files and the archive have
        // ".bwt" only at the end or before a dot, so they do not match.
        for (const std::string& entry : ListDir(b.dir.path()))
            EXPECT_EQ(entry.find(".bwt-"), std::string::npos) << "intermediate left: " << entry;
    }
}

// Which run of a job a cancel meets.
struct CancelCase {
    const char* label;
    bool encode;
    bool bwt;
    // The program that hangs; in a BWT job it decides which of the two steps the cancel meets.
    const char* slow_exe;
};

// Whichever step is running, a cancel must end its program and the child it started, report
// kCancelled and leave the folder as it was before the job.
TEST(HardenedJobs, CancelStopsTheRunAndLeavesNothing) {
    const CancelCase cases[] = {
        {"compression", true, false, "lzsspack.exe"},
        {"BWT pre-pass", true, true, "bwtpack.exe"},
        {"compression after BWT", true, true, "lzsspack.exe"},
        {"decompression", false, false, "lzsspack.exe"},
        {"BWT post-pass", false, true, "bwtpack.exe"},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedBench b;
        const std::string pid_file = b.dir.File("pid");
        // Starts writing its output, then works for a long time in a child of its own.
        b.arch.Set(c.slow_exe,
                   "echo part > \"$3.tmp-Ab12Cd\"; sleep 30 & echo $! > '" + pid_file + "'; wait");
        CancelFlag cancel;
        const JobContext ctx{b.arch.Dir(), b.pane, &cancel};
        const std::string src = b.Put("a.txt", kData);
        const std::string archive = ArchiveName(src, 1, c.bwt);
        if (!c.encode) b.Put(archive.substr(b.dir.path().size() + 1), kData);
        const std::vector<std::string> before = ListDir(b.dir.path());

        // The result lives only inside the thread's function, so the failure is copied out here
        // and read after the join.
        std::optional<JobFailure> failure;
        std::thread job([&] {
            if (c.encode) {
                const EncodeResult r = EncodeFile(ctx, 1, src, true, c.bwt);
                if (r.failure()) failure = *r.failure();
            } else {
                const DecodeResult r = DecodeFile(ctx, archive, true, true);
                if (r.failure()) failure = *r.failure();
            }
        });
        // Waiting for the pid file makes sure the program is running. The short pause after it
        // gives the script time to finish writing the pid and reach its wait.
        const bool started = WaitForFile(pid_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto cancelled_at = Clock::now();
        cancel.Cancel();
        job.join();
        // Placed after the join, since leaving the test with the thread still joinable would end
        // the process.
        ASSERT_TRUE(started) << "the slow program never ran";
        // Far below the child's 30 seconds of sleep, so the job cannot have waited for the program
        // to finish.
        EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(1));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, JobFailure::Kind::kCancelled);
        EXPECT_EQ(FormatJobFailure(*failure), "Операция отменена.");
        std::ifstream pid_in(pid_file);
        pid_t pid = 0;
        pid_in >> pid;
        // The pid belongs to the sleeping child, not to the shell that the job started, so killing
        // the shell alone would not pass.
        EXPECT_TRUE(ProcessGone(pid));

        std::vector<std::string> after = ListDir(b.dir.path());
        after.erase(std::remove(after.begin(), after.end(), "calls.log"), after.end());
        // The script writes this file for the test, so it is no leftover of the job.
        after.erase(std::remove(after.begin(), after.end(), "pid"), after.end());
        EXPECT_EQ(after, before);
        EXPECT_EQ(ReadFileBytes(src), kData);
    }
}

// With the flag set before the call, both jobs must stop ahead of their first program and keep
// their inputs, although deletion was asked for.
TEST(HardenedJobs, ACancelledJobStartsNoProgram) {
    ScriptedBench b;
    CancelFlag cancel;
    cancel.Cancel();
    const JobContext ctx{b.arch.Dir(), b.pane, &cancel};
    const std::string src = b.Put("a.txt", kData);
    const std::string archive = b.Put("a.txt.bwt.lzss", kData);
    EXPECT_EQ(EncodeFile(ctx, 1, src, true, true).failure()->kind, JobFailure::Kind::kCancelled);
    EXPECT_EQ(DecodeFile(ctx, archive, true, true).failure()->kind, JobFailure::Kind::kCancelled);
    EXPECT_TRUE(b.arch.Calls().empty());
    // No calls.log appears, and neither an output nor an intermediate has been created.
    EXPECT_EQ(ListDir(b.dir.path()), (std::vector<std::string>{"a.txt", "a.txt.bwt.lzss", "arch"}));
}

}  // namespace

namespace {

TEST(HardenedJobs, AnIntermediateNameFitsBesideTheLongestName) {
    ScriptedBench b;
    // 253 bytes: the archive fits, "<archive>.bwt-XXXXXX" would not.
    const std::string base(240, 'x');
    const std::string archive = b.Put(base + ".txt.bwt.lzss", kData);
    const DecodeResult dec = DecodeFile(b.ctx, archive, false, false);
    ASSERT_EQ(dec.outcome(), JobOutcome::kDone) << Why(dec);
    // ".lzss.bwt.txt" is 13 bytes as well, so the restored name is just as long and still fits.
    EXPECT_EQ(dec.measurement()->restored, b.dir.File(base + ".lzss.bwt.txt"));
    EXPECT_EQ(ListDir(b.dir.path()),
              (std::vector<std::string>{"arch", "calls.log", base + ".lzss.bwt.txt",
                                        base + ".txt.bwt.lzss"}));
}

}  // namespace

namespace {

// A file saved anew while a job runs, the way editors save: a new file renamed over the old
// one, or the old one written to. What the job was asked to delete goes only if it is still
// the file the job read.
struct SaveCase {
    const char* label;
    bool encode;
    bool bwt;
    const char* exe;   // the program during whose run the file is saved anew
    const char* save;  // how: "rename" or "append"
    bool saved;        // false: nothing happens to the file, which is deleted as asked
};

// The job must notice that the path no longer holds what it read, keep the new version and add a
// note, yet still count as done. The two cases with nothing saved show that deletion otherwise
// happens as asked.
TEST(HardenedJobs, AFileSavedAnewDuringTheRunIsKeptNotDeleted) {
    const SaveCase cases[] = {
        {"compression, nothing saved", true, false, "lzsspack.exe", "rename", false},
        {"compression, renamed over", true, false, "lzsspack.exe", "rename", true},
        {"compression, written to", true, false, "lzsspack.exe", "append", true},
        {"BWT pre-pass, renamed over", true, true, "bwtpack.exe", "rename", true},
        {"compression after BWT, renamed over", true, true, "lzsspack.exe", "rename", true},
        {"restore, nothing saved", false, false, "lzsspack.exe", "rename", false},
        {"restore, renamed over", false, false, "lzsspack.exe", "rename", true},
        {"restore, written to", false, false, "lzsspack.exe", "append", true},
        {"BWT post-pass, renamed over", false, true, "bwtpack.exe", "rename", true},
    };
    // Differs from kData in content and length, so the new version cannot be taken for the old
    // one.
    const std::vector<uint8_t> kNew = {'n', 'e', 'w', '\n'};
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedBench b;
        const std::string src = b.Put("a.txt", kData);
        const std::string archive = ArchiveName(src, 1, c.bwt);
        if (!c.encode) b.Put(archive.substr(b.dir.path().size() + 1), kData);
        // The file the job reads and is asked to delete.
        const std::string target = c.encode ? src : archive;
        // "rename" puts another file under the path, while "append" rewrites the same file in
        // place through >, so both a new file and new content in the old one are covered.
        const std::string save = std::string(c.save) == "rename"
                                     ? "printf 'new\\n' > '" + target + ".new'; mv -f -- '" +
                                           target + ".new' '" + target + "'"
                                     : "printf 'new\\n' > '" + target + "'";
        // The copy runs before the save, so the program's output comes from the old content.
        // Without a save the default copying programs stay in place.
        if (c.saved) b.arch.Set(c.exe, std::string(FakeArch::kCopy) + "; " + save);

        std::vector<std::string> notes;
        if (c.encode) {
            const EncodeResult enc = EncodeFile(b.ctx, 1, src, true, c.bwt);
            ASSERT_EQ(enc.outcome(), JobOutcome::kDone) << Why(enc);
            // Every program copies, so the archive equals the source as it was when the job read
            // it, whatever was saved later.
            EXPECT_EQ(ReadFileBytes(archive), kData) << "the archive holds what was read";
            notes = enc.measurement()->notes;
        } else {
            // The restored file is kept so that its bytes can be compared; only the archive is to
            // be deleted.
            const DecodeResult dec = DecodeFile(b.ctx, archive, true, false);
            ASSERT_EQ(dec.outcome(), JobOutcome::kDone) << Why(dec);
            EXPECT_EQ(ReadFileBytes(dec.measurement()->restored), kData);
            notes = dec.measurement()->notes;
        }
        if (c.saved) {
            EXPECT_EQ(ReadFileBytes(target), kNew) << "the new version must stay";
            const std::string line = std::string(c.encode ? "Исходный файл" : "Архив") +
                                     " изменился во время работы и не удалён: " + target;
            // Compares the whole list, so a second note or a repeated one fails as well.
            EXPECT_EQ(notes, std::vector<std::string>{line});
        } else {
            // The plain case: the file is unchanged since it was read, so it is deleted and there
            // is nothing to note.
            EXPECT_FALSE(PathExists(target));
            EXPECT_TRUE(notes.empty());
        }
    }
}

}  // namespace
