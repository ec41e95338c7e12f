// The diagnosis as a picture: the model seen from below in the pose the
// diagnosis judged it in, with the footprint's pads and the run's boxes over
// it, drawn in the footprint's KiCad frame (X right, Y down, millimetres) so
// that every outline lands where KiCad draws the pad.
//
// Seen from below, the lowest surface is what shows: triangles are painted
// from the highest to the lowest, each in its material's colour, lighter the
// lower it lies. A real model has far more triangles than the picture has
// pixels, so the file is kept bounded: triangles smaller than a cell (a
// pixel to begin with) merge into one square per cell, coloured as the
// lowest of them; when that still leaves more than kMaxPolygons shapes the
// cell doubles until it does not. Consecutive shapes of one colour share a
// path.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

#include "diagnose/diagnose.h"
#include "util/markup.h"

namespace vexil {

namespace {

// The long side of the drawing, in pixels (the title strip comes on top).
constexpr double kLongSidePx = 480;
// The narrowest picture, so the title line has room beside a slim part.
constexpr double kMinWidthPx = 360;
constexpr double kMarginFraction = 0.06;
constexpr double kTitleStripPx = 58;
// Drawn shapes (triangles and merged cells) at most: about 1.5 MB of SVG.
constexpr size_t kMaxPolygons = 20000;
// A triangle of a cell or more whose area is below this (in px²) is seen
// edge-on: a line, not a surface.
constexpr double kEdgeOnAreaPx2 = 0.05;
constexpr int kShadeLevels = 16;
constexpr size_t kLegendMaterialsMax = 8;

struct Pose {
    R3 rotation;
    std::array<double, 2> offset{0, 0};  // model frame
    bool draw_boxes = true;
};

// One triangle in the KiCad frame: x, y in millimetres, z its mean height
// above the model's lowest point.
struct Flat {
    std::array<std::array<float, 2>, 3> p;
    float z = 0;
    uint32_t material = 0;
};

struct Bounds {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    bool empty() const { return !(x0 <= x1 && y0 <= y1); }
};

// Characters, for the title's width: UTF-8 lead bytes (a bad byte counts as
// one, as its replacement will).
size_t code_points(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

bool finite2(const std::array<double, 2>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]); }

// The diagnosis judged the pads in the model's own pose when the run's turn
// was no evidence (Evidence::own_pose): the picture shows that pose, and the
// run's boxes, which belong to the turned pose, are left out.
Pose pose_of(const Evidence& ev, const RunOutput& run) {
    Pose p;
    if (ev.own_pose) {
        p.draw_boxes = false;
        return p;
    }
    p.rotation = run.rotation;
    if (finite2(run.centroid_offset_mm)) p.offset = run.centroid_offset_mm;
    return p;
}

// The scene turned, lifted onto z = 0, shifted by the run's offset and
// mirrored into the KiCad frame. Triangles with a non-finite coordinate are
// left out. `height` is the turned model's height.
std::vector<Flat> flatten(const GlbScene& scene, const Pose& pose, double& height) {
    std::vector<Flat> out;
    out.reserve(scene.tris.size());
    float zmin = INFINITY, zmax = -INFINITY;
    for (const Tri& t : scene.tris) {
        Flat f;
        f.material = t.material;
        float zsum = 0;
        bool ok = true;
        for (size_t k = 0; k < 3; ++k) {
            const Vec3f v = apply(pose.rotation, t.verts[k]);
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
                ok = false;
                break;
            }
            // Model point + offset = footprint point in the model frame, whose
            // Y is KiCad's -Y.
            f.p[k] = {float(double(v[0]) + pose.offset[0]), float(-(double(v[1]) + pose.offset[1]))};
            zsum += v[2];
            zmin = std::min(zmin, v[2]);
            zmax = std::max(zmax, v[2]);
        }
        if (!ok || !std::isfinite(f.p[0][0] + f.p[0][1] + f.p[1][0] + f.p[1][1] + f.p[2][0] + f.p[2][1])) continue;
        f.z = zsum / 3;
        out.push_back(f);
    }
    height = out.empty() ? 0 : double(zmax) - double(zmin);
    for (Flat& f : out) f.z -= zmin;
    return out;
}

// A shape to paint: a triangle, or a merged cell (a square from p[0] to p[1]).
struct Shape {
    std::array<std::array<float, 2>, 3> p;
    bool cell = false;
    float z = 0;
    uint64_t colour = 0;  // material * kShadeLevels + shade
};

