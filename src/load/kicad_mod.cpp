// Footprint pads by plain text search.
//
// This is deliberately not a full S-expression parser: it finds each "(pad "
// expression by counting parentheses, splits the expression's head into
// tokens for number and type, and pulls the layers, at, size and drill
// clauses out by searching the expression's text for their first occurrence.
// Quoted strings are read as strings throughout, as KiCad writes them: a
// parenthesis, a space or a clause name inside quotes is text, not structure
// (a pad named "9 X" or "9)" is a pad like any other), and `\"` and `\\`
// inside them stand for a quote and a backslash. One pass over the file: the
// scan resumes after each pad expression and never looks inside it again.
#include "load/kicad_mod.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "load/decimal.h"
#include "util/file.h"

namespace vexil {

namespace {

// Byte length of the Unicode White_Space character starting at s[i], or 0.
// Bytes that do not start such a character (invalid UTF-8 included) are part
// of a token.
size_t whitespace_len(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    unsigned char c = at(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;   // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
        unsigned char d = at(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Index just past the string whose opening quote is at `open`: past its
// closing quote, or the end of the text when it never closes. A backslash
// takes the character after it along, so `\"` does not close the string.
size_t string_end(std::string_view s, size_t open) {
    for (size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i + 1;
    }
    return s.size();
}

// The text of the string whose opening quote is at `open`, up to its closing
// quote or the end of the text: `\"` and `\\` stand for the character after
// the backslash; any other backslash is kept as written, with the character
// after it (which, like string_end, it never lets close the string).
std::string string_text(std::string_view s, size_t open) {
    std::string out;
    for (size_t i = open + 1; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char next = s[++i];
            if (next != '"' && next != '\\') out.push_back('\\');
            out.push_back(next);
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// The first `needle` at or after `from` that is not inside a quoted string,
// or npos. `from` must be outside any string. Both searches go by the
// library's fast find, and each only forward: a needle found inside a string
// is looked for again after that string.
size_t find_outside_strings(std::string_view s, std::string_view needle, size_t from = 0) {
    size_t hit = s.find(needle, from);
    size_t quote = s.find('"', from);
    while (hit != std::string_view::npos) {
        if (quote == std::string_view::npos || hit < quote) return hit;
        const size_t after = string_end(s, quote);
        if (hit < after) hit = s.find(needle, after);
        quote = s.find('"', after);
    }
    return std::string_view::npos;
}

// Splits at runs of white space, dropping empty tokens; stops after `limit`.
// A quoted string is one token, its text unquoted, whatever it holds; a quote
// also ends a bare token, as it starts a string.
std::vector<std::string> split_tokens(std::string_view s, size_t limit) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < s.size() && tokens.size() < limit) {
        if (size_t w = whitespace_len(s, i)) {
            i += w;
            continue;
        }
        const size_t start = i;
        if (s[i] == '"') {
            i = string_end(s, start);
            tokens.push_back(string_text(s, start));
            continue;
        }
        while (i < s.size() && s[i] != '"' && whitespace_len(s, i) == 0) ++i;
        tokens.emplace_back(s.substr(start, i - start));
    }
    return tokens;
}

std::optional<PadKind> parse_kind(std::string_view token) {
    if (token == "smd") return PadKind::Smd;
    if (token == "thru_hole") return PadKind::ThruHole;
    if (token == "np_thru_hole") return PadKind::NpThruHole;
    return std::nullopt;
}

// The text between `opener` and the first ')' after it, neither inside a
// string, or nothing when the clause is absent or never closed.
std::optional<std::string_view> clause_body(std::string_view expr, std::string_view opener) {
    size_t start = find_outside_strings(expr, opener);
    if (start == std::string_view::npos) return std::nullopt;
    start += opener.size();
    const size_t end = find_outside_strings(expr, ")", start);
    if (end == std::string_view::npos) return std::nullopt;
    return expr.substr(start, end - start);
}

// Index just past the parenthesis that closes the one at `open`, or the end
// of the text when it never closes. Parentheses inside strings do not count.
size_t expression_end(std::string_view text, size_t open) {
    long depth = 0;
    for (size_t i = open; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i);
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')' && --depth == 0) return i + 1;
        ++i;
    }
    return text.size();
}

// Whether any layer named in the clause body contains one of `marks`.
bool any_layer_has(std::string_view body, std::initializer_list<std::string_view> marks) {
    for (const std::string& layer : split_tokens(body, SIZE_MAX))
        for (std::string_view m : marks)
            if (layer.find(m) != std::string::npos) return true;
    return false;
}

bool on_copper(std::string_view expr) {
    auto layers = clause_body(expr, "(layers ");
    return !layers || any_layer_has(*layers, {".Cu"});
}

// The anchor rectangle grown over every point a custom pad's primitives name
// ((xy ..), (start ..), (end ..), a circle's centre and radius), each grown
// by half its line width. Nothing without primitives.
void read_shape_extent(std::string_view expr, FpPad& pad) {
    const size_t at = find_outside_strings(expr, "(primitives");
    if (at == std::string_view::npos) return;
    const std::string_view prims = expr.substr(at);
    std::array<double, 4> e{-pad.w_mm / 2, -pad.h_mm / 2, pad.w_mm / 2, pad.h_mm / 2};
    auto grow = [&e](double x, double y, double r) {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r)) return;
        e = {std::min(e[0], x - r), std::min(e[1], y - r), std::max(e[2], x + r), std::max(e[3], y + r)};
    };
    auto point = [](std::string_view body) -> std::optional<std::array<double, 2>> {
        auto t = split_tokens(body, 2);
        if (t.size() < 2) return std::nullopt;
        auto x = parse_decimal(t[0]);
        auto y = parse_decimal(t[1]);
        if (!x || !y) return std::nullopt;
        return std::array<double, 2>{*x, *y};
    };
    // Each primitive is one parenthesised expression inside the list.
    for (size_t i = find_outside_strings(prims, "(gr_"); i != std::string_view::npos;
         i = find_outside_strings(prims, "(gr_", i)) {
        const size_t end = expression_end(prims, i);
        const std::string_view g = prims.substr(i, end - i);
        double half_width = 0;
        if (auto w = clause_body(g, "(width ")) half_width = parse_decimal(*w).value_or(0.0) / 2;
        if (!(half_width >= 0)) half_width = 0;
        for (size_t k = find_outside_strings(g, "(xy "); k != std::string_view::npos;
             k = find_outside_strings(g, "(xy ", k + 1)) {
            const size_t close = find_outside_strings(g, ")", k);
            if (close == std::string_view::npos) break;
            if (auto p = point(g.substr(k + 4, close - k - 4))) grow((*p)[0], (*p)[1], half_width);
        }
        auto c = clause_body(g, "(center ");
        auto en = clause_body(g, "(end ");
        auto st = clause_body(g, "(start ");
        if (g.substr(0, 10) == "(gr_circle" && c && en) {
            auto pc = point(*c), pe = point(*en);
            if (pc && pe)
                grow((*pc)[0], (*pc)[1], std::hypot((*pe)[0] - (*pc)[0], (*pe)[1] - (*pc)[1]) + half_width);
        } else {
            for (auto body : {st, en, c})
                if (body)
                    if (auto p = point(*body)) grow((*p)[0], (*p)[1], half_width);
        }
        i = end;
    }
    pad.shape_extent = e;
}

bool on_front_copper(std::string_view expr) {
    auto layers = clause_body(expr, "(layers ");
    if (!layers) return true;
    return any_layer_has(*layers, {"F.Cu", "*.Cu", "F&B.Cu"});
}

void read_position(std::string_view expr, FpPad& pad) {
    auto body = clause_body(expr, "(at ");
    if (!body) return;
    auto t = split_tokens(*body, 3);
    if (t.size() < 2) return;
    auto x = parse_decimal(t[0]);
    auto y = parse_decimal(t[1]);
    if (!x || !y) return;
    pad.x_mm = *x;
    pad.y_mm = *y;
    if (t.size() >= 3) pad.rot_deg = parse_decimal(t[2]).value_or(0.0);
}

void read_size(std::string_view expr, FpPad& pad) {
    auto body = clause_body(expr, "(size ");
    if (!body) return;
    auto t = split_tokens(*body, 2);
    if (t.size() < 2) return;
    auto w = parse_decimal(t[0]);
    auto h = parse_decimal(t[1]);
    if (!w || !h) return;
    pad.w_mm = *w;
    pad.h_mm = *h;
}

// An oval drill keeps its smaller axis; a NaN axis loses to a number.
void read_drill(std::string_view expr, FpPad& pad) {
    auto body = clause_body(expr, "(drill ");
    if (!body) return;
    auto t = split_tokens(*body, 3);
    if (t.empty()) return;
    if (t[0] != "oval") {
        pad.drill_mm = parse_decimal(t[0]);
        return;
    }
    if (t.size() < 3) return;
    auto a = parse_decimal(t[1]);
    auto b = parse_decimal(t[2]);
    if (!a || !b) return;
    pad.drill_mm = std::isnan(*a) ? *b : std::isnan(*b) ? *a : std::min(*a, *b);
}

// One pad expression (starting with "(pad "), or nothing when it is skipped.
std::optional<FpPad> parse_pad(std::string_view expr) {
    auto head = split_tokens(expr.substr(5), 3);
    if (head.size() < 2) return std::nullopt;
    auto kind = parse_kind(head[1]);
    if (!kind) return std::nullopt;
    if (!on_copper(expr)) return std::nullopt;
    FpPad pad;
    pad.id = std::move(head[0]);
    pad.kind = *kind;
    read_position(expr, pad);
    read_size(expr, pad);
    read_drill(expr, pad);
    pad.front_copper = on_front_copper(expr);
    read_shape_extent(expr, pad);
    return pad;
}

}  // namespace

