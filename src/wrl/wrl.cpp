// A VRML 2.0 reader for the subset KiCad's models use. The text is split into
// tokens, parsed into a generic node tree (type, DEF name, fields holding
// numbers, words and child nodes), and the tree is walked: every Shape with
// an IndexedFaceSet gives triangles (polygons as fans) in the material of
// its Appearance, moved by the Transforms above it.
//
// USE makes the tree a graph whose expansion can be exponential in the file's
// size (ten USEs of the level below, a dozen levels deep), so what the walk
// would produce (nodes visited, points, triangles) is counted on the shared
// graph first, each node once, and a model over the limits is refused before
// anything is expanded.
#include "wrl/wrl.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {
namespace {

constexpr int kMaxDepth = 64;
// Limits of the expanded model. A real KiCad model (no shared geometry, at
// most tens of megabytes of text) stays far below them; at the limits the
// model takes about 200 MB.
constexpr uint64_t kMaxNodesVisited = uint64_t{1} << 20;
constexpr uint64_t kMaxPoints = uint64_t{1} << 23;
constexpr uint64_t kMaxTriangles = uint64_t{1} << 23;

struct Token {
    std::string_view text;
    int line = 0;
};

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    int line = 1;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') ++line;
        if (c == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
        } else if (c == '{' || c == '}' || c == '[' || c == ']') {
            out.push_back({s.substr(i, 1), line});
            ++i;
        } else if (c == '"') {
            const size_t start = i++;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                if (s[i] == '\n') ++line;
                ++i;
            }
            i = std::min(i + 1, s.size());
            out.push_back({s.substr(start, i - start), line});
        } else {
            const size_t start = i;
            while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != ',' && s[i] != '#' &&
                   s[i] != '{' && s[i] != '}' && s[i] != '[' && s[i] != ']' && s[i] != '"')
                ++i;
            out.push_back({s.substr(start, i - start), line});
        }
    }
    return out;
}

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Field {
    std::vector<double> numbers;
    std::vector<NodePtr> nodes;
};

struct Node {
    std::string type;
    std::map<std::string, Field, std::less<>> fields;
};

// A decimal number, or a hexadecimal integer (0x..., which VRML allows for
// integer fields).
bool to_number(std::string_view t, double& out) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    const bool negative = !t.empty() && t[0] == '-';
    if (std::string_view h = t.substr(negative ? 1 : 0); h.size() > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) {
        uint64_t v = 0;
        const auto r = std::from_chars(h.data() + 2, h.data() + h.size(), v, 16);
        out = negative ? -double(v) : double(v);
        return r.ec == std::errc() && r.ptr == h.data() + h.size();
    }
    const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
}

// A token written as a number that is none we take (nan, inf, 1e999, 1.2.3):
// an error rather than a word, which would be skipped and shift every number
// after it.
bool looks_numeric(std::string_view t) {
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    if (t.empty()) return false;
    if (std::isdigit(static_cast<unsigned char>(t[0]))) return true;
    if (t[0] == '.' && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1]))) return true;
    std::string lower(t);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    Result<std::vector<NodePtr>> top() {
        std::vector<NodePtr> out;
        while (at_ < t_.size()) {
            Result<NodePtr> n = node(0);
            if (!n) return tl::unexpected(n.error());
            if (*n) out.push_back(*n);
        }
        return out;
    }

    // Material DEF names, so body and pin materials keep KiCad's names.
    std::map<const Node*, std::string> material_names() const {
        std::map<const Node*, std::string> out;
        for (const auto& [name, n] : defs_) {
            if (n && n->type == "Material") out[n.get()] = name;
        }
        return out;
    }

