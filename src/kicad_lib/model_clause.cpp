// A small S-expression scan of a footprint for its first model clause. The
// footprint is read as tokens (parentheses, quoted strings with escapes,
// bare atoms); the clause is a list headed `model` directly inside the
// footprint's list, as KiCad writes it.
#include <cmath>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "kicad_lib/kicad_lib.h"

namespace vexil {
namespace {

struct Node {
    std::string atom;            // for atoms
    std::vector<Node> children;  // for lists
    bool is_list = false;
};

// Nesting deeper than this is not a footprint; the scan stops there.
constexpr int kMaxDepth = 64;

class Parser {
public:
    explicit Parser(std::string_view t) : text_(t) {}

    // The next top-level list, or nothing at the end or on broken text.
    std::optional<Node> next() {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != '(') return std::nullopt;
        return list(0);
    }

private:
    void skip_space() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }

    std::optional<Node> list(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        ++at_;  // '('
        Node n;
        n.is_list = true;
        for (;;) {
            skip_space();
            if (at_ >= text_.size()) return std::nullopt;
            const char c = text_[at_];
            if (c == ')') {
                ++at_;
                return n;
            }
            if (c == '(') {
                std::optional<Node> child = list(depth + 1);
                if (!child) return std::nullopt;
                n.children.push_back(std::move(*child));
            } else if (c == '"') {
                n.children.push_back(Node{quoted(), {}, false});
            } else {
                const size_t start = at_;
                while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) &&
                       text_[at_] != '(' && text_[at_] != ')')
                    ++at_;
                n.children.push_back(Node{std::string(text_.substr(start, at_ - start)), {}, false});
            }
        }
    }

    std::string quoted() {
        std::string out;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
            out.push_back(text_[at_++]);
        }
        if (at_ < text_.size()) ++at_;
        return out;
    }

    std::string_view text_;
    size_t at_ = 0;
};

bool head_is(const Node& n, std::string_view name) {
    return n.is_list && !n.children.empty() && !n.children[0].is_list && n.children[0].atom == name;
}

// Clause values beyond this size (a kilometre of offset, a millionfold scale)
// are no placement of a chip's model; they would only overflow later.
constexpr double kMaxClauseValue = 1e6;

// `(name (xyz a b c))` inside `clause`: nothing when absent or not three
// values, an error when a value is not a finite number of sensible size.
Result<std::optional<std::array<double, 3>>> xyz(const Node& clause, std::string_view name) {
    for (const Node& c : clause.children) {
        if (!head_is(c, name) || c.children.size() < 2 || !head_is(c.children[1], "xyz")) continue;
        const Node& v = c.children[1];
        if (v.children.size() != 4) return std::nullopt;
        std::array<double, 3> out{};
        for (int k = 0; k < 3; ++k) {
            const std::string& s = v.children[k + 1].atom;
            char* end = nullptr;
            out[k] = std::strtod(s.c_str(), &end);
            if (v.children[k + 1].is_list || s.empty() || *end != '\0')
                return fail(fmt::format("model clause: {} value {} is not a number", name, s.empty() ? "()" : s));
            if (!std::isfinite(out[k])) return fail(fmt::format("model clause: {} value {} is not finite", name, s));
            if (std::abs(out[k]) > kMaxClauseValue)
                return fail(fmt::format("model clause: {} value {} is out of range (at most {} in size)", name, s,
                                        kMaxClauseValue));
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

Result<std::optional<ModelClause>> read_model_clause(std::string_view text) {
    Parser p(text);
    std::optional<Node> fp = p.next();
    if (!fp) return std::nullopt;
    for (const Node& c : fp->children) {
        if (!head_is(c, "model") || c.children.size() < 2 || c.children[1].is_list) continue;
        ModelClause m;
        m.path = c.children[1].atom;
        if (m.path.empty()) return std::nullopt;
        Result<std::optional<std::array<double, 3>>> offset = xyz(c, "offset"), at = xyz(c, "at"),
                                                     scale = xyz(c, "scale"), rotate = xyz(c, "rotate");
        for (const auto* r : {&offset, &at, &scale, &rotate}) {
            if (!*r) return tl::unexpected(r->error());
        }
        if (*offset) {
            m.offset_mm = **offset;
        } else if (*at) {
            for (int k = 0; k < 3; ++k) m.offset_mm[k] = (**at)[k] * 25.4;  // older files: inches
        }
        if (*scale) m.scale = **scale;
        if (*rotate) m.rotate_deg = **rotate;
        return m;
    }
    return std::nullopt;
}

std::optional<ModelClause> first_model_clause(std::string_view text) {
    Result<std::optional<ModelClause>> clause = read_model_clause(text);
    return clause ? *clause : std::nullopt;
}

Affine model_placement(const ModelClause& c) {
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const double ax = -c.rotate_deg[0] * kRad, ay = -c.rotate_deg[1] * kRad, az = -c.rotate_deg[2] * kRad;
    const Affine scale{c.scale[0], 0, 0, 0, 0, c.scale[1], 0, 0, 0, 0, c.scale[2], 0};
    const Affine rx{1, 0, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, 0, std::sin(ax), std::cos(ax), 0};
    const Affine ry{std::cos(ay), 0, std::sin(ay), 0, 0, 1, 0, 0, -std::sin(ay), 0, std::cos(ay), 0};
    const Affine rz{std::cos(az), -std::sin(az), 0, 0, std::sin(az), std::cos(az), 0, 0, 0, 0, 1, 0};
    const Affine move{1, 0, 0, c.offset_mm[0] * 1e-3, 0, 1, 0, c.offset_mm[1] * 1e-3,
                      0, 0, 1, c.offset_mm[2] * 1e-3};
    return compose(move, compose(rz, compose(ry, compose(rx, scale))));
}

}  // namespace vexil

namespace vexil {

Status place_model(MeshModel& model, const ModelClause& clause) {
    transform_model(model, model_placement(clause));
    // A clause of sensible numbers can still carry a large model out of
    // single precision; an infinite or NaN position makes an invalid GLB.
    for (const ColouredMesh& m : model.meshes) {
        for (float v : m.positions) {
            if (!std::isfinite(v))
                return fail("the model clause places the model out of range (a position is not finite)");
        }
    }
    return {};
}

}  // namespace vexil