const char* pad_kind_text(PadKind kind) {
    switch (kind) {
        case PadKind::Smd: return "smd";
        case PadKind::ThruHole: return "thru_hole";
        case PadKind::NpThruHole: return "np_thru_hole";
    }
    return "smd";
}

std::vector<FpPad> parse_kicad_mod_pads(std::string_view text) {
    constexpr std::string_view kOpen = "(pad ";
    std::vector<FpPad> pads;
    size_t i = 0;
    for (;;) {
        i = find_outside_strings(text, kOpen, i);
        // A match needs at least one character after it to hold anything.
        if (i == std::string_view::npos || i + kOpen.size() >= text.size()) break;
        size_t end = expression_end(text, i);
        if (auto pad = parse_pad(text.substr(i, end - i))) pads.push_back(std::move(*pad));
        i = end;
    }
    return pads;
}

Result<std::vector<FpPad>> load_kicad_mod(const std::filesystem::path& path) {
    auto text = read_file(path, kMaxFootprintBytes);
    if (!text) return fail_with(text.error(), fmt::format("reading {}", path.string()));
    if (!is_valid_utf8(*text))
        return fail(fmt::format("reading {}", path.string()), "stream did not contain valid UTF-8");
    auto pads = parse_kicad_mod_pads(*text);
    if (pads.empty()) return fail(fmt::format("no pads parsed from {}", path.string()));
    return pads;
}

std::array<double, 2> fp_centroid(const std::vector<FpPad>& pads) {
    if (pads.empty()) return {0, 0};
    double sx = 0, sy = 0;
    for (const FpPad& p : pads) {
        sx += p.x_mm;
        sy += p.y_mm;
    }
    return {sx / double(pads.size()), sy / double(pads.size())};
}

}  // namespace vexil
