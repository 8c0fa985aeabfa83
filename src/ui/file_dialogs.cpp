// The dialog seam over QFileDialog.
#include "file_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>

#include "qt_helpers.h"

namespace pb::ui {
namespace {

// Qt's dialog for any file name opens a folder whose name was typed and confirmed, but leaves
// that name in the field (it clears it only for dialogs that want an existing file), so the next
// name typed is glued to it: "my.dir" then "readme" gave "my.dirreadme". Clears the field
// whenever confirming only opened a folder.
class FolderClearingDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QString before = directory().absolutePath();
        QFileDialog::accept();
        if (!isVisible() || directory().absolutePath() == before) return;
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
    }
};

}  // namespace

bool InstallQtRussian(QTranslator& translator) {
    if (!translator.load(QStringLiteral("qt_ru"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

bool QtFileDialog::Execute() {
    FolderClearingDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Like the stored dialogs: a typed name is taken even when no such file exists, and an
    // existing file is replaced without a question.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (mode_ == Mode::kSave) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    const QStringList filters = QtNameFilters(Filter());
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const int index = FilterIndex();
        if (index >= 1 && index <= filters.size()) dialog.selectNameFilter(filters[index - 1]);
    }
    if (!FileName().empty()) {
        const QFileInfo last(QString::fromStdString(FileName()));
        // A last folder that is gone, or never was one (a save that failed), would open on an
        // empty listing under an empty "look in" line; the dialog's own start folder stands in.
        if (QFileInfo(last.absolutePath()).isDir()) dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    SetFileName(dialog.selectedFiles().first().toStdString());
    if (!filters.isEmpty()) {
        const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
        if (chosen >= 0) SetFilterIndex(static_cast<int>(chosen) + 1);
    }
    return true;
}

}  // namespace pb::ui
