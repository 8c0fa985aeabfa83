// Layout and painting of the chart.
#include "chart_plot.h"

#include <QDataStream>
#include <QFontMetricsF>
#include <QIODevice>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>

#include "markup_text.h"
#include "stat_table.h"

namespace pb::ui {

namespace {

// Turns a chart into positions once and then paints from them. The constructor sets up the fonts
// and runs LayOut, which finds the data's ranges, the axes, the plot and legend boxes, the ticks
// and finally the markers, each step using the ones before. The markers serve both painting and
// hit testing, and their index is the handle passed around for a hovered point. Painting is split
// in two: PaintFrame draws title, axes and grid, and PaintContent the points and legend, so that a
// caller can cache the first under FrameKey.
constexpr double kGap = 8.0;
constexpr double kTickLength = 4.0;

const QColor kFrame(110, 110, 110);
const QColor kMajorGrid(200, 200, 200);
const QColor kMinorGrid(232, 232, 232);
const QColor kText(20, 20, 20);
const QColor kMuted(110, 110, 110);

// A step of 1, 2 or 5 times a power of ten, at least raw.
double NiceStep(double raw) {
    // For raw 13, mag is 10 and f is 1.3, which gives a step of 20. raw must be above zero for the
    // logarithm.
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    return (f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0) * mag;
}

// log10 of the nearest 1, 2 or 5 times a power of ten at or below (up: at or above) 10^v.
double Nice125Log(double v, bool up) {
    const double decade = std::floor(v);
    // For 30, v is about 1.477, so the decade is 1 and f is 0.477. Upwards the next step is
    // log10(5), giving 50; downwards it is log10(2), giving 20. The 1e-9 allowance keeps a value
    // already on a step where it is despite rounding.
    const double steps[] = {0.0, std::log10(2.0), std::log10(5.0), 1.0};
    const double f = v - decade;
    if (up) {
        for (const double s : steps) {
            if (s >= f - 1e-9) return decade + s;
        }
        return decade + 1.0;
    }
    for (int i = 3; i >= 0; --i) {
        if (steps[i] <= f + 1e-9) return decade + steps[i];
    }
    return decade;
}

// A cell's text as the chart draws it: as the table shows it, control characters as U+FFFD so
// that the SVG of the same drawing stays well-formed XML.
QString CellText(const std::string& cell) {
    return QString::fromStdString(MarkupSafeText(ShownCellText(cell)));
}

QString Title(const StatChart& chart) {
    QString title = chart.kind == ChartKind::kCompression
                        ? QStringLiteral("Компрессия: сжатие и время")
                        : QStringLiteral("Декомпрессия: время");
    if (!chart.file.empty()) title += QStringLiteral(" — ") + CellText(chart.file);
    return title;
}

// A grid line or tick one pixel wide, across at y or up at x, filled on the pixel the line's
// centre falls in: a fill costs a few hundred instructions where a smoothed line costs hundreds
// of times more, and the chart repaints with every row a full test adds.
void Line(QPainter& painter, const QRectF& pixels, const QColor& colour) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(pixels, colour);
    // Smoothing is switched on rather than put back to its former state, which suits PaintFrame,
    // where it is on throughout.
    painter.setRenderHint(QPainter::Antialiasing, true);
}
void Across(QPainter& painter, double left, double right, double y, const QColor& colour) {
    Line(painter, QRectF(left, std::floor(y), right - left, 1.0), colour);
}
void Up(QPainter& painter, double x, double top, double bottom, const QColor& colour) {
    Line(painter, QRectF(std::floor(x), top, 1.0, bottom - top), colour);
}

QString EmptyText(ChartKind kind) {
    return kind == ChartKind::kCompression
               ? QStringLiteral("Нет строк компрессии для диаграммы.")
               : QStringLiteral("Нет строк декомпрессии для диаграммы.");
}

const QString kTimeTitle = QStringLiteral("Время (мсек.), логарифмическая шкала");
const QString kRatioTitle = QStringLiteral("Сжатие (%), меньше — лучше");
const QString kAlgorithmTitle = QStringLiteral("Алгоритм");
const QString kPlainText = QStringLiteral("без BWT");
const QString kBwtText = QStringLiteral("с BWT");

}  // namespace

