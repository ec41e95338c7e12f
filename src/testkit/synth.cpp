/*
 * Builds a synthetic chip in memory and writes it to disk. make_chip checks the spec, builds the
 * package, fills in the mpn and the package parameters, and computes the placement rotation and
 * the footprint pads. It then plans the materials, renders info.json and assembles the glTF model.
 * That order matters, because build_model reads chip.part_material and info_text takes its
 * material count from the plan. write_chip then writes the footprint, the optional GLB and
 * info.json into one directory.
 */
#include "testkit/synth.h"

#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "testkit/synth_footprint.h"
#include "util/file.h"
#include "util/json_text.h"

namespace vexil {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxMaterials = 64;

bool is_copper(const SynthPad& p) {
    for (const auto& l : p.layers) {
        // A layer name containing ".Cu", such as "F.Cu" or "*.Cu", makes the pad copper. Pads with
        // only mask or paste layers are not copper.
        if (l.find(".Cu") != std::string::npos) return true;
    }
    return false;
}

bool plain_file_name(const std::string& s) {
    // Only letters, digits and _-.+ up to 100 characters pass, and "." and ".." are refused. The
    // mpn is used as a file stem inside chip_dir, and since no slash can pass it cannot name a
    // path elsewhere.
    if (s.empty() || s.size() > 100 || s == "." || s == "..") return false;
    for (char c : s) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '+';
        if (!ok) return false;
    }
    return true;
}

std::string default_mpn(const SynthSpec& s) {
    std::string kind = package_kind_name(s.kind);
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Every option that changes the output appears in the name. For a kind named soic with 8 pins,
    // orientation 5, node-matrix placement and 4 materials, the result is "SYNTH_SOIC8_O5_NM_M4".
    std::string mpn = fmt::format("SYNTH_{}{}_O{}", kind, s.params.pins, s.orient);
    if (s.placement == Placement::NodeMatrix) mpn += "_NM";
    if (s.materials != 0) mpn += fmt::format("_M{}", s.materials);
    if (s.break_footprint) mpn += "_BRK";
    if (s.omit_glb) mpn += "_NOGLB";
    return mpn;
}

// ---------------------------------------------------------------------------
// Materials: which material each part gets, and the material list.

WriteMaterial body_material(const SynthPackage& pkg, std::string name) {
    const auto& c = pkg.body_color;
    return WriteMaterial{std::move(name), std::array<double, 4>{c[0], c[1], c[2], c[3]}, 0.0, 0.6};
}

WriteMaterial contact_material(std::string name, unsigned shade) {
    // Contacts spread over several materials differ slightly in shade so that
    // a viewer shows them apart; all stay bright and metallic.
    const double g = 0.8 - 0.02 * (shade % 10);
    return WriteMaterial{std::move(name), std::array<double, 4>{g, g, g, 1.0}, 1.0, 0.3};
}

WriteMaterial marking_material() {
    return WriteMaterial{"marking", std::array<double, 4>{0.85, 0.85, 0.8, 1.0}, 0.0, 0.6};
}

void plan_materials(const SynthPackage& pkg, unsigned count, std::vector<WriteMaterial>& materials,
                    std::vector<uint32_t>& part_material) {
    bool has_marking = false;
    for (const auto& p : pkg.parts) has_marking = has_marking || p.role == PartRole::Marking;
    // Zero asks for the natural set: 3 materials when a marking part exists, otherwise 2.
    if (count == 0) count = has_marking ? 3 : 2;

    if (count == 1) {
        materials = {body_material(pkg, "all")};
        part_material.assign(pkg.parts.size(), 0);
        return;
    }
    materials = {body_material(pkg, "body")};
    uint32_t marking = 0;
    // With only two materials, or with no marking part, any marking parts share material 0 with
    // the body.
    if (has_marking && count >= 3) {
        marking = 1;
        materials.push_back(marking_material());
    }
    const auto first_contact = static_cast<uint32_t>(materials.size());
    // At least one material is always left for contacts, since count is 2 or more here, so the
    // modulo below never divides by zero. For example, count 4 with a marking gives contact_0 and
    // contact_1 at indices 2 and 3.
    const unsigned contacts = count - first_contact;
    for (unsigned j = 0; j < contacts; ++j) {
        materials.push_back(contact_material(contacts == 1 ? "contact" : fmt::format("contact_{}", j), j));
    }
    unsigned next_contact = 0;
    part_material.clear();
    for (const auto& p : pkg.parts) {
        switch (p.role) {
        case PartRole::Body: part_material.push_back(0); break;
        case PartRole::Marking: part_material.push_back(marking); break;
        // Contacts are dealt round-robin in part order. With contact materials 2 and 3, the
        // contacts get 2, 3, 2, 3, and so on.
        case PartRole::Contact: part_material.push_back(first_contact + next_contact++ % contacts); break;
        }
    }
}

