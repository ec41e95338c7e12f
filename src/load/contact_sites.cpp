// Contact sites of a footprint: a union-find over pads that touch (same
// number) or share a centre (any number). A hostile footprint of a million
// pads must stay a sort away, so neither relation compares all pairs: pads
// sharing a centre are found through their centres rounded to a grid of
// kSiteTouchMm, and touching pads of one number among the next
// kTouchWindow pads of that number in the order of their left edges. Real
// footprints have at most a few dozen pieces and vias per number.
#include "load/contact_sites.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>

namespace vexil {

namespace {

struct Rect {
    double x0, y0, x1, y1;
};

Rect rect_of(const FpPad& p) {
    if (!p.shape_extent) {
        const std::array<double, 2> e = pad_extent(p);
        return {p.x_mm - e[0] / 2, p.y_mm - e[1] / 2, p.x_mm + e[0] / 2, p.y_mm + e[1] / 2};
    }
    // A custom pad's corners turned as KiCad turns a pad (its frame has Y
    // down, so a positive angle turns counter-clockwise on screen).
    const auto& s = *p.shape_extent;
    const double a = p.rot_deg * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), sn = std::sin(a);
    Rect r{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (double x : {s[0], s[2]})
        for (double y : {s[1], s[3]}) {
            const double rx = p.x_mm + x * c + y * sn, ry = p.y_mm - x * sn + y * c;
            r = {std::min(r.x0, rx), std::min(r.y0, ry), std::max(r.x1, rx), std::max(r.y1, ry)};
        }
    return r;
}

bool touch(const Rect& a, const Rect& b) {
    return a.x0 <= b.x1 + kSiteTouchMm && b.x0 <= a.x1 + kSiteTouchMm && a.y0 <= b.y1 + kSiteTouchMm &&
           b.y0 <= a.y1 + kSiteTouchMm;
}

bool same_centre(const FpPad& a, const FpPad& b) {
    return std::abs(a.x_mm - b.x_mm) <= kSiteTouchMm && std::abs(a.y_mm - b.y_mm) <= kSiteTouchMm;
}

size_t find(std::vector<size_t>& parent, size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

void join(std::vector<size_t>& parent, size_t a, size_t b) {
    a = find(parent, a);
    b = find(parent, b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);  // the earlier pad leads
}

constexpr size_t kTouchWindow = 256;

// Joins pads whose centres lie within kSiteTouchMm on each axis: each
// centre's grid cell and its eight neighbours are looked up.
void join_same_centres(const std::vector<FpPad>& pads, std::vector<size_t>& parent) {
    std::map<std::pair<int64_t, int64_t>, size_t> first_in_cell;
    auto cell = [](double v) {
        const double c = std::floor(v / kSiteTouchMm);
        return static_cast<int64_t>(std::clamp(c, -9.0e15, 9.0e15));
    };
    for (size_t i = 0; i < pads.size(); ++i) {
        if (!std::isfinite(pads[i].x_mm) || !std::isfinite(pads[i].y_mm)) continue;
        const int64_t cx = cell(pads[i].x_mm), cy = cell(pads[i].y_mm);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                auto it = first_in_cell.find({cx + dx, cy + dy});
                if (it != first_in_cell.end() && same_centre(pads[i], pads[it->second])) join(parent, i, it->second);
            }
        first_in_cell.emplace(std::make_pair(cx, cy), i);
    }
}

}  // namespace

std::array<double, 2> pad_extent(const FpPad& p) {
    const double a = p.rot_deg * 3.14159265358979323846 / 180.0;
    const double c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
    return {p.w_mm * c + p.h_mm * s, p.w_mm * s + p.h_mm * c};
}

std::vector<size_t> contact_pad_indices(const std::vector<FpPad>& pads) {
    std::vector<size_t> out;
    for (size_t i = 0; i < pads.size(); ++i)
        if (pads[i].front_copper && pads[i].kind != PadKind::NpThruHole) out.push_back(i);
    if (out.empty())
        for (size_t i = 0; i < pads.size(); ++i) out.push_back(i);
    return out;
}

std::vector<FpPad> contact_pads(const std::vector<FpPad>& pads) {
    std::vector<FpPad> out;
    for (size_t i : contact_pad_indices(pads)) out.push_back(pads[i]);
    return out;
}

ContactSites contact_sites(const std::vector<FpPad>& pads) {
    const size_t n = pads.size();
    std::vector<Rect> rects(n);
    for (size_t i = 0; i < n; ++i) rects[i] = rect_of(pads[i]);
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);

