// The table's rows as tab-separated text, for pasting into a spreadsheet.
#pragma once

#include <string>
#include <vector>

#include "stat_grid.h"

namespace pb {

// The header and then each row, one line each, cells separated by a tab and every line ended
// by LF. Cells are written exactly as the grid shows them; only a cell that holds a tab, a line
// break or a leading double quote (a file name may) is put in double quotes with its quotes
// doubled, so that a spreadsheet still reads it as one cell. Rows whose every cell is empty
// (the empty table's placeholder row) are left out.
std::string StatRowsTsv(const StatGrid::RowTexts& header,
                        const std::vector<StatGrid::RowTexts>& rows);

// The header row and the data rows top to bottom (either order, clamped into the data rows) of
// the grid through StatRowsTsv.
std::string StatGridTsv(const StatGrid& grid, int top, int bottom);

}  // namespace pb
