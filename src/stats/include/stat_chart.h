// The chart's data from the table's rows: which rows take part, grouped by file and algorithm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stat_grid.h"

namespace pb {

// The operation texts of column 3, as the jobs record them.
inline constexpr char kCompressionText[] = "Компрессия";
inline constexpr char kDecompressionText[] = "Декомпрессия";

// Which rows a chart shows: compressions (ratio against time) or decompressions (time only).
enum class ChartKind { kCompression, kDecompression };

// One row of the table that takes part in a chart.
struct ChartPoint {
    int row = 0;               // the grid's row number (data rows count from 1)
    StatGrid::RowTexts cells;  // the row's texts as the grid shows them
    bool bwt = false;
    double ratio = 0.0;  // percent; compressions only, 0 for a decompression
    int64_t timeMs = 0;
};

// The points of one algorithm, in row order.
struct ChartSeries {
    std::string algorithm;
    int colour =
        0;  // the algorithm's place in StatChart::algorithms: stable across files and kinds
    std::vector<ChartPoint> points;
};

struct StatChart {
    ChartKind kind = ChartKind::kCompression;
    // Every file with a point of either kind, in the order of first appearance.
    std::vector<std::string> files;
    // The file shown: the one asked for, or the first when it has no point; empty when no row
    // takes part.
    std::string file;
    // The algorithms that have a colour: every name of the known order asked for, in its order
    // (with points or not, so a name keeps its colour as rows come and go), then every other
    // algorithm with a point of either kind, in the order of first appearance.
    std::vector<std::string> algorithms;
    // The algorithms with points of this kind for this file, in the order of algorithms.
    std::vector<ChartSeries> series;

    size_t PointCount() const;
};

// The number in a ratio cell: fixed or E notation with a full stop, a comma or decimal_sep as
// the separator. Nothing for "-", a negative or non-finite value, or any other text.
std::optional<double> ParseRatioText(std::string_view text, std::string_view decimal_sep = ".");

// The number in a time cell: a plain decimal of at least 0. Nothing for any other text.
std::optional<int64_t> ParseTimeText(std::string_view text);

// The file a row belongs to: a compression's file; for a decompression the source its archive
// was made from, that is the archive's name without its last extension and, for a BWT run,
// without the ".bwt" before it (x.txt.bwt.lzw -> x.txt). Extensions end at the last '/'.
std::string ChartSourceFile(const StatGrid::RowTexts& row);

// The row as a point of a chart of kind, or nothing when it takes no part: the operation must be
// the kind's, the BWT cell "Да" or "Нет", file and algorithm not empty, the time a number and,
// for a compression, the ratio a number (a "-" ratio of an empty input takes no part).
std::optional<ChartPoint> ChartPointOfRow(const StatGrid::RowTexts& row, int row_number,
                                          ChartKind kind, std::string_view decimal_sep = ".");

// The chart of data rows (rows[0] is grid row 1) for kind and file. known_order, when given,
// fixes the first colours (the catalogue's names, say).
StatChart BuildStatChart(const std::vector<StatGrid::RowTexts>& rows, ChartKind kind,
                         std::string_view file, std::string_view decimal_sep = ".",
                         const std::vector<std::string>& known_order = {});

// The chart of the grid's data rows; the grid's own decimal separator is accepted besides '.'
// and ','.
StatChart BuildStatChart(const StatGrid& grid, ChartKind kind, std::string_view file);

// The hover text of a point: one "title: text" line per column except the operation, titles
// from header, lines joined by LF.
std::string ChartPointTip(const ChartPoint& point, const StatGrid::RowTexts& header);

}  // namespace pb
