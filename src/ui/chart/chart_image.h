// The chart as a picture file: PNG or SVG, written whole or not at all.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>

#include "stat_chart.h"

namespace pb::ui {

enum class ChartImageFormat { kPng, kSvg };

// The filter of the save dialog, entry 1 PNG and entry 2 SVG.
inline constexpr char kChartImageFilter[] = "Рисунок PNG|*.png|Рисунок SVG|*.svg";

// The chart painted on white at size.
QImage ChartImage(const StatChart& chart, const QFont& font, const QSize& size);
// The chart as an SVG document of size.
QByteArray ChartSvg(const StatChart& chart, const QFont& font, const QSize& size);

// The name and format a save dialog's answer means: a name ending in ".png" or ".svg" (in any
// letter case) keeps it and its format; any other name gets the extension of filter entry
// filter_index (1 PNG, otherwise SVG).
struct ChartImageTarget {
    QString path;
    ChartImageFormat format;
};
ChartImageTarget ChartImageTargetOf(const QString& name, int filter_index);

// Writes the picture through a temporary file renamed into place, so a failure leaves any file
// already under that name as it was. On failure returns false with the reason in *error.
bool SaveChartImage(const StatChart& chart, const QFont& font, const QSize& size,
                    const ChartImageTarget& target, QString* error);

}  // namespace pb::ui
