#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/detect.h"
#include "diagnose/diagnose.h"
#include "testkit/synth.h"
#include "util/file.h"

namespace vexil {
namespace {

// ---- reading the picture back -------------------------------------------

// Empty when `svg` is one well-formed element tree rooted at <svg>: tags
// balanced, attribute values quoted and free of '<', every '&' an entity, no
// character XML forbids, valid UTF-8. Otherwise what is wrong.
std::string malformed(const std::string& svg) {
    if (!is_valid_utf8(svg)) return "not UTF-8";
    if (!svg.starts_with("<svg")) return "does not start with <svg";
    for (unsigned char c : svg)
        if (c < 0x20 && c != '\n' && c != '\t') return "control character";
    const auto entity_ok = [&](size_t amp) {
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (svg.compare(amp, std::char_traits<char>::length(e), e) == 0) return true;
        return false;
    };
    std::vector<std::string> open;
    size_t i = 0;
    bool closed_root = false;
    while (i < svg.size()) {
        if (svg[i] != '<') {
            if (svg[i] == '&' && !entity_ok(i)) return "bare & in text at " + std::to_string(i);
            if (svg[i] == '>') return "bare > in text at " + std::to_string(i);
            if (closed_root && svg[i] != '\n') return "text after the root";
            ++i;
            continue;
        }
        if (closed_root) return "element after the root";
        const bool closing = svg.compare(i, 2, "</") == 0;
        size_t j = i + (closing ? 2 : 1);
        const size_t name_start = j;
        while (j < svg.size() && (std::isalnum(static_cast<unsigned char>(svg[j])) || svg[j] == ':' || svg[j] == '-')) ++j;
        const std::string name = svg.substr(name_start, j - name_start);
        if (name.empty()) return "tag without a name at " + std::to_string(i);
        char quote = 0;
        for (; j < svg.size(); ++j) {
            const char c = svg[j];
            if (quote) {
                if (c == quote) quote = 0;
                else if (c == '<') return "< in an attribute of " + name;
                else if (c == '&' && !entity_ok(j)) return "bare & in an attribute of " + name;
            } else if (c == '"' || c == '\'') {
                if (svg[j - 1] != '=') return "unattached quote in " + name;
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                return "< inside the tag " + name;
            }
        }
        if (j >= svg.size()) return "unterminated tag " + name;
        if (closing) {
            if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
            open.pop_back();
            if (open.empty()) closed_root = true;
        } else if (svg[j - 1] != '/') {
            open.push_back(name);
        } else if (open.empty()) {
            return "empty root";
        }
        i = j + 1;
    }
    if (!open.empty()) return "<" + open.back() + "> left open";
    return closed_root ? "" : "no root";
}

// The attributes of every element whose start matches `prefix`.
std::vector<std::map<std::string, std::string>> elements(const std::string& svg, const std::string& prefix) {
    std::vector<std::map<std::string, std::string>> out;
    for (size_t at = svg.find(prefix); at != std::string::npos; at = svg.find(prefix, at + 1)) {
        const size_t end = svg.find('>', at);
        std::map<std::string, std::string> attrs;
        size_t k = svg.find(' ', at);
        while (k < end) {
            const size_t eq = svg.find("=\"", k);
            if (eq == std::string::npos || eq > end) break;
            const size_t close = svg.find('"', eq + 2);
            const size_t name_start = svg.rfind(' ', eq) + 1;
            attrs[svg.substr(name_start, eq - name_start)] = svg.substr(eq + 2, close - eq - 2);
            k = close + 1;
        }
        out.push_back(std::move(attrs));
    }
    return out;
}

// The content of each <text> element, in order: the title first.
std::vector<std::string> text_contents(const std::string& svg) {
    std::vector<std::string> out;
    for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        const size_t start = svg.find('>', at) + 1;
        out.push_back(svg.substr(start, svg.find("</text>", start) - start));
    }
    return out;
}

using Pt = std::array<double, 2>;

bool inside(const std::vector<Pt>& poly, Pt p) {
    bool in = false;
    for (size_t a = 0, b = poly.size() - 1; a < poly.size(); b = a++) {
        if ((poly[a][1] > p[1]) != (poly[b][1] > p[1]) &&
            p[0] < (poly[b][0] - poly[a][0]) * (p[1] - poly[a][1]) / (poly[b][1] - poly[a][1]) + poly[a][0])
            in = !in;
    }
    return in;
}

// The model's shapes, in painting order, each with its colour.
struct Painted {
    std::string colour;
    std::vector<Pt> poly;
};

std::vector<Painted> model_shapes(const std::string& svg) {
    std::vector<Painted> out;
    for (const auto& attrs : elements(svg, "<path ")) {
        const std::string& d = attrs.at("d");
        size_t i = 0;
        char cmd = 0;
        Pt cur{0, 0};
        std::vector<Pt> poly;
        const auto number = [&] {
            char* end = nullptr;
            const double v = std::strtod(d.c_str() + i, &end);
            i = size_t(end - d.c_str());
            return v;
        };
        while (i < d.size()) {
            const char c = d[i];
            if (c == ' ') {
                ++i;
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                cmd = c;
                ++i;
                if (cmd == 'Z') {
                    out.push_back({attrs.at("color"), poly});
                    poly.clear();
                }
            } else if (cmd == 'M' || cmd == 'L') {
                const double x = number(), y = number();
                cur = {x, y};
                poly.push_back(cur);
            } else if (cmd == 'H') {
                cur[0] = number();
                poly.push_back(cur);
            } else if (cmd == 'V') {
                cur[1] = number();
                poly.push_back(cur);
            } else {
                ADD_FAILURE() << "path data " << d.substr(i, 20);
                return out;
            }
        }
    }
    return out;
}

// The colours painted over KiCad point `p`, in painting order: the last is
// what shows.
std::vector<std::string> colours_at(const std::vector<Painted>& shapes, Pt p) {
    std::vector<std::string> out;
    for (const Painted& s : shapes)
        if (inside(s.poly, p)) out.push_back(s.colour);
    return out;
}

std::optional<std::string> colour_at(const std::vector<Painted>& shapes, Pt p) {
    const std::vector<std::string> all = colours_at(shapes, p);
    return all.empty() ? std::nullopt : std::optional<std::string>(all.back());
}

// Channel k (0 red, 1 green, 2 blue) of "#rrggbb", 0..1.
double channel(const std::string& hex, int k) { return std::stoi(hex.substr(size_t(1 + 2 * k), 2), nullptr, 16) / 255.0; }

double brightness(const std::string& hex) { return (channel(hex, 0) + channel(hex, 1) + channel(hex, 2)) / 3; }

// ---- fixtures --------------------------------------------------------------

// A generated package as the run sees it, one material per role (a dark
// body, light contacts), its vertices moved by `shift` (natural pose) and
// then turned by `placement`; and its copper pads in KiCad's frame.
struct Part {
    GlbScene scene;
    std::vector<FpPad> pads;
};

Part part_of(const SynthPackage& pkg, const std::vector<std::string>& dropped, const R3& placement, Vec3d shift) {
    Part p;
    p.scene.materials = {{"body", {0.02f, 0.02f, 0.02f, 1}}, {"contact", {0.7f, 0.7f, 0.65f, 1}},
                         {"marking", {0.9f, 0.9f, 0.9f, 1}}};
    for (const SynthPart& part : pkg.parts) {
        if (std::find(dropped.begin(), dropped.end(), part.name) != dropped.end()) continue;
        const uint32_t mat = part.role == PartRole::Body ? 0 : part.role == PartRole::Contact ? 1 : 2;
        for (const auto& t : part.mesh.tris) {
            Tri tri;
            tri.material = mat;
            for (size_t k = 0; k < 3; ++k) {
                const Vec3d& v = part.mesh.verts[t[k]];
                tri.verts[k] = apply(placement, {float(v[0] + shift[0]), float(v[1] + shift[1]), float(v[2] + shift[2])});
            }
            p.scene.tris.push_back(tri);
        }
    }
    for (const SynthPad& s : pkg.pads)
        if (std::find(s.layers.begin(), s.layers.end(), "F.Cu") != s.layers.end())
            p.pads.push_back(FpPad{s.id, s.kind, s.x_mm, s.y_mm, 0, s.w_mm, s.h_mm, s.drill_mm});
    return p;
}

struct Drawn {
    Evidence evidence;
    RunOutput run;
    std::string svg;
};

Drawn run_and_draw(const Part& p, std::string_view mpn) {
    const DetectionParams params = detection_params_for(p.pads);
    const Result<RunOutput> run = run_chip(p.scene, p.pads, params, AssignWeights{}, VerdictTolerances{});
    EXPECT_TRUE(run);
    Drawn d;
    d.run = *run;
    d.evidence = gather_evidence(p.scene, p.pads, d.run, params);
    d.svg = diagnosis_svg(p.scene, d.evidence, d.run, mpn);
    return d;
}

// Two horizontal squares, `side` wide, centred on model point (x, y) at
// height z.
void add_square(GlbScene& s, double x, double y, double z, double side, uint32_t material) {
    const float h = float(side / 2), fx = float(x), fy = float(y), fz = float(z);
    s.tris.push_back({{{{fx - h, fy - h, fz}, {fx + h, fy - h, fz}, {fx + h, fy + h, fz}}}, material});
    s.tris.push_back({{{{fx - h, fy - h, fz}, {fx + h, fy + h, fz}, {fx - h, fy + h, fz}}}, material});
}

// ---- tests -----------------------------------------------------------------

// A 6x6 ball grid, one corner ball gone, turned over and moved off its
// origin: the run turns it back and places it (with the bare corner under
// whichever corner pad its turn puts there), and the picture must show it
// that way, in the footprint's frame: under every passing pad the ball's
// light metal, under the failing one the dark body. A picture mirrored,
// turned or shifted otherwise than the run placed the model puts a ball
// under the failing pad and the bare corner under a passing one.
TEST(DiagnosisPicture, ModelAndPadsInTheFootprintFrame) {
    auto pkg = build_package(PackageKind::Bga, {.pins = 36, .pitch_mm = 0.8});
    ASSERT_TRUE(pkg) << top_message(pkg.error());
    Part p = part_of(*pkg, {"ball_A1"}, placement_rotation(9), {0.7, 0.3, 0});
    const std::string hostile = "<script>&\"'";
    for (FpPad& pad : p.pads)
        if (pad.id == "A1") pad.id = hostile;

    const Drawn d = run_and_draw(p, "BGA<36>&co");
    EXPECT_EQ(malformed(d.svg), "") << d.svg.substr(0, 2000);
    EXPECT_TRUE(d.svg.ends_with("</svg>\n"));
    ASSERT_EQ(d.evidence.verdict, Verdict::Warn);
    ASSERT_EQ(d.evidence.inside_pass_count, 35u);
    EXPECT_NE(d.run.attempt.orientation_idx, 0u);
    EXPECT_GT(std::hypot(d.run.centroid_offset_mm[0], d.run.centroid_offset_mm[1]), 0.5);

    // One outline per pad, at the pad, green when it passed, red when not.
    const auto outlines = elements(d.svg, "<rect class=\"pad ");
    ASSERT_EQ(outlines.size(), p.pads.size());
    const std::vector<Painted> shapes = model_shapes(d.svg);
    size_t failing = 0;
    for (size_t i = 0; i < p.pads.size(); ++i) {
        const FpPad& pad = p.pads[i];
        const bool pass = d.evidence.pads[i].inside_pass;
        failing += pass ? 0 : 1;
        size_t found = 0;
        for (const auto& o : outlines) {
            const double x = std::stod(o.at("x")), y = std::stod(o.at("y"));
            const double w = std::stod(o.at("width")), h = std::stod(o.at("height"));
            if (std::abs(x + w / 2 - pad.x_mm) > 0.002 || std::abs(y + h / 2 - pad.y_mm) > 0.002) continue;
            ++found;
            EXPECT_NEAR(w, pad.w_mm, 0.002);
            EXPECT_NEAR(h, pad.h_mm, 0.002);
            EXPECT_EQ(o.at("stroke"), pass ? "#16a34a" : "#dc2626") << pad.id;
            EXPECT_EQ(o.at("class"), pass ? "pad pass" : "pad fail") << pad.id;
        }
        EXPECT_EQ(found, 1u) << pad.id;
        const std::optional<std::string> seen = colour_at(shapes, {pad.x_mm, pad.y_mm});
        ASSERT_TRUE(seen) << "no model under pad " << pad.id;
        if (pass) EXPECT_GT(brightness(*seen), 0.55) << pad.id << " shows " << *seen;
        else EXPECT_LT(brightness(*seen), 0.35) << "the bare corner shows " << *seen;
    }
    EXPECT_EQ(failing, 1u);

    // Texts from the files come out escaped, never raw.
    EXPECT_EQ(d.svg.find("<script>"), std::string::npos);
    const std::vector<std::string> texts = text_contents(d.svg);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "&lt;script&gt;&amp;&quot;&apos;"), texts.end());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "BGA&lt;36&gt;&amp;co");
    EXPECT_TRUE(texts[1].starts_with("Warn, 35/36 pads inside, orientation ")) << texts[1];
    // The run's boxes, dashed, one per ball.
    const size_t box_group = d.svg.find("stroke-dasharray");
    ASSERT_NE(box_group, std::string::npos);
    EXPECT_EQ(elements(d.svg.substr(box_group, d.svg.find("</g>", box_group) - box_group), "<rect ").size(),
              d.run.detected.size());
}

