#include "inspector/bake/bake.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "glb/glb_container.h"
#include "glb/mat4.h"
#include "testkit/glb_writer.h"
#include "testkit/helpers.h"
#include "testkit/synth.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes a synthetic package as a chip directory <root>/<mpn>.
fs::path synth_chip(const fs::path& root, PackageKind kind, const std::string& mpn, unsigned orient = 0) {
    SynthSpec spec;
    spec.kind = kind;
    spec.mpn = mpn;
    spec.orient = orient;
    Result<SynthChip> chip = make_chip(spec);
    EXPECT_TRUE(chip);
    const fs::path dir = root / mpn;
    EXPECT_TRUE(write_chip(*chip, dir));
    return dir;
}

// A flat L-tetromino of four 2 mm cells, 1 mm thick, with one pad under each
// cell. The shape is chiral, so neither a turn nor a mirror image maps it
// onto itself: exactly one orientation lets every pad ray meet the chip.
// The footprint follows KiCad's convention: a cell at model (x, y) has its
// pad at footprint (x, -y).
fs::path tetromino_chip(const fs::path& root, const std::string& mpn) {
    WritePrimitive prim;
    const double cells[4][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
    for (const auto& c : cells) {
        const float x0 = float(c[0] * 0.002), y0 = float(c[1] * 0.002), x1 = x0 + 0.002f, y1 = y0 + 0.002f;
        const uint32_t b = static_cast<uint32_t>(prim.positions.size());
        for (float z : {0.0f, 0.001f})
            for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) prim.positions.push_back({x, y, z});
        const uint32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        for (const auto& f : faces)
            for (uint32_t k : {f[0], f[1], f[2], f[0], f[2], f[3]}) prim.indices.push_back(b + k);
    }
    prim.material = 0;
    WriteModel model;
    model.materials = {{"body", std::array<double, 4>{0.1, 0.1, 0.1, 1}, 0, 0.5}};
    model.meshes = {{{prim}}};
    model.nodes = {{"__root__", std::nullopt, {1}, {}, {}, {}, {}}, {"body", 0, {}, {}, {}, {}, {}}};
    model.scenes = {{0}};
    const fs::path dir = root / mpn;
    std::string fp = "(footprint \"" + mpn + "\" (layer \"F.Cu\")\n";
    const char* ids[4] = {"1", "2", "3", "4"};
    for (int i = 0; i < 4; ++i)
        fp += "  (pad \"" + std::string(ids[i]) + "\" smd rect (at " + std::to_string(cells[i][0] * 2 + 1) + " " +
              std::to_string(-(cells[i][1] * 2 + 1)) + ") (size 1 1) (layers \"F.Cu\"))\n";
    fp += ")\n";
    testing::write_text(dir / (mpn + ".kicad_mod"), fp);
    EXPECT_TRUE(write_glb_model(dir / (mpn + ".glb"), model));
    return dir;
}

struct Loaded {
    ArtifactPaths paths;
    std::vector<FpPad> pads;
    GlbScene scene;
};

Loaded load_chip(const fs::path& dir) {
    Loaded l;
    l.paths = artifact_paths(dir);
    Result<std::vector<FpPad>> pads = load_kicad_mod(l.paths.kicad_mod);
    EXPECT_TRUE(pads);
    if (pads) l.pads = *pads;
    Result<GlbScene> scene = load(l.paths.glb);
    EXPECT_TRUE(scene);
    if (scene) l.scene = *scene;
    return l;
}

json read_doc(const fs::path& path) {
    Result<std::string> bytes = read_file(path, kMaxGlbBytes);
    EXPECT_TRUE(bytes);
    Result<ParsedGlb> glb = parse_glb(bytes ? *bytes : std::string());
    EXPECT_TRUE(glb);
    return glb ? glb->doc : json();
}

const json* node_named(const json& doc, const std::string& name) {
    for (const json& n : doc["nodes"])
        if (n.value("name", "") == name) return &n;
    return nullptr;
}

