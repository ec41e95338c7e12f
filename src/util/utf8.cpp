#include "util/utf8.h"

namespace vexil {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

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
        unsigned char lo = 0x80, hi = 0xBF;
        if (in_range(c, 0xC2, 0xDF)) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (in_range(c, 0xE1, 0xEF)) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else if (in_range(c, 0xF1, 0xF3)) len = 4;
        size_t j = i + 1;
        if (len > 0 && j < s.size() && in_range(byte(j), lo, hi)) {
            ++j;
            while (j < i + len && j < s.size() && in_range(byte(j), 0x80, 0xBF)) ++j;
        }
        if (len > 0 && j == i + len) out.append(s.substr(i, len));
        else out.append(kReplacement);
        i = j;
    }
    return out;
}

bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace vexil
