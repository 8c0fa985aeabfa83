// The "<output>.tmp-XXXXXX" files a program leaves beside its output when it is stopped midway.
#pragma once

#include <set>
#include <string>

namespace pb {

// The temporaries of one output name: noted before a program runs, so that the ones its failed
// run left behind can be removed while older ones, not the run's, are kept.
class OutputTemporaries {
  public:
    // Notes the entries beside output named "<output's name>.tmp-" and six characters.
    explicit OutputTemporaries(const std::string& output);
    // Removes the regular files of that form that were not there when the object was made;
    // leaves anything else (folders, links, older files) alone.
    void RemoveNew() const;

  private:
    std::string folder_;
    std::string name_;
    std::set<std::string> before_;
};

}  // namespace pb
