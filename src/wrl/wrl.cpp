// A VRML 2.0 reader for the subset KiCad's models use. The text is split into
// tokens, parsed into a generic node tree (type, DEF name, fields holding
// numbers, words and child nodes), and the tree is walked: every Shape with
// an IndexedFaceSet gives triangles (polygons as fans) in the material of
// its Appearance, moved by the Transforms above it.
#include "wrl/wrl.h"

#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {
namespace {

constexpr int kMaxDepth = 64;
constexpr uint64_t kMaxTriangles = uint64_t{1} << 24;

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

bool to_number(std::string_view t, double& out) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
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
            while (more() && peek() != "]") {
                if (Result<bool> r = item(f, depth); !r) return tl::unexpected(r.error());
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
            ++at_;
            return f;
        }
        while (more() && to_number(peek(), v)) {
            f.numbers.push_back(v);
            ++at_;
        }
        return f;
    }

    Result<bool> item(Field& f, int depth) {
        if (starts_node()) {
            Result<NodePtr> n = node(depth + 1);
            if (!n) return tl::unexpected(n.error());
            if (*n) f.nodes.push_back(*n);
            return true;
        }
        double v = 0;
        if (!to_number(peek(), v)) {
            if (peek() == "{" || peek() == "}" || peek() == "[") return error("unexpected token in a list");
            ++at_;  // a string or word in a list (e.g. url [...])
            return true;
        }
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

MeshMaterial material_of(const Node& shape, const std::map<const Node*, std::string>& names, MeshModel& model) {
    MeshMaterial m;
    const Node* appearance = child(shape, "appearance");
    const Node* material = appearance ? child(*appearance, "material") : nullptr;
    if (material) {
        if (const Field* d = field_of(*material, "diffuseColor"); d && d->numbers.size() == 3)
            m.rgba = {float(d->numbers[0]), float(d->numbers[1]), float(d->numbers[2]), 1.0f};
        if (const Field* t = field_of(*material, "transparency"); t && t->numbers.size() == 1)
            m.rgba[3] = float(1.0 - t->numbers[0]);
        auto it = names.find(material);
        if (it != names.end()) m.name = it->second;
    }
    if (m.name.empty()) m.name = fmt::format("mat_{}", model.meshes.size());
    return m;
}

struct Walker {
    MeshModel model;
    std::map<const Node*, std::string> material_names;
    uint64_t triangles = 0;

    Status shape(const Node& n, const Affine& m) {
        const Node* geometry = child(n, "geometry");
        if (!geometry || geometry->type != "IndexedFaceSet") return {};
        const Node* coord = child(*geometry, "coord");
        const Field* points = coord ? field_of(*coord, "point") : nullptr;
        const Field* index = field_of(*geometry, "coordIndex");
        if (!points || !index) return {};
        const size_t count = points->numbers.size() / 3;
        ColouredMesh& mesh = mesh_for(model, material_of(n, material_names, model));
        const uint32_t base = static_cast<uint32_t>(mesh.positions.size() / 3);
        for (size_t i = 0; i < count; ++i) {
            const double x = points->numbers[3 * i], y = points->numbers[3 * i + 1], z = points->numbers[3 * i + 2];
            mesh.positions.push_back(float((m[0] * x + m[1] * y + m[2] * z + m[3]) * kWrlUnitMetres));
            mesh.positions.push_back(float((m[4] * x + m[5] * y + m[6] * z + m[7]) * kWrlUnitMetres));
            mesh.positions.push_back(float((m[8] * x + m[9] * y + m[10] * z + m[11]) * kWrlUnitMetres));
        }
        std::vector<uint32_t> polygon;
        const auto flush = [&]() -> Status {
            for (size_t k = 2; k < polygon.size(); ++k) {
                if (++triangles > kMaxTriangles) return fail(fmt::format("more than {} triangles", kMaxTriangles));
                mesh.indices.insert(mesh.indices.end(), {base + polygon[0], base + polygon[k - 1], base + polygon[k]});
            }
            polygon.clear();
            return {};
        };
        for (double v : index->numbers) {
            if (v == -1) {
                if (Status st = flush(); !st) return st;
                continue;
            }
            if (v < 0 || v >= double(count) || v != std::floor(v))
                return fail(fmt::format("coordinate index {} out of range ({} points)", v, count));
            polygon.push_back(static_cast<uint32_t>(v));
        }
        return flush();
    }

    Status walk(const Node& n, const Affine& m, int depth) {
        if (depth > kMaxDepth) return fail("nodes nest too deep");
        if (n.type == "Shape") return shape(n, m);
        const Affine here = n.type == "Transform" ? compose(m, transform_of(n)) : m;
        if (n.type != "Transform" && n.type != "Group" && n.type != "Collision" && n.type != "Anchor") return {};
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