private:
    bool more() const { return at_ < t_.size(); }
    std::string_view peek() const { return more() ? t_[at_].text : std::string_view(); }
    tl::unexpected<Error> error(std::string_view what) const {
        const int line = more() ? t_[at_].line : (t_.empty() ? 1 : t_.back().line);
        return fail(fmt::format("line {}: {}", line, what));
    }

    // [DEF name] Type { fields } | USE name | NULL. A USE of an unknown name
    // is an error; ROUTE and PROTO are not part of KiCad's subset.
    Result<NodePtr> node(int depth) {
        if (depth > kMaxDepth) return error("nodes nest too deep");
        std::string def;
        if (peek() == "USE") {
            ++at_;
            if (!more()) return error("USE without a name");
            auto it = defs_.find(std::string(t_[at_].text));
            if (it == defs_.end()) return error(fmt::format("USE of undefined name {}", t_[at_].text));
            ++at_;
            return it->second;
        }
        if (peek() == "NULL") {
            ++at_;
            return NodePtr();
        }
        if (peek() == "DEF") {
            ++at_;
            if (!more()) return error("DEF without a name");
            def = std::string(t_[at_++].text);
        }
        if (!more() || peek() == "{" || peek() == "}" || peek() == "[" || peek() == "]")
            return error("expected a node type");
        auto n = std::make_shared<Node>();
        n->type = std::string(t_[at_++].text);
        if (peek() != "{") return error(fmt::format("expected {{ after {}", n->type));
        ++at_;
        while (more() && peek() != "}") {
            const std::string name(t_[at_++].text);
            Result<Field> f = field(depth);
            if (!f) return tl::unexpected(f.error());
            n->fields[name] = std::move(*f);
        }
        if (!more()) return error("unterminated node");
        ++at_;
        if (!def.empty()) defs_[def] = n;
        return NodePtr(n);
    }

    bool starts_node() const {
        if (!more()) return false;
        const std::string_view p = peek();
        if (p == "DEF" || p == "USE" || p == "NULL") return true;
        return at_ + 1 < t_.size() && t_[at_ + 1].text == "{" && p != "{" && p != "[";
    }

    // A field value: a node, a [list] of nodes or numbers, a run of numbers,
    // or a single word or string (kept as nothing: no word matters here).
    Result<Field> field(int depth) {
        Field f;
        if (!more()) return error("field without a value");
        if (peek() == "[") {
            ++at_;
            std::optional<Token> word;  // the list's first word, if any
            while (more() && peek() != "]") {
                if (Result<bool> r = item(f, depth, word); !r) return tl::unexpected(r.error());
            }
            if (!more()) return error("unterminated list");
            ++at_;
            return f;
        }
        if (starts_node()) {
            Result<NodePtr> n = node(depth + 1);
            if (!n) return tl::unexpected(n.error());
            if (*n) f.nodes.push_back(*n);
            return f;
        }
        double v = 0;
        if (!to_number(peek(), v)) {
            if (peek() == "{" || peek() == "}" || peek() == "]") return error("expected a field value");
            if (looks_numeric(peek())) return not_a_number();
            ++at_;
            return f;
        }
        while (more() && to_number(peek(), v)) {
            f.numbers.push_back(v);
            ++at_;
        }
        if (more() && looks_numeric(peek())) return not_a_number();
        return f;
    }

    tl::unexpected<Error> not_a_number() const { return error(fmt::format("{} is not a finite number", peek())); }

    // One entry of a [list]. A list holds nodes, words and strings (url
    // [...]) or numbers, never numbers mixed with anything else: a word among
    // numbers would shift every coordinate after it.
    Result<bool> item(Field& f, int depth, std::optional<Token>& word) {
        if (starts_node()) {
            Result<NodePtr> n = node(depth + 1);
            if (!n) return tl::unexpected(n.error());
            if (*n) f.nodes.push_back(*n);
            return true;
        }
        double v = 0;
        if (!to_number(peek(), v)) {
            if (peek() == "{" || peek() == "}" || peek() == "[") return error("unexpected token in a list");
            if (looks_numeric(peek())) return not_a_number();
            if (!f.numbers.empty()) return error(fmt::format("{} in a list of numbers", peek()));
            if (!word) word = t_[at_];
            ++at_;  // a string or word in a list (e.g. url [...])
            return true;
        }
        if (word) return fail(fmt::format("line {}: {} in a list of numbers", word->line, word->text));
        f.numbers.push_back(v);
        ++at_;
        return true;
    }

    std::vector<Token> t_;
    size_t at_ = 0;
    std::map<std::string, NodePtr, std::less<>> defs_;
};

const Field* field_of(const Node& n, std::string_view name) {
    auto it = n.fields.find(name);
    return it == n.fields.end() ? nullptr : &it->second;
}

const Node* child(const Node& n, std::string_view name) {
    const Field* f = field_of(n, name);
    return f && !f->nodes.empty() ? f->nodes[0].get() : nullptr;
}

// The Transform's own map: p' = T * C * R * SR * S * -SR * -C * p; KiCad's
// files use translation, rotation and scale only, so centre and scale
// orientation are left out.
Affine transform_of(const Node& n) {
    Affine m = kIdentityAffine;
    if (const Field* s = field_of(n, "scale"); s && s->numbers.size() == 3)
        m = compose(Affine{s->numbers[0], 0, 0, 0, 0, s->numbers[1], 0, 0, 0, 0, s->numbers[2], 0}, m);
    if (const Field* r = field_of(n, "rotation"); r && r->numbers.size() == 4) {
        double x = r->numbers[0], y = r->numbers[1], z = r->numbers[2];
        const double len = std::sqrt(x * x + y * y + z * z), a = r->numbers[3];
        if (len > 0) {
            x /= len, y /= len, z /= len;
            const double c = std::cos(a), s = std::sin(a), t = 1 - c;
            m = compose(Affine{t * x * x + c, t * x * y - s * z, t * x * z + s * y, 0,
                               t * x * y + s * z, t * y * y + c, t * y * z - s * x, 0,
                               t * x * z - s * y, t * y * z + s * x, t * z * z + c, 0},
                        m);
        }
    }
    if (const Field* t = field_of(n, "translation"); t && t->numbers.size() == 3)
        m = compose(Affine{1, 0, 0, t->numbers[0], 0, 1, 0, t->numbers[1], 0, 0, 1, t->numbers[2]}, m);
    return m;
}

