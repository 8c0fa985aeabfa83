// The HTML report and the .stat file: building, parsing, and the Save and Load commands.
#include "stat_files.h"

#include <algorithm>

#include "cp1251.h"
#include "file_extension.h"
#include "markup_text.h"
#include "replace_file.h"
#include "stat_table.h"
#include "visible_text.h"

namespace pb {

namespace {

// The report's head as every earlier report carried it, "алгоритов" in the title included; a test
// pins it.
constexpr std::string_view kHtmlHead =
    "<html><head><meta http-equiv=\"Content-Language\" content=\"ru\"/><meta "
    "http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"/><title>Сравнение "
    "алгоритов сжатия</title></head><body>";
constexpr std::string_view kHtmlCaption =
    "<h2 align=\"center\">Таблица результатов работы алгоритмов сжатия</h2>";
// Leaves the header row open; kHtmlHeaderCells closes it, so the two must be written together and
// in this order.
constexpr std::string_view kHtmlTableStart =
    "<table border=\"1\" cellspacing=\"1\" align = \"center\"><tbody><tr>";
// The report's titles are fixed here and do not come from row 0 of the grid, so a changed grid
// header does not reach the report.
constexpr std::string_view kHtmlHeaderCells =
    "<th>Файл</th><th>Алгоритм</th><th>BWT</th><th>Операция</th><th>Входной размер "
    "(байт)</th><th>Размер на выходе (байт)</th><th>Коэффициент сжатия (%)</th><th>Время "
    "(мсек.)</th></tr>";
constexpr std::string_view kHtmlTableEnd = "</tbody></table>";
constexpr std::string_view kHtmlTail = "</body></html>";

constexpr char kEmptyTableLine[] = "Нет данных для сохранения. Таблица статистики пуста.";
constexpr char kSavedLine[] = "Статистика сохранена.";
// A prefix shared by LoadStat, which writes it, and IsStatLoadRefusal, which recognises it; the
// reason for the refusal follows it.
constexpr std::string_view kLoadRefusedLine = "Статистика не загружена:";

// Windows-1251 bytes of one of the report's own texts, which all fit the code page.
std::string FixedBytes(std::string_view utf8) {
    std::string out;
    Utf8ToCp1251(utf8, &out);
    return out;
}

bool AnyCellHasLineFeed(const StatGrid& grid) {
    // Starts at row 1 because the header is not written to the .stat file.
    for (int row = 1; row < grid.RowCount(); ++row) {
        for (int col = 0; col < StatGrid::kColCount; ++col) {
            if (grid.Cell(col, row).find('\n') != std::string_view::npos) return true;
        }
    }
    return false;
}

// The line as one visible line: a file name may hold a line break.
void Report(InfoPane& info, const std::string& line) {
    info.Clear();
    info.AddLine(VisibleText(line));
}

}  // namespace

// Ignoring trailing line feeds, the pane must hold exactly one line that starts with the refusal
// prefix. A pane with further lines does not match, so LoadStat leaves it alone.
bool IsStatLoadRefusal(std::string_view pane_text) {
    while (!pane_text.empty() && pane_text.back() == '\n') pane_text.remove_suffix(1);
    return pane_text.substr(0, kLoadRefusedLine.size()) == kLoadRefusedLine &&
           pane_text.find('\n') == std::string_view::npos;
}

// The result includes the dot and is empty when the name has no extension.
std::string StatFileExtension(std::string_view name) {
    const size_t dot = ExtensionDot(name);
    if (dot == std::string_view::npos) return {};
    return std::string(name.substr(dot));
}

// Appends rather than replaces: for ".html", "report.html" stays as it is and "report.txt" becomes
// "report.txt.html".
std::string WithStatExtension(std::string_view name, std::string_view ext) {
    std::string out(name);
    if (StatFileExtension(name) != ext) out += ext;
    return out;
}

std::string HtmlCellBytes(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = NextCodePoint(utf8, &pos);
        // The special characters also exist in Windows-1251, so they must be caught before the
        // byte lookup, which would write them unescaped.
        if (const char* entity = MarkupEntity(cp)) {
            out += entity;
            continue;
        }
        const int byte = Cp1251FromCodePoint(cp);
        if (byte >= 0) {
            out.push_back(static_cast<char>(byte));
        } else {
            // A character outside the code page becomes a decimal character reference, so nothing
            // is lost: U+2192 is written with the number 8594.
            out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
        }
    }
    return out;
}

std::string StatHtmlReport(const StatGrid& grid) {
    std::string out = FixedBytes(kHtmlHead);
    out += FixedBytes(kHtmlCaption);
    out += FixedBytes(kHtmlTableStart);
    out += FixedBytes(kHtmlHeaderCells);
    for (int row = 1; row < grid.RowCount(); ++row) {
        out += "<tr>";
        for (int col = 0; col < StatGrid::kColCount; ++col) {
            out += "<td>";
            out += HtmlCellBytes(grid.Cell(col, row));
            out += "</td>";
        }
        out += "</tr>";
    }
    out += FixedBytes(kHtmlTableEnd);
    out += FixedBytes(kHtmlTail);
    return out;
}

