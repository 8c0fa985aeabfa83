// The desktop's "open this document", behind a seam that tests can count.
#pragma once

#include <string>

namespace pb::ui {

class Shell {
  public:
    virtual ~Shell() = default;
    // Asks the desktop to open the file in its program for that kind of file; the answer is
    // not examined.
    virtual void OpenDocument(const std::string& path) = 0;
};

// QDesktopServices::openUrl on a file URL.
class DesktopShell : public Shell {
  public:
    void OpenDocument(const std::string& path) override;
};

// The documentation page beside the executable: <program folder>/doc/algorithm_notes.html.
// Empty when the program's folder cannot be determined.
std::string DocumentationPath();

// Asks shell to open the documentation page. False, opening nothing, when the program's folder
// is unknown; true otherwise, whatever the shell answered.
bool ShowDocumentation(Shell& shell);

}  // namespace pb::ui
