// The HTML report and the .stat file: building, parsing, and the Save and Load commands.
#include "stat_files.h"

#include "cp1251.h"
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
constexpr std::string_view kHtmlTableStart =
    "<table border=\"1\" cellspacing=\"1\" align = \"center\"><tbody><tr>";
constexpr std::string_view kHtmlHeaderCells =
    "<th>Файл</th><th>Алгоритм</th><th>BWT</th><th>Операция</th><th>Входной размер "
    "(байт)</th><th>Размер на выходе (байт)</th><th>Коэффициент сжатия (%)</th><th>Время "
    "(мсек.)</th></tr>";
constexpr std::string_view kHtmlTableEnd = "</tbody></table>";
constexpr std::string_view kHtmlTail = "</body></html>";

constexpr char kEmptyTableLine[] = "Нет данных для сохранения. Таблица статистики пуста.";
constexpr char kSavedLine[] = "Статистика сохранена.";

// Windows-1251 bytes of one of the report's own texts, which all fit the code page.
std::string FixedBytes(std::string_view utf8) {
    std::string out;
    Utf8ToCp1251(utf8, &out);
    return out;
}

bool AnyCellHasLineFeed(const StatGrid& grid) {
    for (int row = 1; row < grid.RowCount(); ++row) {
        for (const auto& cell : grid.Row(row)) {
            if (cell.find('\n') != std::string::npos) return true;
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

std::string StatFileExtension(std::string_view name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    const size_t sep = name.find_last_of('/');
    if (sep != std::string_view::npos && sep > dot) return {};
    return std::string(name.substr(dot));
}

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
        if (const char* entity = MarkupEntity(cp)) {
            out += entity;
            continue;
        }
        const int byte = Cp1251FromCodePoint(cp);
        if (byte >= 0) {
            out.push_back(static_cast<char>(byte));
        } else {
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
        for (const auto& cell : grid.Row(row)) {
            out += "<td>";
            out += HtmlCellBytes(cell);
            out += "</td>";
        }
        out += "</tr>";
    }
    out += FixedBytes(kHtmlTableEnd);
    out += FixedBytes(kHtmlTail);
    return out;
}

std::string StatFileBytes(const StatGrid& grid) {
    std::string utf8;
    for (int row = 1; row < grid.RowCount(); ++row) {
        for (const auto& cell : grid.Row(row)) {
            utf8 += cell;
            utf8 += '\n';
        }
    }
    // Windows-1251 bytes that happen to form valid UTF-8 (only pure ASCII does so in practice)
    // would be read back as UTF-8; in that case the UTF-8 text itself is the faithful choice.
    std::string cp1251;
    if (Utf8ToCp1251(utf8, &cp1251) && !IsValidUtf8(cp1251)) return cp1251;
    if (IsValidUtf8(utf8)) return utf8;
    std::string clean;
    clean.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) AppendUtf8(NextCodePoint(utf8, &pos), &clean);
    return clean;
}

std::vector<StatGrid::RowTexts> ParseStatFile(std::string_view bytes) {
    const std::string text = IsValidUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
    std::vector<StatGrid::RowTexts> records;
    StatGrid::RowTexts record;
    size_t col = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        record[col].assign(text, pos, end - pos);
        pos = end + 1;
        if (++col == StatGrid::kColCount) {
            records.push_back(std::move(record));
            record = {};
            col = 0;
        }
    }
    return records;
}

void ReplaceStatRows(StatGrid& grid, const std::vector<StatGrid::RowTexts>& records) {
    const StatGrid::Update update(grid);
    if (records.empty()) {
        ClearStat(grid);
        return;
    }
    grid.SetRowCount(static_cast<int>(records.size()) + 1);
    for (size_t i = 0; i < records.size(); ++i) grid.SetRow(static_cast<int>(i) + 1, records[i]);
}

void SaveStat(const StatGrid& grid, FileDialog& dialog, InfoPane& info) {
    if (IsStatTableEmpty(grid)) {
        Report(info, kEmptyTableLine);
        return;
    }
    if (!dialog.Execute()) return;

    std::string name;
    std::string bytes;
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

void LoadStat(StatGrid& grid, FileDialog& dialog, InfoPane& info) {
    if (!dialog.Execute()) return;
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(dialog.FileName(), kMaxStatFileBytes, &bytes, &error)) {
        Report(info, "Статистика не загружена: не удалось прочитать файл " + dialog.FileName() +
                         ": " + error);
        return;
    }
    ReplaceStatRows(grid, ParseStatFile(bytes));
}

}  // namespace pb
