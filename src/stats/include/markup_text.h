// Text for the HTML and SVG files the window and packbench-cli write: one escaping for all.
#pragma once

#include <string>
#include <string_view>

namespace pb {

// The entity for a character that markup reserves (&, <, > and "), or nullptr for any other.
const char* MarkupEntity(char32_t cp);

// utf8 as UTF-8 text safe inside an HTML or XML element or a double-quoted attribute: &, <, >
// and " escaped, a malformed byte and a control character that XML 1.0 forbids (all below U+0020
// but tab, LF and CR) written as U+FFFD, so no cell can open a tag or make the file malformed.
std::string MarkupText(std::string_view utf8);

// utf8 with MarkupText's replacements but nothing escaped: for a text that a writer escapes on
// its own (the text elements Qt's SVG generator writes), so that it too is well-formed XML.
std::string MarkupSafeText(std::string_view utf8);

}  // namespace pb
