// The command line shared by the ten programs: NAME e|d INPUT OUTPUT.
#pragma once

#include "codec.h"

namespace pb::codec {

// Exit statuses of the programs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // any failure of the input, the output or the archive
inline constexpr int kExitUsage = 2;    // wrong arguments

// Runs one program: parses the arguments (an empty name is a usage error), streams INPUT through
// the codec into an unnamed or temporary file in OUTPUT's folder and puts it
// in place under OUTPUT's name only on success. INPUT must be a regular file; OUTPUT
// must be missing or a regular file other than INPUT (never a link, device, FIFO, socket or
// folder). On any failure nothing is left behind, one line goes to stderr (control characters
// in names shown as escapes) and the exit status is non-zero.
int RunCodecMain(const Codec& codec, int argc, char** argv);

}  // namespace pb::codec
