/*
 * Tests mirroring into the model's frame: a pad's Y and turn are negated, its other fields are
 * kept, and a pad on the X axis or unturned gives +0 rather than -0. The pad overload must agree
 * with the point overload, and the vector overload must keep the input order.
 */
#include "load/model_frame.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(ModelFrame, MirrorsCentreAndTurnKeepsTheRest) {
    struct Case {
        double x, y, rot;
        double mx, my, mrot;
    };
    const Case cases[] = {
        {1.5, 2.0, 90, 1.5, -2.0, -90},
        {-0.75, -1.98, -45, -0.75, 1.98, 45},
        {3.0, 0.0, 0.0, 3.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        FpPad pad{"A1", PadKind::ThruHole, c.x, c.y, c.rot, 1.2, 0.6, 0.8};
        const FpPad m = to_model_frame(pad);
        EXPECT_EQ(m.x_mm, c.mx);
        EXPECT_EQ(m.y_mm, c.my);
        EXPECT_EQ(m.rot_deg, c.mrot);
        // No negative zero comes out of a pad on an axis or unturned.
        EXPECT_FALSE(std::signbit(m.y_mm) && m.y_mm == 0);
        EXPECT_FALSE(std::signbit(m.rot_deg) && m.rot_deg == 0);
        EXPECT_EQ(m.id, "A1");
        EXPECT_EQ(m.kind, PadKind::ThruHole);
        EXPECT_EQ(m.w_mm, 1.2);
        EXPECT_EQ(m.h_mm, 0.6);
        EXPECT_EQ(m.drill_mm, 0.8);
        EXPECT_EQ(to_model_frame(c.x, c.y), (std::array<double, 2>{c.mx, c.my}));
    }
    // Two pads at y = 1 and y = -1 must come back as -1 and 1 in that order, so any reordering by
    // the vector overload would swap them and fail.
    const std::vector<FpPad> both =
        to_model_frame(std::vector<FpPad>{FpPad{"1", PadKind::Smd, 0, 1}, FpPad{"2", PadKind::Smd, 0, -1}});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].y_mm, -1);
    EXPECT_EQ(both[1].y_mm, 1);
}

}  // namespace
}  // namespace vexil
