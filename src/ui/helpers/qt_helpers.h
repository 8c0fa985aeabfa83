// Qt pieces the main window, the About box and the file dialogs share: the stored font and the
// dialogs' filter text as Qt's name filters.
#pragma once

#include <QFont>
#include <QStringList>
#include <string>

namespace pb::ui {

// Liberation Sans at pixels pixels, any sans-serif font standing in when it is missing: the
// stored sizes were laid out for its narrow metrics.
QFont PixelFont(int pixels);

// "Desc *.x|*.x|Other *.y|*.y" as Qt's name filters: "Desc *.x (*.x)", "Other *.y (*.y)"; a
// description without its pattern at the end is dropped.
QStringList QtNameFilters(const std::string& filter);

}  // namespace pb::ui
