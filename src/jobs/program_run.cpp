// The one mapping from a process result to how the run ended.
#include "program_run.h"

namespace pb {

ProgramEnd ProgramEndOf(const ProcessResult& r) {
    if (r.cancelled && !r.timed_out) return ProgramEnd::kCancelled;
    if (!r.started) return ProgramEnd::kNotStarted;
    if (r.timed_out) return ProgramEnd::kTimedOut;
    if (r.signalled) return ProgramEnd::kSignalled;
    if (!r.exited) return ProgramEnd::kUnknownEnd;
    if (r.exit_code != 0) return ProgramEnd::kExitStatus;
    return ProgramEnd::kSucceeded;
}

}  // namespace pb