std::set<std::string> dir_listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(Bake, SymmetricPackageIsAmbiguousAndAChiralOneIsCertain) {
    BakeLocks locks;
    testing::TempDir tmp;
    struct Case {
        fs::path dir;
        Rules rules;
        std::vector<size_t> tied;
        const char* confidence;
    };
    // A square QFN hits every pad in each quarter turn. Upside down, its
    // body still lies under every pad where the run places it; moved by the
    // ray offset instead, the pin-1 marking on its top joins the bottom slab
    // and pulls the rays aside, so the flipped turns fall short.
    const fs::path qfn = synth_chip(tmp.path(), PackageKind::Qfn, "QFN");
    const fs::path tet = tetromino_chip(tmp.path(), "TET");
    const Case cases[] = {
        {qfn, Rules::Product, {0, 1, 2, 3, 4, 5, 6, 7}, "ambiguous"},
        {qfn, Rules::Spec, {0, 1, 2, 3}, "ambiguous"},
        {tet, Rules::Product, {0}, "high"},
        {tet, Rules::Spec, {0}, "high"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir.filename().string() + " " + rules_name(c.rules));
        const Loaded l = load_chip(c.dir);
        EXPECT_EQ(tied_orientations(l.scene, l.pads, c.rules), c.tied);
        Result<BakeResult> r = bake_annotated_glb(l.paths, l.pads, l.scene, 0, locks, c.rules);
        ASSERT_TRUE(r) << r.error().chain.front();
        EXPECT_EQ(r->added_pad_count, l.pads.size());
        const json doc = read_doc(r->output_path);
        const json* marker = node_named(doc, "vexil_pin1_marker");
        ASSERT_TRUE(marker);
        EXPECT_EQ((*marker)["extras"]["vexil"]["confidence"], c.confidence);
        EXPECT_EQ((*marker)["extras"]["vexil"]["tied_orientations"], json(c.tied));
    }
}

TEST(Bake, WritesAModelTheLoaderReadsWithEveryPadAdded) {
    BakeLocks locks;
    testing::TempDir tmp;
    for (unsigned orient : {0u, 5u}) {
        SCOPED_TRACE(orient);
        const fs::path dir = synth_chip(tmp.path(), PackageKind::Soic, "SOIC_O" + std::to_string(orient), orient);
        const Loaded l = load_chip(dir);
        Result<std::string> before = read_file(l.paths.glb, kMaxGlbBytes);
        Result<BakeResult> r = bake_annotated_glb(l.paths, l.pads, l.scene, orient, locks);
        ASSERT_TRUE(r) << r.error().chain.front();
        EXPECT_EQ(r->orient_idx, orient);
        EXPECT_EQ(r->added_pad_count, l.pads.size());
        // Two triangles per chip pad and per footprint pad, all reachable from
        // the scene: the views, accessors and buffer length are consistent.
        Result<GlbScene> baked = load(r->output_path);
        ASSERT_TRUE(baked) << baked.error().chain.back();
        EXPECT_EQ(baked->tris.size(), l.scene.tris.size() + 4 * l.pads.size());
        EXPECT_EQ(*read_file(l.paths.glb, kMaxGlbBytes), *before);  // the input is never touched
        const json doc = read_doc(r->output_path);
        EXPECT_EQ((*node_named(doc, "vexil_pin1_marker"))["extras"]["vexil"]["confidence"],
                  orient == 0 ? "ambiguous" : "assumed");
        EXPECT_EQ((*node_named(doc, "vexil_fp_pads"))["extras"]["vexil"]["orient_idx"], orient);
    }
}

