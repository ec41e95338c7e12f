// A board file is one long expression whose bulk (tracks, vias, zones) does
// not matter here: the top level is walked token by token, every expression
// that is not a footprint skipped by counting parentheses, and only the
// footprints are built into trees. Memory is the file plus one footprint, and
// no step recurses over the file's nesting, so a hostile nesting depth costs
// the footprint it sits in, never the stack.
#include "kicad_board/board.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {
namespace {

enum class Tok { Open, Close, Atom, End, Bad };

struct Token {
    Tok kind = Tok::End;
    std::string_view text;  // an atom's raw text, a string with its quotes
    size_t end = 0;         // just after the token
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Token next_token(std::string_view s, size_t i) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return {Tok::End, {}, i};
    if (s[i] == '(') return {Tok::Open, s.substr(i, 1), i + 1};
    if (s[i] == ')') return {Tok::Close, s.substr(i, 1), i + 1};
    size_t j = i;
    if (s[i] == '"') {
        for (j = i + 1; j < s.size() && s[j] != '"'; ++j)
            if (s[j] == '\\') ++j;
        if (j >= s.size()) return {Tok::Bad, s.substr(i), s.size()};
        return {Tok::Atom, s.substr(i, j + 1 - i), j + 1};
    }
    while (j < s.size() && !is_space(s[j]) && s[j] != '(' && s[j] != ')' && s[j] != '"') ++j;
    return {Tok::Atom, s.substr(i, j - i), j};
}

struct Node {
    bool list = false;
    std::string_view atom;  // an atom's raw text
    std::vector<Node> items;
};

enum class Read { Ok, TooDeep, Unclosed };

struct ReadExpr {
    Read status = Read::Ok;
    size_t end = 0;
};

// Reads the list opening at `open` into `out` (or only skips it when `out`
// is null, or once it nests deeper than `max_depth`): an explicit stack, no
// recursion.
ReadExpr read_expr(std::string_view s, size_t open, size_t max_depth, Node* out) {
    std::vector<Node> stack;
    bool too_deep = false;
    size_t depth = 0;
    for (size_t i = open;;) {
        const Token t = next_token(s, i);
        i = t.end;
        switch (t.kind) {
            case Tok::End:
            case Tok::Bad: return {Read::Unclosed, i};
            case Tok::Open:
                ++depth;
                if (depth > max_depth) too_deep = true;
                if (out && !too_deep) stack.push_back(Node{true, {}, {}});
                break;
            case Tok::Close:
                if (out && !too_deep) {
                    Node done = std::move(stack.back());
                    stack.pop_back();
                    if (stack.empty()) *out = std::move(done);
                    else stack.back().items.push_back(std::move(done));
                }
                if (--depth == 0) return {too_deep ? Read::TooDeep : Read::Ok, i};
                break;
            case Tok::Atom:
                if (out && !too_deep) stack.back().items.push_back(Node{false, t.text, {}});
                break;
        }
    }
}

std::string unquote(std::string_view atom) {
    if (atom.size() < 2 || atom.front() != '"') return std::string(atom);
    std::string out;
    for (size_t i = 1; i + 1 < atom.size(); ++i) {
        if (atom[i] == '\\' && i + 2 < atom.size()) {
            ++i;
            out.push_back(atom[i] == 'n' ? '\n' : atom[i]);
        } else {
            out.push_back(atom[i]);
        }
    }
    return out;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

// The list's head word; "" for an atom or an empty list.
std::string_view head(const Node& n) {
    return n.list && !n.items.empty() && !n.items[0].list ? n.items[0].atom : std::string_view();
}

const Node* child(const Node& n, std::string_view name) {
    for (const Node& c : n.items)
        if (head(c) == name) return &c;
    return nullptr;
}

std::optional<double> number(const Node& n) {
    if (n.list) return std::nullopt;
    double v = 0;
    const char* b = n.atom.data();
    const char* e = b + n.atom.size();
    if (b != e && *b == '+') ++b;
    const auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || !std::isfinite(v) || std::abs(v) > 1e6) return std::nullopt;
    return v;
}

// Shortest text of a value rounded to a millionth (KiCad's own resolution
// is a ten-thousandth of a millimetre), so that undoing a turn gives the
// same text for the same library footprint wherever it sits.
std::string num_text(double v) {
    v = std::round(v * 1e6) / 1e6;
    if (v == 0) v = 0;  // no "-0"
    return fmt::format("{}", v);
}

double wrap_degrees(double a) {
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360.0;
    if (std::round(a * 1e6) / 1e6 >= 360.0) a = 0;
    return a;
}

std::string flipped_layer(std::string_view raw) {
    std::string name = unquote(raw);
    if (name.rfind("F.", 0) == 0) name[0] = 'B';
    else if (name.rfind("B.", 0) == 0) name[0] = 'F';
    else return std::string(raw);  // "*.Cu", "F&B.Cu": both sides
    return quote(name);
}

void print(const Node& n, std::string& out) {
    if (!n.list) {
        out += n.atom;
        return;
    }
    out.push_back('(');
    for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out.push_back(' ');
        print(n.items[i], out);
    }
    out.push_back(')');
}