// ---------------------------------------------------------------------------
// The model: one node, one mesh, one primitive per material in use.

std::array<float, 3> to_metres(const Vec3d& p) {
    // Package geometry is in millimetres and glTF uses metres. The scaling happens after any
    // rotation, in double precision, before narrowing to float.
    return {static_cast<float>(p[0] * 0.001), static_cast<float>(p[1] * 0.001), static_cast<float>(p[2] * 0.001)};
}

// apply() of R3, in double precision; exact for the 0 / +-1 entries used here.
Vec3d rotate(const R3& r, const Vec3d& p) {
    Vec3d q{0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        // p is treated as a row vector: component c sums p[k] times row k, column c of the matrix.
        for (int k = 0; k < 3; ++k) q[c] += p[k] * static_cast<double>(r.m[3 * k + c]);
    }
    return q;
}

WriteModel build_model(const SynthChip& chip, const std::vector<WriteMaterial>& materials) {
    // Baked placement rotates every vertex. Otherwise the natural vertices are kept and the
    // rotation goes into the node matrix below.
    const bool bake = chip.spec.placement == Placement::Baked;
    WriteMesh mesh;
    for (uint32_t mat = 0; mat < materials.size(); ++mat) {
        WritePrimitive prim;
        prim.material = static_cast<int>(mat);
        for (size_t i = 0; i < chip.package.parts.size(); ++i) {
            if (chip.part_material[i] != mat) continue;
            const SynthMesh& m = chip.package.parts[i].mesh;
            // Triangle indices are local to each part, so they are offset by the positions already
            // in the primitive. After a part with 8 vertices, the next part's index 0 becomes 8.
            const auto base = static_cast<uint32_t>(prim.positions.size());
            for (const auto& v : m.verts) prim.positions.push_back(to_metres(bake ? rotate(chip.placement, v) : v));
            for (const auto& t : m.tris) {
                for (uint32_t k : t) prim.indices.push_back(base + k);
            }
        }
        // A material that no part uses gets no primitive but stays in the model's material list.
        if (!prim.indices.empty()) mesh.primitives.push_back(std::move(prim));
    }

    WriteNode node;
    node.name = chip.spec.mpn;
    node.mesh = 0;
    if (!bake) {
        // glTF matrices are column-major; column k is the image of axis k,
        // which is row k of the R3.
        std::array<double, 16> m{};
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) m[4 * k + c] = chip.placement.m[3 * k + c];
        }
        m[15] = 1;
        node.matrix = m;
    }
    WriteModel model;
    model.materials = materials;
    model.meshes.push_back(std::move(mesh));
    model.nodes.push_back(std::move(node));
    // A single scene that lists node 0.
    model.scenes = {{0}};
    return model;
}

// ---------------------------------------------------------------------------
// Footprint and info.json.

std::vector<SynthPad> spread_pads(std::vector<SynthPad> pads) {
    double sx = 0, sy = 0;
    size_t n = 0;
    for (const auto& p : pads) {
        // The centroid uses copper pads only, yet every pad, copper or not, is moved below.
        if (!is_copper(p)) continue;
        sx += p.x_mm;
        sy += p.y_mm;
        ++n;
    }
    if (n == 0) return pads;
    const double cx = sx / n, cy = sy / n;
    for (auto& p : pads) {
        // Pads at x 1 and 3 have centre 2 and move to 0 and 4, which doubles every distance
        // between them.
        p.x_mm = cx + 2 * (p.x_mm - cx);
        p.y_mm = cy + 2 * (p.y_mm - cy);
    }
    return pads;
}

// Rounds to six decimals, so 1.2345678 becomes 1.234568.
double round6(double v) { return std::round(v * 1e6) / 1e6; }

