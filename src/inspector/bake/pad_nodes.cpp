#include "inspector/bake/pad_nodes.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "inspector/bake/node_transform.h"
#include "inspector/bake/pad_mesh.h"
#include "inspector/bake/pin1_id.h"
#include "load/model_frame.h"

namespace vexil {

namespace {

struct HitPad {
    const FpPad* pad;
    double z_mm;  // the lowest surface the pad's ray meets, widened
};

// True for a JSON integer that is not negative.
bool non_negative_integer(const GlbJson& v, size_t& out) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > SIZE_MAX) return false;
        out = static_cast<size_t>(u);
        return true;
    }
    if (v.is_number_integer() && v.get<int64_t>() >= 0) {
        out = static_cast<size_t>(v.get<int64_t>());
        return true;
    }
    return false;
}

// Adds `child` to a node's `children`, creating the list when absent; a
// `children` of another kind is left alone and nothing is added (false).
bool add_child(GlbJson& node, size_t child) {
    auto it = node.find("children");
    if (it == node.end()) node["children"] = GlbJson::array({child});
    else if (it->is_array()) it->push_back(child);
    else return false;
    return true;
}

// Hangs the group where the model's own content is: under the exporter's
// `__root__` node, else under the first scene's first root node, else as a
// root of the first scene. `original_nodes` is the node count before this
// edit: a scene entry naming a node beyond it names a node of ours (the
// group itself, even), and attaching there would put the group inside its
// own subtree, so nothing is attached then. Returns the node the group
// became a child of, if any.
std::optional<size_t> attach_chip_group(GlbJson& doc, size_t g, size_t original_nodes) {
    GlbJson& nodes = doc["nodes"];
    for (size_t i = 0; i < nodes.size(); ++i) {
        GlbJson& node = nodes[i];
        if (node.is_object() && node.value("name", GlbJson()) == "__root__")
            return add_child(node, g) ? std::optional<size_t>(i) : std::nullopt;
    }
    auto scenes = doc.find("scenes");
    if (scenes == doc.end() || !scenes->is_array() || scenes->empty() || !(*scenes)[0].is_object())
        return std::nullopt;
    GlbJson& scene = (*scenes)[0];
    auto roots = scene.find("nodes");
    if (roots == scene.end() || !roots->is_array()) return std::nullopt;
    size_t r = 0;
    if (!roots->empty() && non_negative_integer((*roots)[0], r)) {
        if (r < original_nodes && nodes[r].is_object() && add_child(nodes[r], g)) return r;
        return std::nullopt;
    }
    roots->push_back(g);
    return std::nullopt;
}

GlbJson chip_pad_meta(const FpPad& pad, bool pin1, double z_mm, size_t orient_idx) {
    GlbJson m = GlbJson::object();
    m["kind"] = "chip_pad";
    m["pad_id"] = pad.id;
    m["pad_kind"] = pad_kind_text(pad.kind);
    m["is_pin1"] = pin1;
    m["fp_x_mm"] = json_number(pad.x_mm);
    m["fp_y_mm"] = json_number(pad.y_mm);
    m["fp_w_mm"] = json_number(pad.w_mm);
    m["fp_h_mm"] = json_number(pad.h_mm);
    m["fp_drill_mm"] = pad.drill_mm ? json_number(*pad.drill_mm) : GlbJson(nullptr);
    m["chip_surface_z_mm"] = json_number(z_mm);
    m["orient_idx"] = orient_idx;
    return m;
}

GlbJson marker_node(const HitPad& p1, size_t orient_idx, const std::vector<size_t>& tied) {
    // Pad 1's centre on the model: the marker sits in the model's frame.
    const auto [x, y] = to_model_frame(p1.pad->x_mm, p1.pad->y_mm);
    const Pin1Confidence conf = pin1_confidence(orient_idx, tied.size());
    GlbJson m = GlbJson::object();
    m["kind"] = "pin1_marker";
    m["pad_id"] = p1.pad->id;
    m["frame"] = "chip";
    m["x_mm"] = json_number(x);
    m["y_mm"] = json_number(y);
    m["z_mm"] = 1.0;
    m["indicator_method"] = conf.indicator_method;
    m["confidence"] = conf.confidence;
    m["orient_idx"] = orient_idx;
    m["rotational_symmetry_detected"] = tied.size() > 1;
    m["tied_orientations"] = tied;
    m["note"] = conf.note;
    GlbJson node = GlbJson::object();
    node["name"] = "vexil_pin1_marker";
    // 1 mm above the origin, not on the pad's surface: the marker stands for
    // the pin's position in plan, its height is only there to be seen.
    node["translation"] = GlbJson::array({json_number(x * 0.001), json_number(y * 0.001), 0.001});
    node["extras"] = vexil_extras(std::move(m));
    return node;
}