QColor SeriesColour(int index) {
    static const QColor kPalette[] = {
        QColor(31, 105, 180), QColor(230, 120, 20), QColor(40, 150, 60),  QColor(205, 45, 50),
        QColor(135, 90, 195), QColor(140, 85, 60),  QColor(220, 80, 170), QColor(95, 95, 95),
        QColor(175, 165, 0),  QColor(20, 175, 190),
    };
    constexpr int kCount = static_cast<int>(std::size(kPalette));
    // A negative index takes the first colour. Index 25 takes entry 5 in its second darker round,
    // with a factor of 100 + 35 * 2 = 170.
    const int i = std::max(index, 0);
    const QColor base = kPalette[i % kCount];
    // Past the palette, the same hues again, darker each round.
    return i < kCount ? base : base.darker(100 + 35 * (i / kCount));
}

ChartPlot::ChartPlot(const StatChart& chart, const QFont& font, const QRectF& area,
                     const QLocale& numbers)
    : chart_(chart), font_(font), title_font_(font), area_(area), numbers_(numbers) {
    title_font_.setBold(true);
    // A font sized in points reports a pixel size of -1, so the title is enlarged in whichever
    // unit the font was given.
    if (font.pixelSize() > 0) {
        title_font_.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * 1.2)));
    } else {
        title_font_.setPointSizeF(font.pointSizeF() * 1.2);
    }
    numbers_.setNumberOptions(QLocale::OmitGroupSeparator);
    // Comes last because the layout measures text in both fonts and formats its labels with
    // numbers_.
    LayOut();
}

// Maps a time to its height on the logarithmic axis, larger times higher up. The pad keeps whole
// markers inside the plot box: a radius of 4.5 leaves 11 at top and bottom. Zero has no logarithm
// and sits 0.1 above the lower end instead. LayOut must have set the radius, the log range and the
// plot box before this is called.
double ChartPlot::TimeToY(int64_t ms) const {
    const double pad = radius_ * 2.0 + 2.0;
    const double v = ms <= 0 ? log_lo_ + 0.1 : std::log10(static_cast<double>(ms));
    return plot_.bottom() - pad - (v - log_lo_) / (log_hi_ - log_lo_) * (plot_.height() - 2 * pad);
}