double signed_area(const std::array<std::array<float, 2>, 3>& p) {
    return 0.5 * ((double(p[1][0]) - p[0][0]) * (double(p[2][1]) - p[0][1]) -
                  (double(p[2][0]) - p[0][0]) * (double(p[1][1]) - p[0][1]));
}

uint64_t colour_of(const Flat& f, double height) {
    const double t = height > 0 ? std::clamp(double(f.z) / height, 0.0, 1.0) : 0.0;
    const int shade = std::min(kShadeLevels - 1, int(t * kShadeLevels));
    return uint64_t(f.material) * kShadeLevels + uint64_t(shade);
}

// The shapes for cells of `cell_mm`: triangles of a cell or more as they are,
// smaller ones merged per cell into the lowest of them.
std::vector<Shape> shapes_for(const std::vector<Flat>& flats, double height, double scale, double cell_mm) {
    std::vector<Shape> out;
    std::unordered_map<uint64_t, size_t> cells;  // cell -> index in out
    const double cell_px = cell_mm * scale;
    for (const Flat& f : flats) {
        const double area_px2 = std::abs(signed_area(f.p)) * scale * scale;
        const float xmin = std::min({f.p[0][0], f.p[1][0], f.p[2][0]}), xmax = std::max({f.p[0][0], f.p[1][0], f.p[2][0]});
        const float ymin = std::min({f.p[0][1], f.p[1][1], f.p[2][1]}), ymax = std::max({f.p[0][1], f.p[1][1], f.p[2][1]});
        const double extent_px = std::max(double(xmax) - xmin, double(ymax) - ymin) * scale;
        if (extent_px >= cell_px) {
            if (area_px2 < kEdgeOnAreaPx2) continue;
            Shape s{f.p, false, f.z, colour_of(f, height)};
            if (signed_area(s.p) < 0) std::swap(s.p[1], s.p[2]);  // one winding: a path's subpaths add up
            out.push_back(s);
            continue;
        }
        // A triangle seen exactly edge-on covers nothing.
        if (area_px2 < 1e-4 * cell_px * cell_px) continue;
        const double cx = (double(f.p[0][0]) + f.p[1][0] + f.p[2][0]) / 3, cy = (double(f.p[0][1]) + f.p[1][1] + f.p[2][1]) / 3;
        const auto ix = int64_t(std::floor(cx / cell_mm)), iy = int64_t(std::floor(cy / cell_mm));
        const uint64_t key = (uint64_t(uint32_t(int32_t(ix))) << 32) | uint32_t(int32_t(iy));
        const auto [it, fresh] = cells.try_emplace(key, out.size());
        if (fresh) {
            Shape s;
            s.cell = true;
            s.p[0] = {float(double(ix) * cell_mm), float(double(iy) * cell_mm)};
            s.p[1] = {float(double(ix + 1) * cell_mm), float(double(iy + 1) * cell_mm)};
            s.z = INFINITY;
            out.push_back(s);
        }
        Shape& s = out[it->second];
        if (f.z < s.z) {
            s.z = f.z;
            s.colour = colour_of(f, height);
        }
    }
    return out;
}

double srgb(double linear) {
    linear = std::clamp(std::isfinite(linear) ? linear : 1.0, 0.0, 1.0);
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The material's base colour (glTF's factors are linear) for the display,
// lighter the lower the shade level: the lowest surfaces are what the
// picture is about.
std::string rgb_text(const std::vector<Material>& materials, uint64_t colour) {
    const uint64_t material = colour / kShadeLevels;
    const double t = (double(colour % kShadeLevels) + 0.5) / kShadeLevels;
    std::array<float, 4> base{0.8f, 0.8f, 0.8f, 1};
    if (material < materials.size()) base = materials[material].base_color_factor;
    int rgb[3];
    for (int k = 0; k < 3; ++k) {
        double c = srgb(base[size_t(k)]) * (1 - 0.45 * t);
        c += (1 - c) * 0.2 * (1 - t);
        rgb[k] = int(std::lround(std::clamp(c, 0.0, 1.0) * 255));
    }
    return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

// Coordinates with `decimals` places, trailing zeros dropped, no "-0".
struct Num {
    int decimals = 3;
    std::string operator()(double v) const {
        std::string s = fmt::format("{:.{}f}", v, decimals);
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        if (s == "-0") s = "0";
        return s;
    }
};

void append_path(std::string& out, const std::vector<Shape>& shapes, size_t from, size_t to, const std::string& colour,
                 const Num& num) {
    out += fmt::format("<path color=\"{}\" d=\"", colour);
    for (size_t i = from; i < to; ++i) {
        const Shape& s = shapes[i];
        if (s.cell) {
            out += fmt::format("M{} {}H{}V{}H{}Z", num(s.p[0][0]), num(s.p[0][1]), num(s.p[1][0]), num(s.p[1][1]),
                               num(s.p[0][0]));
        } else {
            out += fmt::format("M{} {}L{} {} {} {}Z", num(s.p[0][0]), num(s.p[0][1]), num(s.p[1][0]), num(s.p[1][1]),
                               num(s.p[2][0]), num(s.p[2][1]));
        }
    }
    out += "\"/>\n";
}

}  // namespace

