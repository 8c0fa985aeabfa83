// The info pane as the core sees it: the system's one log, with two operations.
#pragma once

#include <string>

namespace pb {

class InfoPane {
  public:
    virtual ~InfoPane() = default;
    virtual void Clear() = 0;
    // Adds one line at the end (UTF-8, no line break inside).
    virtual void AddLine(const std::string& line) = 0;
};

}  // namespace pb