// The XY box of a part's lowest vertices (within 0.01 mm of its lowest z):
// where a contact meets the board, in the model's millimetres.
struct FootBox {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, z = INFINITY;
    bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

FootBox foot_box(const SynthMesh& mesh) {
    FootBox b;
    for (const Vec3d& v : mesh.verts) b.z = std::min(b.z, v[2]);
    for (const Vec3d& v : mesh.verts) {
        if (v[2] > b.z + 0.01) continue;
        b.x0 = std::min(b.x0, v[0]), b.x1 = std::max(b.x1, v[0]);
        b.y0 = std::min(b.y0, v[1]), b.y1 = std::max(b.y1, v[1]);
    }
    return b;
}

// A node's world transform as the loader forms it (parent × local, glTF's
// T × R × S or its matrix), read from the baked document.
Mat4f world_of(const json& doc, size_t n) {
    const json& nodes = doc["nodes"];
    auto local = [](const json& node) {
        Mat4f m = mat4_identity();
        if (node.contains("matrix")) {
            for (size_t k = 0; k < 16; ++k) m[k] = node["matrix"][k].get<float>();
            return m;
        }
        std::array<float, 3> t{0, 0, 0}, sc{1, 1, 1};
        std::array<float, 4> q{0, 0, 0, 1};
        if (node.contains("translation")) t = node["translation"].get<std::array<float, 3>>();
        if (node.contains("rotation")) q = node["rotation"].get<std::array<float, 4>>();
        if (node.contains("scale")) sc = node["scale"].get<std::array<float, 3>>();
        return mat4_from_trs(t, q, sc);
    };
    Mat4f world = local(nodes[n]);
    for (size_t child = n, steps = 0; steps < nodes.size(); ++steps) {
        size_t parent = nodes.size();
        for (size_t p = 0; p < nodes.size(); ++p)
            for (const json& c : nodes[p].value("children", json::array()))
                if (c == child) parent = p;
        if (parent == nodes.size()) break;
        world = mat4_mul(local(nodes[parent]), world);
        child = parent;
    }
    return world;
}

size_t index_named(const json& doc, const std::string& name) {
    for (size_t i = 0; i < doc["nodes"].size(); ++i)
        if (doc["nodes"][i].value("name", "") == name) return i;
    return SIZE_MAX;
}

// A point of the baked chip-pad group (metres, the group's own frame)
// taken into the package's natural pose, in millimetres: through the
// group's world transform (where the loaded model has it) and then back
// through the turn the generator gave the model. Over a contact in the
// placed model is over the contact of the natural package.
struct GroupToNatural {
    Mat4f group = mat4_identity();
    R3 placement;
    Vec3d operator()(double x, double y, double z) const {
        const float p[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        double m[3];
        for (int r = 0; r < 3; ++r)
            m[r] = 1000.0 * (group[0 * 4 + r] * p[0] + group[1 * 4 + r] * p[1] + group[2 * 4 + r] * p[2] +
                             group[3 * 4 + r]);
        return model_to_natural(m[0], m[1], m[2]);
    }
    // The written model is p' = x row0 + y row1 + z row2 of the natural one.
    Vec3d model_to_natural(double x, double y, double z) const {
        Vec3d n{};
        for (int k = 0; k < 3; ++k)
            n[k] = x * placement.m[3 * k] + y * placement.m[3 * k + 1] + z * placement.m[3 * k + 2];
        return n;
    }
};

TEST(Bake, PinOneMarkerAndChipPadsSitOnTheirContacts) {
    // Packages baked in the pose the run finds, their natural one and a
    // turned one: the marker, the group's pin-1 position and every chip pad
    // rectangle lie over the model's own contact for that pad, at the height
    // where it meets the board. The connector's pins are all on one side of
    // its body, so a mirrored footprint would put them over the body's back.
    // The TO-220's pins reach through the board, so only its plan position
    // is checked.
    BakeLocks locks;
    testing::TempDir tmp;
    struct Pose {
        unsigned orient;
        Placement placement;
    };
    // Turned in its vertices, or natural under a node that turns it (the
    // group then hangs under that node and must undo it).
    for (const Pose pose : {Pose{0, Placement::Baked}, Pose{9, Placement::Baked}, Pose{9, Placement::NodeMatrix}})
        for (PackageKind kind : {PackageKind::Conn, PackageKind::To220, PackageKind::Soic}) {
            const unsigned orient = pose.orient;
            const bool surface = kind != PackageKind::To220;
            SynthSpec spec;
            spec.kind = kind;
            spec.orient = orient;
            spec.placement = pose.placement;
            spec.mpn = fmt::format("{}_{}_{}", package_kind_name(kind), orient,
                                   pose.placement == Placement::Baked ? "baked" : "node");
            Result<SynthChip> chip = make_chip(spec);
            ASSERT_TRUE(chip);
            const fs::path dir = tmp.path() / spec.mpn;
            ASSERT_TRUE(write_chip(*chip, dir));
            SCOPED_TRACE(spec.mpn);
            const Loaded l = load_chip(dir);
            Result<BakeResult> r = bake_annotated_glb(l.paths, l.pads, l.scene, orient, locks);
            ASSERT_TRUE(r) << r.error().chain.front();
            const json doc = read_doc(r->output_path);

            std::vector<FootBox> feet;
            for (const SynthPart& part : chip->package.parts)
                if (part.role == PartRole::Contact) feet.push_back(foot_box(part.mesh));
            ASSERT_EQ(feet.size(), l.pads.size());
            const FootBox& pin1 = feet[0];

            const size_t g = index_named(doc, "vexil_chip_pads");
            ASSERT_LT(g, doc["nodes"].size());
            const json& group = doc["nodes"][g];
            GroupToNatural natural;
            natural.group = world_of(doc, g);
            natural.placement = chip->placement;

            const json* marker = node_named(doc, "vexil_pin1_marker");
            ASSERT_TRUE(marker);
            const json& t = (*marker)["translation"];
            const Vec3d at = natural(t[0], t[1], t[2]);
            EXPECT_TRUE(pin1.holds(at[0], at[1])) << t;
            const json& mm = (*marker)["extras"]["vexil"];
            const Vec3d meta = natural(mm["x_mm"].get<double>() / 1000, mm["y_mm"].get<double>() / 1000, 0);
            EXPECT_TRUE(pin1.holds(meta[0], meta[1])) << mm;
            // The group's pin-1 position is given in the model's frame.
            const json& p1 = group["extras"]["vexil"]["pin1_position_mm"];
            const Vec3d p1n = natural.model_to_natural(p1[0], p1[1], p1[2]);
            EXPECT_TRUE(pin1.holds(p1n[0], p1n[1])) << p1;
            if (surface) EXPECT_NEAR(p1n[2], pin1.z, 1e-4);
            const json& fp1 = (*node_named(doc, "vexil_fp_pads"))["extras"]["vexil"]["pin1_position_mm"];
            EXPECT_TRUE(pin1.holds(fp1[0], fp1[1])) << fp1;
            if (kind == PackageKind::Conn && orient == 0) EXPECT_EQ(mm["confidence"], "high");

            // Chip pad k's rectangle (accessor bounds, metres) is centred over
            // contact k, at its height; the metadata keeps the footprint's values.
            for (size_t k = 0; k < l.pads.size(); ++k) {
                const json* node = node_named(doc, "vexil_chip_pad_" + l.pads[k].id);
                ASSERT_TRUE(node) << l.pads[k].id;
                const json& mesh = doc["meshes"][(*node)["mesh"].get<size_t>()];
                const json& acc = doc["accessors"][mesh["primitives"][0]["attributes"]["POSITION"].get<size_t>()];
                const Vec3d c = natural((acc["min"][0].get<double>() + acc["max"][0].get<double>()) / 2,
                                        (acc["min"][1].get<double>() + acc["max"][1].get<double>()) / 2,
                                        acc["min"][2].get<double>());
                EXPECT_TRUE(feet[k].holds(c[0], c[1])) << "pad " << l.pads[k].id << " at " << c[0] << ", " << c[1];
                if (surface) EXPECT_NEAR(c[2], feet[k].z, 1e-4) << l.pads[k].id;
                EXPECT_EQ((*node)["extras"]["vexil"]["fp_y_mm"], l.pads[k].y_mm);
            }
        }
}

TEST(Bake, HandlerAnswersWithTheOutputNameAndRebakesOverTheSameFile) {
    testing::TempDir tmp;
    const fs::path dir = synth_chip(tmp.path() / "chips", PackageKind::Soic, "U1");
    BakeLocks locks;
    Result<std::string> body = bake_handler(dir, 2, locks);
    ASSERT_TRUE(body) << body.error().chain.front();
    EXPECT_EQ(*body, R"({"output_filename":"U1-vexil.glb","added_pad_count":8,"orient_idx":2})");
    EXPECT_TRUE(path_exists(tmp.path() / "chips" / "U1" / "U1-vexil.glb"));

    body = bake_handler(dir, 0, locks);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, R"({"output_filename":"U1-vexil.glb","added_pad_count":8,"orient_idx":0})");
    // Rebaking starts again from the model: one set of nodes, the new orientation.
    const json doc = read_doc(dir / "U1-vexil.glb");
    EXPECT_EQ((*node_named(doc, "vexil_chip_pads"))["extras"]["vexil"]["orient_idx"], 0);
    EXPECT_EQ(doc["nodes"].size(), 1u + 8 + 1 + 1 + 8 + 1);
    EXPECT_EQ(dir_listing(dir), (std::set<std::string>{"U1.glb", "U1.kicad_mod", "U1-vexil.glb", "info.json"}));
}

TEST(Bake, OutputPathAndResponseName) {
    // The bake writes and the pin-1 check reads the same file, however the
    // chip directory was written on the command line.
    struct Case {
        fs::path chip_dir;
        fs::path out;
        const char* name;
    };
    const Case cases[] = {
        {"chips/U1", "chips/U1/U1-vexil.glb", "U1-vexil.glb"},
        {"chips/U1/", "chips/U1/U1-vexil.glb", "U1-vexil.glb"},
        {"U1", "U1/U1-vexil.glb", "U1-vexil.glb"},
        {"/abs/X \"q\"", "/abs/X \"q\"/X \"q\"-vexil.glb", R"(X \"q\"-vexil.glb)"},
    };
    for (const Case& c : cases) {
        const ArtifactPaths p = artifact_paths(c.chip_dir);
        EXPECT_EQ(p.baked_glb.lexically_normal(), c.out) << c.chip_dir;
        EXPECT_EQ(p.pin1_image.parent_path().lexically_normal(), c.out.parent_path()) << c.chip_dir;
        EXPECT_EQ(bake_response_body(BakeResult{c.out, 3, 7}),
                  std::string(R"({"output_filename":")") + c.name + R"(","added_pad_count":3,"orient_idx":7})");
    }
    EXPECT_EQ(bake_response_body(BakeResult{"dir/\xff.glb", 0, 0}),
              R"({"output_filename":"?","added_pad_count":0,"orient_idx":0})");
}

TEST(Bake, FailuresWriteNothing) {
    BakeLocks locks;
    testing::TempDir tmp;
    const fs::path dir = synth_chip(tmp.path(), PackageKind::Soic, "S8");
    const Loaded l = load_chip(dir);
    const std::string good = *read_file(l.paths.glb, kMaxGlbBytes);
    Result<ParsedGlb> parsed = parse_glb(good);
    ASSERT_TRUE(parsed);
    const auto with = [&](const char* key, json value) {
        json doc = parsed->doc;
        doc[key] = std::move(value);
        return *encode_glb(doc, parsed->payload);
    };
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // absent: no model file
        std::vector<std::string> chain;
    };
    const std::vector<Case> cases = {
        {"missing model", std::nullopt, {"reading " + l.paths.glb.string(), "No such file or directory (os error 2)"}},
        {"garbage", std::string("this is not a model at all"), {"not a GLB (magic mismatch)"}},
        {"11 bytes", good.substr(0, 11), {"GLB too small"}},
        {"truncated", good.substr(0, good.size() / 2), {"GLB chunk overflow"}},
        {"not an object", *encode_glb(json::array({1}), std::nullopt), {"GLB JSON not an object"}},
        {"accessors an object", with("accessors", json::object()), {"GLB JSON member `accessors` is not an array"}},
        {"nodes a string", with("nodes", "n"), {"GLB JSON member `nodes` is not an array"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(l.paths.glb);
        if (c.bytes) {
            ASSERT_TRUE(write_file_atomic(l.paths.glb, *c.bytes));
        }
        const std::set<std::string> before = dir_listing(dir);
        Result<BakeResult> r = bake_annotated_glb(l.paths, l.pads, l.scene, 0, locks);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain.front(), c.chain.front());
        if (c.chain.size() > 1) {
            EXPECT_EQ(r.error().chain, c.chain);
        }
        EXPECT_EQ(dir_listing(dir), before);  // neither the output nor a temporary file
    }

    ASSERT_TRUE(write_file_atomic(l.paths.glb, good));
    for (size_t orient : {size_t{24}, size_t{1000}}) {
        Result<BakeResult> r = bake_annotated_glb(l.paths, l.pads, l.scene, orient, locks);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain, std::vector<std::string>{"orient_idx out of range: " + std::to_string(orient)});
    }
    Result<std::string> body = bake_handler(dir, 24, locks);
    ASSERT_FALSE(body);
    EXPECT_EQ(top_message(body.error()), "orient_idx out of range: 24");
    EXPECT_FALSE(path_exists(dir / "S8-vexil.glb"));

    // An output that cannot be written: a directory stands in its place.
    fs::create_directory(dir / "S8-vexil.glb");
    Result<BakeResult> blocked = bake_annotated_glb(l.paths, l.pads, l.scene, 0, locks);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(top_message(blocked.error()), "writing " + (dir / "S8-vexil.glb").string());
    EXPECT_EQ(dir_listing(dir), (std::set<std::string>{"S8.glb", "S8.kicad_mod", "S8-vexil.glb", "info.json"}));
}

// A bake killed between its write and its rename leaves its temporary; the
// next bake of the chip removes it, and leaves alone one that a bake still
// running (here: this process) is writing.
TEST(Bake, TheNextBakeRemovesAKilledBakesTemporary) {
    BakeLocks locks;
    testing::TempDir tmp;
    const fs::path dir = synth_chip(tmp.path(), PackageKind::Soic, "K8");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string killed = ".K8-vexil.glb.tmp-" + std::to_string(dead) + "-Ab12Cd";
    const std::string running = ".K8-vexil.glb.tmp-" + std::to_string(::getpid()) + "-Ab12Cd";
    testing::write_text(dir / killed, "half a model");
    testing::write_text(dir / running, "a model being written");
    ASSERT_TRUE(bake_handler(dir, 0, locks));
    EXPECT_EQ(dir_listing(dir),
              (std::set<std::string>{"K8.glb", "K8.kicad_mod", "K8-vexil.glb", "info.json", running}));
}

TEST(Bake, NoHitAnywhereStillAddsTheFootprint) {
    BakeLocks locks;
    testing::TempDir tmp;
    const fs::path dir = tetromino_chip(tmp.path(), "FAR");
    Loaded l = load_chip(dir);
    // Two pads 200 mm apart: centred on the chip, both rays miss in every
    // orientation.
    l.pads.resize(2);
    l.pads[0].x_mm = -100;
    l.pads[1].x_mm = 100;
    EXPECT_TRUE(tied_orientations(l.scene, l.pads).empty());
    Result<BakeResult> r = bake_annotated_glb(l.paths, l.pads, l.scene, 0, locks);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->added_pad_count, 0u);
    const json doc = read_doc(r->output_path);
    EXPECT_FALSE(node_named(doc, "vexil_chip_pads"));
    EXPECT_EQ((*node_named(doc, "vexil_fp_pads"))["children"].size(), 2u);

