// The chart's drawing surface.
#include "chart_canvas.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <utility>

namespace pb::ui {

// Shows a chart, highlights the marker under the mouse and displays tips for it. The layout is
// built by Plot() on first use and kept until the chart, the size or the font changes; painting
// and mouse lookups share it, so they agree on marker positions. Mouse tracking is switched on
// because hovering must work with no button pressed.
ChartCanvas::ChartCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ChartCanvas::~ChartCanvas() = default;

void ChartCanvas::SetChart(StatChart chart, StatGrid::RowTexts header) {
    chart_ = std::move(chart);
    header_ = std::move(header);
    plot_.reset();
    // The index refers to markers of the discarded layout and would point at a wrong one, or none,
    // in the next.
    hovered_ = -1;
    if (QToolTip::isVisible()) QToolTip::hideText();
    update();
}

const ChartPlot& ChartCanvas::Plot() const {
    if (!plot_) plot_ = std::make_unique<ChartPlot>(chart_, font(), QRectF(rect()));
    return *plot_;
}

// Markers can overlap, so the texts of all those at the position are joined with a blank line
// between them.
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
            // Ignoring the event while returning true is how Qt is told that there is no tip here.
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

void ChartCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    Plot().Paint(painter, hovered_);
}

void ChartCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    SetHovered(Plot().MarkerAt(pos));
    // The tip comes at once and follows the mouse from point to point, whether or not this
    // window is the active one (Qt's own tips wait for that).
    const QString tip = TipAt(pos);
    if (tip.isEmpty()) {
        if (QToolTip::isVisible()) QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), tip, this);
    }
    QWidget::mouseMoveEvent(event);
}

void ChartCanvas::leaveEvent(QEvent* event) {
    SetHovered(-1);
    QWidget::leaveEvent(event);
}

void ChartCanvas::resizeEvent(QResizeEvent* event) {
    // The layout was made for the old rectangle; the next paint or mouse lookup builds a new one.
    plot_.reset();
    hovered_ = -1;
    QWidget::resizeEvent(event);
}

void ChartCanvas::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        plot_.reset();
        update();
    }
    QWidget::changeEvent(event);
}

void ChartCanvas::SetHovered(int marker) {
    // Mouse moves arrive in quick succession; only a change of marker is worth a repaint.
    if (marker == hovered_) return;
    hovered_ = marker;
    update();
}

}  // namespace pb::ui
