#include "assign/hungarian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

namespace vexil {
namespace {

using Wide = __int128;

constexpr int64_t kFiller = 1'000'000'000'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Wide total(const std::vector<int64_t>& cost, size_t n, const std::vector<size_t>& cols) {
    Wide sum = 0;
    for (size_t i = 0; i < n; ++i) sum += cost[i * n + cols[i]];
    return sum;
}

Wide brute_force_min(const std::vector<int64_t>& cost, size_t n) {
    std::vector<size_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    Wide best = total(cost, n, perm);
    while (std::next_permutation(perm.begin(), perm.end())) best = std::min(best, total(cost, n, perm));
    return best;
}

bool is_permutation_of_columns(const std::vector<size_t>& cols, size_t n) {
    std::vector<size_t> sorted = cols;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != i) return false;
    return sorted.size() == n;
}

// Draws one entry from a mix that stresses ties, signs and the extremes.
int64_t draw(std::mt19937_64& rng, int flavour) {
    std::uniform_int_distribution<int> pick(0, 9);
    switch (flavour) {
        case 0:  // many ties
            return std::uniform_int_distribution<int64_t>(0, 3)(rng);
        case 1:  // negative and positive
            return std::uniform_int_distribution<int64_t>(-1000, 1000)(rng);
        case 2:  // real costs mixed with the assignment filler
            return pick(rng) < 3 ? kFiller : std::uniform_int_distribution<int64_t>(0, 5'000'000)(rng);
        case 3: {  // a range right at the 64-bit search's limit, offset
            const int64_t lo = -(int64_t(1) << 61);
            const int k = pick(rng);
            if (k < 3) return lo;
            if (k < 6) return lo + (int64_t(1) << 60);
            return lo + std::uniform_int_distribution<int64_t>(0, int64_t(1) << 60)(rng);
        }
        default: {  // saturated entries at both ends
            const int k = pick(rng);
            if (k < 2) return kMax;
            if (k == 2) return kMin;
            if (k == 3) return kFiller;
            return std::uniform_int_distribution<int64_t>(-1'000'000, 1'000'000)(rng);
        }
    }
}

TEST(SolveAssignment, MatchesBruteForceOnRandomMatrices) {
    std::mt19937_64 rng(12345);
    for (int flavour = 0; flavour < 5; ++flavour) {
        for (size_t n = 1; n <= 7; ++n) {
            for (int trial = 0; trial < 40; ++trial) {
                std::vector<int64_t> cost(n * n);
                for (auto& c : cost) c = draw(rng, flavour);
                const auto cols = solve_assignment(cost, n);
                ASSERT_TRUE(is_permutation_of_columns(cols, n)) << "flavour " << flavour << " n " << n;
                EXPECT_TRUE(total(cost, n, cols) == brute_force_min(cost, n))
                    << "flavour " << flavour << " n " << n << " trial " << trial;
            }
        }
    }
}

TEST(SolveAssignment, MatchesBruteForceOnPaddedRectangles) {
    // The shape pad assignment builds: a real block of rows x cols in the
    // top-left corner, filler everywhere else.
    std::mt19937_64 rng(99);
    for (size_t n = 2; n <= 7; ++n) {
        for (size_t real_rows = 1; real_rows <= n; ++real_rows) {
            for (size_t real_cols : {real_rows == n ? size_t(1) : n, n}) {
                std::vector<int64_t> cost(n * n, kFiller);
                for (size_t i = 0; i < real_rows; ++i)
                    for (size_t j = 0; j < real_cols; ++j)
                        cost[i * n + j] = std::uniform_int_distribution<int64_t>(0, 20)(rng);
                const auto cols = solve_assignment(cost, n);
                ASSERT_TRUE(is_permutation_of_columns(cols, n));
                EXPECT_TRUE(total(cost, n, cols) == brute_force_min(cost, n))
                    << "n " << n << " rows " << real_rows << " cols " << real_cols;
            }
        }
    }
}

TEST(SolveAssignment, SmallCases) {
    EXPECT_TRUE(solve_assignment({}, 0).empty());
    EXPECT_EQ(solve_assignment({42}, 1), (std::vector<size_t>{0}));
    // The anti-diagonal is the only cheap choice.
    EXPECT_EQ(solve_assignment({9, 9, 1, 9, 1, 9, 1, 9, 9}, 3), (std::vector<size_t>{2, 1, 0}));
    // A greedy first row (taking its 1) forces a 100 elsewhere; the optimum
    // gives row 0 its 2.
    EXPECT_EQ(solve_assignment({1, 2, 3, 100}, 2), (std::vector<size_t>{1, 0}));
}

TEST(SolveAssignment, AllSaturatedRowsStillGivePermutation) {
    // Every entry at the top of the range: any permutation is optimal, but the
    // solver must neither overflow nor loop.
    const size_t n = 6;
    std::vector<int64_t> cost(n * n, kMax);
    cost[2 * n + 4] = 0;  // one real edge among saturated ones
    const auto cols = solve_assignment(cost, n);
    ASSERT_TRUE(is_permutation_of_columns(cols, n));
    EXPECT_EQ(cols[2], 4u);
}

TEST(SolveAssignment, LargeGeometricMatrixFindsIdentity) {
    // Points on a grid matched to the same grid, shuffled: the zero-cost
    // matching is the only optimum.
    const size_t side = 20, n = side * side;
    std::vector<size_t> shuffle(n);
    std::iota(shuffle.begin(), shuffle.end(), 0);
    std::shuffle(shuffle.begin(), shuffle.end(), std::mt19937_64(7));
    std::vector<int64_t> cost(n * n);
    for (size_t i = 0; i < n; ++i) {
        const size_t a = shuffle[i];
        for (size_t j = 0; j < n; ++j) {
            const int64_t dx = int64_t(a % side) - int64_t(j % side);
            const int64_t dy = int64_t(a / side) - int64_t(j / side);
            cost[i * n + j] = (dx * dx + dy * dy) * 1'000'000;
        }
    }
    const auto cols = solve_assignment(cost, n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(cols[i], shuffle[i]);
}

}  // namespace
}  // namespace vexil