    join_same_centres(pads, parent);
    // Pads of one number, by their left edge: only pads whose x ranges meet
    // can touch.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    auto left = [&](size_t i) { return std::isfinite(rects[i].x0) ? rects[i].x0 : HUGE_VAL; };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return pads[a].id != pads[b].id ? pads[a].id < pads[b].id : left(a) < left(b);
    });
    for (size_t k = 0; k < n; ++k) {
        const size_t i = order[k];
        if (pads[i].id.empty() || !std::isfinite(rects[i].x1)) continue;
        for (size_t m = k + 1; m < n && m <= k + kTouchWindow; ++m) {
            const size_t j = order[m];
            if (pads[j].id != pads[i].id || left(j) > rects[i].x1 + kSiteTouchMm) break;
            if (touch(rects[i], rects[j])) join(parent, i, j);
        }
    }

    ContactSites out;
    out.site_of_pad.assign(n, 0);
    std::vector<size_t> site_of_root(n, SIZE_MAX);
    std::vector<Rect> extent;
    std::vector<size_t> members;
    for (size_t i = 0; i < n; ++i) {
        const size_t r = find(parent, i);
        if (site_of_root[r] == SIZE_MAX) {
            site_of_root[r] = out.sites.size();
            FpPad site = pads[i];
            site.rot_deg = 0;
            out.sites.push_back(site);
            extent.push_back(rects[i]);
            members.push_back(0);
        }
        const size_t s = site_of_root[r];
        out.site_of_pad[i] = s;
        ++members[s];
        if (r == i) continue;
        Rect& e = extent[s];
        e = {std::min(e.x0, rects[i].x0), std::min(e.y0, rects[i].y0), std::max(e.x1, rects[i].x1),
             std::max(e.y1, rects[i].y1)};
        FpPad& site = out.sites[s];
        if (!is_hole(pads[i])) {
            site.kind = PadKind::Smd;
            site.drill_mm.reset();
        } else if (is_hole(site) && pads[i].drill_mm && (!site.drill_mm || *pads[i].drill_mm < *site.drill_mm)) {
            site.drill_mm = pads[i].drill_mm;
        }
    }
    for (size_t s = 0; s < out.sites.size(); ++s) {
        FpPad& site = out.sites[s];
        const Rect& e = extent[s];
        if (!std::isfinite(e.x0 + e.x1 + e.y0 + e.y1)) continue;  // keep the pad's own figures
        // A lone plain pad keeps its centre exactly; a group or a custom
        // shape takes its rectangle's.
        if (members[s] > 1 || site.shape_extent) {
            site.x_mm = (e.x0 + e.x1) / 2;
            site.y_mm = (e.y0 + e.y1) / 2;
        }
        site.shape_extent.reset();
        site.w_mm = e.x1 - e.x0;
        site.h_mm = e.y1 - e.y0;
    }

    // Connections: a union-find over sites, joined through each pad number.
    std::vector<size_t> conn(out.sites.size());
    std::iota(conn.begin(), conn.end(), 0);
    std::vector<size_t> by_number(n);
    std::iota(by_number.begin(), by_number.end(), 0);
    std::sort(by_number.begin(), by_number.end(), [&](size_t a, size_t b) { return pads[a].id < pads[b].id; });
    for (size_t k = 1; k < n; ++k) {
        const FpPad &a = pads[by_number[k - 1]], &b = pads[by_number[k]];
        if (!a.id.empty() && a.id == b.id)
            join(conn, out.site_of_pad[by_number[k - 1]], out.site_of_pad[by_number[k]]);
    }
    out.connection_of_site.assign(out.sites.size(), 0);
    std::vector<size_t> index_of_root(out.sites.size(), SIZE_MAX);
    for (size_t s = 0; s < out.sites.size(); ++s) {
        const size_t r = find(conn, s);
        if (index_of_root[r] == SIZE_MAX) index_of_root[r] = out.connections++;
        out.connection_of_site[s] = index_of_root[r];
    }
    return out;
}

}  // namespace vexil
