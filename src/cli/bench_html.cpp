// The HTML report: tables and, per file and for the totals, ratio-against-speed charts as
// inline SVG with the Pareto front drawn. One file, no script, nothing fetched.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bench_output.h"
#include "markup_text.h"
#include "visible_text.h"

namespace pb {

namespace {

// Turns a finished BenchReport into one HTML string: a paragraph on the machine and the run, the
// total tables, a section per file and a list of failures. BenchHtml walks the report, makes
// Points of the verified variants through PointOf, and passes one list for compression and one for
// restore to Charts, which has Chart draw each as SVG. Chart works on its own copy of the points:
// it filters them, fixes the axes and then appends grid, front, level lines, marks, labels and
// legend in that order, so later shapes lie on top.
struct Point {
    std::string label;
    double speed;             // MB/s, > 0
    double ratio;             // percent
    int kind;                 // 0 plain, 1 with BWT, 2 the user's program
    bool near_floor = false;  // within 2 x of the start-up floor: marked, never on the front
    bool apart = false;       // failed or stopped on some file: marked
    std::string line;         // the program and BWT mode whose levels a line joins
    int order = 0;            // the variant's place in the plan: its levels in the order given
    std::string colour;       // a program of kind 2 has its own; empty: the kind's
    std::string group;        // that program's name, for the legend

    const char* Colour() const;
};

// Indexed by Point::kind. Entry 2 is used for other programs when they are too many to get a
// colour each.
const char* const kColours[] = {"#1f6fb4", "#d95f02", "#1b9e60"};
// The other programs' colours, one per program in plan order, repeating after eight.
const char* const kProgramColours[] = {"#1b9e60", "#7570b3", "#e7298a", "#66a61e",
                                       "#a6761d", "#e6ab02", "#17becf", "#666666"};

// The pointer may refer into this point's own string, so it is good only while the point exists
// unchanged.
const char* Point::Colour() const {
    return colour.empty() ? kColours[kind] : colour.c_str();
}

std::string F(double v, int decimals = 1) {
    return FixedDigits(v, decimals);
}

// The points not dominated by another one that is at least as fast with at most the ratio,
// sorted by speed.
std::vector<Point> ParetoFront(std::vector<Point> pts) {
    // Fastest first, and at equal speed the lowest ratio first, so that a point can be dominated
    // only by one already visited.
    std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
        return a.speed != b.speed ? a.speed > b.speed : a.ratio < b.ratio;
    });
    std::vector<Point> front;
    double best_ratio = INFINITY;
    for (const Point& p : pts) {
        // One running minimum is enough: (100 MB/s, 50 %), (80, 40), (60, 45) keeps the first two,
        // since 45 is not below 40. The strict test also drops a duplicate of a point already
        // kept.
        if (p.ratio < best_ratio) {
            front.push_back(p);
            best_ratio = p.ratio;
        }
    }
    // Chart draws from slow to fast, and in this order the ratio rises from point to point.
    std::reverse(front.begin(), front.end());
    return front;
}

// The 1-2-5 sequence: the largest of its values not above v, or the smallest not below it.
double Round125(double v, bool up) {
    // Needs v > 0. For 37 the decade is 10, so the result is 50 upwards and 20 downwards.
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    const double steps[] = {1, 2, 5, 10};
    if (up) {
        // The small tolerance lets a value that rounding put just above a step still take that
        // step instead of jumping to the next.
        for (const double m : steps)
            if (m * decade >= v * 0.9999) return m * decade;
        return 10 * decade;
    }
    // Starts at 10 so that a value a hair below the next decade, such as 9.9995, becomes 10 and
    // not 5.
    for (int i = 3; i >= 0; --i)
        if (steps[i] * decade <= v * 1.0001) return steps[i] * decade;
    return decade;
}

// Tick values of a log axis from lo to hi (both in the 1-2-5 sequence): 1, 2 and 5 per decade
// while that stays readable, otherwise the decades only.
std::vector<double> LogTicks(double lo, double hi) {
    std::vector<double> ticks;
    // The limit lies just above 3 so that a range of exactly three decades, such as 1 to 1000,
    // still gets the dense ticks.
    const bool dense = std::log10(hi / lo) <= 3.01;
    // Raising by half and rounding up lands on the next step each time: 1 to 1.5 gives 2, 2 to 3
    // gives 5, 5 to 7.5 gives 10.
    for (double v = lo; v <= hi * 1.0001; v = Round125(v * 1.5, true)) {
        // The 1e-9 keeps a power of ten whose logarithm came out slightly low from getting the
        // mantissa 10, which would drop its tick on a sparse axis.
        const double mantissa = v / std::pow(10.0, std::floor(std::log10(v) + 1e-9));
        if (dense || std::abs(mantissa - 1) < 1e-6) ticks.push_back(v);
    }
    return ticks;
}

