// The shared font and filter helpers.
#include "qt_helpers.h"

#include <QString>

namespace pb::ui {

QFont PixelFont(int pixels) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

QStringList QtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(u'|');
    QStringList filters;
    // Takes description and pattern in pairs: "A|*.a|B" splits into three parts, i = 0 gives "A
    // (*.a)", and i = 2 fails 3 < 3, so B yields nothing.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + u')';
    return filters;
}

}  // namespace pb::ui
