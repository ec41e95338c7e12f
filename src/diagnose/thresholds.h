// The numbers the verdict explanation decides by, in one place.
#pragma once

namespace vexil::diagnose_limits {

// A ray hit counts as lying in the contact plane when it is within this much
// of one of the run's contact bands: hits on a band's faces land exactly on
// its bounds, give or take single-precision rounding.
inline constexpr double kPlaneToleranceMm = 0.01;

// Besides the pad's centre, rays are cast at these fractions of the pad's
// half size (corners and edge midpoints), so that a contact narrower than
// the pad and off its centre is still met.
inline constexpr double kPadSampleFraction = 0.6;

// A matched box is "about the pad's size" when each of its sides is at most
// kSizeGrowMax times and at least 1/kSizeShrinkMax of the pad's side along
// the same axis. Contacts are often much smaller than their lands (where a
// gull-wing foot meets the contact slab it is a third of a long pad), so
// shrinking is allowed more; two contacts merged into one box are at least
// twice a pad along one axis.
inline constexpr double kSizeGrowMax = 1.8;
inline constexpr double kSizeShrinkMax = 5.0;

// A matched box of about the pad's size is "misplaced" only when its centre
// is within this many pad-size diagonals of the pad; further away the
// assignment paired it with the pad for want of a better one.
inline constexpr double kMisplacedReachDiagonals = 3.0;

// A failing turned attempt that holds fewer than this share of the pads
// inside is no evidence that the model is turned: its pads are judged in the
// model's own pose instead.
inline constexpr double kSettledTurnPadShare = 0.5;

// At most this many pads or boxes are named in a printed line.
inline constexpr unsigned kListedIdsMax = 12;

}  // namespace vexil::diagnose_limits
