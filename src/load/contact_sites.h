// Which footprint pads need a contact of a top-side part, and which of them
// form one contact site.
//
// A footprint lists copper, not contacts. Some pads have no contact above
// them (a hole for a peg, copper only on the back), and some pads are one
// contact drawn several times: an exposed pad in pieces with thermal vias
// inside it, or a reversible connector's stacked pads (USB-C A1 and B12 at
// one spot). The product rules judge contact sites, not copper shapes.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "load/kicad_mod.h"

namespace vexil {

// Two pads closer than this (mm) touch or share a centre.
inline constexpr double kSiteTouchMm = 0.01;

// The pad's extent along the footprint's axes, its turn included.
std::array<double, 2> pad_extent(const FpPad& pad);

// The pads a top-side part's contacts must meet, in footprint order: front
// copper pads that are not bare holes (np_thru_hole). When none is left,
// every pad, so that a footprint of holes alone is still judged.
std::vector<FpPad> contact_pads(const std::vector<FpPad>& pads);
// The indices in `pads` of contact_pads(pads), in the same order.
std::vector<size_t> contact_pad_indices(const std::vector<FpPad>& pads);

struct ContactSites {
    // One pad per site, in the order of each site's first member: an
    // axis-aligned rectangle (rot_deg 0) covering its members. A site is SMD
    // when any member is, otherwise a hole with its members' smallest drill.
    std::vector<FpPad> sites;
    std::vector<size_t> site_of_pad;  // per input pad
    // Sites that carry one pad number wherever they lie (a connector
    // shell's legs, a part's two mounting pads) are one connection: it is
    // made when any of them has its contact. Per site, the index of its
    // connection, numbered in site order.
    std::vector<size_t> connection_of_site;
    size_t connections = 0;
};

// Groups pads into sites: pads with the same non-empty number whose
// rectangles overlap or touch (an exposed pad in pieces, the vias inside it),
// and pads at one centre whatever their numbers (stacked pads). Grouping is
// transitive. Then sites into connections: sites sharing a pad number.
ContactSites contact_sites(const std::vector<FpPad>& pads);

}  // namespace vexil