// The colour of a Shape's material (clamped to VRML's 0..1) and its DEF name,
// "" when the material has none.
MeshMaterial material_of(const Node& shape, const std::map<const Node*, std::string>& names) {
    MeshMaterial m;
    const Node* appearance = child(shape, "appearance");
    const Node* material = appearance ? child(*appearance, "material") : nullptr;
    if (material) {
        if (const Field* d = field_of(*material, "diffuseColor"); d && d->numbers.size() == 3) {
            for (int k = 0; k < 3; ++k) m.rgba[k] = float(std::clamp(d->numbers[k], 0.0, 1.0));
        }
        if (const Field* t = field_of(*material, "transparency"); t && t->numbers.size() == 1)
            m.rgba[3] = float(1.0 - std::clamp(t->numbers[0], 0.0, 1.0));
        auto it = names.find(material);
        if (it != names.end()) m.name = it->second;
    }
    return m;
}

// The IndexedFaceSet parts of a Shape the walk turns into triangles: points
// and coordIndex, both present, or nothing.
struct FaceSet {
    const Field* points = nullptr;
    const Field* index = nullptr;
};

std::optional<FaceSet> face_set(const Node& shape) {
    const Node* geometry = child(shape, "geometry");
    if (!geometry || geometry->type != "IndexedFaceSet") return std::nullopt;
    const Node* coord = child(*geometry, "coord");
    const Field* points = coord ? field_of(*coord, "point") : nullptr;
    const Field* index = field_of(*geometry, "coordIndex");
    if (!points || !index) return std::nullopt;
    return FaceSet{points, index};
}

bool is_grouping(const Node& n) {
    return n.type == "Transform" || n.type == "Group" || n.type == "Collision" || n.type == "Anchor";
}

// What walking a node gives: nodes visited, points and triangles written.
struct Expansion {
    uint64_t nodes = 0, points = 0, triangles = 0;
};

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void add(Expansion& to, const Expansion& e) {
    to.nodes = add_saturating(to.nodes, e.nodes);
    to.points = add_saturating(to.points, e.points);
    to.triangles = add_saturating(to.triangles, e.triangles);
}

// The walk's output counted on the shared graph without expanding it: each
// node's expansion is worked out once and reused wherever USE repeats it, so
// the count costs the size of the file however large the expansion is. Sums
// saturate rather than wrap.
class ExpansionCounter {
public:
    Result<Expansion> of(const Node& n, int depth) {
        if (depth > kMaxDepth) return fail("nodes nest too deep");
        if (auto it = memo_.find(&n); it != memo_.end()) return it->second;
        Expansion e{1, 0, 0};
        if (n.type == "Shape") {
            if (std::optional<FaceSet> fs = face_set(n)) {
                e.points = fs->points->numbers.size() / 3;
                e.triangles = fan_triangles(*fs->index);
            }
        } else if (const Field* kids = is_grouping(n) ? field_of(n, "children") : nullptr) {
            for (const NodePtr& k : kids->nodes) {
                Result<Expansion> sub = of(*k, depth + 1);
                if (!sub) return sub;
                add(e, *sub);
            }
        }
        memo_[&n] = e;
        return e;
    }

private:
    static uint64_t fan_triangles(const Field& index) {
        uint64_t triangles = 0, corners = 0;
        for (double v : index.numbers) {
            if (v == -1) {
                triangles += corners > 2 ? corners - 2 : 0;
                corners = 0;
            } else {
                ++corners;
            }
        }
        return triangles + (corners > 2 ? corners - 2 : 0);
    }

    std::unordered_map<const Node*, Expansion> memo_;
};

Status check_expansion(const std::vector<NodePtr>& roots) {
    ExpansionCounter counter;
    Expansion total;
    for (const NodePtr& r : roots) {
        Result<Expansion> e = counter.of(*r, 0);
        if (!e) return tl::unexpected(e.error());
        add(total, *e);
    }
    const struct {
        uint64_t count, limit;
        const char* what;
    } limits[] = {{total.nodes, kMaxNodesVisited, "nodes"},
                  {total.points, kMaxPoints, "points"},
                  {total.triangles, kMaxTriangles, "triangles"}};
    for (const auto& l : limits) {
        if (l.count > l.limit) return fail(fmt::format("the model expands to more than {} {}", l.limit, l.what));
    }
    return {};
}

