// The command line shared by the ten programs: NAME e|d INPUT OUTPUT.
#pragma once

#include "codec.h"

namespace pb::codec {

// Exit statuses of the programs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // any failure of the input, the output or the archive
inline constexpr int kExitUsage = 2;    // wrong arguments

// Runs one program: parses the arguments, streams INPUT through the codec into a temporary
// file beside OUTPUT and renames it into place only on success. On any failure it removes the
// temporary file, prints one line on stderr and returns a non-zero exit status.
int RunCodecMain(const Codec& codec, int argc, char** argv);

}  // namespace pb::codec