// A bottom pad's drawn and offset parts, mirrored back: the second value of
// every point negated, every arc's angle too.
void print_unmirrored(const Node& n, std::string& out) {
    if (!n.list) {
        out += n.atom;
        return;
    }
    const std::string_view h = head(n);
    const bool point = h == "xy" || h == "start" || h == "end" || h == "center" || h == "mid" || h == "offset" ||
                       h == "rect_delta";
    out.push_back('(');
    for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out.push_back(' ');
        const std::optional<double> v = number(n.items[i]);
        if (((point && i == 2) || (h == "angle" && i == 1)) && v) out += num_text(-*v);
        else print_unmirrored(n.items[i], out);
    }
    out.push_back(')');
}

// What a pad carries that belongs to the board, not to the footprint.
bool board_only(const Node& n) {
    const std::string_view h = head(n);
    return h == "net" || h == "tstamp" || h == "uuid" || h == "pinfunction" || h == "pintype" ||
           (!n.list && n.atom == "locked");
}

// One pad in the footprint's own frame; "" with `trouble` set when its
// position is not a number.
std::string own_pad(const Node& pad, const BoardPart& part, std::string& trouble) {
    std::string out = "(pad";
    for (size_t i = 1; i < pad.items.size(); ++i) {
        const Node& item = pad.items[i];
        if (board_only(item)) continue;
        out.push_back(' ');
        const std::string_view h = head(item);
        if (h == "at") {
            const std::optional<double> x = item.items.size() > 1 ? number(item.items[1]) : std::nullopt;
            const std::optional<double> y = item.items.size() > 2 ? number(item.items[2]) : std::nullopt;
            const std::optional<double> a = item.items.size() > 3 ? number(item.items[3]) : std::optional<double>(0);
            if (!x || !y || !a) {
                std::string raw;
                print(item, raw);
                trouble = fmt::format("pad {}: position {} is not a number", pad.items.size() > 1 ? unquote(pad.items[1].atom) : "", raw);
                return "";
            }
            // The file's angle is the pad's own turn plus the footprint's; on
            // the bottom both were negated by the mirror.
            const double own = part.back ? part.angle_deg - *a : *a - part.angle_deg;
            out += fmt::format("(at {} {} {})", num_text(*x), num_text(part.back ? -*y : *y), num_text(wrap_degrees(own)));
        } else if (h == "layers" && part.back) {
            out += "(layers";
            for (size_t k = 1; k < item.items.size(); ++k) {
                out.push_back(' ');
                if (item.items[k].list) print(item.items[k], out);
                else out += flipped_layer(item.items[k].atom);
            }
            out.push_back(')');
        } else if (part.back && h != "size") {
            print_unmirrored(item, out);
        } else {
            print(item, out);
        }
    }
    return out + ")";
}

