// The shell seam over QDesktopServices and the documentation page's place.
#include "shell_seam.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "file_utils.h"

namespace pb::ui {

// Passes local paths to the desktop as file URLs. The documentation path starts from the
// executable's folder, and an unknown folder makes ShowDocumentation return before the shell is
// called.
void DesktopShell::OpenDocument(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

std::string DocumentationPath() {
    std::string dir;
    if (!GetModulePath(dir) || dir.empty()) return {};
    // No separator is inserted, so dir has to end in one already.
    return dir + "doc/algorithm_notes.html";
}

bool ShowDocumentation(Shell& shell) {
    const std::string path = DocumentationPath();
    if (path.empty()) return false;
    shell.OpenDocument(path);
    return true;
}

}  // namespace pb::ui
