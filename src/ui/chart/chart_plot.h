// The chart's picture: axes, points and legend laid out in a rectangle and painted with QPainter.
//
// Our own painter rather than a charting module: the one Qt offers is under the GPL only, and a
// scatter of at most a few dozen points with a log axis and a legend is some four hundred
// lines. The same layout paints the window, the PNG and the SVG, and answers which point lies
// under the mouse.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <utility>
#include <vector>

#include "stat_chart.h"

namespace pb::ui {

// The colour of an algorithm by its place in StatChart::algorithms; nine and more apart.
QColor SeriesColour(int index);

// One point on the picture.
struct PlotMarker {
    QPointF pos;
    size_t series = 0;  // index into StatChart::series
    size_t point = 0;   // index into that series' points
};

class ChartPlot {
  public:
    // Lays chart out in area with font for every text (titles a little larger). Compressions put
    // the ratio across and the time up a log axis; decompressions one column per algorithm with
    // the time up the same log axis. Plain runs are circles, BWT runs triangles. The legend
    // stands right of the plot, never over it. numbers formats the tick labels.
    ChartPlot(const StatChart& chart, const QFont& font, const QRectF& area,
              const QLocale& numbers = QLocale());

    // Paints on a painter whose background is already filled; hovered is a marker index or -1.
    // The same as PaintFrame, then PaintContent.
    void Paint(QPainter& painter, int hovered = -1) const;
    // What stays while points come and go within the axes' ranges: the title, grid, ticks and
    // their labels, the plot's frame and the axis titles (or the text of an empty chart).
    void PaintFrame(QPainter& painter) const;
    // The points, the hovered one's ring and the legend.
    void PaintContent(QPainter& painter, int hovered = -1) const;
    // Equal for two plots whose PaintFrame paints the same picture.
    QByteArray FrameKey() const;

    const std::vector<PlotMarker>& Markers() const { return markers_; }
    // The markers within reach of pos, nearest first.
    std::vector<int> MarkersAt(const QPointF& pos) const;
    // The nearest marker within reach of pos, or -1.
    int MarkerAt(const QPointF& pos) const;
    double MarkerRadius() const { return radius_; }

    QRectF PlotArea() const { return plot_; }
    QRectF LegendArea() const { return legend_; }

  private:
    struct Tick {
        double at;  // pixel coordinate along its axis
        QString label;
        bool major;
    };

    double TimeToY(int64_t ms) const;
    void LayOut();
    void PaintMarker(QPainter& painter, const QPointF& at, const QColor& colour, bool bwt) const;
    // A circle (plain run) or a triangle (BWT run) with the painter's pen and brush.
    void PaintShape(QPainter& painter, const QPointF& at, bool bwt) const;

    StatChart chart_;
    QFont font_;
    QFont title_font_;
    QRectF area_;
    QLocale numbers_;

    QRectF plot_;
    QRectF legend_;
    double radius_ = 5.0;
    double log_lo_ = 0.0;  // log10 of the time at the plot's bottom
    double log_hi_ = 1.0;
    bool zero_band_ = false;  // times of 0 ms sit half a decade below the lowest decade
    double ratio_lo_ = 0.0;
    double ratio_hi_ = 100.0;
    std::vector<Tick> x_ticks_;
    std::vector<Tick> y_ticks_;
    std::vector<PlotMarker> markers_;
};

}  // namespace pb::ui