void ChartPlot::LayOut() {
    const QFontMetricsF fm(font_);
    const QFontMetricsF tfm(title_font_);
    const double lh = fm.height();
    radius_ = std::max(4.5, lh * 0.38);
    const bool compression = chart_.kind == ChartKind::kCompression;

    // Ranges of the data.
    int64_t min_pos = std::numeric_limits<int64_t>::max();
    int64_t max_time = 0;
    double ratio_min = std::numeric_limits<double>::infinity();
    double ratio_max = -std::numeric_limits<double>::infinity();
    zero_band_ = false;
    for (const auto& s : chart_.series) {
        for (const auto& p : s.points) {
            // Zero times are kept out of the minimum, since its logarithm is taken below; they
            // only ask for the zero band.
            if (p.timeMs > 0) min_pos = std::min(min_pos, p.timeMs);
            if (p.timeMs <= 0) zero_band_ = true;
            max_time = std::max(max_time, p.timeMs);
            ratio_min = std::min(ratio_min, p.ratio);
            ratio_max = std::max(ratio_max, p.ratio);
        }
    }
    // The time axis spans the data with a little room, at least one decade.
    double lo = 0.0;
    double hi = 1.0;
    // A positive maximum means that min_pos was set as well. With no positive time the axis stays
    // at 1 to 10 ms.
    if (max_time > 0) {
        lo = std::log10(static_cast<double>(min_pos)) - 0.12;
        hi = std::log10(static_cast<double>(max_time)) + 0.12;
        // Times of 100 to 200 ms give 1.88 to 2.42, which is widened about its middle to 1.65 to
        // 2.65.
        if (hi - lo < 1.0) {
            const double mid = (lo + hi) / 2;
            lo = mid - 0.5;
            hi = mid + 0.5;
        }
        // A few decades: reach out to the labelled 1, 2 or 5 beyond each end, so that every
        // point has a labelled line on either side.
        if (hi - lo <= 2.5) {
            // Times of 30 to 3000 ms start as 1.36 to 3.60 and reach out to 20 and 5000, that is
            // 1.26 to 3.74. The extra 0.04 keeps those end lines just inside the range.
            lo = std::min(lo, Nice125Log(std::log10(static_cast<double>(min_pos)), false) - 0.04);
            hi = std::max(hi, Nice125Log(std::log10(static_cast<double>(max_time)), true) + 0.04);
        }
        lo = std::max(lo, -0.12);  // times are whole milliseconds: nothing between 0 and 1
    }
    log_lo_ = zero_band_ ? lo - 0.4 : lo;
    log_hi_ = hi;
    const int decade_lo = static_cast<int>(std::floor(lo));
    const int decade_hi = static_cast<int>(std::ceil(hi));

    // Without points both limits are still infinite, and the axis shows 0 to 100.
    if (!std::isfinite(ratio_min)) {
        ratio_min = 0.0;
        ratio_max = 100.0;
    }
    // Equal ratios would give a step of zero. A lone 40 becomes 39 to 41, with a step of 0.5.
    if (ratio_max - ratio_min < 1e-9) {
        ratio_min -= 1.0;
        ratio_max += 1.0;
    }
    // Aims at about five steps, with both ends moved out to whole steps. Ratios of 23 to 61 give
    // 7.6, hence a step of 10 and an axis from 20 to 70. The lower end never goes below zero.
    const double step = NiceStep((ratio_max - ratio_min) / 5.0);
    ratio_lo_ = std::max(0.0, std::floor(ratio_min / step) * step);
    ratio_hi_ = std::ceil(ratio_max / step) * step;

    // Labels of the time axis: every decade, and 2 and 5 times it when few decades show.
    struct Label {
        double log;
        QString text;
        bool major;
    };
    std::vector<Label> y_labels;
    if (zero_band_) y_labels.push_back({log_lo_ + 0.1, QStringLiteral("0"), true});
    const bool dense = hi - lo <= 2.5;
    for (int k = decade_lo; k <= decade_hi; ++k) {
        for (int m = 1; m <= 9; ++m) {
            const double at = k + std::log10(static_cast<double>(m));
            // The loops cover whole decades, so multiples outside the axis are dropped here.
            if (at < lo - 1e-9 || at > hi + 1e-9) continue;
            const bool labelled = m == 1 || (dense && (m == 2 || m == 5));
            // Rounding loses nothing on a labelled line: lo is at least -0.12, so 0.5 (about -0.3)
            // and anything smaller never gets this far. 0.8 and 0.9 can, but as lines without a
            // label.
            const auto value = std::llround(m * std::pow(10.0, k));
            y_labels.push_back({at, labelled ? numbers_.toString(value) : QString(), m == 1});
        }
    }
    double y_label_width = 0.0;
    for (const auto& l : y_labels)
        y_label_width = std::max(y_label_width, fm.horizontalAdvance(l.text));

    // The legend: one line per algorithm shown, then the two marker shapes.
    double legend_text = std::max(fm.horizontalAdvance(kPlainText), fm.horizontalAdvance(kBwtText));
    for (const auto& s : chart_.series) {
        legend_text = std::max(legend_text, fm.horizontalAdvance(CellText(s.algorithm)));
    }
    // Long names may take 35% of the width at most, though never less than four line heights are
    // allowed; PaintContent shortens what does not fit.
    const double legend_width =
        std::min(legend_text + lh * 1.6 + kGap, std::max(area_.width() * 0.35, lh * 4));

    const double top = area_.top() + tfm.height() * 1.6;
    const double left = area_.left() + kGap + lh + kGap + y_label_width + kTickLength + 2;
    const double right = area_.right() - kGap - legend_width - kGap;
    // Algorithm names may wrap onto a second line, while ratios need just one. PaintFrame places
    // the axis title by the same rule.
    const double x_labels = compression ? lh : 2 * lh;
    const double bottom = area_.bottom() - kGap - lh - kGap - x_labels - kTickLength - 2;
    // The margins can exceed a small area, and the minimum of 20 each way keeps the box from
    // turning inside out.
    plot_ =
        QRectF(QPointF(left, top), QPointF(std::max(left + 20, right), std::max(top + 20, bottom)));
    legend_ = QRectF(plot_.right() + kGap * 1.5, plot_.top(), legend_width, plot_.height());

    y_ticks_.clear();
    for (const auto& l : y_labels) {
        const double pad = radius_ * 2.0 + 2.0;
        // The same mapping as in TimeToY, applied to a logarithm, so that a 100 ms marker lies on
        // the 100 line. The two have to change together.
        const double y = plot_.bottom() - pad -
                         (l.log - log_lo_) / (log_hi_ - log_lo_) * (plot_.height() - 2 * pad);
        y_ticks_.push_back({y, l.text, l.major});
    }

    // Points, and the ticks across.
    const double pad = radius_ * 2.0 + 2.0;
    x_ticks_.clear();
    markers_.clear();
    if (compression) {
        const auto x_of = [&](double ratio) {
            return plot_.left() + pad +
                   (ratio - ratio_lo_) / (ratio_hi_ - ratio_lo_) * (plot_.width() - 2 * pad);
        };
        // The quotient is whole but for floating-point error, which plain truncation could turn
        // into one step too few.
        const int steps = static_cast<int>(std::lround((ratio_hi_ - ratio_lo_) / step));
        for (int i = 0; i <= steps; ++i) {
            const double v = ratio_lo_ + i * step;
            x_ticks_.push_back({x_of(v), numbers_.toString(v, 'g', 6), true});
        }
        for (size_t s = 0; s < chart_.series.size(); ++s) {
            const auto& points = chart_.series[s].points;
            for (size_t i = 0; i < points.size(); ++i) {
                // Markers follow series order, then point order. The pair s, i leads back to the
                // chart's data for tips and colours.
                markers_.push_back({{x_of(points[i].ratio), TimeToY(points[i].timeMs)}, s, i});
            }
        }
    } else {
        // At least one column, so that a chart without series does not divide by zero.
        const double n = std::max<double>(1.0, static_cast<double>(chart_.series.size()));
        const double column = plot_.width() / n;
        // Plain runs go left of the centre and BWT runs right. With a column of 100 and a radius
        // of 4.5 the shift is 11.25; narrow columns limit it to a fifth of their width.
        const double offset = std::min(column * 0.2, radius_ * 2.5);
        for (size_t s = 0; s < chart_.series.size(); ++s) {
            const double centre = plot_.left() + (static_cast<double>(s) + 0.5) * column;
            x_ticks_.push_back({centre, CellText(chart_.series[s].algorithm), true});
            const auto& points = chart_.series[s].points;
            for (size_t i = 0; i < points.size(); ++i) {
                const double x = centre + (points[i].bwt ? offset : -offset);
                markers_.push_back({{x, TimeToY(points[i].timeMs)}, s, i});
            }
        }
    }
}