// Seen from below, what lies lowest is what shows, and it is lighter than
// the same material higher up. The frame: model (x, y) plus the run's offset
// is footprint (x, -y).
TEST(DiagnosisPicture, LowestSurfaceOnTopInTheKicadFrame) {
    GlbScene scene;
    scene.materials = {{"high", {0.5f, 0.05f, 0.05f, 1}}, {"low", {0.05f, 0.5f, 0.05f, 1}}};
    add_square(scene, 0, 0, 1.0, 8, 0);    // a wide plate up high, listed first
    add_square(scene, 2, 2, 0.0, 1, 1);    // a small one at the bottom
    add_square(scene, -2, -2, 2.0, 1, 1);  // the same material above the plate: hidden
    RunOutput run;
    run.centroid_offset_mm = {1.0, 0.5};
    const std::string svg = diagnosis_svg(scene, Evidence{}, run, "T");
    EXPECT_EQ(malformed(svg), "");
    const std::vector<Painted> shapes = model_shapes(svg);

    const auto low = colour_at(shapes, {3.0, -2.5});
    const auto plate = colour_at(shapes, {0.0, 0.0});
    ASSERT_TRUE(low && plate);
    EXPECT_GT(channel(*low, 1), channel(*low, 0)) << "the low square shows over the plate: " << *low;
    EXPECT_EQ(colour_at(shapes, {3.0, 2.5}), plate) << "Y not mirrored";
    EXPECT_FALSE(colour_at(shapes, {5.5, -4.0})) << "outside the model";
    // Over the high square: it first, then the plate over it.
    const std::vector<std::string> stack = colours_at(shapes, {-1.0, 1.5});
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[1], *plate);
    EXPECT_GT(channel(stack[0], 1), channel(stack[0], 0)) << stack[0];
    EXPECT_GT(brightness(*low), brightness(stack[0])) << "the same material is lighter lower down";
}

