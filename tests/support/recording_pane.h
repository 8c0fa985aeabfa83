// An info pane for tests: keeps the lines since the last Clear() and counts the clears.
#pragma once

#include <string>
#include <vector>

#include "info_pane.h"

class RecordingPane : public pb::InfoPane {
  public:
    void Clear() override {
        lines.clear();
        ++clears;
    }
    void AddLine(const std::string& line) override { lines.push_back(line); }

    std::vector<std::string> lines;
    int clears = 0;
};
