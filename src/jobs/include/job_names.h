// The names a job gives its files: archives, BWT intermediates and restored files.
//
// Every name is built from the caller's path by appending or by cutting extensions with
// SplitExt, which never looks past the last '/', so a dotted folder is never split. A restored
// name moves the algorithm's extension in front of the file's own last extension:
// a.txt.lzss -> a.lzss.txt. Where that rule would give a name ending in a dot (the source had
// no extension: readme.lzss -> "readme.lzss.") or a name equal to the archive or to the
// intermediate it comes from (a.lzss.lzss), the trailing dots are dropped and ".out" is
// appended instead: readme.lzss -> readme.lzss.out. No catalogue extension is "out", so such
// a name can never be the archive or a BWT intermediate.
#pragma once

#include <string>

namespace pb {

// The extension every distinct-name fix appends, without the dot.
inline constexpr const char* kRestoredSuffix = "out";

// source + "." + the BWT entry's extension: the base of a BWT archive's name. (The pre-pass
// itself writes to a fresh name of the job's own, never to this one.)
std::string BwtIntermediateName(const std::string& source);

// The archive of source made with the catalogue entry: source + "." + ext, or with BWT the
// intermediate's name + "." + ext. The entry must be a catalogue position.
std::string ArchiveName(const std::string& source, int entry, bool use_bwt);

// The archive's last extension, which names its algorithm (empty when it has none).
std::string AlgorithmExtension(const std::string& archive);

// The decompressor's output for archive: B + "." + E + "." + X, where E is the last extension
// and X the one before it, with the fix described above.
std::string RestoredName(const std::string& archive);

// True when name's last extension is the BWT entry's, byte for byte (so ".BWT" is not).
bool IsBwtIntermediate(const std::string& name);

// The BWT post-pass output for an intermediate B' + "." + X' + "." + E' + ".bwt":
// B' + "." + E' + ".bwt." + X', with the fix described above; it never equals the
// intermediate or archive, the file the intermediate was restored from.
std::string BwtRestoredName(const std::string& intermediate, const std::string& archive);

// The file a restore of archive ends in: RestoredName(archive), or when that is a BWT
// intermediate, the post-pass output BwtRestoredName of it.
std::string FinalRestoredName(const std::string& archive);

}  // namespace pb