std::vector<int> ChartPlot::MarkersAt(const QPointF& pos) const {
    // Distances are compared squared, which saves the roots. The reach is 3 beyond the radius: at
    // 4.5 the limit is 7.5 * 7.5 = 56.25, so a point 6 across and 4 down (52) is still hit.
    const double reach = (radius_ + 3.0) * (radius_ + 3.0);
    std::vector<std::pair<double, int>> near;
    for (size_t i = 0; i < markers_.size(); ++i) {
        const QPointF d = markers_[i].pos - pos;
        const double d2 = d.x() * d.x() + d.y() * d.y();
        if (d2 <= reach) near.push_back({d2, static_cast<int>(i)});
    }
    // Markers at equal distance keep their layout order, so the same position gives the same first
    // marker each time.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> found;
    for (const auto& n : near) found.push_back(n.second);
    return found;
}

int ChartPlot::MarkerAt(const QPointF& pos) const {
    const std::vector<int> found = MarkersAt(pos);
    return found.empty() ? -1 : found.front();
}

void ChartPlot::PaintMarker(QPainter& painter, const QPointF& at, const QColor& colour,
                            bool bwt) const {
    painter.setPen(QPen(colour.darker(160), 1.0));
    QColor fill = colour;
    fill.setAlpha(215);  // a point just under another still shows through
    painter.setBrush(fill);
    PaintShape(painter, at, bwt);
}