std::string diagnosis_svg(const GlbScene& scene, const Evidence& evidence, const RunOutput& run,
                          std::string_view mpn) {
    const Pose pose = pose_of(evidence, run);
    double height = 0;
    const std::vector<Flat> flats = flatten(scene, pose, height);

    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    if (pose.draw_boxes)
        for (const DetectedBbox& b : run.detected) {
            if (!finite2(b.bbox_min) || !finite2(b.bbox_max)) continue;
            // Model frame to KiCad frame: Y negated, so min and max swap.
            boxes.push_back({std::min(b.bbox_min[0], b.bbox_max[0]), -std::max(b.bbox_min[1], b.bbox_max[1]),
                             std::max(b.bbox_min[0], b.bbox_max[0]), -std::min(b.bbox_min[1], b.bbox_max[1])});
        }
    std::vector<const PadEvidence*> pads;
    for (const PadEvidence& p : evidence.pads)
        if (finite2(p.centre_mm) && finite2(p.pad_size_mm)) pads.push_back(&p);

    Bounds bounds;
    for (const Flat& f : flats)
        for (const auto& v : f.p) bounds.add(v[0], v[1]);
    for (const PadEvidence* p : pads) {
        bounds.add(p->centre_mm[0] - 0.5 * std::abs(p->pad_size_mm[0]), p->centre_mm[1] - 0.5 * std::abs(p->pad_size_mm[1]));
        bounds.add(p->centre_mm[0] + 0.5 * std::abs(p->pad_size_mm[0]), p->centre_mm[1] + 0.5 * std::abs(p->pad_size_mm[1]));
    }
    for (const Box& b : boxes) {
        bounds.add(b.x0, b.y0);
        bounds.add(b.x1, b.y1);
    }
    if (bounds.empty()) bounds = {-1, -1, 1, 1};
    // A single point, or a line, still gets an area to show.
    const double long_side = std::max({bounds.x1 - bounds.x0, bounds.y1 - bounds.y0, 0.1});
    const double margin = kMarginFraction * long_side;
    double x0 = bounds.x0 - margin, x1 = bounds.x1 + margin;
    const double y0 = bounds.y0 - margin, y1 = bounds.y1 + margin;
    const double scale = kLongSidePx / (long_side + 2 * margin);  // px per mm
    if ((x1 - x0) * scale < kMinWidthPx) {
        const double grow = 0.5 * (kMinWidthPx / scale - (x1 - x0));
        x0 -= grow;
        x1 += grow;
    }
    const double title_mm = kTitleStripPx / scale;
    const double px = 1 / scale;  // one pixel in millimetres
    const Num num{std::clamp(int(std::ceil(std::log10(2 * scale))), 2, 3)};

    // Cells from a pixel up, until the shapes fit under the cap.
    std::vector<Shape> shapes;
    // Doubling the cell ends: once it spans the picture, every triangle is
    // merged into a handful of cells.
    for (double cell = px;; cell *= 2) {
        shapes = shapes_for(flats, height, scale, cell);
        if (shapes.size() <= kMaxPolygons || cell * scale > 4 * kLongSidePx) break;
    }
    // Highest first: the lowest surface ends on top.
    std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.z > b.z; });

    std::string out;
    out.reserve(256 + shapes.size() * 48 + pads.size() * 200);
    const double vb_y0 = y0 - title_mm;
    out += fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"{} {} {} {}\" "
        "font-family=\"sans-serif\">\n",
        int(std::lround((x1 - x0) * scale)), int(std::lround((y1 - vb_y0) * scale)), num(x0), num(vb_y0), num(x1 - x0),
        num(y1 - vb_y0));
    out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f4f4f2\"/>\n", num(x0), num(vb_y0),
                       num(x1 - x0), num(y1 - vb_y0));

    // Title: the chip on its own line (smaller when its name is long, so it
    // stays inside the picture), then the verdict line, then a legend of the
    // materials drawn.
    const double text_x = x0 + 6 * px, room_px = (x1 - x0) * scale - 12;
    const std::string name = xml_text(mpn);
    const double name_px = std::clamp(room_px / (0.62 * double(std::max<size_t>(1, code_points(mpn)))), 7.0, 13.0);
    out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" font-weight=\"bold\" fill=\"#111\">{}</text>\n",
                       num(text_x), num(vb_y0 + 16 * px), num(name_px * px), name);
    out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" fill=\"#111\">{}, {}/{} pads inside, orientation {}{}</text>\n",
                       num(text_x), num(vb_y0 + 33 * px), num(12 * px), verdict_name(evidence.verdict),
                       evidence.inside_pass_count, evidence.pad_count, evidence.orientation_idx,
                       evidence.own_pose ? ", drawn in the model's own pose" : "");
    {
        std::vector<uint32_t> used;
        for (const Flat& f : flats)
            if (std::find(used.begin(), used.end(), f.material) == used.end()) {
                used.push_back(f.material);
                if (used.size() > kLegendMaterialsMax) break;
            }
        std::sort(used.begin(), used.end());
        std::string legend;
        for (size_t i = 0; i < used.size() && i < kLegendMaterialsMax; ++i) {
            const std::string name =
                used[i] < scene.materials.size() ? scene.materials[used[i]].name : fmt::format("#{}", used[i]);
            legend += fmt::format("<tspan fill=\"{}\">■</tspan> {}  ", rgb_text(scene.materials, uint64_t(used[i]) * kShadeLevels),
                                  xml_text(name.empty() ? fmt::format("material {}", used[i]) : name));
        }
        if (used.size() > kLegendMaterialsMax) legend += "…";
        if (!legend.empty())
            out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" fill=\"#333\" xml:space=\"preserve\">{}</text>\n",
                               num(text_x), num(vb_y0 + 49 * px), num(11 * px), legend);
    }

    // The model. Each shape is filled and outlined in its colour (through
    // currentColor, so the colour is written once): without the outline,
    // the anti-aliased seams between neighbouring shapes show as hairlines.
    out += fmt::format("<g fill=\"currentColor\" stroke=\"currentColor\" stroke-width=\"{}\" stroke-linejoin=\"round\">\n",
                       num(0.8 * px));
    for (size_t i = 0; i < shapes.size();) {
        size_t j = i + 1;
        while (j < shapes.size() && shapes[j].colour == shapes[i].colour) ++j;
        append_path(out, shapes, i, j, rgb_text(scene.materials, shapes[i].colour), num);
        i = j;
    }
    out += "</g>\n";

    // The run's boxes: thin, dashed, under the pads' outlines.
    if (!boxes.empty()) {
        out += fmt::format("<g fill=\"none\" stroke=\"#2563eb\" stroke-width=\"{}\" stroke-dasharray=\"{} {}\">\n",
                           num(px), num(4 * px), num(3 * px));
        for (const Box& b : boxes)
            out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>\n", num(b.x0), num(b.y0),
                               num(b.x1 - b.x0), num(b.y1 - b.y0));
        out += "</g>\n";
    }

    // The pads: outlines where KiCad draws them, green when a contact lies
    // inside, red and thicker when not; their ids in small text.
    for (const PadEvidence* p : pads) {
        const double w = std::abs(p->pad_size_mm[0]), h = std::abs(p->pad_size_mm[1]);
        out += fmt::format(
            "<rect class=\"pad {}\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"{}\" "
            "stroke-width=\"{}\"/>\n",
            p->inside_pass ? "pass" : "fail", num(p->centre_mm[0] - 0.5 * w), num(p->centre_mm[1] - 0.5 * h), num(w),
            num(h), p->inside_pass ? "#16a34a" : "#dc2626", num((p->inside_pass ? 1.2 : 2.4) * px));
    }
    out += fmt::format(
        "<g font-size=\"{}\" text-anchor=\"middle\" dominant-baseline=\"central\" stroke=\"#fff\" "
        "stroke-width=\"{}\" paint-order=\"stroke\">\n",
        num(9 * px), num(1.2 * px));
    for (const PadEvidence* p : pads) {
        if (p->pad_id.empty()) continue;
        out += fmt::format("<text x=\"{}\" y=\"{}\" fill=\"{}\">{}</text>\n", num(p->centre_mm[0]), num(p->centre_mm[1]),
                           p->inside_pass ? "#14532d" : "#7f1d1d", xml_text(p->pad_id));
    }
    out += "</g>\n</svg>\n";
    return out;
}

}  // namespace vexil
