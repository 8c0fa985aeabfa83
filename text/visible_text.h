// Text as one visible line: for the info pane, whose lines hold no break, and for the programs'
// one stderr line, which the jobs put into the pane.
#pragma once

#include <cstdio>
#include <string>

namespace pb {

// text with each control character shown as \n, \r, \t or \xNN (upper-case hex): a name holding
// a line break can neither split a line nor hide the break. Every other byte is kept as it is.
inline std::string VisibleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        }
    }
    return out;
}

}  // namespace pb
