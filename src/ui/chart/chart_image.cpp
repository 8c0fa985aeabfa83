// The chart as a PNG or SVG file.
#include "chart_image.h"

#include <QBuffer>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

#include "chart_plot.h"
#include "markup_text.h"

namespace pb::ui {

namespace {

// Renders a chart to an image or to SVG bytes and saves either one to disk. Both formats go
// through PaintOn, which fills the background white and lays the chart out afresh for the given
// size. ChartImageTargetOf settles path and format first, and SaveChartImage then renders and
// writes accordingly.
void PaintOn(QPaintDevice& device, const StatChart& chart, const QFont& font, const QSize& size) {
    QPainter painter(&device);
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    ChartPlot(chart, font, QRectF(QPointF(0, 0), QSizeF(size))).Paint(painter);
}

}  // namespace

QImage ChartImage(const StatChart& chart, const QFont& font, const QSize& size) {
    // A new QImage has undefined pixels; the fill in PaintOn sets them.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    PaintOn(image, chart, font, size);
    return image;
}

QByteArray ChartSvg(const StatChart& chart, const QFont& font, const QSize& size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setResolution(96);  // so that the size in millimetres is size in pixels on a screen
    // One drawing unit is then one pixel of size.
    svg.setViewBox(QRect(QPoint(0, 0), size));
    // The generator writes title and description as they stand, its text elements escaped.
    svg.setTitle(QString::fromStdString(MarkupText("Диаграмма")));
    svg.setDescription(QString::fromStdString(MarkupText(chart.file)));
    // The painter ends inside PaintOn, which completes the document in bytes before they are
    // returned.
    PaintOn(svg, chart, font, size);
    return bytes;
}

ChartImageTarget ChartImageTargetOf(const QString& name, int filter_index) {
    if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        return {name, ChartImageFormat::kPng};
    }
    if (name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        return {name, ChartImageFormat::kSvg};
    }
    // "run.v2" with filter 1 becomes "run.v2.png"; only the two known extensions count as one.
    return filter_index == 1
               ? ChartImageTarget{name + QStringLiteral(".png"), ChartImageFormat::kPng}
               : ChartImageTarget{name + QStringLiteral(".svg"), ChartImageFormat::kSvg};
}

bool SaveChartImage(const StatChart& chart, const QFont& font, const QSize& size,
                    const ChartImageTarget& target, QString* error) {
    QSaveFile file(target.path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    bool written = false;
    if (target.format == ChartImageFormat::kPng) {
        written = ChartImage(chart, font, size).save(&file, "PNG");
    } else {
        const QByteArray svg = ChartSvg(chart, font, size);
        // A short write counts as a failure too.
        written = file.write(svg) == svg.size();
    }
    if (!written) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // Only here does the new file take the target's name, so the result must be checked even after
    // a good write.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace pb::ui
