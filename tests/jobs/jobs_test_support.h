// Fixtures of the job tests: a recording info pane and a folder of scripted fake programs.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algos.h"
#include "job_result.h"
#include "process_wait.h"
#include "recording_pane.h"
#include "temp_dir.h"

// Fake arch/ programs as small shell scripts. Each one first appends
// "<exe>|<argc>|<mode>|<input>|<output>" to a shared log, then runs its body with the mode,
// input and output as $1, $2 and $3.
class FakeArch {
  public:
    // Copies input to output: a program that succeeds.
    static constexpr const char* kCopy = "cp -- \"$2\" \"$3\"";

    explicit FakeArch(const TempDir& dir) : dir_(dir.File("arch")), log_(dir.File("calls.log")) {
        mkdir(dir_.c_str(), 0777);
        for (const pb::AlgoInfo& a : pb::Catalogue().items()) Set(a.exe, kCopy);
    }

    // The folder to put into a JobContext, with its trailing '/'.
    std::string Dir() const { return dir_ + "/"; }

    void Set(const std::string& exe, const std::string& body) const {
        const std::string path = dir_ + "/" + exe;
        {
            std::ofstream f(path, std::ios::trunc);
            f << "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"${0##*/}\" \"$#\" \"$1\" \"$2\" \"$3\""
              << " >> '" << log_ << "'\n"
              << body << "\n";
        }
        chmod(path.c_str(), 0755);
    }

    // The logged calls, in order.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::ifstream f(log_);
        for (std::string line; std::getline(f, line);) calls.push_back(line);
        return calls;
    }

  private:
    std::string dir_;
    std::string log_;
};

// Why a job did not measure, for assertion messages; safe for every outcome.
template <class Result>
std::string Why(const Result& r) {
    if (r.failure()) return pb::FormatJobFailure(*r.failure());
    return r.outcome() == pb::JobOutcome::kMissingInput ? "missing input" : "done";
}

// True once pid no longer runs (gone, or a zombie nobody has reaped yet), waiting up to a
// second for a signal already sent to take effect.
inline bool ProcessGone(pid_t pid) {
    return StopsWithin(pid, std::chrono::seconds(1));
}

// Waits up to ten seconds for path to appear; false if it did not.
inline bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        if (PathExists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A log line as FakeArch writes it.
inline std::string Call(const std::string& exe, const std::string& mode, const std::string& in,
                        const std::string& out) {
    return exe + "|3|" + mode + "|" + in + "|" + out;
}

// One test's folder with fake programs, a pane and a context pointing at both.
struct ScriptedBench {
    ScriptedBench() : arch((pb::CreateAlgos(), dir)), ctx{arch.Dir(), pane} {}

    // Writes a file into the folder and returns its path.
    std::string Put(const std::string& name, const std::vector<uint8_t>& data) const {
        const std::string path = dir.File(name);
        WriteFileBytes(path, data);
        return path;
    }

    TempDir dir;
    FakeArch arch;
    RecordingPane pane;
    pb::JobContext ctx;
};
