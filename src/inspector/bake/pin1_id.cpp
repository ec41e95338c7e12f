#include "inspector/bake/pin1_id.h"

#include <cstdint>
#include <vector>

#include "util/utf8.h"

namespace vexil {

namespace {

// Decodes UTF-8 into code points. A byte that does not start a well-formed
// sequence stands for itself (as a value no white space has), so malformed
// text is never trimmed into something it is not.
std::vector<uint32_t> code_points(std::string_view s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char c = byte(i);
        size_t len = 1;
        uint32_t cp = c;
        if (c >= 0xC0 && c < 0xF8) {
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            cp = c & (0x7F >> len);
            bool ok = i + len <= s.size();
            for (size_t k = 1; ok && k < len; ++k) {
                ok = (byte(i + k) & 0xC0) == 0x80;
                cp = (cp << 6) | (byte(i + k) & 0x3F);
            }
            // Overlong forms are malformed too: an overlong space is no space.
            ok = ok && !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000));
            if (!ok) {
                len = 1;
                cp = 0xFFFFFF00u | c;
            }
        } else if (c >= 0x80) {
            cp = 0xFFFFFF00u | c;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

bool is_pin1_pad_id(std::string_view id) {
    const std::vector<uint32_t> cps = code_points(id);
    size_t lo = 0, hi = cps.size();
    while (lo < hi && is_unicode_space(cps[lo])) ++lo;
    while (hi > lo && is_unicode_space(cps[hi - 1])) --hi;
    if (hi - lo == 1) return cps[lo] == '1';
    if (hi - lo == 2) return (cps[lo] == 'A' || cps[lo] == 'a') && cps[lo + 1] == '1';
    return false;
}

}  // namespace vexil