GlbJson group_meta(size_t n, size_t orient_idx, const R3& rotation, const std::optional<HitPad>& p1,
                   ChipPadFrame frame) {
    GlbJson m = GlbJson::object();
    m["kind"] = "chip_pad_group";
    m["pad_count"] = n;
    m["orient_idx"] = orient_idx;
    GlbJson rows = GlbJson::array();
    for (int r = 0; r < 3; ++r) {
        GlbJson row = GlbJson::array();
        for (int c = 0; c < 3; ++c) row.push_back(json_number(static_cast<double>(rotation.m[3 * r + c])));
        rows.push_back(std::move(row));
    }
    m["orient_matrix3x3"] = std::move(rows);
    if (p1) {
        const auto [x, y] = to_model_frame(p1->pad->x_mm, p1->pad->y_mm);
        m["pin1_pad_id"] = p1->pad->id;
        std::array<double, 3> at{x, y, p1->z_mm};
        // Turned: the point found on the turned model, turned back (p = x
        // row0 + y row1 + z row2 turns; the inverse takes each row's dot).
        if (frame == ChipPadFrame::Turned)
            for (int k = 0; k < 3; ++k)
                at[k] = x * rotation.m[3 * k] + y * rotation.m[3 * k + 1] + p1->z_mm * rotation.m[3 * k + 2];
        m["pin1_position_mm"] = GlbJson::array({json_number(at[0]), json_number(at[1]), json_number(at[2])});
    } else {
        m["pin1_pad_id"] = nullptr;
        m["pin1_position_mm"] = nullptr;
    }
    return m;
}

bool is_identity(const R3& r) {
    const R3 one;
    return r.m == one.m;
}

// The turned frame's group carries the turn back onto the model. The loaded
// model is in world space, and the group hangs under the model's content,
// which an exporter may have given a transform of its own (a turn to Y up, a
// scale to metres); so the group also undoes that node's world transform.
void place_turned_group(GlbJson& nodes, size_t g, std::optional<size_t> parent, const R3& rotation) {
    const Mat4d world = parent ? node_world_transform(nodes, *parent) : mat4d_identity();
    if (world == mat4d_identity()) {
        if (is_identity(rotation)) return;
        const std::array<double, 4> q = inverse_quaternion(rotation);
        nodes[g]["rotation"] =
            GlbJson::array({json_number(q[0]), json_number(q[1]), json_number(q[2]), json_number(q[3])});
        return;
    }
    // The turn back as a matrix: p = n p' with n[i][j] = m[3i + j], which
    // column-major puts at j * 4 + i.
    Mat4d back = mat4d_identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) back[j * 4 + i] = rotation.m[3 * i + j];
    const Mat4d local = mat4d_mul(mat4d_inverse_affine(world), back);
    GlbJson m = GlbJson::array();
    for (double v : local) m.push_back(json_number(v));
    nodes[g]["matrix"] = std::move(m);
}

}  // namespace

std::array<double, 4> inverse_quaternion(const R3& rotation) {
    // The inverse as a column-vector matrix n (p = n p'): p' = x row0 + y
    // row1 + z row2, so n[i][j] = m[3i + j]. Shepperd's choice of the
    // largest diagonal term keeps the half turns, whose trace is -1, exact.
    auto n = [&](int i, int j) { return static_cast<double>(rotation.m[3 * i + j]); };
    const double t = n(0, 0) + n(1, 1) + n(2, 2);
    std::array<double, 4> q{};  // x, y, z, w
    if (t > 0) {
        const double s = 2 * std::sqrt(t + 1);
        q = {(n(2, 1) - n(1, 2)) / s, (n(0, 2) - n(2, 0)) / s, (n(1, 0) - n(0, 1)) / s, s / 4};
    } else if (n(0, 0) > n(1, 1) && n(0, 0) > n(2, 2)) {
        const double s = 2 * std::sqrt(1 + n(0, 0) - n(1, 1) - n(2, 2));
        q = {s / 4, (n(0, 1) + n(1, 0)) / s, (n(0, 2) + n(2, 0)) / s, (n(2, 1) - n(1, 2)) / s};
    } else if (n(1, 1) > n(2, 2)) {
        const double s = 2 * std::sqrt(1 + n(1, 1) - n(0, 0) - n(2, 2));
        q = {(n(0, 1) + n(1, 0)) / s, s / 4, (n(1, 2) + n(2, 1)) / s, (n(0, 2) - n(2, 0)) / s};
    } else {
        const double s = 2 * std::sqrt(1 + n(2, 2) - n(0, 0) - n(1, 1));
        q = {(n(0, 2) + n(2, 0)) / s, (n(1, 2) + n(2, 1)) / s, s / 4, (n(1, 0) - n(0, 1)) / s};
    }
    // The turns' single-precision residuals leave it a hair off unit length,
    // which glTF does not allow.
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= len;
    return q;
}

