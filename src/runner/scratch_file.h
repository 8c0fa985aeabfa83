// A fresh name beside a file for an intermediate, reserved so it never stands for a user's file.
#pragma once

#include <string>

namespace pb {

// Reserves a fresh name beside file: creates "<file>.<tag>-XXXXXX" with O_EXCL (mkstemp), or
// ".packbench-XXXXXX" in the same folder when that name would be too long, and closes it. 0 with
// *path set to the empty file's name, otherwise errno with nothing created. Every fresh name
// the jobs and the full test reserve is made here, so they all read alike.
int ReserveFreshName(const std::string& file, const std::string& tag, std::string* path);

// A fresh name beside a file, reserved by creating an empty file there with O_EXCL (mkstemp), so
// what a program writes under it can never replace or be mistaken for a file of the user's.
// Named "<file>.<tag>-XXXXXX", or ".packbench-XXXXXX" in the same folder when that name would be
// too long (ReserveFreshName). Whatever then stands under the name is removed when the object
// goes. A file rather than a private folder: where the file system discards online, removing a
// folder costs more than the rest of a run's bookkeeping together.
class ScratchName {
  public:
    ScratchName() = default;
    ~ScratchName();
    ScratchName(const ScratchName&) = delete;
    ScratchName& operator=(const ScratchName&) = delete;

    // Reserves a name beside file (once per object). 0 on success, otherwise errno, with
    // nothing reserved and nothing left behind.
    int Reserve(const std::string& file, const std::string& tag);
    // The reserved name; empty until Reserve succeeds.
    const std::string& path() const { return path_; }
    // True when something other than the empty reservation now stands under the name (a
    // program wrote there); false while it holds the reservation untouched, or nothing at all.
    bool HoldsOutput() const;

  private:
    std::string path_;
    unsigned long long dev_ = 0;
    unsigned long long ino_ = 0;
};

}  // namespace pb