// A label's box on the chart, to keep labels from covering each other.
struct Box {
    double x0, y0, x1, y1;
    // Strict comparisons, so boxes that only share an edge do not collide. y grows downwards as in
    // SVG, with y0 the upper edge.
    bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Gives just the decimals a step of the axis needs: 20 stays "20", 0.5 has one, 0.05 two.
std::string TickText(double v) {
    if (v >= 1) return F(v, 0);
    if (v >= 0.1) return F(v, 1);
    if (v >= 0.01) return F(v, 2);
    return F(v, 3);
}

// Shared by the tooltips, the drawn labels and the list under the chart, so the marks agree in all
// three.
std::string PointLabel(const Point& p) {
    return p.label + (p.apart ? " †" : "") + (p.near_floor ? " *" : "");
}

// A chart as SVG, with a note under it listing the labels that found no free spot.
std::string Chart(const std::string& title, const std::string& x_title, std::vector<Point> pts) {
    // The margins leave a plot of 514 by 288. The tall one at the top holds the title and the
    // legend rows, which stack upwards from the frame.
    constexpr double kW = 600, kH = 406, kLeft = 62, kRight = 24, kTop = 66, kBottom = 52;
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" +
                    F(kW, 0) + "\" height=\"" + F(kH, 0) + "\" viewBox=\"0 0 " + F(kW, 0) + " " +
                    F(kH, 0) + "\" role=\"img\"><title>" + MarkupText(title) + "</title>";
    s += "<text x=\"" + F(kW / 2, 0) + "\" y=\"18\" class=\"t\">" + MarkupText(title) + "</text>";
    pts.erase(std::remove_if(pts.begin(), pts.end(),
                             [](const Point& p) {
                                 // The logarithmic axis has no place for zero, and one NaN or
                                 // infinity would spoil the limits computed below. The negated
                                 // test covers NaN as well.
                                 return !(p.speed > 0) || !std::isfinite(p.speed) ||
                                        !std::isfinite(p.ratio);
                             }),
              pts.end());
    if (pts.empty()) {
        s += "<text x=\"" + F(kW / 2, 0) + "\" y=\"" + F(kH / 2, 0) +
             "\" class=\"t\">no verified run to show</text></svg>";
        return s;
    }
    double smin = pts[0].speed, smax = smin, rmin = pts[0].ratio, rmax = rmin;
    for (const Point& p : pts) {
        smin = std::min(smin, p.speed);
        smax = std::max(smax, p.speed);
        rmin = std::min(rmin, p.ratio);
        rmax = std::max(rmax, p.ratio);
    }
    const double lo = Round125(smin, false);
    // At least one step above lo, or X would divide by zero decades: a single point at 20 MB/s
    // gets the axis 20 to 50.
    const double hi = std::max(Round125(smax, true), Round125(lo * 1.5, true));
    // The ratio axis in steps of 2, 5, 10 or 20 percent around the points.
    const double span = rmax - rmin;
    // Ratios from 31 to 52 span 21, which picks steps of 5 and an axis from 30 to 55.
    const double step = span > 60 ? 20 : span > 25 ? 10 : span > 8 ? 5 : 2;
    const double ylo = std::max(0.0, std::floor(rmin / step) * step);
    // Forces one step of height when all ratios fall on the same grid line: 40 alone gives 40 to
    // 42.
    const double yhi = std::max(ylo + step, std::ceil(rmax / step) * step);
    const double pw = kW - kLeft - kRight, ph = kH - kTop - kBottom;
    const double decades = std::log10(hi / lo);
    // Equal factors cover equal distances: on an axis from 1 to 100, 10 lies in the middle, at 62
    // + 257 = 319.
    const auto X = [&](double v) { return kLeft + std::log10(v / lo) / decades * pw; };
    // Flipped, since SVG's y runs downwards: yhi maps to 66, the top of the frame, and ylo to 354,
    // the bottom.
    const auto Y = [&](double r) { return kTop + (yhi - r) / (yhi - ylo) * ph; };

    s += "<rect x=\"" + F(kLeft) + "\" y=\"" + F(kTop) + "\" width=\"" + F(pw) + "\" height=\"" +
         F(ph) + "\" class=\"frame\"/>";
    for (const double t : LogTicks(lo, hi)) {
        const std::string x = F(X(t));
        s += "<line x1=\"" + x + "\" y1=\"" + F(kTop) + "\" x2=\"" + x + "\" y2=\"" + F(kTop + ph) +
             "\" class=\"grid\"/>";
        s += "<text x=\"" + x + "\" y=\"" + F(kTop + ph + 16) + "\" class=\"xt\">" + TickText(t) +
             "</text>";
    }
    for (double r = ylo; r <= yhi + 1e-9; r += step) {
        const std::string y = F(Y(r));
        s += "<line x1=\"" + F(kLeft) + "\" y1=\"" + y + "\" x2=\"" + F(kLeft + pw) + "\" y2=\"" +
             y + "\" class=\"grid\"/>";
        s += "<text x=\"" + F(kLeft - 6) + "\" y=\"" + F(Y(r) + 4) + "\" class=\"yt\">" + F(r, 0) +
             "</text>";
    }
    s += "<text x=\"" + F(kLeft + pw / 2) + "\" y=\"" + F(kH - 10) + "\" class=\"t\">" +
         MarkupText(x_title) + "</text>";
    s += "<text transform=\"translate(16 " + F(kTop + ph / 2) +
         ") rotate(-90)\" class=\"t\">ratio, % (lower is better)</text>";

    // The front as a staircase: no run lies below and to the right of it. A time near the
    // start-up floor measures process start, so it takes no part.
    std::vector<Point> candidates;
    for (const Point& p : pts)
        if (!p.near_floor) candidates.push_back(p);
    const std::vector<Point> front = ParetoFront(candidates);
    std::string path;
    for (size_t i = 0; i < front.size(); ++i) {
        path += (i ? " L" : "M") + F(X(front[i].speed)) + " " + F(Y(front[i].ratio));
        // The -1 stands for no next point and keeps front[i + 1] from being read past the end. A
        // step runs flat at the current ratio to the next speed and then up: 10 MB/s at 30 %
        // before 40 MB/s at 45 % turns at (40, 30).
        const double next_ratio = i + 1 < front.size() ? front[i + 1].ratio : -1;
        if (next_ratio >= 0) path += " L" + F(X(front[i + 1].speed)) + " " + F(Y(front[i].ratio));
    }
    s += "<path d=\"" + path + "\" class=\"front\"/>";

    // One line per program through its levels, in the order they were given.
    {
        // Works on a sorted copy, so points of one line become neighbours and pts keeps its own
        // order.
        std::vector<Point> by_line = pts;
        std::stable_sort(by_line.begin(), by_line.end(), [](const Point& a, const Point& b) {
            return a.line != b.line ? a.line < b.line : a.order < b.order;
        });
        // Each pass takes the run of equal line names from i to j; j ends at least one past i, so
        // the loop moves on.
        for (size_t i = 0; i < by_line.size();) {
            size_t j = i;
            std::string d;
            for (; j < by_line.size() && by_line[j].line == by_line[i].line; ++j)
                d += (j == i ? "M" : " L") + F(X(by_line[j].speed)) + " " + F(Y(by_line[j].ratio));
            // A program with a single level has nothing to join. The dashes depend on the "+BWT"
            // ending that LineOf adds.
            if (j - i > 1)
                s += "<path d=\"" + d + "\" class=\"levels\" stroke=\"" + by_line[i].Colour() +
                     "\"" + (by_line[i].line.ends_with("+BWT") ? " stroke-dasharray=\"4 2\"" : "") +
                     "><title>" + MarkupText(by_line[i].line) + "</title></path>";
            i = j;
        }
    }

    // Points first, then labels placed greedily from the lowest ratio up: each takes the first
    // of eight spots around its point that covers no other label, point or the frame's edge.
    std::sort(pts.begin(), pts.end(),
              [](const Point& a, const Point& b) { return a.ratio < b.ratio; });
    // Filled with the boxes of all marks before the first label is placed, so no label can cover a
    // point that comes later in the list.
    std::vector<Box> taken;
    std::vector<std::string> unlabelled;
    for (const Point& p : pts) {
        // front holds copies, so membership is tested by value, on label, speed and ratio
        // together.
        const bool on_front = std::any_of(front.begin(), front.end(), [&](const Point& q) {
            return q.label == p.label && q.speed == p.speed && q.ratio == p.ratio;
        });
        const double x = X(p.speed), y = Y(p.ratio);
        const std::string tip = "<title>" + MarkupText(PointLabel(p)) + ": " + F(p.speed, 2) +
                                " MB/s, " + F(p.ratio, 2) + "%" +
                                (p.near_floor ? ", within 2 x of the start-up floor" : "") +
                                (p.apart ? ", failed or stopped on some file" : "") + "</title>";
        if (p.near_floor) {
            s += "<rect x=\"" + F(x - 4) + "\" y=\"" + F(y - 4) +
                 "\" width=\"8\" height=\"8\" class=\"floor\" stroke=\"" + p.Colour() + "\">" +
                 tip + "</rect>";
        } else {
            s += "<circle cx=\"" + F(x) + "\" cy=\"" + F(y) + "\" r=\"" + (on_front ? "5" : "3.5") +
                 "\" fill=\"" + p.Colour() + "\"" + (on_front ? " class=\"on\"" : "") + ">" + tip +
                 "</circle>";
        }
        if (p.apart)
            s += "<circle cx=\"" + F(x) + "\" cy=\"" + F(y) + "\" r=\"8\" class=\"apart\"/>";
        taken.push_back({x - 5, y - 5, x + 5, y + 5});
    }
    for (const Point& p : pts) {
        const double x = X(p.speed), y = Y(p.ratio);
        const std::string label = PointLabel(p);
        // An estimate, since the real text width is unknown here: a label of 4 bytes is taken as
        // 5.6 * 4 + 2 = 24.4 wide.
        const double w = 5.6 * double(label.size()) + 2, h = 11;
        // (dx, dy) of the label's left baseline end; right-anchored spots subtract the width.
        const double spots[][2] = {{7, 4},  {-7 - w, 4},  {7, -6},      {-7 - w, -6},
                                   {7, 14}, {-7 - w, 14}, {-w / 2, -9}, {-w / 2, 17}};
        const Box frame{kLeft, kTop, kLeft + pw, kTop + ph};
        std::optional<Box> chosen;
        for (const auto& d : spots) {
            // From baseline to box: 9 above it and 2 below. Subtracting 2 from y1 when the text is
            // written gives the baseline back.
            const Box b{x + d[0], y + d[1] - h + 2, x + d[0] + w, y + d[1] + 2};
            if (b.x0 < frame.x0 || b.x1 > frame.x1 || b.y0 < frame.y0 || b.y1 > frame.y1) continue;
            if (std::none_of(taken.begin(), taken.end(),
                             [&](const Box& t) { return t.Overlaps(b); })) {
                chosen = b;
                break;
            }
        }
        // Crowded: no label rather than one over another; the note under the chart lists it.
        if (!chosen) {
            unlabelled.push_back(label + " (" + F(p.speed, 2) + " MB/s, " + F(p.ratio, 2) + " %)");
            continue;
        }
        // A placed label blocks its space for those that follow, which is why the lowest ratios
        // get first choice.
        taken.push_back(*chosen);
        s += "<text x=\"" + F(chosen->x0) + "\" y=\"" + F(chosen->y1 - 2) + "\" class=\"lr\">" +
             MarkupText(label) + "</text>";
    }
    // Legend.
    // The legend: our programs plain and with BWT, each other program by name, the marks.
    std::vector<std::pair<std::string, std::string>> keys;  // name, colour
    for (int k = 0; k < 2; ++k)
        if (std::any_of(pts.begin(), pts.end(), [&](const Point& p) { return p.kind == k; }))
            keys.emplace_back(k == 0 ? "plain" : "with BWT", kColours[k]);
    std::vector<Point> by_order = pts;
    // Plan order gives the programs' keys the same sequence whatever their ratios are in this
    // chart.
    std::sort(by_order.begin(), by_order.end(),
              [](const Point& a, const Point& b) { return a.order < b.order; });
    // Up to eight other programs by name (their colours repeat after that); beyond, one key.
    std::vector<std::string> groups;
    for (const Point& p : by_order)
        if (p.kind == 2 && std::find(groups.begin(), groups.end(), p.group) == groups.end())
            groups.push_back(p.group);
    if (groups.size() > std::size(kProgramColours)) {
        keys.emplace_back("other programs", kColours[2]);
        // Emptied so that the loop below adds no further names after the common key.
        by_order.clear();
    }
    for (const Point& p : by_order) {
        if (p.kind != 2) continue;
        const std::string name = p.group.empty() ? p.label : p.group;
        // The levels of a program share one name, so the first of them sets the key and the others
        // are skipped.
        if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == name; }))
            keys.emplace_back(name, p.Colour());
    }
    double lx = kLeft + 4;
    double ly = kTop - 10;
    for (const auto& [name, colour] : keys) {
        // Takes 13 for the dot and its gap, the estimated text and 10 to the next key: "plain"
        // needs 13 + 28 + 10 = 51.
        const double w = 13 + 5.6 * double(name.size()) + 10;
        if (lx + w > kW - 4) {
            lx = kLeft + 4;
            ly -= 13;
        }
        s += "<circle cx=\"" + F(lx + 5) + "\" cy=\"" + F(ly) + "\" r=\"4\" fill=\"" + colour +
             "\"/><text x=\"" + F(lx + 13) + "\" y=\"" + F(ly + 4) + "\" class=\"lr\">" +
             MarkupText(name) + "</text>";
        lx += w;
    }
    // Reserves the 100 and 120 that the next two keys advance by, so both stay on one row. A new
    // row goes upwards, away from the plot.
    if (lx + 220 > kW - 4) {
        lx = kLeft + 4;
        ly -= 13;
    }
    s += "<line x1=\"" + F(lx) + "\" y1=\"" + F(ly) + "\" x2=\"" + F(lx + 22) + "\" y2=\"" + F(ly) +
         "\" class=\"front\"/><text x=\"" + F(lx + 27) + "\" y=\"" + F(ly + 4) +
         "\" class=\"lr\">Pareto front</text>";
    lx += 100;
    if (std::any_of(pts.begin(), pts.end(), [](const Point& p) { return p.near_floor; })) {
        s += "<rect x=\"" + F(lx + 1) + "\" y=\"" + F(ly - 4) +
             "\" width=\"8\" height=\"8\" class=\"floor\" stroke=\"#555\"/><text x=\"" +
             F(lx + 13) + "\" y=\"" + F(ly + 4) + "\" class=\"lr\">near start-up floor</text>";
        lx += 120;
    }
    if (std::any_of(pts.begin(), pts.end(), [](const Point& p) { return p.apart; }))
        s += "<circle cx=\"" + F(lx + 5) + "\" cy=\"" + F(ly) +
             "\" r=\"6\" class=\"apart\"/><text x=\"" + F(lx + 15) + "\" y=\"" + F(ly + 4) +
             "\" class=\"lr\">† failed/stopped somewhere</text>";
    s += "</svg>";
    if (unlabelled.empty()) return "<figure>" + s + "</figure>";
    std::string note;
    for (const std::string& u : unlabelled) note += (note.empty() ? "" : "; ") + u;
    return "<figure>" + s + "<figcaption>Not labelled for lack of room: " + MarkupText(note) +
           "</figcaption></figure>";
}