void ChartPlot::PaintShape(QPainter& painter, const QPointF& at, bool bwt) const {
    if (!bwt) {
        painter.drawEllipse(at, radius_, radius_);
        return;
    }
    // An equilateral triangle centred on the point, drawn with a larger radius than the circle
    // because it fills less of it.
    const double r = radius_ * 1.3;
    const QPolygonF triangle({QPointF(at.x(), at.y() - r),
                              QPointF(at.x() + r * 0.866, at.y() + r * 0.5),
                              QPointF(at.x() - r * 0.866, at.y() + r * 0.5)});
    painter.drawPolygon(triangle);
}

void ChartPlot::Paint(QPainter& painter, int hovered) const {
    // The frame goes first, as the points must lie over the grid.
    PaintFrame(painter);
    PaintContent(painter, hovered);
}

QByteArray ChartPlot::FrameKey() const {
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    // The key has to hold whatever PaintFrame's picture depends on, or a stale frame would be
    // reused. Whether there are markers counts because the frame carries the text for an empty
    // chart. Marker positions and legend entries stay out, being painted by PaintContent.
    out << area_ << plot_ << font_.key() << title_font_.key() << Title(chart_) << int(chart_.kind)
        << markers_.empty();
    for (const auto* ticks : {&x_ticks_, &y_ticks_}) {
        // The count marks where one axis ends and the next begins.
        out << quint32(ticks->size());
        for (const Tick& t : *ticks) out << t.at << t.label << t.major;
    }
    return key;
}

void ChartPlot::PaintFrame(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QFontMetricsF fm(font_);
    const QFontMetricsF tfm(title_font_);
    const double lh = fm.height();
    const bool compression = chart_.kind == ChartKind::kCompression;

    // Title.
    painter.setFont(title_font_);
    painter.setPen(kText);
    // As high as the top margin LayOut reserved, so the title ends where the plot begins.
    const QRectF title_box(area_.left() + kGap, area_.top(), area_.width() - 2 * kGap,
                           tfm.height() * 1.6);
    painter.drawText(title_box, Qt::AlignLeft | Qt::AlignVCenter,
                     tfm.elidedText(Title(chart_), Qt::ElideMiddle, title_box.width()));

    painter.setFont(font_);
    // Grid and labels of the time axis.
    for (const auto& t : y_ticks_) {
        Across(painter, plot_.left(), plot_.right(), t.at, t.major ? kMajorGrid : kMinorGrid);
        // Lines between the labelled values get neither a tick nor a text.
        if (t.label.isEmpty()) continue;
        Across(painter, plot_.left() - kTickLength, plot_.left(), t.at, kFrame);
        painter.setPen(kText);
        const QRectF box(area_.left(), t.at - lh / 2, plot_.left() - kTickLength - 3 - area_.left(),
                         lh);
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, t.label);
    }
    // Grid and labels across.
    const double label_top = plot_.bottom() + kTickLength + 2;
    // Without compression there is one tick per series, so this is the column width LayOut used.
    const double column = x_ticks_.empty() ? plot_.width() : plot_.width() / x_ticks_.size();
    for (size_t i = 0; i < x_ticks_.size(); ++i) {
        const auto& t = x_ticks_[i];
        if (compression) {
            Up(painter, t.at, plot_.top(), plot_.bottom(), kMajorGrid);
        } else if (i > 0) {
            // Separators stand on the borders between columns, not at their centres; the first is
            // skipped because it would fall on the plot's left edge.
            Up(painter, plot_.left() + i * column, plot_.top(), plot_.bottom(), kMinorGrid);
        }
        Up(painter, t.at, plot_.bottom(), plot_.bottom() + kTickLength, kFrame);
        painter.setPen(kText);
        if (compression) {
            const double w = fm.horizontalAdvance(t.label) + 4;
            painter.drawText(QRectF(t.at - w / 2, label_top, w, lh), Qt::AlignCenter, t.label);
        } else {
            // An algorithm's name, broken at its spaces into two lines at most.
            const QRectF box(t.at - column / 2 + 1, label_top, column - 2, 2 * lh);
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, t.label);
        }
    }
    painter.setPen(QPen(kFrame, 1.0));
    painter.setBrush(Qt::NoBrush);
    // Drawn after the grid so that the border covers the ends of its lines.
    painter.drawRect(plot_);

    // Axis titles.
    painter.setPen(kText);
    const double x_title_top = label_top + (compression ? lh : 2 * lh) + kGap / 2;
    painter.drawText(QRectF(plot_.left(), x_title_top, plot_.width(), lh), Qt::AlignCenter,
                     compression ? kRatioTitle : kAlgorithmTitle);
    painter.save();
    // The origin moves to the middle of the title's place and the page is turned a quarter, so the
    // box is centred on zero and its width runs along the plot's height. The inner save and
    // restore confine the turn to this text.
    painter.translate(area_.left() + kGap + lh / 2, plot_.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot_.height() / 2, -lh / 2, plot_.height(), lh), Qt::AlignCenter,
                     fm.elidedText(kTimeTitle, Qt::ElideRight, plot_.height()));
    painter.restore();

    if (markers_.empty()) {
        painter.setPen(kMuted);
        painter.drawText(plot_, Qt::AlignCenter, EmptyText(chart_.kind));
    }
    painter.restore();
}