    // Without pads the model comes out re-encoded and otherwise unchanged.
    r = bake_annotated_glb(l.paths, {}, l.scene, 3, locks);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->added_pad_count, 0u);
    Result<ParsedGlb> in = parse_glb(*read_file(l.paths.glb, kMaxGlbBytes));
    Result<ParsedGlb> out = parse_glb(*read_file(r->output_path, kMaxGlbBytes));
    EXPECT_EQ(out->doc, in->doc);
    EXPECT_EQ(out->payload, in->payload);
}

TEST(BakeLocks, OneLockPerFileWhateverItsSpelling) {
    testing::TempDir tmp;
    BakeLocks locks;
    const fs::path a = tmp.path() / "a-vexil.glb";
    std::mutex* first;
    {
        auto held = locks.lock(a);
        first = held.mutex();
    }
    std::mutex* same;
    {
        auto held = locks.lock(tmp.path() / "sub" / ".." / "." / "a-vexil.glb");
        same = held.mutex();
    }
    std::mutex* other;
    {
        auto held = locks.lock(tmp.path() / "b-vexil.glb");
        other = held.mutex();
    }
    EXPECT_EQ(first, same);
    EXPECT_NE(first, other);
}

TEST(BakeLocks, ConcurrentBakesOfOneChipLeaveOneWholeFile) {
    testing::TempDir tmp;
    const fs::path dir = synth_chip(tmp.path(), PackageKind::Qfn, "Q");
    BakeLocks locks;
    std::vector<Result<std::string>> bodies(4, fail("not run"));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bodies.size(); ++i)
        threads.emplace_back([&, i] { bodies[i] = bake_handler(dir, i, locks); });
    for (std::thread& t : threads) t.join();
    for (const Result<std::string>& b : bodies) EXPECT_TRUE(b);
    Result<GlbScene> baked = load(dir / "Q-vexil.glb");
    EXPECT_TRUE(baked);
    EXPECT_EQ(dir_listing(dir), (std::set<std::string>{"Q.glb", "Q.kicad_mod", "Q-vexil.glb", "info.json"}));
}

}  // namespace
}  // namespace vexil