// The entry is tested first, so another program is kind 2 even if its bwt flag is set. The result
// is also the index into kColours.
int KindOf(const BenchVariant& v) {
    return v.entry < 0 ? 2 : v.bwt ? 1 : 0;
}

// Variants with the same result are joined in one line by Chart. A missing group falls back to the
// name, and the BWT mode gets a line of its own.
std::string LineOf(const BenchVariant& v) {
    return (v.group.empty() ? v.name : v.group) + (v.bwt ? "+BWT" : "");
}

// Looks the variant up by label. One that is not in the plan gets the plan's size and so sorts
// after all others.
int OrderOf(const BenchReport& report, const BenchVariant& v) {
    for (size_t i = 0; i < report.plan.size(); ++i)
        if (report.plan[i].label == v.label) return int(i);
    return int(report.plan.size());
}

// A point of a variant, with its line, plan place and (for another program) its colour.
Point PointOf(const BenchReport& report, const BenchVariant& v, double speed, double ratio,
              bool near_floor, bool apart) {
    // Filled by position, so the values must follow the order of Point's fields.
    Point p{v.label,    speed,
            ratio,      KindOf(v),
            near_floor, apart,
            LineOf(v),  OrderOf(report, v),
            "",         v.group.empty() ? v.name : v.group};
    if (p.kind == 2) {
        // Counted over the whole plan and not over the points of one chart, so a program keeps its
        // colour from chart to chart.
        std::vector<std::string> groups;
        for (const BenchVariant& b : report.plan)
            if (b.entry < 0 && std::find(groups.begin(), groups.end(), b.group) == groups.end())
                groups.push_back(b.group);
        // v's group must occur in the plan for this to be an index into groups.
        const size_t at = size_t(std::find(groups.begin(), groups.end(), v.group) - groups.begin());
        // With more than eight groups the colour stays empty and Colour falls back to the kind's.
        if (groups.size() <= std::size(kProgramColours)) p.colour = kProgramColours[at];
    }
    return p;
}

