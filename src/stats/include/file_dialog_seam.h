// A file dialog as the core sees it: shown on request, its name and filter kept between calls.
#pragma once

#include <string>
#include <utility>

namespace pb {

// The window supplies the real dialog; tests supply a scripted one. The state lives here so
// that, like a dialog component on a form, it survives from one showing to the next: Execute()
// opens on the current FileName and FilterIndex and, when the user confirms, stores the choice.
class FileDialog {
  public:
    virtual ~FileDialog() = default;

    // Shows the dialog; true when the user confirmed a name (FileName and FilterIndex are then
    // the user's choice), false when cancelled (state unchanged).
    virtual bool Execute() = 0;

    const std::string& FileName() const { return file_name_; }
    void SetFileName(std::string name) { file_name_ = std::move(name); }

    // Pairs of description and pattern, all separated by '|':
    // "HTML file *.html|*.html|Statistic File *.stat|*.stat".
    const std::string& Filter() const { return filter_; }
    void SetFilter(std::string filter) { filter_ = std::move(filter); }

    // The chosen filter pair, counted from 1.
    int FilterIndex() const { return filter_index_; }
    void SetFilterIndex(int index) { filter_index_ = index; }

  private:
    std::string file_name_;
    std::string filter_;
    int filter_index_ = 1;
};

}  // namespace pb
