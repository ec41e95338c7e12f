// Placement works on the footprint's text: the outermost expression's header
// gets the board's side and position, every pad's (at ...) and layers are
// rewritten, and the rest is copied as it stands.
#include "testkit/synth_board.h"

#include <cmath>
#include <regex>
#include <string_view>

#include <fmt/format.h>

#include "testkit/synth_footprint.h"

namespace vexil {
namespace {

// The index just past the expression opening at `open` (strings skipped).
size_t close_of(const std::string& s, size_t open) {
    // depth counts parentheses outside strings. The first ')' that brings it back to zero closes
    // the expression that starts at `open`; s.size() is returned when none does.
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '"') {
            // Inside a string a backslash skips the next character, so an escaped quote does not
            // end the string and parentheses inside strings are not counted.
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\') ++i;
        } else if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')' && --depth == 0) {
            return i + 1;
        }
    }
    return s.size();
}

std::string flip_layers(std::string text) {
    static const std::regex layer(R"(\"F\.([A-Za-z]+)\")");
    static const std::regex back_layer(R"(\"B\.([A-Za-z]+)\")");
    // B.* names are first parked under "@." so that F.* can become B.* without catching them; the
    // last step turns "@." into F. Only quoted layer names change.
    text = std::regex_replace(text, back_layer, "\"@.$1\"");
    text = std::regex_replace(text, layer, "\"B.$1\"");
    return std::regex_replace(text, std::regex(R"(\"@\.)"), "\"F.");
}

std::string mirror_points(std::string text) {
    static const std::regex point(R"(\((xy|start|end|center|mid|offset) ([-0-9.e]+) ([-0-9.e]+)\))");
    std::string out;
    auto it = std::sregex_iterator(text.begin(), text.end(), point);
    size_t last = 0;
    for (; it != std::sregex_iterator(); ++it) {
        out += text.substr(last, it->position() - last);
        // Each matched point keeps its keyword and x and has its y negated; the text between
        // matches is copied unchanged.
        out += fmt::format("({} {} {})", (*it)[1].str(), (*it)[2].str(), format_mm(-std::stod((*it)[3].str())));
        last = it->position() + it->length();
    }
    return out + text.substr(last);
}

std::string placed_pad(std::string pad, const BoardPlacement& p) {
    static const std::regex at(R"(\(at ([-0-9.e]+) ([-0-9.e]+)( [-0-9.e]+)?\))");
    std::smatch m;
    if (!std::regex_search(pad, m, at)) return pad;
    const double x = std::stod(m[1].str()), y = std::stod(m[2].str());
    const double a = m[3].matched ? std::stod(m[3].str()) : 0.0;
    // On the back the board angle is the footprint angle minus the pad angle. A pad at 90 on a
    // footprint at 30 gives -60 on the back and 120 on the front.
    const double board_angle = p.back ? -(a + (-p.angle_deg)) : a + p.angle_deg;
    std::string rest = pad.substr(m.position() + m.length());
    // Only the text after (at ...) is mirrored; the pad's own y is negated in the format below.
    if (p.back) rest = flip_layers(mirror_points(rest));
    return pad.substr(0, m.position()) +
           fmt::format("(at {} {} {})", format_mm(x), format_mm(p.back ? -y : y), format_mm(board_angle)) + rest;
}

}  // namespace

std::string placed_footprint(const BoardPlacement& p) {
    const std::string& lib = p.library_text;
    // The library text is taken to be one outer expression whose '(' is `open`.
    const size_t open = lib.find('(');
    const size_t end = close_of(lib, open);
    // The header up to the first clause after the name; the clauses after it.
    const size_t first_clause = lib.find('(', open + 1);
    // The library's own header clauses are not copied. The footprint gets lib_id as its name, the
    // copper layer of its side and the board position.
    std::string out = fmt::format("  (footprint \"{}\" (layer \"{}\")\n    (at {} {} {})\n", p.lib_id,
                                  p.back ? "B.Cu" : "F.Cu", format_mm(p.x_mm), format_mm(p.y_mm), format_mm(p.angle_deg));
    out += fmt::format("    (fp_text reference \"{}\" (at 0 -2) (layer \"{}.SilkS\"))\n", p.reference, p.back ? "B" : "F");
    // Walks the top-level clauses up to the outer ')' and keeps only pad, model and attr. fp_text,
    // drawings, layer, descr and any others are dropped.
    for (size_t i = first_clause; i < end - 1;) {
        const size_t c = lib.find('(', i);
        if (c == std::string::npos || c >= end - 1) break;
        const size_t ce = close_of(lib, c);
        std::string clause = lib.substr(c, ce - c);
        // head is the clause's first word, from after '(' up to the first space or ')'.
        const std::string_view head = std::string_view(clause).substr(1, clause.find_first_of(" )") - 1);
        if (head == "pad") out += "    " + placed_pad(clause, p) + "\n";
        else if (head == "model") out += "    " + clause + "\n";
        else if (head == "attr") out += "    " + clause + "\n";
        // Resuming past the clause's close skips its nested clauses, so an (at ...) inside a pad
        // is never taken as a top-level clause.
        i = ce;
    }
    return out + "  )\n";
}

std::string board_text(const std::vector<BoardPlacement>& placements) {
    std::string out =
        "(kicad_pcb (version 20211014) (generator pcbnew)\n  (general (thickness 1.6))\n"
        "  (layers (0 \"F.Cu\" signal) (31 \"B.Cu\" signal))\n";
    for (const BoardPlacement& p : placements) out += placed_footprint(p);
    // A fixed track segment closes the board.
    out += "  (segment (start 0 0) (end 10 0) (width 0.25) (layer \"F.Cu\") (net 0))\n)\n";
    return out;
}

}  // namespace vexil
