// The chart's drawing surface in the chart window: paints the plot and names the point under
// the mouse.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <memory>

#include "chart_plot.h"
#include "stat_chart.h"

namespace pb::ui {

class ChartCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit ChartCanvas(QWidget* parent = nullptr);
    ~ChartCanvas() override;

    // Shows chart; header gives the titles of the hover text.
    void SetChart(StatChart chart, StatGrid::RowTexts header);
    const StatChart& Chart() const { return chart_; }

    // The layout as it is painted at the current size and font.
    const ChartPlot& Plot() const;
    // The hover text of the points under pos (widget coordinates), the nearest first and each
    // after an empty line; empty when there is none.
    QString TipAt(const QPointF& pos) const;
    // The marker drawn highlighted, or -1.
    int Hovered() const { return hovered_; }

    QSize sizeHint() const override { return {720, 480}; }
    QSize minimumSizeHint() const override { return {360, 240}; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void SetHovered(int marker);
    void ShowTip(const QPoint& at, const QString& tip);

    StatChart chart_;
    StatGrid::RowTexts header_;
    mutable std::unique_ptr<ChartPlot> plot_;  // laid out on demand, dropped on any change
    // The plot's frame as last painted, and its FrameKey: a row that leaves the axes as they
    // were repaints only the points and the legend.
    QImage frame_;
    QByteArray frame_key_;
    int hovered_ = -1;
};

}  // namespace pb::ui
