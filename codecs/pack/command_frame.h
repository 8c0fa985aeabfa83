// The command line shared by the ten programs: NAME e|d INPUT OUTPUT.
#pragma once

#include "codec.h"

namespace pb::codec {

// Exit statuses of the programs (src/jobs/CONTRACT.md has the table the jobs read them by).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;         // any other failure (an input that cannot be read)
inline constexpr int kExitUsage = 2;           // wrong arguments
inline constexpr int kExitBadArchive = 3;      // truncated, corrupt, foreign or unsupported archive
inline constexpr int kExitInputChanged = 4;    // the input changed while it was read
inline constexpr int kExitCannotWrite = 5;     // the output could not be created, written or put
                                               // in place (a full disk, say)
inline constexpr int kExitNotRegularFile = 6;  // input or output is no regular file, the output a
                                               // symbolic link, or the output is the input
inline constexpr int kExitOutOfMemory = 7;

// Runs one program: parses the arguments (an empty name is a usage error), streams INPUT through
// the codec into an unnamed or temporary file in OUTPUT's folder and puts it
// in place under OUTPUT's name only on success. INPUT must be a regular file; OUTPUT
// must be missing or a regular file other than INPUT (never a link, device, FIFO, socket or
// folder). The output takes INPUT's permission bits. On any failure nothing is left behind, one
// line goes to stderr (control characters in names shown as escapes) and the exit status says
// which kind of failure it was (above); once the output is in place the exit status is 0.
int RunCodecMain(const Codec& codec, int argc, char** argv);

}  // namespace pb::codec
