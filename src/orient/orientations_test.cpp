/*
 * Checks all_24 against its contract: 24 distinct proper rotations in a fixed order, the identity
 * first and the quarter turns about Z at indices 1 to 3 with exactly known float residuals. Each
 * index's rounded matrix must match a table of signed axis images. Each block of four indices must
 * also bring one shared axis onto -Z. The list must be the same on every call.
 */
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "orient/orient.h"

namespace vexil {
namespace {

// Rounds each entry to the nearest integer, so that residuals such as -4.37e-8 become 0 and
// rotations can be compared and counted as exact integer matrices.
std::array<int, 9> rounded(const R3& r) {
    std::array<int, 9> out{};
    for (int i = 0; i < 9; ++i) out[i] = static_cast<int>(std::lround(r.m[i]));
    return out;
}

// Cofactor expansion along the first row: 1 for a proper rotation and -1 for a reflection, so the
// test also rules out mirrored axes.
int det(const std::array<int, 9>& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

TEST(All24, IdentityFirstAndExactResidualsOfTheQuarterTurns) {
    const auto rs = all_24();
    ASSERT_EQ(rs.size(), 24u);
    EXPECT_EQ(rs[0].m, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // Bit-exact single-precision residuals left by cos/sin of k * (pi/2).
    const float c1 = -4.371139e-8f, s2 = -8.742278e-8f, c3 = 1.1924881e-8f;
    EXPECT_EQ(rs[1].m, (std::array<float, 9>{c1, 1, 0, -1, c1, 0, 0, 0, 1}));
    EXPECT_EQ(rs[2].m, (std::array<float, 9>{-1, s2, 0, -s2, -1, 0, 0, 0, 1}));
    EXPECT_EQ(rs[3].m, (std::array<float, 9>{c3, -1, 0, 1, c3, 0, 0, 0, 1}));

    const Vec3f x = apply(rs[1], {1, 0, 0});
    const Vec3f y = apply(rs[1], {0, 1, 0});
    EXPECT_EQ(x, (Vec3f{c1, 1, 0}));
    EXPECT_EQ(y, (Vec3f{-1, c1, 0}));
}

TEST(All24, MatchesTheAxisTableAndBringsEachDownAxisDown) {
    // Images of +X, +Y, +Z per index, as signed axis numbers (1 = X, 2 = Y, 3 = Z).
    const int table[24][3] = {
        {1, 2, 3},   {2, -1, 3},  {-1, -2, 3},  {-2, 1, 3},   {1, -2, -3},  {2, 1, -3},
        {-1, 2, -3}, {-2, -1, -3}, {-3, 2, 1},  {-3, -1, 2},  {-3, -2, -1}, {-3, 1, -2},
        {3, 2, -1},  {3, -1, -2}, {3, -2, 1},   {3, 1, 2},    {1, -3, 2},   {2, -3, -1},
        {-1, -3, -2}, {-2, -3, 1}, {1, 3, -2},  {2, 3, 1},    {-1, 3, 2},   {-2, 3, -1},
    };
    const Vec3f down[6] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    const auto rs = all_24();
    // Distinct rounded matrices; a count of 24 proves that no index repeats another.
    std::set<std::array<int, 9>> distinct;
    for (int idx = 0; idx < 24; ++idx) {
        SCOPED_TRACE(idx);
        const auto m = rounded(rs[idx]);
        for (int row = 0; row < 3; ++row) {
            std::array<int, 3> want{0, 0, 0};
            const int a = table[idx][row];
            // A signed axis number becomes a unit row; for example a = -2 gives {0, -1, 0}.
            want[std::abs(a) - 1] = a > 0 ? 1 : -1;
            EXPECT_EQ((std::array<int, 3>{m[3 * row], m[3 * row + 1], m[3 * row + 2]}), want) << "row " << row;
        }
        EXPECT_EQ(det(m), 1);
        distinct.insert(m);
        // Off-axis entries are residuals only; the axis entries are exactly +-1.
        for (float v : rs[idx].m) EXPECT_TRUE(std::fabs(v) < 1e-7f || std::fabs(v) == 1.0f) << v;

        // idx / 4 picks the axis shared by a block; for example, indices 8 to 11 all take +X down
        // to -Z.
        const Vec3f d = apply(rs[idx], down[idx / 4]);
        EXPECT_NEAR(d[0], 0, 1e-7);
        EXPECT_NEAR(d[1], 0, 1e-7);
        EXPECT_EQ(d[2], -1.0f);
    }
    EXPECT_EQ(distinct.size(), 24u);
    EXPECT_EQ(all_24()[7].m, rs[7].m);  // the same list on every call
}

TEST(All24, UpsideDownIndexFlipsYAndZ) {
    // Index 4 is the table's {1, -2, -3}: x is kept, and y and z change sign, so (1.5, -2.25, 3)
    // becomes (1.5, 2.25, -3) with no rounding.
    EXPECT_EQ(apply(all_24()[4], {1.5f, -2.25f, 3.0f}), (Vec3f{1.5f, 2.25f, -3.0f}));
}

}  // namespace
}  // namespace vexil