void ChartPlot::PaintContent(QPainter& painter, int hovered) const {
    // An empty chart gets no legend either.
    if (markers_.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font_);
    const QFontMetricsF fm(font_);
    const double lh = fm.height();

    // Points: plain runs under BWT runs, each in its algorithm's colour.
    for (const bool bwt : {false, true}) {
        // One pass per kind, so a BWT marker covers a plain one at the same spot whatever their
        // order in the list.
        for (const auto& m : markers_) {
            const ChartSeries& s = chart_.series[m.series];
            if (s.points[m.point].bwt != bwt) continue;
            PaintMarker(painter, m.pos, SeriesColour(s.colour), bwt);
        }
    }
    // Covers both -1 and an index past the end; neither draws a ring.
    if (hovered >= 0 && static_cast<size_t>(hovered) < markers_.size()) {
        painter.setPen(QPen(kText, 1.5));
        painter.setBrush(Qt::NoBrush);
        // Wide enough to clear the triangle's corners, which reach 1.3 radii out.
        const double r = radius_ * 1.3 + 3;
        painter.drawEllipse(markers_[static_cast<size_t>(hovered)].pos, r, r);
    }

    // Legend, beside the plot.
    const double line = lh * 1.35;
    const double swatch_x = legend_.left() + lh * 0.6;
    const double text_x = legend_.left() + lh * 1.4;
    const double text_w = legend_.right() - text_x;
    double y = legend_.top() + line / 2;
    const auto entry = [&](const QString& text, const QColor& colour, bool bwt) {
        // Once an entry starts below the box it and all later ones are left out, since y no longer
        // moves back up.
        if (y > legend_.bottom()) return;
        PaintMarker(painter, QPointF(swatch_x, y), colour, bwt);
        // White marks an entry that stands for a shape and not for an algorithm; SeriesColour's
        // palette has no white to confuse it with.
        if (colour == Qt::white) {  // a shape only: outlined in the text's colour
            painter.setPen(QPen(kMuted, 1.2));
            painter.setBrush(Qt::NoBrush);
            PaintShape(painter, QPointF(swatch_x, y), bwt);
        }
        painter.setPen(kText);
        painter.drawText(QRectF(text_x, y - lh / 2, text_w, lh), Qt::AlignLeft | Qt::AlignVCenter,
                         fm.elidedText(text, Qt::ElideRight, text_w));
        y += line;
    };
    for (const auto& s : chart_.series) {
        entry(CellText(s.algorithm), SeriesColour(s.colour), false);
    }
    // Half a line of space sets the two shapes apart from the algorithms.
    y += line / 2;
    entry(kPlainText, Qt::white, false);
    entry(kBwtText, Qt::white, true);
    painter.restore();
}

}  // namespace pb::ui
