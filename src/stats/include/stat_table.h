// The statistics table's operations: header, adding a measured operation, deleting, clearing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "stat_grid.h"

namespace pb {

// One measured operation as handed to the table. A negative size (-1 by convention) means the
// size was not measured, as for every decompression.
struct StatRow {
    std::string file;
    std::string algorithm;
    bool bwt = false;
    std::string operation;
    int64_t inSize = -1;
    int64_t outSize = -1;
    int32_t timeMs = 0;
};

// The table's columns, in order; the number is the grid's column.
enum StatColumn : int {
    kColFile = 0,
    kColAlgorithm = 1,
    kColBwt = 2,
    kColOperation = 3,
    kColInSize = 4,
    kColOutSize = 5,
    kColRatio = 6,
    kColTime = 7,
};

// The operation texts of column 3 and the BWT texts of column 2, written by every row builder
// and read back by the chart: one copy, so a row always reads as the kind it was written as.
inline constexpr char kCompressionText[] = "Компрессия";
inline constexpr char kDecompressionText[] = "Декомпрессия";
inline constexpr char kBwtYesText[] = "Да";
inline constexpr char kBwtNoText[] = "Нет";

// The one info-pane line of a command whose input does not exist (or cannot be examined).
inline constexpr char kMissingInputLine[] =
    "Невозможно произвести операцию. Исходный файл не существует или нет доступа.";

// The row of a compression of file, input_bytes long, into an archive of archive_bytes.
inline StatRow CompressionRow(std::string file, std::string algorithm, bool bwt,
                              int64_t input_bytes, int64_t archive_bytes, int32_t time_ms) {
    return {.file = std::move(file),
            .algorithm = std::move(algorithm),
            .bwt = bwt,
            .operation = kCompressionText,
            .inSize = input_bytes,
            .outSize = archive_bytes,
            .timeMs = time_ms};
}

// The row of a restore of archive: its sizes are not measured.
inline StatRow RestoreRow(std::string archive, std::string algorithm, bool bwt, int32_t time_ms) {
    return {std::move(archive), std::move(algorithm), bwt, kDecompressionText, -1, -1, time_ms};
}

// Layout of the grid's view: column widths in pixels (columns 0 to 7) and the row height.
inline constexpr int kStatColWidths[StatGrid::kColCount] = {64, 64, 64, 66, 64, 64, 68, 64};
inline constexpr int kStatRowHeight = 15;

// Writes the eight column titles into row 0.
void SetStatHeader(StatGrid& grid);

// True when the table holds no data: the cell in column 0 of row 1 is empty. No other cell and
// not RowCount is consulted, here or by saving.
bool IsStatTableEmpty(const StatGrid& grid);

// The eight cell texts of a measured operation: sizes and ratio as "-" when not measured, the
// ratio also "-" for an empty input, the time always as a number, the BWT flag as "Да"/"Нет".
StatGrid::RowTexts StatRowTexts(const StatRow& row, const std::string& decimal_sep);

// Records one operation: an empty table (RowCount 2, row 1 empty) has its row 1 reused,
// otherwise a row is appended.
// The ratio uses the grid's decimal separator.
void AddStatRow(StatGrid& grid, const StatRow& row);

// The text a view shows for a cell: the cell itself up to kMaxShownCellBytes, otherwise its
// first and last 4 KiB around "…" (cut between characters). A loaded .stat may hold a megabyte in
// one cell; laying that out at every repaint took the window 70 MB more, and no path is so long.
// Saving, copying and the chart's data use the whole cell.
inline constexpr size_t kMaxShownCellBytes = 8192;
std::string ShownCellText(std::string_view cell);

// The Delete command: removes the selected rows, moving the rows below up. Removing every data
// row leaves the empty table (RowCount 2, row 1 empty). The header is untouched.
void DeleteStatRows(StatGrid& grid);

// The Clear command: the empty table; the header is untouched.
void ClearStat(StatGrid& grid);

}  // namespace pb