// Shapes of one colour share one material whether or not the file declared
// (DEF) it: a material for each undeclared Shape would make a model of
// hundreds of materials out of a few colours. The material takes the first
// DEF name given to its colour, else "mat_<n>".
class MaterialMeshes {
public:
    ColouredMesh& mesh_for(MeshModel& model, const MeshMaterial& m) {
        auto [it, fresh] = by_colour_.emplace(m.rgba, model.meshes.size());
        if (fresh) {
            ColouredMesh mesh{m, {}, {}};
            if (mesh.material.name.empty()) mesh.material.name = fmt::format("mat_{}", model.meshes.size());
            model.meshes.push_back(std::move(mesh));
            named_.push_back(!m.name.empty());
        } else if (!named_[it->second] && !m.name.empty()) {
            model.meshes[it->second].material.name = m.name;
            named_[it->second] = true;
        }
        return model.meshes[it->second];
    }

private:
    std::map<std::array<float, 4>, size_t> by_colour_;
    std::vector<bool> named_;  // per mesh: its name is a DEF name
};

struct Walker {
    MeshModel model;
    std::map<const Node*, std::string> material_names;
    MaterialMeshes meshes;

    Status shape(const Node& n, const Affine& m) {
        const std::optional<FaceSet> fs = face_set(n);
        if (!fs) return {};
        const std::vector<double>& points = fs->points->numbers;
        const size_t count = points.size() / 3;
        ColouredMesh& mesh = meshes.mesh_for(model, material_of(n, material_names));
        const uint32_t base = static_cast<uint32_t>(mesh.positions.size() / 3);
        for (size_t i = 0; i < count; ++i) {
            const double x = points[3 * i], y = points[3 * i + 1], z = points[3 * i + 2];
            const std::array<double, 3> placed{(m[0] * x + m[1] * y + m[2] * z + m[3]) * kWrlUnitMetres,
                                               (m[4] * x + m[5] * y + m[6] * z + m[7]) * kWrlUnitMetres,
                                               (m[8] * x + m[9] * y + m[10] * z + m[11]) * kWrlUnitMetres};
            // Beyond single precision a coordinate would be written as
            // infinity (or not a number), which no later stage can place.
            for (double v : placed) {
                if (!(std::abs(v) <= FLT_MAX)) return fail(fmt::format("point {} {} {} is out of range once placed", x, y, z));
            }
            for (double v : placed) mesh.positions.push_back(float(v));
        }
        std::vector<uint32_t> polygon;
        const auto flush = [&] {
            for (size_t k = 2; k < polygon.size(); ++k)
                mesh.indices.insert(mesh.indices.end(), {base + polygon[0], base + polygon[k - 1], base + polygon[k]});
            polygon.clear();
        };
        for (double v : fs->index->numbers) {
            if (v == -1) {
                flush();
                continue;
            }
            if (v < 0 || v >= double(count) || v != std::floor(v))
                return fail(fmt::format("coordinate index {} out of range ({} points)", v, count));
            polygon.push_back(static_cast<uint32_t>(v));
        }
        flush();
        return {};
    }

    Status walk(const Node& n, const Affine& m, int depth) {
        if (depth > kMaxDepth) return fail("nodes nest too deep");
        if (n.type == "Shape") return shape(n, m);
        if (!is_grouping(n)) return {};
        const Affine here = n.type == "Transform" ? compose(m, transform_of(n)) : m;
        if (const Field* kids = field_of(n, "children")) {
            for (const NodePtr& k : kids->nodes) {
                if (Status st = walk(*k, here, depth + 1); !st) return st;
            }
        }
        return {};
    }
};

}  // namespace

Result<MeshModel> parse_wrl(std::string_view text) {
    if (text.substr(0, 15) != "#VRML V2.0 utf8") return fail("not a VRML 2.0 file (no \"#VRML V2.0 utf8\" header)");
    Parser p(tokenize(text));
    Result<std::vector<NodePtr>> roots = p.top();
    if (!roots) return tl::unexpected(roots.error());
    if (Status st = check_expansion(*roots); !st) return tl::unexpected(st.error());
    Walker w;
    w.material_names = p.material_names();
    for (const NodePtr& r : *roots) {
        if (Status st = w.walk(*r, kIdentityAffine, 0); !st) return tl::unexpected(st.error());
    }
    if (triangle_count(w.model) == 0) return fail("the model has no faces");
    return std::move(w.model);
}

Result<MeshModel> read_wrl_model(const std::filesystem::path& path) {
    const std::string what = fmt::format("reading VRML {}", path.string());
    Result<std::string> bytes = read_file(path, kMaxWrlBytes);
    if (!bytes) return fail_with(std::move(bytes.error()), what);
    Result<MeshModel> model = parse_wrl(*bytes);
    if (!model) return fail_with(std::move(model.error()), what);
    return model;
}

}  // namespace vexil