// Writes one cell per line, eight lines per row, without the header: three data rows give 24
// lines. ParseStatRows relies on that fixed count, as nothing else marks where a row ends.
std::string StatFileBytes(const StatGrid& grid) {
    std::string utf8;
    for (int row = 1; row < grid.RowCount(); ++row) {
        for (int col = 0; col < StatGrid::kColCount; ++col) {
            utf8 += grid.Cell(col, row);
            utf8 += '\n';
        }
    }
    // Windows-1251 bytes that happen to form valid UTF-8 (only pure ASCII does so in practice)
    // would be read back as UTF-8; in that case the UTF-8 text itself is the faithful choice.
    std::string cp1251;
    if (Utf8ToCp1251(utf8, &cp1251) && !IsValidUtf8(cp1251)) return cp1251;
    // Plain ASCII text arrives here too; its bytes are the same in both encodings.
    if (IsValidUtf8(utf8)) return utf8;
    return ValidUtf8(utf8);
}

// Groups every eight lines into a row and drops an incomplete group at the end: 19 lines give two
// rows, and the last three lines are ignored.
StatRowStore ParseStatRows(std::string_view bytes) {
    std::string converted;
    std::string_view text = bytes;
    if (!IsValidUtf8(bytes)) {
        // text becomes a view of converted, which therefore has to live until the loop is done.
        converted = Cp1251ToUtf8(bytes);
        text = converted;
    }
    const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    StatRowStore records;
    // Room for the header that the grid puts in front, so taking the rows over copies nothing.
    records.Reserve(lines / StatGrid::kColCount + 2, text.size() - lines + 1024);
    StatRowStore::CellViews record;
    size_t col = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line counts even without a closing line feed.
        if (end == std::string_view::npos) end = text.size();
        record[col] = text.substr(pos, end - pos);
        pos = end + 1;
        if (++col == StatGrid::kColCount) {
            // Append copies the cells into the store's own block, so the result does not depend on
            // bytes or converted afterwards.
            records.Append(record);
            col = 0;
        }
    }
    return records;
}

std::vector<StatGrid::RowTexts> ParseStatFile(std::string_view bytes) {
    const StatRowStore store = ParseStatRows(bytes);
    std::vector<StatGrid::RowTexts> records;
    records.reserve(store.Size());
    for (size_t r = 0; r < store.Size(); ++r) records.push_back(store.Row(r));
    return records;
}

void ReplaceStatRows(StatGrid& grid, const std::vector<StatGrid::RowTexts>& records) {
    StatRowStore store;
    for (const auto& record : records) store.Append(record);
    grid.ReplaceDataRows(std::move(store));
}

// The empty table is refused before the dialog opens, and a cancelled dialog leaves the pane as it
// was. The contents are built completely in memory before ReplaceFileContents is called, so a
// refusal on the way does not touch an existing file.
void SaveStat(const StatGrid& grid, FileDialog& dialog, InfoPane& info) {
    if (IsStatTableEmpty(grid)) {
        Report(info, kEmptyTableLine);
        return;
    }
    if (!dialog.Execute()) return;

    std::string name;
    std::string bytes;
    // The dialog's filter, not the typed extension, decides the format: 1 is the HTML report, 2
    // the .stat file.
    switch (dialog.FilterIndex()) {
        case 1:
            name = WithStatExtension(dialog.FileName(), ".html");
            bytes = StatHtmlReport(grid);
            break;
        case 2:
            name = WithStatExtension(dialog.FileName(), ".stat");
            // The format has no escaping: a line feed in a cell would shift every later cell.
            if (AnyCellHasLineFeed(grid)) {
                Report(info,
                       "Статистика не сохранена: текст ячейки содержит перевод строки, "
                       "а в файле .stat каждая ячейка занимает одну строку.");
                return;
            }
            bytes = StatFileBytes(grid);
            break;
        default:
            Report(info, "Статистика не сохранена: неизвестный тип файла.");
            return;
    }
    std::string error;
    if (!ReplaceFileContents(name, bytes, &error)) {
        Report(info, "Статистика не сохранена: не удалось записать файл " + name + ": " + error);
        return;
    }
    Report(info, kSavedLine);
}

// The grid is changed only after the file has been read, so a failed read keeps the current table.
// The caller passes the pane's present text, which decides whether the pane is cleared on success.
void LoadStat(StatGrid& grid, FileDialog& dialog, InfoPane& info, std::string_view pane_text) {
    if (!dialog.Execute()) return;
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(dialog.FileName(), kMaxStatFileBytes, &bytes, &error)) {
        Report(info, std::string(kLoadRefusedLine) + " не удалось прочитать файл " +
                         dialog.FileName() + ": " + error);
        return;
    }
    StatRowStore records = ParseStatRows(bytes);
    // The rows are already copied into the store, so the file's bytes are released before the grid
    // takes the rows over, which lowers the peak memory.
    bytes = std::string();
    grid.ReplaceDataRows(std::move(records));
    // Only an earlier load refusal is outdated by a successful load; other messages stay.
    if (IsStatLoadRefusal(pane_text)) info.Clear();
}

}  // namespace pb
