// Escaping of cell texts for HTML and SVG output.
#include "markup_text.h"

#include "cp1251.h"

namespace pb {

// Rewrites UTF-8 text for markup one code point at a time; both public functions run the same loop
// and differ only in whether the four special characters become entities.
const char* MarkupEntity(char32_t cp) {
    switch (cp) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return nullptr;
    }
}

namespace {

std::string Markup(std::string_view utf8, bool escape) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = NextCodePoint(utf8, &pos);
        // Without escape, a special character falls through and is copied as it stands.
        if (const char* entity = MarkupEntity(cp); entity != nullptr && escape) {
            out += entity;
            continue;
        }
        // XML 1.0 forbids these control characters even as references, so one of them would make
        // an SVG unreadable.
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') cp = kReplacement;
        AppendUtf8(cp, &out);
    }
    return out;
}

}  // namespace

std::string MarkupText(std::string_view utf8) {
    return Markup(utf8, true);
}

std::string MarkupSafeText(std::string_view utf8) {
    return Markup(utf8, false);
}

}  // namespace pb
