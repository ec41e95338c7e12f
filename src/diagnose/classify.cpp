// The rules that turn a run's evidence into findings.
//
// Every footprint pad without an inside-passing contact falls into exactly
// one case, tried in this order:
//   misplaced       a matched box of about the pad's size lies near but off
//                   the pad: the contact is there, the model or pad is not
//                   where the other expects it;
//   contact_unseen  rays across the pad meet contact (non-body) material in
//                   the contact plane, yet no box of the pad's size was
//                   found: a contact thinner than the raster cell, or one
//                   merged with the body or a neighbour (a detection limit);
//   nothing_below   the pad's ray misses the model: the model does not
//                   cover the pad;
//   contact_missing the ray meets the model only above the contact plane,
//                   or body material there: the model has no contact.
// Boxes no pad took are extra_contact; a chosen orientation other than the
// identity is turned. The thresholds are in thresholds.h.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "diagnose/diagnose.h"
#include "diagnose/thresholds.h"
#include "kicad_lib/kicad_lib.h"
#include "util/file.h"

namespace vexil {

namespace {

using namespace diagnose_limits;

// Turns a run's evidence into a diagnosis: every pad that does not pass inside is given exactly
// one case by pad_case, pads of the same case are grouped into one finding, and findings for boxes
// no pad took and for a non-identity orientation are added after them. Each finding is built in
// full before headline() reads it, because headlines read fields that the builders place at fixed
// positions. The summary then joins the headlines, except when the run passes in the model's own
// pose. kicad_rotate_for and footprint_model_rotate supply the rotate triple used to suggest a
// footprint correction.
bool about_pad_size(const PadEvidence& p) {
    for (int k = 0; k < 2; ++k) {
        // The box must lie between pad / kSizeShrinkMax and pad * kSizeGrowMax on both axes. The
        // pad size is raised to at least 1e-6 so a zero-size pad still gives a usable range. The
        // test is written negated so that a NaN box size fails it.
        const double pad = std::max(p.pad_size_mm[k], 1e-6), box = p.box_size_mm[k];
        if (!(box <= pad * kSizeGrowMax && box * kSizeShrinkMax >= pad)) return false;
    }
    return true;
}

// A matched box of about the pad's size near the pad, and not a merged box
// reaching over another pad's centre.
bool misplaced(const PadEvidence& p) {
    // Each of these must hold before residual_mm is dereferenced. A box that covers another pad's
    // centre is a merged box, not a displaced contact.
    if (!p.box_idx || !p.residual_mm || !about_pad_size(p) || p.box_covers_other_pad) return false;
    const double diagonal = std::hypot(p.pad_size_mm[0], p.pad_size_mm[1]);
    // Reach scales with the pad diagonal: a 3 x 4 mm pad has a 5 mm diagonal, so its box may be up
    // to kMisplacedReachDiagonals * 5 mm from the pad.
    return *p.residual_mm <= kMisplacedReachDiagonals * diagonal;
}

// The order decides overlaps. A pad whose box lies nearby is misplaced even if contact rays hit.
// Contact rays win over a missed centre ray. A pad is contact_missing only when its centre ray
// hits the model.
FindingKind pad_case(const PadEvidence& p) {
    if (misplaced(p)) return FindingKind::Misplaced;
    if (p.contact_rays > 0) return FindingKind::ContactUnseen;
    if (p.centre_ray.n_hits == 0) return FindingKind::NothingBelow;
    return FindingKind::ContactMissing;
}

// Figures rounded to the micrometre: the JSON then shows 0.125, not
// 0.12500000000000044.
double um(double v) { return std::round(v * 1000.0) / 1000.0; }

// The ContactUnseen and ContactMissing branches dereference contact_height_mm and bottom_height_mm
// without checking them. They rely on contact_rays > 0 and n_hits > 0, as pad_case routes them,
// coming with those heights. NothingBelow gets no case numbers, only the box figures below if a
// box matched.
FindingItem pad_item(const PadEvidence& p, FindingKind kind) {
    FindingItem it;
    it.id = p.pad_id;
    const RayEvidence& r = p.centre_ray;
    switch (kind) {
        case FindingKind::Misplaced:
            it.numbers = {{"residual_mm", um(*p.residual_mm)},
                          {"dx_mm", um(p.box_centre_mm[0] - p.centre_mm[0])},
                          {"dy_mm", um(p.box_centre_mm[1] - p.centre_mm[1])},
                          {"box_w_mm", um(p.box_size_mm[0])},
                          {"box_h_mm", um(p.box_size_mm[1])},
                          {"pad_w_mm", um(p.pad_size_mm[0])},
                          {"pad_h_mm", um(p.pad_size_mm[1])}};
            break;
        case FindingKind::ContactUnseen:
            it.numbers = {{"contact_height_mm", um(*p.contact_height_mm)},
                          {"rays_on_contact", double(p.contact_rays)},
                          {"rays_cast", double(p.rays_cast)}};
            it.texts = {{"material", p.contact_material}};
            // Pad sizes go after the three ray figures, so the number order is height, ray counts,
            // then pad width and height.
            it.numbers.push_back({"pad_w_mm", um(p.pad_size_mm[0])});
            it.numbers.push_back({"pad_h_mm", um(p.pad_size_mm[1])});
            break;
        case FindingKind::ContactMissing:
            it.numbers = {{"lowest_hit_height_mm", um(*r.bottom_height_mm)}};
            it.texts = {{"lowest_hit_material", r.bottom_material}};
            if (r.plane_height_mm) it.texts.push_back({"material_in_plane", r.plane_material});
            break;
        default:
            break;
    }
    // Misplaced items already carry the box's residual and size, so only the other kinds get them
    // here. A matched box without a residual shows 0.
    if (kind != FindingKind::Misplaced && p.box_idx) {
        it.numbers.push_back({"box_residual_mm", um(p.residual_mm.value_or(0))});
        it.numbers.push_back({"box_w_mm", um(p.box_size_mm[0])});
        it.numbers.push_back({"box_h_mm", um(p.box_size_mm[1])});
    }
    return it;
}

std::string plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// The whole group shares one sentence naming only the first pad's material. An empty name reads
// "unnamed".
std::string unseen_detail(const std::vector<const PadEvidence*>& ps) {
    const PadEvidence& p = *ps.front();
    return fmt::format(
        "Rays across the pad meet contact material ({}) in the contact plane, but no box of about the pad's size "
        "was found there: the contact is thinner than the raster cell or merged with the body or a neighbour; "
        "likely a detection limit, check by eye.",
        p.contact_material.empty() ? "unnamed" : p.contact_material);
}

Finding pad_finding(FindingKind kind, const std::vector<const PadEvidence*>& ps, const Evidence& ev) {
    Finding f;
    f.kind = kind;
    for (const PadEvidence* p : ps) {
        f.pads.push_back(p->pad_id);
        f.items.push_back(pad_item(*p, kind));
    }
    // The plane top is the second value of the first plane, or 0 when no plane was found.
    const double plane_top = ev.planes_mm.empty() ? 0.0 : ev.planes_mm.front()[1];
    switch (kind) {
        case FindingKind::ContactMissing:
            // For one pad this reads "under 1 pad: the pad's vertical ray meets ... or meets body
            // material". For three it reads "under 3 pads: the pads' vertical rays meet ... or
            // meet body material".
            f.detail = fmt::format(
                "The model has no contact under {} {}: the {} vertical {} the model only above the contact "
                "plane (top {:.3f} mm above the model's bottom) or {} body material there.",
                ps.size(), plural(ps.size(), "pad", "pads"), plural(ps.size(), "pad's", "pads'"),
                plural(ps.size(), "ray meets", "rays meet"), plane_top, plural(ps.size(), "meets", "meet"));
            f.numbers = {{"contact_plane_top_mm", um(plane_top)}};
            break;
        case FindingKind::ContactUnseen: f.detail = unseen_detail(ps); break;
        case FindingKind::NothingBelow:
            f.detail = "The pad's vertical ray misses the model: the model does not cover the pad (an offset model, "
                       "a wrong footprint, or a pad for something the model leaves out).";
            break;
        case FindingKind::Misplaced: {
            // Every pad here was classed Misplaced, so misplaced() has already checked that
            // residual_mm is set.
            double worst = 0;
            for (const PadEvidence* p : ps) worst = std::max(worst, *p->residual_mm);
            f.detail = fmt::format(
                "A contact of about the pad's size lies beside the pad, up to {:.3f} mm from its centre: the "
                "model's contacts and the footprint's pads are not laid out alike.",
                worst);
            // headline() reads f.numbers.front() as this value, so it must stay first.
            f.numbers = {{"largest_residual_mm", um(worst)}};
            break;
        }
        default: break;
    }
    // Pad findings made in the model's own pose say so both as a text and in their detail.
    if (ev.own_pose) {
        f.texts.push_back({"judged_in", "the model's own pose, its origin on the footprint's"});
        f.detail += " (Judged in the model's own pose: the run's turned fit is unsettled.)";
    }
    return f;
}

Finding extra_finding(const Evidence& ev) {
    Finding f;
    f.kind = FindingKind::ExtraContact;
    std::vector<std::string> where;
    for (const BoxEvidence& b : ev.extra_boxes) {
        FindingItem it;
        it.id = fmt::format("box {}", b.box_idx);
        // headline() reads numbers[0] and numbers[1] as the box centre, so x_mm and y_mm must keep
        // these places.
        it.numbers = {{"x_mm", um(b.centre_mm[0])},
                      {"y_mm", um(b.centre_mm[1])},
                      {"w_mm", um(b.size_mm[0])},
                      {"h_mm", um(b.size_mm[1])}};
        it.texts = {{"band", b.band}, {"material", b.material}};
        f.items.push_back(std::move(it));
        // The detail lists at most kListedIdsMax centres, and one ellipsis marks any boxes beyond
        // them. Every box still gets its own item.
        if (where.size() < kListedIdsMax) where.push_back(fmt::format("({:.2f}, {:.2f})", b.centre_mm[0], b.centre_mm[1]));
    }
    if (ev.extra_boxes.size() > kListedIdsMax) where.push_back("…");
    std::string list;
    for (size_t i = 0; i < where.size(); ++i) list += (i ? ", " : "") + where[i];
    f.detail = fmt::format(
        "{} contact {} in the contact slab {} no pad (footprint millimetres: {}): mechanical parts, standoffs or "
        "shells reaching the slab.",
        ev.extra_boxes.size(), plural(ev.extra_boxes.size(), "box", "boxes"),
        plural(ev.extra_boxes.size(), "has", "have"), list);
    return f;
}

// "turned 90° about Z", or "turned with its +Y axis down, then 180° about Z".
std::string turn_words(const R3& r, size_t idx) {
    // idx counts quarter turns about Z in its low part and the down-axis group in idx / 4. For
    // example, idx 6 gives k = 2 (180°) and a = 1, which takes the axis-down branch.
    const unsigned k = unsigned(idx % 4), a = unsigned(idx / 4);
    const unsigned deg = k * 90;
    if (a == 0) return fmt::format("turned {}° about Z", deg);
    // The model axis that now points down: row k is the image of axis k, so
    // the row whose Z entry is -1 names it (+1: that axis's negative end).
    std::string down = "?";
    // The rotation's Z column holds one entry near ±1, so one row sets the name. If no entry
    // passes ±0.5, the name stays "?".
    for (int row = 0; row < 3; ++row) {
        const float z = r.m[row * 3 + 2];
        if (z < -0.5f) down = std::string("+") + "XYZ"[row];
        if (z > 0.5f) down = std::string("-") + "XYZ"[row];
    }
    if (deg == 0) return fmt::format("turned with the model's {} axis down", down);
    return fmt::format("turned with the model's {} axis down, then {}° about Z", down, deg);
}

std::string rotate_text(const std::array<double, 3>& r) {
    return fmt::format("(rotate (xyz {} {} {}))", r[0], r[1], r[2]);
}

// A best orientation that fails gets only an explanation, because there is no pose to correct to.
Finding turned_finding(const Evidence& ev, const std::optional<std::array<double, 3>>& current) {
    Finding f;
    f.kind = FindingKind::Turned;
    f.matrix = ev.rotation;
    const std::string words = turn_words(ev.rotation, ev.orientation_idx);
    f.texts = {{"turn", words}};
    f.numbers = {{"orientation_idx", double(ev.orientation_idx)}};
    if (ev.verdict != Verdict::Pass) {
        f.detail = fmt::format(
            "The best attempt is {} (orientation {}), but it does not pass either ({}), so the model's pose is not "
            "established.",
            words, ev.orientation_idx, verdict_name(ev.verdict));
        return f;
    }
    f.detail = fmt::format("Passes only {} (orientation {}): the model's pose differs from the footprint's.", words,
                           ev.orientation_idx);
    const std::optional<std::array<double, 3>> fix = kicad_rotate_for(ev.rotation);
    // A rotate clause is suggested only when the footprint has none or an all-zero one.
    const bool unturned = !current || (*current == std::array<double, 3>{0, 0, 0});
    if (fix && unturned) {
        f.texts.push_back({"kicad_rotate", rotate_text(*fix)});
        f.detail += fmt::format(" In the footprint, (model ... {}) places it as the footprint expects.",
                                rotate_text(*fix));
    }
    return f;
}

std::string headline(const Finding& f, const Evidence& ev) {
    const std::string pads = compact_pad_list(f.pads, kListedIdsMax);
    const size_t n = f.pads.size();
    switch (f.kind) {
        case FindingKind::ContactMissing:
            return fmt::format("model has no contact under {} of {} pads: {}", n, ev.pad_count, pads);
        case FindingKind::ContactUnseen:
            return fmt::format("contact under {} {} but no box of the pad's size (check by eye): {}", n,
                               plural(n, "pad", "pads"), pads);
        case FindingKind::NothingBelow:
            return fmt::format("model does not cover {} {}: {}", n, plural(n, "pad", "pads"), pads);
        case FindingKind::Misplaced:
            // f.numbers.front() is largest_residual_mm, set by pad_finding.
            return fmt::format("contact beside {} {} (up to {:.2f} mm off): {}", n, plural(n, "pad", "pads"),
                               f.numbers.front().value, pads);
        case FindingKind::ExtraContact: {
            std::string where;
            // The headline lists the first kListedIdsMax box centres, read from each item's x_mm
            // and y_mm.
            for (size_t i = 0; i < f.items.size() && i < kListedIdsMax; ++i)
                where += fmt::format("{}({:.2f}, {:.2f})", i ? ", " : "", f.items[i].numbers[0].value,
                                     f.items[i].numbers[1].value);
            if (f.items.size() > kListedIdsMax) where += ", …";
            return fmt::format("{} contact {} without a pad at {}", f.items.size(),
                               plural(f.items.size(), "box", "boxes"), where);
        }
        case FindingKind::Turned:
            // The Turned headline distinguishes three cases: passing when turned, an unsettled
            // turned fit judged in the model's own pose, and a best fit that still fails.
            if (ev.verdict == Verdict::Pass)
                return fmt::format("passes only {}: the model's pose differs from the footprint's", f.texts[0].value);
            if (ev.own_pose)
                return fmt::format("fits best {}, but holds too few pads there to say the model is turned; pads "
                                   "judged in its own pose",
                                   f.texts[0].value);
            return fmt::format("fits best {}, but does not pass there either", f.texts[0].value);
    }
    // This is reached only for a value outside the listed kinds.
    return "";
}

}  // namespace

// These names match the case names used in the findings' JSON and in the header comment.
const char* finding_kind_name(FindingKind kind) {
    switch (kind) {
        case FindingKind::ContactMissing: return "contact_missing";
        case FindingKind::ContactUnseen: return "contact_unseen";
        case FindingKind::NothingBelow: return "nothing_below";
        case FindingKind::Misplaced: return "misplaced";
        case FindingKind::ExtraContact: return "extra_contact";
        case FindingKind::Turned: return "turned";
    }
    return "";
}

// Tries all 64 triples of 0, 90, 180 and -90 degrees and keeps a triple whose placement matches
// the rotation to within 1e-4 per entry. The triple with the fewest nonzero angles wins, and ties
// keep the first one in loop order. A pure quarter turn about Z thus comes out as (0, 0, 90)
// rather than a three-angle triple with the same matrix.
std::optional<std::array<double, 3>> kicad_rotate_for(const R3& r) {
    static constexpr double kAngles[] = {0, 90, 180, -90};
    std::optional<std::array<double, 3>> best;
    int best_turns = 4;
    for (double x : kAngles) {
        for (double y : kAngles) {
            for (double z : kAngles) {
                ModelClause c;
                c.rotate_deg = {x, y, z};
                const Affine a = model_placement(c);
                // KiCad turns column vectors (a, row-major 3x4); R3's row k is
                // the image of axis k, so entry (row, col) of the turn is
                // r.m[col * 3 + row].
                bool same = true;
                for (int row = 0; row < 3 && same; ++row)
                    for (int col = 0; col < 3 && same; ++col)
                        same = std::abs(a[size_t(row * 4 + col)] - double(r.m[size_t(col * 3 + row)])) < 1e-4;
                // Counts the nonzero angles, from 0 to 3. Starting best_turns at 4 lets any match
                // win first.
                const int turns = (x != 0) + (y != 0) + (z != 0);
                if (same && turns < best_turns) {
                    best = std::array<double, 3>{x, y, z};
                    best_turns = turns;
                }
            }
        }
    }
    return best;
}

std::optional<std::array<double, 3>> footprint_model_rotate(const std::filesystem::path& kicad_mod) {
    // Reads are capped at 64 MiB. A failed read or a file with no model clause gives no triple,
    // and otherwise the first clause's rotate angles are returned.
    constexpr uint64_t kMaxFootprintBytes = 64ull << 20;
    const Result<std::string> text = read_file(kicad_mod, kMaxFootprintBytes);
    if (!text) return std::nullopt;
    const std::optional<ModelClause> clause = first_model_clause(*text);
    if (!clause) return std::nullopt;
    return clause->rotate_deg;
}

Diagnosis diagnose(const std::string& mpn, const Evidence& ev,
                   const std::optional<std::array<double, 3>>& current_rotate_deg) {
    Diagnosis d;
    d.mpn = mpn;
    d.verdict = ev.verdict;
    d.orientation_idx = ev.orientation_idx;

    // This order sets the order of findings in the output. Which kind a pad gets is decided by
    // pad_case alone, so each failing pad joins one group.
    static constexpr FindingKind kPadKinds[] = {FindingKind::ContactMissing, FindingKind::ContactUnseen,
                                                FindingKind::NothingBelow, FindingKind::Misplaced};
    for (FindingKind kind : kPadKinds) {
        std::vector<const PadEvidence*> ps;
        for (const PadEvidence& p : ev.pads)
            if (!p.inside_pass && pad_case(p) == kind) ps.push_back(&p);
        if (!ps.empty()) d.findings.push_back(pad_finding(kind, ps, ev));
    }
    if (!ev.extra_boxes.empty()) d.findings.push_back(extra_finding(ev));
    // Any index other than 0 is a turned orientation, whether or not it passes.
    if (ev.orientation_idx != 0) d.findings.push_back(turned_finding(ev, current_rotate_deg));
    // Headlines come last because they read the numbers and texts each finding builder placed.
    for (Finding& f : d.findings) f.headline = headline(f, ev);

    // A pass in the model's own pose summarises without headlines, mentioning extra boxes only.
    if (ev.verdict == Verdict::Pass && ev.orientation_idx == 0) {
        d.summary = "Passes in the model's own pose: every pad has a contact inside it.";
        if (!ev.extra_boxes.empty()) d.summary = "Passes in the model's own pose; some contact boxes have no pad.";
        return d;
    }
    std::string parts;
    for (size_t i = 0; i < d.findings.size(); ++i) parts += (i ? "; " : "") + d.findings[i].headline;
    if (parts.empty()) parts = "no finding explains it";
    d.summary = fmt::format("{} ({}/{} pads inside): {}{}", verdict_name(ev.verdict), ev.inside_pass_count,
                            ev.pad_count, parts, parts.ends_with("…") ? "" : ".");
    return d;
}

}  // namespace vexil
