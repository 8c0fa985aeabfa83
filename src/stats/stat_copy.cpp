// Tab-separated text of the table's rows.
#include "stat_copy.h"

#include <algorithm>
#include <utility>

#include "separated_cell.h"

namespace pb {

namespace {

// Writes the header and the chosen rows as tab-separated lines, with each cell going through
// AppendSeparatedCell under the TSV quoting rules.
void AppendLine(std::string& out, const StatGrid::RowTexts& row) {
    for (size_t col = 0; col < row.size(); ++col) {
        if (col > 0) out += '\t';
        AppendSeparatedCell(out, row[col], kTsvQuoting);
    }
    out += '\n';
}

bool IsBlank(const StatGrid::RowTexts& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& s) { return s.empty(); });
}

}  // namespace

std::string StatRowsTsv(const StatGrid::RowTexts& header,
                        const std::vector<StatGrid::RowTexts>& rows) {
    std::string out;
    AppendLine(out, header);
    for (const auto& row : rows) {
        // The blank row 1 of an empty table is left out, so copying that table gives the header
        // alone.
        if (!IsBlank(row)) AppendLine(out, row);
    }
    return out;
}

std::string StatGridTsv(const StatGrid& grid, int top, int bottom) {
    if (top > bottom) std::swap(top, bottom);
    // Keeps the range within the data rows, so the header is not copied twice: with RowCount 4, a
    // range of 5 to 0 is swapped to 0 to 5 and becomes 1 to 3.
    top = std::clamp(top, 1, grid.RowCount() - 1);
    bottom = std::clamp(bottom, 1, grid.RowCount() - 1);
    std::vector<StatGrid::RowTexts> rows;
    for (int r = top; r <= bottom; ++r) rows.push_back(grid.Row(r));
    return StatRowsTsv(grid.Row(0), rows);
}

}  // namespace pb
