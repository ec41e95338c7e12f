/*
 * Makes text printable on a terminal. safe first makes the text valid UTF-8, then walks it one
 * code point at a time and replaces each code point that acted_on flags with a visible escape.
 * terminal_safe and terminal_safe_lines differ only in whether line feeds and tabs survive.
 */
#include "util/terminal_text.h"

#include <cstdint>

#include <fmt/format.h>

#include "util/utf8.h"

namespace vexil {

namespace {

// The code point of the UTF-8 sequence at s[i] and its length; `s` is
// valid UTF-8.
uint32_t decode(std::string_view s, size_t i, size_t& len) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
    const uint32_t c = b(0);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if (c < 0xE0) {
        len = 2;
        return ((c & 0x1F) << 6) | (b(1) & 0x3F);
    }
    if (c < 0xF0) {
        len = 3;
        return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    len = 4;
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

bool acted_on(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::string safe(std::string_view text, bool keep_lines) {
    // decode reads a lead byte's continuation bytes without checking them, so the lossy pass must
    // come first.
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size();) {
        size_t len = 1;
        const uint32_t cp = decode(valid, i, len);
        const bool kept = keep_lines && (cp == '\n' || cp == '\t');
        if (!acted_on(cp) || kept) out.append(valid, i, len);
        else if (cp < 0x80) out += fmt::format("\\x{:02x}", cp);
        else out += fmt::format("\\u{:04x}", cp);
        i += len;
    }
    return out;
}

}  // namespace

std::string terminal_safe(std::string_view text) { return safe(text, false); }

std::string terminal_safe_lines(std::string_view text) { return safe(text, true); }

}  // namespace vexil
