// One cell of comma- or tab-separated text, put in double quotes only where a reader would
// otherwise split it or take it apart: the one quoting of packbench-cli's CSV and the window's
// copy.
#pragma once

#include <string>
#include <string_view>

namespace pb {

// When a cell needs quotes: when it holds the separator, a CR or an LF, and when it holds a
// double quote anywhere (any_quote) or only at its start. A CSV reader takes a quote anywhere
// as syntax; a spreadsheet's paste opens a quoted cell only with a leading quote and keeps any
// other as it stands, so the copied table leaves such names unquoted, as it always has.
struct CellQuoting {
    char separator;
    bool any_quote;
};
inline constexpr CellQuoting kCsvQuoting{',', true};
inline constexpr CellQuoting kTsvQuoting{'\t', false};

// Appends cell to out, as it stands or in double quotes with its quotes doubled.
inline void AppendSeparatedCell(std::string& out, std::string_view cell, CellQuoting rule) {
    const char specials[] = {rule.separator, '\r', '\n', '"'};
    const std::string_view look(specials, rule.any_quote ? 4 : 3);
    const bool quote = cell.find_first_of(look) != std::string_view::npos ||
                       (!cell.empty() && cell.front() == '"');
    if (!quote) {
        out += cell;
        return;
    }
    out += '"';
    for (const char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace pb
