/*
 * Writes a footprint's pads into a glTF document and its binary payload. add_fp_pad_nodes checks
 * that the document can be edited, appends one flat rectangle mesh per pad, then pushes one node
 * per pad, carrying fp_pad_meta's metadata, and a group node listing them. It ends by adding the
 * group to the first scene's roots. Node indices are taken from the current size of `nodes`, so
 * the pad nodes are contiguous and the group comes right after them.
 */
#include "inspector/bake/fp_pad_nodes.h"

#include <optional>

#include <fmt/format.h>

#include "inspector/bake/pad_mesh.h"
#include "inspector/bake/pin1_id.h"
#include "load/model_frame.h"

namespace vexil {

namespace {

// Values stay in millimetres in the pcb frame as the pad holds them; drill_mm is JSON null when
// the pad has no drill.
GlbJson fp_pad_meta(const FpPad& pad, bool pin1, size_t orient_idx) {
    GlbJson m = GlbJson::object();
    m["kind"] = "fp_pad";
    m["pad_id"] = pad.id;
    m["pad_kind"] = pad_kind_text(pad.kind);
    m["is_pin1"] = pin1;
    m["x_mm"] = json_number(pad.x_mm);
    m["y_mm"] = json_number(pad.y_mm);
    m["w_mm"] = json_number(pad.w_mm);
    m["h_mm"] = json_number(pad.h_mm);
    m["drill_mm"] = pad.drill_mm ? json_number(*pad.drill_mm) : GlbJson(nullptr);
    m["rot_deg"] = json_number(pad.rot_deg);
    m["frame"] = "pcb";
    m["orient_idx"] = orient_idx;
    return m;
}

}  // namespace

Result<size_t> add_fp_pad_nodes(GlbJson& doc, std::string& payload, const std::vector<FpPad>& pads,
                                size_t orient_idx) {
    // Every footprint pad gets a rectangle at height zero, hit or not; only
    // the metadata's orient_idx depends on the bake's orientation.
    if (pads.empty()) return size_t{0};
    // Done before any append, so a failure leaves both doc and payload as they were.
    if (Status ok = check_editable_document(doc); !ok) return tl::unexpected(ok.error());

    std::vector<PadRect> rects;
    for (const FpPad& pad : pads) rects.push_back(pad_rect(pad, 0.0));
    // The new meshes run from first_mesh in pad order, which is why pad k uses first_mesh + k
    // below.
    const size_t first_mesh = append_pad_meshes(doc, payload, rects);

    GlbJson& nodes = array_member(doc, "nodes");
    GlbJson children = GlbJson::array();
    const FpPad* pin1 = nullptr;
    for (size_t k = 0; k < pads.size(); ++k) {
        const bool is_pin1 = is_pin1_pad_id(pads[k].id);
        // Several ids can pass as pin 1, and each such node is flagged, but the group reports only
        // the first in pad order.
        if (is_pin1 && !pin1) pin1 = &pads[k];
        // This is the index the node is about to get, e.g. 1 to 8 when one node already exists.
        children.push_back(nodes.size());
        GlbJson node = GlbJson::object();
        node["name"] = fmt::format("vexil_fp_pad_{}", pads[k].id);
        node["mesh"] = first_mesh + k;
        node["extras"] = vexil_extras(fp_pad_meta(pads[k], is_pin1, orient_idx));
        nodes.push_back(std::move(node));
    }

    GlbJson meta = GlbJson::object();
    meta["kind"] = "fp_pad_group";
    meta["pad_count"] = pads.size();
    meta["frame"] = "pcb";
    meta["orient_idx"] = orient_idx;
    meta["pin1_pad_id"] = pin1 ? GlbJson(pin1->id) : GlbJson(nullptr);
    if (pin1) {
        // Only the group's pin-1 position is converted; per the tests, y is negated, so (5, -6)
        // becomes [5, 6].
        const auto [x, y] = to_model_frame(pin1->x_mm, pin1->y_mm);
        meta["pin1_position_mm"] = GlbJson::array({json_number(x), json_number(y)});
    } else {
        meta["pin1_position_mm"] = nullptr;
    }
    GlbJson group = GlbJson::object();
    group["name"] = "vexil_fp_pads";
    group["children"] = std::move(children);
    group["extras"] = vexil_extras(std::move(meta));
    const size_t g = nodes.size();
    nodes.push_back(std::move(group));

    // The footprint sits in the board's frame, so the group is a scene root,
    // never a child of the model's own nodes.
    auto scenes = doc.find("scenes");
    // Without a first scene object holding a nodes array, the group stays unattached and the call
    // still succeeds.
    if (scenes != doc.end() && scenes->is_array() && !scenes->empty() && (*scenes)[0].is_object()) {
        auto roots = (*scenes)[0].find("nodes");
        if (roots != (*scenes)[0].end() && roots->is_array()) roots->push_back(g);
    }
    return pads.size();
}

}  // namespace vexil
