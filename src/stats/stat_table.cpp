// The statistics table's operations on the grid.
#include "stat_table.h"

#include "ratio_text.h"
#include "utf8_text.h"

namespace pb {

// The titles are kept exactly as the table has always shown them and as saved reports carry
// them, the misspelt "Опреация" included; a test pins them.
void SetStatHeader(StatGrid& grid) {
    grid.SetRow(0, {"Файл", "Алгоритм", "BWT", "Опреация", "Вход (байт)", "Выход (байт)",
                    "Сжатие (%)", "Время (мсек.)"});
}

bool IsStatTableEmpty(const StatGrid& grid) {
    return grid.Cell(0, 1).empty();
}

StatGrid::RowTexts StatRowTexts(const StatRow& row, const std::string& decimal_sep) {
    return {row.file,
            row.algorithm,
            row.bwt ? kBwtYesText : kBwtNoText,
            row.operation,
            row.inSize < 0 ? "-" : DecimalText(row.inSize),
            row.outSize < 0 ? "-" : DecimalText(row.outSize),
            RatioText(row.outSize, row.inSize, decimal_sep),
            DecimalText(row.timeMs)};
}

void AddStatRow(StatGrid& grid, const StatRow& row) {
    const StatGrid::Update update(grid);
    // Row 1 is reused only while it is the sole data row: a loaded table can have an empty
    // first cell above further rows, and those must not be overwritten.
    const StatGrid::RowTexts texts = StatRowTexts(row, grid.DecimalSeparator());
    if (!IsStatTableEmpty(grid) || grid.RowCount() > 2) {
        grid.AppendRow(texts);
    } else {
        grid.SetRow(1, texts);
    }
}

std::string ShownCellText(std::string_view cell) {
    if (cell.size() <= kMaxShownCellBytes) return std::string(cell);
    const size_t half = kMaxShownCellBytes / 2;
    std::string out(cell.substr(0, Utf8CharStart(cell, half)));
    out += "…";
    out += cell.substr(Utf8CharStart(cell, cell.size() - half));
    return out;
}

void DeleteStatRows(StatGrid& grid) {
    const StatGrid::Update update(grid);
    const int top = grid.SelectionTop();
    const int n = grid.SelectionBottom() - top + 1;
    const int rows = grid.RowCount();
    for (int i = top; i < rows - n; ++i) grid.SetRow(i, grid.Row(i + n));
    if (rows - n >= 2) {
        grid.SetRowCount(rows - n);
    } else {
        ClearStat(grid);
    }
}

void ClearStat(StatGrid& grid) {
    const StatGrid::Update update(grid);
    grid.SetRowCount(2);
    grid.SetRow(1, {});
}

}  // namespace pb