BoardPart read_part(const Node& fp) {
    BoardPart part;
    if (fp.items.size() > 1 && !fp.items[1].list) part.footprint = unquote(fp.items[1].atom);
    const size_t colon = part.footprint.find(':');
    part.name = colon == std::string::npos ? part.footprint : part.footprint.substr(colon + 1);
    if (const Node* layer = child(fp, "layer"); layer && layer->items.size() > 1)
        part.back = unquote(layer->items[1].atom) == "B.Cu";
    for (const Node& c : fp.items) {
        const std::string_view h = head(c);
        // KiCad 6 and 7 write the reference as text, KiCad 8 as a property.
        if (h == "fp_text" && c.items.size() > 2 && c.items[1].atom == "reference" && !c.items[2].list)
            part.reference = unquote(c.items[2].atom);
        if (h == "property" && c.items.size() > 2 && unquote(c.items[1].atom) == "Reference" && !c.items[2].list)
            part.reference = unquote(c.items[2].atom);
        if (h == "pad") ++part.pads;
    }
    if (const Node* at = child(fp, "at")) {
        const std::optional<double> x = at->items.size() > 1 ? number(at->items[1]) : std::nullopt;
        const std::optional<double> y = at->items.size() > 2 ? number(at->items[2]) : std::nullopt;
        const std::optional<double> a = at->items.size() > 3 ? number(at->items[3]) : std::optional<double>(0);
        if (!x || !y || !a) {
            part.trouble = "the footprint's position is not a number";
            return part;
        }
        part.x_mm = *x;
        part.y_mm = *y;
        part.angle_deg = *a;
    }

    std::string text = fmt::format("(footprint {}\n  (layer \"F.Cu\")\n", quote(part.name));
    if (const Node* attr = child(fp, "attr")) {
        text += "  ";
        print(*attr, text);
        text += "\n";
    }
    for (const Node& c : fp.items) {
        if (head(c) != "pad") continue;
        const std::string pad = own_pad(c, part, part.trouble);
        if (!part.trouble.empty()) return part;
        text += "  " + pad + "\n";
    }
    // The clause is the library's: a board keeps it as written whatever the
    // footprint's placement, and KiCad places the model with the footprint.
    if (const Node* model = child(fp, "model")) {
        text += "  ";
        print(*model, text);
        text += "\n";
    }
    part.own_text = text + ")\n";
    return part;
}

}  // namespace

Result<Board> parse_board(std::string_view text) {
    Token t = next_token(text, 0);
    const Token first = next_token(text, t.end);
    if (t.kind != Tok::Open || first.kind != Tok::Atom || first.text != "kicad_pcb")
        return fail("not a KiCad board (it does not begin with (kicad_pcb)");
    Board board;
    for (size_t i = first.end;;) {
        t = next_token(text, i);
        if (t.kind == Tok::Close) break;
        if (t.kind == Tok::End || t.kind == Tok::Bad) {
            board.trouble = "the board's expression is never closed (the file ends first)";
            break;
        }
        if (t.kind == Tok::Atom) {
            i = t.end;
            continue;
        }
        const size_t open = t.end - 1;
        const Token h = next_token(text, t.end);
        const bool footprint = h.kind == Tok::Atom && (h.text == "footprint" || h.text == "module");
        Node fp;
        const ReadExpr r = read_expr(text, open, kMaxBoardNesting, footprint ? &fp : nullptr);
        if (r.status == Read::Unclosed) {
            board.trouble = fmt::format("an expression opened at byte {} is never closed (the file ends first)", open);
            break;
        }
        if (footprint && r.status == Read::TooDeep) {
            BoardPart part;
            // Its name at least, for the line that says why it is not linted.
            if (const Token id = next_token(text, h.end); id.kind == Tok::Atom) part.footprint = unquote(id.text);
            part.name = part.footprint.substr(part.footprint.find(':') + 1);
            part.trouble = fmt::format("the footprint at byte {} nests expressions deeper than {}", open, kMaxBoardNesting);
            board.parts.push_back(std::move(part));
        } else if (footprint) {
            board.parts.push_back(read_part(fp));
        }
        i = r.end;
    }
    return board;
}

Result<Board> read_board(const std::filesystem::path& path) {
    Result<std::string> text = read_file(path, kMaxBoardBytes);
    if (!text) return fail_with(std::move(text.error()), fmt::format("reading {}", path.string()));
    Result<Board> board = parse_board(*text);
    if (!board) return fail_with(std::move(board.error()), fmt::format("reading {}", path.string()));
    return board;
}

}  // namespace vexil
