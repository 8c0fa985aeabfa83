// A file dialog that answers from a script, for the tests of everything that shows one.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_dialog_seam.h"

// Each Execute takes the next answer: a name and filter index, which it confirms, or nothing,
// which cancels. With no answer left it cancels. Every showing is counted and what it opened on
// is kept, so a test can see what the next showing offers.
class ScriptedDialog : public pb::FileDialog {
  public:
    struct Answer {
        std::string name;
        int filter_index = 1;
    };

    ScriptedDialog() = default;
    explicit ScriptedDialog(std::deque<std::optional<Answer>> script)
        : answers(std::move(script)) {}

    bool Execute() override {
        ++shown;
        seen_names.push_back(FileName());
        seen_filter_indices.push_back(FilterIndex());
        if (answers.empty()) return false;
        const std::optional<Answer> a = std::move(answers.front());
        answers.pop_front();
        if (!a) return false;
        SetFileName(a->name);
        SetFilterIndex(a->filter_index);
        return true;
    }

    std::deque<std::optional<Answer>> answers;
    int shown = 0;
    std::vector<std::string> seen_names;   // the name each showing opened on
    std::vector<int> seen_filter_indices;  // the filter entry each showing opened on
};
