// The chart's drawing surface.
#include "chart_canvas.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <utility>

namespace pb::ui {

// Shows a chart and answers the mouse over it. SetChart stores the data and drops the layout, and
// Plot() builds a new one when painting or hit testing next asks for it. Painting, hover and tips
// all read that one layout, so they agree on where the points lie. A resize or a font change also
// drops the layout.
ChartCanvas::ChartCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the widget itself; the
    // white-filled frame image does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ChartCanvas::~ChartCanvas() = default;

void ChartCanvas::SetChart(StatChart chart, StatGrid::RowTexts header) {
    chart_ = std::move(chart);
    header_ = std::move(header);
    plot_.reset();
    // The index belongs to the markers of the old layout.
    hovered_ = -1;
    if (QToolTip::isVisible()) QToolTip::hideText();
    update();
}

const ChartPlot& ChartCanvas::Plot() const {
    if (!plot_) plot_ = std::make_unique<ChartPlot>(chart_, font(), QRectF(rect()));
    return *plot_;
}

QString ChartCanvas::TipAt(const QPointF& pos) const {
    QString tip;
    for (const int marker : Plot().MarkersAt(pos)) {
        const PlotMarker& m = Plot().Markers()[static_cast<size_t>(marker)];
        if (!tip.isEmpty()) tip += QStringLiteral("\n\n");
        tip +=
            QString::fromStdString(ChartPointTip(chart_.series[m.series].points[m.point], header_));
    }
    return tip;
}

bool ChartCanvas::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = TipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            ShowTip(help->globalPos(), tip);
        }
        return true;
    }
    return QWidget::event(event);
}

void ChartCanvas::paintEvent(QPaintEvent*) {
    const ChartPlot& plot = Plot();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    QByteArray key = plot.FrameKey();
    // The cached image is kept in device pixels, so 720 x 480 at a ratio of 1.5 needs 1080 x 720.
    // Size, ratio and key must all match for it to be reused.
    if (frame_.size() != pixels || frame_.devicePixelRatio() != ratio || key != frame_key_) {
        frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        frame_.setDevicePixelRatio(ratio);
        frame_.fill(Qt::white);
        QPainter frame(&frame_);
        plot.PaintFrame(frame);
        frame_key_ = std::move(key);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), frame_);
    plot.PaintContent(painter, hovered_);
}

void ChartCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // MarkerAt is the head of the list TipAt walks, so the highlighted point is the one the tip
    // names first.
    SetHovered(Plot().MarkerAt(pos));
    // The tip comes at once and follows the mouse from point to point, whether or not this
    // window is the active one (Qt's own tips wait for that).
    const QString tip = TipAt(pos);
    if (tip.isEmpty()) {
        if (QToolTip::isVisible()) QToolTip::hideText();
    } else {
        ShowTip(event->globalPosition().toPoint(), tip);
    }
    QWidget::mouseMoveEvent(event);
}

void ChartCanvas::leaveEvent(QEvent* event) {
    SetHovered(-1);
    QWidget::leaveEvent(event);
}

void ChartCanvas::resizeEvent(QResizeEvent* event) {
    plot_.reset();
    hovered_ = -1;
    QWidget::resizeEvent(event);
}

void ChartCanvas::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The hovered index can stay, as marker order depends on the chart and not on the font.
        plot_.reset();
        update();
    }
    QWidget::changeEvent(event);
}

void ChartCanvas::ShowTip(const QPoint& at, const QString& tip) {
    // Cells are shown as they stand: a tip that looked like markup would otherwise be drawn as
    // rich text (big coloured letters, a local picture loaded).
    QToolTip::showText(at, Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap), this);
}

void ChartCanvas::SetHovered(int marker) {
    if (marker == hovered_) return;
    hovered_ = marker;
    update();
}

}  // namespace pb::ui