Pin1Confidence pin1_confidence(size_t orient_idx, size_t tied_count) {
    // Only the orientation and the size of the tie matter: a turned model
    // means the footprint's pad 1 is all we know; the identity is the
    // library's own convention unless other turns fit the pads as well.
    if (orient_idx != 0)
        return {"assumed", "fp_pad_1_assumed",
                "Non-identity rotation. Position derives from FP pad-1; the chip body's manufacturer indicator is the "
                "ground truth and we don't auto-detect it. Verify visually before reflow."};
    if (tied_count <= 1)
        return {"high", "orient_0_canonical",
                "Identity rotation was the unique winner at 100% coverage. kicad-packages3d STEPs author pin-1 in the "
                "conventional position relative to the body, KiCad footprints author pad-1 in the matching position, "
                "and cadport preserves orientation. By convention this is the correct pin-1."};
    return {"ambiguous", "orient_0_arbitrary_tie_break",
            fmt::format("Identity rotation hit 100% coverage, but {} other rotation(s) tied at the same coverage — the "
                        "chip's pad layout is rotationally symmetric and pin-1 cannot be determined from pad geometry "
                        "alone. The manufacturer's pin-1 indicator (dot/notch/chamfer/print) on the chip body is the "
                        "only signal that breaks the tie. Run pin-1 vision validation to upgrade to 'verified' or "
                        "'conflict'.",
                        tied_count - 1)};
}

Result<size_t> add_pad_nodes(GlbJson& doc, std::string& payload, const std::vector<FpPad>& pads,
                             const std::vector<PadProjection>& projections, size_t orient_idx, const R3& rotation,
                             const std::vector<size_t>& tied, ChipPadFrame frame) {
    std::vector<HitPad> hit;
    for (size_t k = 0; k < pads.size() && k < projections.size(); ++k)
        if (projections[k].bottom_hit)
            hit.push_back({&pads[k], static_cast<double>(projections[k].bottom_hit->z)});
    if (hit.empty()) return size_t{0};
    if (Status ok = check_editable_document(doc); !ok) return tl::unexpected(ok.error());

    std::vector<PadRect> rects;
    for (const HitPad& h : hit) rects.push_back(pad_rect(*h.pad, h.z_mm));
    const size_t original_nodes = doc.contains("nodes") ? doc["nodes"].size() : 0;
    const size_t first_mesh = append_pad_meshes(doc, payload, rects);

    GlbJson& nodes = array_member(doc, "nodes");
    GlbJson children = GlbJson::array();
    std::optional<HitPad> pin1;
    for (size_t k = 0; k < hit.size(); ++k) {
        const FpPad& pad = *hit[k].pad;
        const bool is_pin1 = is_pin1_pad_id(pad.id);
        if (is_pin1 && !pin1) pin1 = hit[k];
        children.push_back(nodes.size());
        GlbJson node = GlbJson::object();
        node["name"] = fmt::format("vexil_chip_pad_{}", pad.id);
        node["mesh"] = first_mesh + k;
        node["extras"] = vexil_extras(chip_pad_meta(pad, is_pin1, hit[k].z_mm, orient_idx));
        nodes.push_back(std::move(node));
    }
    if (pin1) {
        children.push_back(nodes.size());
        nodes.push_back(marker_node(*pin1, orient_idx, tied));
    }
    GlbJson group = GlbJson::object();
    group["name"] = "vexil_chip_pads";
    group["children"] = std::move(children);
    group["extras"] = vexil_extras(group_meta(hit.size(), orient_idx, rotation, pin1, frame));
    const size_t g = nodes.size();
    nodes.push_back(std::move(group));
    const std::optional<size_t> parent = attach_chip_group(doc, g, original_nodes);
    if (frame == ChipPadFrame::Turned) place_turned_group(nodes, g, parent, rotation);
    return hit.size();
}

}  // namespace vexil
