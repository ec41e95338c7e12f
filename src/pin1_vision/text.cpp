/*
 * Byte-level UTF-8 helpers for text that is shown to a user. utf8_lossy repairs arbitrary bytes by
 * copying each well-formed sequence and replacing each broken one. first_chars cuts a string by
 * counting lead bytes. trim_unicode_space decodes sequences from both ends and drops White_Space
 * code points. It relies on decode, which assumes well-formed input such as utf8_lossy's output.
 * first_lines_joined splits on '\n' and joins a limited number of lines.
 */
#include "pin1_vision/text.h"

#include <cstdint>

namespace vexil {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Code points with the Unicode White_Space property.
bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// A continuation byte has the top bits 10, so masking with 0xC0 must leave 0x80.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point of the valid UTF-8 sequence `s[at, at + len)`.
uint32_t decode(std::string_view s, size_t at, size_t len) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + k])); };
    if (len == 1) return b(0);
    // The lead keeps its low 7 - len bits. For example, E2 80 83 gives 0x2, then 0x80, then
    // 0x2003.
    uint32_t cp = b(0) & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

size_t sequence_length(unsigned char lead) {
    // This looks only at the lead byte, so a stray continuation byte also reports 2, and any byte
    // from 0xF0 up reports 4.
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    // Per lead byte: the sequence length and the range its second byte must
    // fall in (which rules out overlong forms, surrogates and values past
    // U+10FFFF). A sequence that breaks off is replaced as far as it got.
    std::string out;
    out.reserve(s.size());
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t len = 0;
        // This is the default second-byte range. The special leads narrow it, for example 0xE0
        // needs at least 0xA0 so that no overlong three-byte form passes.
        unsigned char lo = 0x80, hi = 0xBF;
        // Leads 0xC0, 0xC1, 0xF5 and up, and stray continuation bytes, keep len 0. Each of them
        // becomes one replacement of its own, because j stays at i + 1.
        if (in_range(c, 0xC2, 0xDF)) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (in_range(c, 0xE1, 0xEF)) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else if (in_range(c, 0xF1, 0xF3)) len = 4;
        size_t j = i + 1;
        // For example, E2 82 41: the 82 passes and the 41 stops the scan. That leaves j = i + 2
        // rather than i + 3, so one replacement covers E2 82.
        if (len > 0 && j < s.size() && in_range(byte(j), lo, hi)) {
            ++j;
            while (j < i + len && j < s.size() && in_range(byte(j), 0x80, 0xBF)) ++j;
        }
        if (len > 0 && j == i + len) out.append(s.substr(i, len));
        else out.append(kReplacement);
        // Restarting at j means that the byte which broke a sequence is read again as a possible
        // lead, rather than being swallowed.
        i = j;
    }
    return out;
}

// Returns the prefix that ends just before the lead byte of code point n + 1. If the text has n or
// fewer lead bytes, it returns the whole text; n = 0 on non-empty text returns an empty view.
std::string_view first_chars(std::string_view text, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        if (count == n) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string_view trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
        // A sequence whose lead promises more bytes than remain stops the trim, so decode never
        // reads past the end.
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

// Each '\n' ends a line, and one trailing '\r' is dropped. A final '\n' adds no empty line,
// because the loop stops at the end. For example, "a\r\nb\n" with " | " gives "a | b", and
// max_lines 0 gives "".
std::string first_lines_joined(std::string_view text, size_t max_lines, std::string_view separator) {
    std::string out;
    size_t taken = 0;
    size_t at = 0;
    while (at < text.size() && taken < max_lines) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (taken > 0) out.append(separator);
        out.append(line);
        ++taken;
        at = nl + 1;
    }
    return out;
}

}  // namespace vexil
