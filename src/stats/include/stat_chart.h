// The chart's data from the table's rows: which rows take part, grouped by file and algorithm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stat_grid.h"
#include "stat_table.h"

namespace pb {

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

// Which of a grid's rows take part in a chart, by file, for a window that follows the table:
// rows added at the bottom are read alone, so a full test's 36 rows cost the same on a table of
// 100,000 rows as on an empty one; any other change reads the table again. The charts it builds
// are those of BuildStatChart.
class StatChartIndex {
  public:
    // known_order fixes the first colours, as for BuildStatChart.
    explicit StatChartIndex(std::vector<std::string> known_order = {});

    // The rows already read changed, moved or went: the next Update reads every row.
    void Invalidate() { stale_ = true; }
    // Reads the rows added since the last Update (every row after Invalidate). True when every
    // row was read, so that Files() may have changed in other ways than by growing at the end.
    bool Update(const StatGrid& grid, std::string_view decimal_sep);
    // Data rows read so far; rows added beyond them need no Invalidate.
    int RowsRead() const { return rows_read_; }

    // Every file with a point of either kind, in the order of first appearance.
    const std::vector<std::string>& Files() const { return files_; }
    // The file of the last row with a point, as of the last Update; empty when there is none.
    std::string_view LatestFile() const {
        return last_file_ < 0 ? std::string_view() : std::string_view(files_[size_t(last_file_)]);
    }
    // The chart of kind for file (the first file when file has no point), from grid's rows as
    // of the last Update.
    StatChart Chart(const StatGrid& grid, ChartKind kind, std::string_view file,
                    std::string_view decimal_sep) const;

  private:
    int IdOf(std::vector<std::string>& names, std::unordered_map<std::string, int>& ids,
             std::string_view name);

    std::vector<std::string> known_order_;
    std::vector<std::string> files_;
    std::unordered_map<std::string, int> file_ids_;
    std::vector<std::string> algorithms_;
    std::unordered_map<std::string, int> algorithm_ids_;
    std::vector<std::vector<int>> file_rows_;  // by file: the grid rows with a point of either kind
    int last_file_ = -1;  // the file of the row read last: rows come in runs of one file
    int rows_read_ = 0;
    bool stale_ = true;
};

// The hover text of a point: one "title: text" line per column except the operation, titles
// from header, lines joined by LF; each text as the table shows it (ShownCellText).
std::string ChartPointTip(const ChartPoint& point, const StatGrid::RowTexts& header);

}  // namespace pb