std::string Charts(const std::vector<Point>& comp, const std::vector<Point>& rest) {
    return "<div class=\"charts\">" +
           Chart("Compression: ratio against speed", "compression MB/s (log scale)", comp) +
           Chart("Restore: ratio against speed", "restore MB/s (log scale)", rest) + "</div>";
}

// A text table as HTML: the first row is the header, the first column text, the rest numbers.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
    std::string s = "<table>";
    for (size_t r = 0; r < rows.size(); ++r) {
        s += "<tr>";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const char* tag = r == 0 ? "th" : "td";
            // Cells are escaped here, so callers pass plain text; already escaped text would show
            // its entities.
            s += std::string("<") + tag + (c == 0 ? " class=\"n\"" : "") + ">" +
                 MarkupText(rows[r][c]) + "</" + tag + ">";
        }
        s += "</tr>";
    }
    return s + "</table>";
}

std::string Mib(int64_t kib) {
    return F(double(kib) / 1024.0, 1);
}

std::string Ms(double seconds) {
    return F(seconds * 1000, 2);
}

// Short runs can be charged no CPU time at all; the dash then replaces a division by zero.
std::string CpuF(int64_t input_bytes, double seconds) {
    return seconds > 0 ? F(MegabytesPerSecond(input_bytes, seconds), 2) : "-";
}

