/*
 * Text helpers for valid UTF-8: counting and cutting by code point, trimming Unicode white space
 * at both ends, and joining the first lines of a text. The two private helpers find a sequence's
 * length from its lead byte and decode the code point, which lets the trimmer test each code point
 * for white space. Inputs are assumed valid UTF-8, and the returned views point into the caller's
 * text.
 */
#include "inspector/pin1/text.h"

#include <cstdint>

namespace vexil {

namespace {

// A continuation byte has the bit pattern 10xxxxxx, so it never starts a code point.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point of the valid UTF-8 sequence `s[at, at + len)`.
uint32_t decode(std::string_view s, size_t at, size_t len) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + k])); };
    if (len == 1) return b(0);
    // The mask keeps only the lead byte's payload bits; for a three-byte sequence 0x7F >> 3 = 0x0F
    // keeps four bits, and each continuation byte then adds six more.
    uint32_t cp = b(0) & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

// Only the lead byte's range is used, since valid input is assumed.
size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

}  // namespace

std::string_view first_chars(std::string_view text, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        // The cut falls at the lead byte of code point n+1, so all continuation bytes of code
        // point n stay in; for n = 0 the cut is at the first lead byte, giving "".
        if (count == n) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string_view trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
        // A sequence that would run past the end stops the forward scan rather than being decoded
        // out of bounds.
        if (begin + len > text.size() || !is_unicode_space(decode(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && is_continuation(text[start])) --start;
        if (!is_unicode_space(decode(text, start, end - start))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string first_lines_joined(std::string_view text, size_t max_lines, std::string_view separator) {
    std::string out;
    size_t taken = 0;
    size_t at = 0;
    // A `max_lines` of 0 or an empty text gives an empty string.
    while (at < text.size() && taken < max_lines) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The separator goes before every line but the first, so an empty line inside the text
        // shows up as two separators in a row.
        if (taken > 0) out.append(separator);
        out.append(line);
        ++taken;
        // After a final line feed `at` becomes `text.size()`, which ends the loop, so no empty
        // line is added.
        at = nl + 1;
    }
    return out;
}

}  // namespace vexil
