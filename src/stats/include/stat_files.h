// The statistics files: the HTML report (written only) and the .stat file (written and read).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "file_dialog_seam.h"
#include "info_pane.h"
#include "stat_grid.h"

namespace pb {

// Filters of the two statistics dialogs. The save dialog starts on entry 1 (the HTML report);
// entry 2 is the .stat file.
inline constexpr char kSaveStatFilter[] = "HTML file *.html|*.html|Statistic File *.stat|*.stat";
inline constexpr char kOpenStatFilter[] = "Statistic file *.stat|*.stat";

// The extension of a file name, dot included: the text from the last '.' to the end when that
// '.' comes after the last '/', otherwise empty.
std::string StatFileExtension(std::string_view name);

// name unchanged when its extension is exactly ext (letter case counts), else name + ext.
std::string WithStatExtension(std::string_view name, std::string_view ext);

// One cell for the HTML report, as Windows-1251 bytes: &, <, > and " escaped, characters the
// code page lacks (and malformed bytes, as U+FFFD) written as decimal character references.
std::string HtmlCellBytes(std::string_view utf8);

// The whole HTML report of the data rows, as Windows-1251 bytes, on one line.
std::string StatHtmlReport(const StatGrid& grid);

// The .stat file of the data rows: every cell followed by LF, eight lines per row. Windows-1251
// when every text fits and the result cannot be mistaken for UTF-8 on reading; otherwise UTF-8
// (malformed bytes written as U+FFFD). Cells must not contain LF.
std::string StatFileBytes(const StatGrid& grid);

// The records of a .stat file, each eight lines: UTF-8 when the whole file is valid UTF-8,
// otherwise Windows-1251. A CR before an LF stays in its cell; a last line without its LF
// still counts; lines after the last complete record are dropped.
std::vector<StatGrid::RowTexts> ParseStatFile(std::string_view bytes);
// The same records in compact form, as Load hands them to the grid.
StatRowStore ParseStatRows(std::string_view bytes);

// Makes records the table's data rows; no records give the empty table. The header stays.
void ReplaceStatRows(StatGrid& grid, const std::vector<StatGrid::RowTexts>& records);

// The Save command. An empty table only puts a message in the info pane. Otherwise the dialog
// is shown (its Filter should be kSaveStatFilter); cancelling does nothing. Filter entry 1 writes
// the HTML report, entry 2 the .stat file, each name getting its extension unless it already
// ends in it. The info pane then holds one line: success, or why nothing was written (any file
// already under that name is then left as it was).
void SaveStat(const StatGrid& grid, FileDialog& dialog, InfoPane& info);

// The largest .stat file Load reads: some 87,000 typical rows (96 bytes each), far more than
// the bench ever writes, and loaded in under 0.1 s at the worst. A file of 1 GB or a single line
// of 100 MB is refused at once instead of freezing the window or exhausting memory.
inline constexpr size_t kMaxStatFileBytes = size_t{8} << 20;

// The Load command: shows the dialog (its Filter should be kOpenStatFilter) and replaces the
// table's rows from the chosen .stat file. A file that cannot be read, is no regular file (a
// FIFO is never waited on) or holds more than kMaxStatFileBytes leaves the table as it was and
// puts one line in the info pane. A load that works leaves the pane alone, unless pane_text
// (what the pane shows) is such a refusal: it is then cleared, so that no stale error stands
// beside the loaded table.
void LoadStat(StatGrid& grid, FileDialog& dialog, InfoPane& info, std::string_view pane_text = {});

// True when text is the one line of a refused Load.
bool IsStatLoadRefusal(std::string_view pane_text);

}  // namespace pb