// Whatever the input, the picture is well formed and holds no "nan" or
// "inf": empty scenes, broken coordinates, empty or degenerate pads and
// boxes, an offset that is not a number.
TEST(DiagnosisPicture, DegenerateInputStillGivesAPicture) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        GlbScene scene;
        Evidence evidence;
        RunOutput run;
        size_t triangles;  // drawn
        size_t pads;       // outlined
    };
    std::vector<Case> cases;
    cases.push_back({"nothing at all", {}, {}, {}, 0, 0});
    {
        Case c{"broken coordinates", {}, {}, {}, 2, 1};
        c.scene.materials = {{"m\x01\xff", {1, 1, 1, 1}}};
        add_square(c.scene, 0, 0, 0, 1, 0);
        c.scene.tris.push_back({{{{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, 0});
        c.scene.tris.push_back({{{{0, 0, -inf}, {1, 0, 0}, {0, 1, 0}}}, 0});
        c.scene.tris.push_back({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, 7});  // no such material
        c.scene.tris.back().verts[2][1] = inf;
        PadEvidence ok, bad;
        ok.pad_id = "1";
        ok.centre_mm = {0.5, 0};
        ok.pad_size_mm = {0.4, 0.4};
        bad.pad_id = "2";
        bad.centre_mm = {std::nan(""), 0};
        c.evidence.pads = {ok, bad};
        c.run.detected.push_back({{std::nan(""), 0}, {1, 1}, {0, 0}, 0, BandSource::Single});
        cases.push_back(std::move(c));
    }
    {
        Case c{"offset not a number, zero-size pad and box", {}, {}, {}, 2, 1};
        add_square(c.scene, 0, 0, 0, 1, 0);
        c.scene.materials = {{"", {0.5f, 0.5f, 0.5f, 1}}};
        c.run.centroid_offset_mm = {std::nan(""), std::numeric_limits<double>::infinity()};
        PadEvidence zero;
        zero.centre_mm = {0, 0};
        c.evidence.pads = {zero};
        c.run.detected.push_back({{0.2, 0.2}, {0.2, 0.2}, {0.2, 0.2}, 0, BandSource::Single});
        cases.push_back(std::move(c));
    }
    {
        Case c{"a single point", {}, {}, {}, 0, 0};
        const Vec3f v{3, 3, 3};
        c.scene.tris.push_back({{{v, v, v}}, 0});
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = diagnosis_svg(c.scene, c.evidence, c.run, "");
        EXPECT_EQ(malformed(svg), "") << svg;
        EXPECT_TRUE(svg.ends_with("</svg>\n"));
        EXPECT_FALSE(std::regex_search(svg, std::regex("[^a-z](nan|inf)"))) << svg;
        EXPECT_EQ(model_shapes(svg).size(), c.triangles) << svg;
        EXPECT_EQ(elements(svg, "<rect class=\"pad ").size(), c.pads) << svg;
    }
}

// A model finer than the picture's pixels (here 320,000 triangles over a
// few millimetres) is drawn with at most 20,000 shapes and no holes.
TEST(DiagnosisPicture, FineMeshIsBoundedAndStillCovered) {
    GlbScene scene;
    scene.materials = {{"m", {0.5f, 0.5f, 0.5f, 1}}};
    const int n = 400;
    const double side = 8.0 / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) add_square(scene, -4 + (i + 0.5) * side, -4 + (j + 0.5) * side, 0.001 * ((i * 7 + j) % 5), side, 0);
    const std::string svg = diagnosis_svg(scene, Evidence{}, RunOutput{}, "fine");
    EXPECT_EQ(malformed(svg), "");
    const std::vector<Painted> shapes = model_shapes(svg);
    EXPECT_LE(shapes.size(), 20000u);
    EXPECT_LT(svg.size(), 2'000'000u);
    for (const Pt p : {Pt{0, 0}, Pt{-3.9, -3.9}, Pt{3.9, 3.9}, Pt{1.234, -2.345}, Pt{-0.01, 0.01}})
        EXPECT_TRUE(colour_at(shapes, p)) << p[0] << ", " << p[1];
}

}  // namespace
}  // namespace vexil
