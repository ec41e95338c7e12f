// Text put into markup: HTML and SVG pages the tool writes, and the links
// between them. Names in those pages come from directory listings, footprint
// files and models, none of which promises clean text.
#pragma once

#include <string>
#include <string_view>

namespace vexil {

// & < > and the quotation mark; the apostrophe is left alone (every
// attribute the pages write is double-quoted).
std::string html_escape(const std::string& text);

// `text` as XML character data or a double- or single-quoted attribute
// value: invalid UTF-8 replaced (utf8_lossy), characters XML 1.0 forbids
// (control characters other than tab, line feed and carriage return;
// U+FFFE, U+FFFF) dropped, and & < > " ' written as entities.
std::string xml_text(std::string_view text);

// `bytes` as one URL path segment: every byte other than ASCII letters,
// digits and - . _ ~ as %XX, so a name holding '/', '%', '#', '?', spaces
// or non-UTF-8 bytes still names itself.
std::string percent_encode(std::string_view bytes);

}  // namespace vexil