std::string info_text(const SynthChip& chip, unsigned material_count) {
    const SynthPackage& pkg = chip.package;
    size_t copper = 0;
    for (const auto& p : chip.pads) copper += is_copper(p) ? 1 : 0;
    nlohmann::ordered_json j;
    j["mpn"] = chip.spec.mpn;
    j["category"] = pkg.category;
    j["structural_type"] = pkg.structural_type;
    j["package"] = pkg.package;
    j["body_dims_mm"] = {{"L", round6(pkg.params.body_l_mm)},
                         {"W", round6(pkg.params.body_w_mm)},
                         {"H", round6(pkg.params.body_h_mm)}};
    // Counts the copper pads of the footprint as written. Spreading moves pads but keeps this
    // count unchanged.
    j["expected_pad_count"] = copper;
    j["expected_signal_pads"] = pkg.signal_pads;
    j["expected_mechanical_thru_holes"] = 0;
    j["has_ep"] = pkg.has_ep;
    // write_chip never writes a STEP file, though the footprint names one.
    j["step_missing"] = true;
    j["glb_missing"] = chip.spec.omit_glb;
    nlohmann::ordered_json synth;
    synth["kind"] = package_kind_name(pkg.kind);
    synth["pins"] = pkg.params.pins;
    synth["pitch_mm"] = nullptr;
    // A zero pitch stays null.
    if (pkg.params.pitch_mm != 0) synth["pitch_mm"] = round6(pkg.params.pitch_mm);
    synth["orient"] = chip.spec.orient;
    synth["placement"] = chip.spec.placement == Placement::Baked ? "baked" : "node_matrix";
    synth["materials"] = material_count;
    synth["break_footprint"] = chip.spec.break_footprint;
    j["synth"] = synth;
    return json_text(j, 2) + "\n";
}

}  // namespace

R3 placement_rotation(unsigned orient) {
    // at() throws for orient 24 or more; make_chip rejects such values before calling this.
    const R3 r = all_24().at(orient);
    R3 t;
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) {
            const float v = std::round(r.m[3 * c + k]);
            t.m[3 * k + c] = v == 0 ? 0.0f : v;  // no negative zeros in the output
        }
    }
    return t;
}

Result<SynthChip> make_chip(const SynthSpec& spec) {
    if (spec.orient >= 24) return fail(fmt::format("orientation must be 0 to 23, got {}", spec.orient));
    if (spec.materials > kMaxMaterials) {
        return fail(fmt::format("material count must be at most {}, got {}", kMaxMaterials, spec.materials));
    }
    auto pkg = build_package(spec.kind, spec.params);
    if (!pkg) return fail_with(pkg.error(), fmt::format("building {}", package_kind_name(spec.kind)));

    SynthChip chip;
    chip.spec = spec;
    // The built package's parameters replace the spec's, so the defaults that filled zeros show up
    // in the default mpn and in info.json.
    chip.spec.params = pkg->params;
    chip.package = std::move(*pkg);
    if (chip.spec.mpn.empty()) chip.spec.mpn = default_mpn(chip.spec);
    if (!plain_file_name(chip.spec.mpn)) {
        return fail(fmt::format("mpn must be a plain file name of letters, digits and _-.+, got \"{}\"",
                                chip.spec.mpn));
    }
    chip.placement = placement_rotation(spec.orient);
    // Only the written footprint is spread. chip.package.pads keep the natural layout that the
    // model is built from.
    chip.pads = spec.break_footprint ? spread_pads(chip.package.pads) : chip.package.pads;
    chip.kicad_mod = footprint_text(chip.spec.mpn, chip.package, chip.pads);

    std::vector<WriteMaterial> materials;
    // info_text gets the planned material count, which differs from spec.materials when that is 0.
    plan_materials(chip.package, spec.materials, materials, chip.part_material);
    chip.info_json = info_text(chip, static_cast<unsigned>(materials.size()));
    chip.model = build_model(chip, materials);
    return chip;
}

Status write_chip(const SynthChip& chip, const fs::path& chip_dir) {
    std::error_code ec;
    // Directories that already exist are not an error.
    fs::create_directories(chip_dir, ec);
    if (ec) return fail(fmt::format("creating {}", chip_dir.string()), os_message(ec));
    const fs::path fp = chip_dir / (chip.spec.mpn + ".kicad_mod");
    // A failure returns at once, leaving any files written before it in place.
    if (auto ok = write_file_atomic(fp, chip.kicad_mod); !ok) return fail_with(ok.error(), fmt::format("writing {}", fp.string()));
    if (!chip.spec.omit_glb) {
        const fs::path glb = chip_dir / (chip.spec.mpn + ".glb");
        if (auto ok = write_file_atomic(glb, encode_glb_model(chip.model)); !ok) {
            return fail_with(ok.error(), fmt::format("writing {}", glb.string()));
        }
    }
    const fs::path info = chip_dir / "info.json";
    if (auto ok = write_file_atomic(info, chip.info_json); !ok) return fail_with(ok.error(), fmt::format("writing {}", info.string()));
    return {};
}

}  // namespace vexil
