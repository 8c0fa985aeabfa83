// The chart window's save dialog over QFileDialog.
#include "chart_file_dialog.h"

#include <QFileDialog>
#include <QStringList>

#include "qt_helpers.h"

namespace pb::ui {

// Asks for a file name with the stored name and filter preselected, and stores the answer only
// when the user accepts.
bool ChartFileDialog::Execute() {
    const QStringList filters = QtNameFilters(Filter());
    QFileDialog dialog(parent_, QStringLiteral("Сохранить диаграмму"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    if (FilterIndex() >= 1 && FilterIndex() <= filters.size()) {
        dialog.selectNameFilter(filters[FilterIndex() - 1]);
    }
    if (!FileName().empty()) dialog.selectFile(QString::fromStdString(FileName()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    SetFileName(dialog.selectedFiles().first().toStdString());
    // FilterIndex counts from 1. A filter not found gives -1 + 1 = 0, which the range check above
    // skips at the next showing.
    SetFilterIndex(static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1);
    return true;
}

}  // namespace pb::ui