std::string Mark(const std::string& text, bool near) {
    return near ? text + "*" : text;
}

const std::vector<std::string> kTotalHead = {
    "algorithm", "files",     "input",         "archive",       "ratio %",  "bpb",
    "comp MB/s", "rest MB/s", "comp CPU MB/s", "rest CPU MB/s", "comp MiB", "rest MiB"};

std::string TwoDigits(double mbs) {
    return F(mbs, 2);
}

std::vector<std::string> TotalRow(const VariantTotal& t, bool own) {
    return TotalRowCells(t, own, {TwoDigits, "*", true});
}

const char* const kFloorNote =
    "<p>* within 2 &times; of the start-up floor (the null program's time per program "
    "started): the figure measures process start more than the algorithm; its point is drawn "
    "as a square and takes no part in the Pareto front.</p>";

}  // namespace

std::string BenchHtml(const BenchReport& report, int file_charts) {
    // A positive file_charts asks for charts in each file's section, 0 for none, and a negative
    // value leaves it to the number of files.
    const bool with_file_charts =
        file_charts > 0 || (file_charts < 0 && report.files.size() <= kFileChartsUpTo);
    const MachineInfo& m = report.machine;
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>packbench-cli report</title><style>"
        "body{font:14px/1.4 sans-serif;margin:24px;color:#222;max-width:1260px}"
        "h1{font-size:22px}h2{font-size:17px;margin-top:32px;word-break:break-all}"
        "table{border-collapse:collapse;margin:8px 0}"
        "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right;white-space:nowrap}"
        "th{background:#eee}td.n,th.n{text-align:left}"
        "td.fail{color:#b00;font-weight:bold;white-space:normal;overflow-wrap:anywhere}"
        ".charts{display:flex;flex-wrap:wrap;gap:12px}"
        ".chart{border:1px solid #ddd;background:#fff}"
        ".chart .t{font-size:13px;text-anchor:middle}"
        ".chart .xt{font-size:11px;text-anchor:middle;fill:#444}"
        ".chart .yt{font-size:11px;text-anchor:end;fill:#444}"
        ".chart .lr{font-size:10px}.chart .ll{font-size:10px;text-anchor:end}"
        "figure{margin:0;max-width:602px}figcaption{font-size:12px;color:#555}"
        ".chart .levels{fill:none;stroke-width:1;opacity:.55}"
        ".chart .grid{stroke:#e4e4e4}.chart .frame{fill:none;stroke:#999}"
        ".chart .front{fill:none;stroke:#555;stroke-width:1.5;stroke-dasharray:5 3}"
        ".chart circle.on{stroke:#000;stroke-width:1.2}"
        ".chart rect.floor{fill:#fff;stroke-width:2}"
        ".chart circle.apart{fill:none;stroke:#b00;stroke-width:1.2;stroke-dasharray:2 2}"
        ".fails{color:#b00}pre.fails{white-space:pre-wrap;overflow-wrap:anywhere}"
        "</style></head><body>\n<h1>packbench-cli report</h1>\n";
    s += "<p>" + MarkupText(m.cpu_model.empty() ? "unknown CPU" : m.cpu_model) + ", " +
         std::to_string(m.cores) + " cores, " + MarkupText(m.os) + ", " + MarkupText(m.kernel) +
         "; load " + F(m.load[0], 2) + " " + F(m.load[1], 2) + " " + F(m.load[2], 2) +
         " at the start, " + F(m.load_end[0], 2) + " " + F(m.load_end[1], 2) + " " +
         F(m.load_end[2], 2) + " at the end; " + MarkupText(m.started_utc) + "; workdir " +
         MarkupText(m.workdir) + " (" + MarkupText(m.workdir_fs) + "); packbench " +
         MarkupText(report.version) + ". " + std::to_string(report.runs) +
         (report.runs == 1 ? " run" : " runs") + " after " + std::to_string(report.warmup) +
         " warm-up, in " + (report.order == RunOrder::kInterleaved ? "interleaved" : "sequential") +
         " order; the tables show the fastest run, the median and the median absolute deviation "
         "(MAD). MB/s = input bytes / seconds / 10<sup>6</sup>, on wall and on CPU (user + "
         "system) time; ratio = archive &times; 100 / input. " +
         MarkupText(MemoryNote(report));
    if (report.null_program.empty()) s += " No null program: no start-up floor was measured.";
    if (report.cancelled) s += " <b>Stopped before the end.</b>";
    s += "</p>\n";
    for (const std::string& note : report.notes) s += "<p><b>" + MarkupText(note) + "</b></p>\n";

    // Totals first.
    {
        const BenchTotals totals = TotalsOf(report);
        std::vector<std::vector<std::string>> rows = {kTotalHead};
        std::vector<Point> comp, rest;
        bool near = false;
        for (const VariantTotal& t : totals.common) {
            rows.push_back(TotalRow(t, false));
            // A variant verified on none of the files keeps its table row but gets no point, as it
            // has neither a ratio nor a speed.
            if (t.files == 0) continue;
            const double ratio = RatioPercent(t.archive_bytes, t.input_bytes);
            comp.push_back(PointOf(report, t.variant,
                                   MegabytesPerSecond(t.input_bytes, t.encode_seconds), ratio,
                                   t.EncodeNearFloor(), t.Apart()));
            rest.push_back(PointOf(report, t.variant,
                                   MegabytesPerSecond(t.input_bytes, t.decode_seconds), ratio,
                                   t.DecodeNearFloor(), t.Apart()));
            // One figure near the floor is enough to print the footnote, once, under the tables.
            near = near || t.EncodeNearFloor() || t.DecodeNearFloor();
        }
        s += "<h2>Total over " + std::to_string(totals.files) +
             (totals.files == 1 ? " file" : " files") + " where every variant verified";
        // Tells the reader that files were left out, because some variant did not verify on them.
        if (totals.files != totals.measured_files)
            s += " (of " + std::to_string(totals.measured_files) + " measured)";
        s += "</h2>\n<p>Bits per byte weighted by size; MB/s over the summed fastest times.</p>" +
             Table(rows);
        if (!totals.apart.empty()) {
            std::vector<std::vector<std::string>> apart = {kTotalHead};
            // These totals cover different sets of files, so they stay in their own table and out
            // of the charts.
            for (const VariantTotal& t : totals.apart) apart.push_back(TotalRow(t, true));
            s += "<p>† failed or stopped on some file; apart, over the files where it verified "
                 "(not comparable with the total above):</p>" +
                 Table(apart);
        }
        if (near) s += kFloorNote;
        s += Charts(comp, rest) + "\n";
    }

    for (const FileResult& f : report.files) {
        s += "<h2>" + MarkupText(VisibleText(f.path)) + "</h2>\n<p>" +
             (f.input_bytes >= 0 ? std::to_string(f.input_bytes) + " bytes"
                                 : std::string("size unknown"));
        if (!f.error.empty()) {
            s += ". <span class=\"fails\">Not measured: " + MarkupText(f.error) + "</span></p>\n";
            // Without measurements there is nothing to tabulate, so neither table nor charts
            // follow.
            continue;
        }
        s += ", order-0 entropy H0 " + F(f.h0, 3) + " bits per byte";
        if (f.floor.n > 0) s += ", start-up floor " + Ms(f.floor.min) + " ms";
        if (!f.floor_error.empty()) s += "; no start-up floor: " + MarkupText(f.floor_error);
        s += ".</p>\n";
        std::string t =
            "<table><tr><th class=\"n\">algorithm</th><th>archive</th><th>ratio %</th>"
            "<th>bpb</th><th>comp MB/s</th><th>rest MB/s</th><th>comp CPU MB/s</th>"
            "<th>rest CPU MB/s</th><th>comp ms</th><th>median</th><th>MAD</th>"
            "<th>user</th><th>sys</th><th>rest ms</th><th>median</th><th>MAD</th>"
            "<th>user</th><th>sys</th><th>comp MiB</th><th>rest MiB</th></tr>";
        std::vector<Point> comp, rest;
        bool any_near = false;
        const double floor = f.floor.n > 0 ? f.floor.min : 0;
        for (const VariantResult& v : f.variants) {
            const int64_t archive_bytes = v.ArchiveBytes();
            if (v.Failed() || archive_bytes < 0) {
                t += "<tr><td class=\"n\">" + MarkupText(v.variant.label) + "</td>";
                const BenchSample* last = v.samples.empty() ? nullptr : &v.samples.back();
                // Spans the 19 columns after the name; a column added to the header must be added
                // here and in the cell list below.
                t += "<td class=\"fail n\" colspan=\"19\">" +
                     std::string(v.Failed() ? "FAILED (" + MarkupText(last->failed_step) +
                                                  "): " + MarkupText(last->reason)
                                            : "stopped") +
                     "</td></tr>";
                continue;
            }
            t += "<tr><td class=\"n\">" + MarkupText(VariantRowLabel(v, report.runs)) + "</td>";
            const Spread ew = v.EncodeWall(), dw = v.DecodeWall();
            // The floor is the time of one program start, so NearFloor also needs to know how many
            // programs a step runs.
            const int programs = ProgramsPerStep(v.variant);
            const bool en = NearFloor(ew.min, floor, programs);
            const bool dn = NearFloor(dw.min, floor, programs);
            any_near = any_near || en || dn;
            const double ratio = RatioPercent(archive_bytes, f.input_bytes);
            // Speeds use the fastest run, the same figure that was compared with the floor, so the
            // star fits the number it follows.
            const double cs = MegabytesPerSecond(f.input_bytes, ew.min);
            const double rs = MegabytesPerSecond(f.input_bytes, dw.min);
            // Must keep the order of the header row. The star goes only on figures taken from the
            // fastest wall time.
            for (const std::string& cell :
                 {std::to_string(archive_bytes), F(ratio, 2),
                  F(BitsPerByte(archive_bytes, f.input_bytes), 3), Mark(F(cs, 2), en),
                  Mark(F(rs, 2), dn), CpuF(f.input_bytes, v.EncodeCpu().min),
                  CpuF(f.input_bytes, v.DecodeCpu().min), Mark(Ms(ew.min), en), Ms(ew.median),
                  Ms(ew.mad), Ms(v.EncodeUser().median), Ms(v.EncodeSystem().median),
                  Mark(Ms(dw.min), dn), Ms(dw.median), Ms(dw.mad), Ms(v.DecodeUser().median),
                  Ms(v.DecodeSystem().median), Mib(v.PeakEncodeKib()), Mib(v.PeakDecodeKib())})
                t += "<td>" + MarkupText(cell) + "</td>";
            t += "</tr>";
            // apart is false because failed and stopped variants were skipped above.
            comp.push_back(PointOf(report, v.variant, cs, ratio, en, false));
            rest.push_back(PointOf(report, v.variant, rs, ratio, dn, false));
        }
        s += t + "</table>" + (any_near ? kFloorNote : "") +
             (with_file_charts ? Charts(comp, rest) : std::string()) + "\n";
    }
    // An empty text means there is no failure to list, and the section is left out.
    const std::string failures = FailureListText(report);
    if (!failures.empty())
        s += "<h2>Failures</h2><pre class=\"fails\">" + MarkupText(failures) + "</pre>\n";
    return s + "</body></html>\n";
}

}  // namespace pb
