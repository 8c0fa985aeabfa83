// How a job starts one program and how the run ended, judged once for the window's jobs and
// packbench-cli alike; each side words the verdict in its own language.
#pragma once

#include "process_runner.h"

namespace pb {

struct AlgoInfo;

enum class ProgramEnd {
    kSucceeded,   // exited with status 0
    kCancelled,   // stopped on request (a time limit is not a request)
    kNotStarted,  // could not be started at all (spawn_error)
    kTimedOut,    // stopped because it ran past its time limit
    kSignalled,   // killed by a signal (signal)
    kUnknownEnd,  // neither an exit nor a signal, as far as its status tells
    kExitStatus,  // exited with a non-zero status (exit_code)
};

// The verdict on r, checked in the order of the enumerators above: a run stopped on request is
// cancelled whatever status it then ended with.
ProgramEnd ProgramEndOf(const ProcessResult& r);

// Starts the programs of a job in place of its own start (RunProcess of "<arch_dir><exe> mode
// input output" with the context's cancel flag), for a caller that times, limits or launches them
// its own way. The job still judges the result and checks the output.
class ProgramRunner {
  public:
    virtual ~ProgramRunner() = default;
    // Runs algo's program in mode ("e" or "d") from input into output, to its end.
    virtual ProcessResult Run(const AlgoInfo& algo, const char* mode, const std::string& input,
                              const std::string& output) = 0;
};

}  // namespace pb
