#include "assign/hungarian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// Every solver entry point, so that each is held to the same optimum.
struct Solver {
    const char* name;
    std::vector<size_t> (*solve)(const std::vector<int64_t>&, size_t);
};

const Solver kSolvers[] = {
    {"dispatch", solve_assignment},
    {"dense", solve_assignment_dense},
    // One or two candidates a row: the check on the whole matrix must do
    // nearly all the work, through repairs and, failing those, the dense
    // fallback.
    {"sparse1", [](const std::vector<int64_t>& c, size_t n) { return solve_assignment_sparse(c, n, 1); }},
    {"sparse2", [](const std::vector<int64_t>& c, size_t n) { return solve_assignment_sparse(c, n, 2); }},
    {"sparse8", [](const std::vector<int64_t>& c, size_t n) { return solve_assignment_sparse(c, n, 8); }},
};

TEST(SolveAssignment, MatchesBruteForceOnRandomMatrices) {
    for (const Solver& solver : kSolvers) {
        std::mt19937_64 rng(12345);
        for (int flavour = 0; flavour < 5; ++flavour) {
            for (size_t n = 1; n <= 7; ++n) {
                for (int trial = 0; trial < 40; ++trial) {
                    std::vector<int64_t> cost(n * n);
                    for (auto& c : cost) c = draw(rng, flavour);
                    const auto cols = solver.solve(cost, n);
                    ASSERT_TRUE(is_permutation_of_columns(cols, n))
                        << solver.name << " flavour " << flavour << " n " << n;
                    EXPECT_TRUE(total(cost, n, cols) == brute_force_min(cost, n))
                        << solver.name << " flavour " << flavour << " n " << n << " trial " << trial;
                }
            }
        }
    }
}

TEST(SolveAssignment, CandidateSearchMatchesDenseOnLargerRandomMatrices) {
    // Too large for brute force: the dense search is the reference.
    std::mt19937_64 rng(777);
    for (int flavour = 0; flavour < 5; ++flavour) {
        for (size_t n : {12, 40, 130}) {
            std::vector<int64_t> cost(n * n);
            for (auto& c : cost) c = draw(rng, flavour);
            const Wide want = total(cost, n, solve_assignment_dense(cost, n));
            for (const Solver& solver : kSolvers) {
                const auto cols = solver.solve(cost, n);
                ASSERT_TRUE(is_permutation_of_columns(cols, n)) << solver.name;
                EXPECT_TRUE(total(cost, n, cols) == want) << solver.name << " flavour " << flavour << " n " << n;
            }
        }
    }
}

// Costs the way pad assignment makes them: a micrometre distance between two
// point sets, in a real block of rows x cols at the top left of an n x n
// matrix whose other entries are the 1e15 filler.
struct GeometricCase {
    const char* name;
    size_t rows, cols;
    int layout;  // 0: random points; 1: a grid against the same grid scaled by `scale`
    double scale;
};

std::vector<int64_t> geometric_matrix(const GeometricCase& g, std::mt19937_64& rng, size_t& n) {
    n = std::max(g.rows, g.cols);
    auto points = [&](size_t count, double s) {
        std::vector<std::array<double, 2>> p(count);
        const size_t side = static_cast<size_t>(std::ceil(std::sqrt(double(count))));
        std::uniform_real_distribution<double> u(-10, 10);
        for (size_t k = 0; k < count; ++k)
            p[k] = g.layout == 0 ? std::array<double, 2>{u(rng), u(rng)}
                                 : std::array<double, 2>{s * double(k % side), s * double(k / side)};
        return p;
    };
    const auto a = points(g.rows, 1.0), b = points(g.cols, g.scale);
    std::vector<int64_t> cost(n * n, kFiller);
    for (size_t i = 0; i < g.rows; ++i)
        for (size_t j = 0; j < g.cols; ++j)
            cost[i * n + j] = std::llround(std::hypot(a[i][0] - b[j][0], a[i][1] - b[j][1]) * 1e6);
    return cost;
}

TEST(SolveAssignment, CandidateSearchMatchesDenseOnGeometricMatrices) {
    const GeometricCase cases[] = {
        {"random points, square", 150, 150, 0, 1},
        {"random points, more pads", 90, 160, 0, 1},
        {"random points, more boxes", 160, 90, 0, 1},
        {"grid on itself", 144, 144, 1, 1},
        {"grid on a grid twice as wide (never matching)", 144, 144, 1, 2},
        {"grid on a slightly wider grid", 196, 196, 1, 1.05},
        {"grid on a wider grid, more pads", 100, 169, 1, 2},
        {"grid on a wider grid, more boxes", 169, 100, 1, 2},
    };
    std::mt19937_64 rng(2024);
    for (const GeometricCase& g : cases) {
        size_t n = 0;
        const std::vector<int64_t> cost = geometric_matrix(g, rng, n);
        const Wide want = total(cost, n, solve_assignment_dense(cost, n));
        for (const Solver& solver : kSolvers) {
            const auto cols = solver.solve(cost, n);
            ASSERT_TRUE(is_permutation_of_columns(cols, n)) << solver.name << ": " << g.name;
            EXPECT_TRUE(total(cost, n, cols) == want) << solver.name << ": " << g.name;
        }
    }
}

TEST(SolveAssignment, CandidateSearchMatchesDenseOnTiedMatrices) {
    // Many optimal matchings: all-equal costs, two values, and the Manhattan
    // distances of a lattice, where every row has several equally near columns.
    const size_t n = 144, side = 12;
    std::vector<std::vector<int64_t>> matrices;
    matrices.emplace_back(n * n, 5);
    std::mt19937_64 rng(3);
    std::vector<int64_t> two(n * n);
    for (auto& c : two) c = std::uniform_int_distribution<int>(0, 1)(rng) ? kFiller : 1;
    matrices.push_back(two);
    std::vector<int64_t> lattice(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            lattice[i * n + j] = std::abs(int64_t(i % side) - 2 * int64_t(j % side)) +
                                 std::abs(int64_t(i / side) - 2 * int64_t(j / side));
    matrices.push_back(lattice);
    for (size_t m = 0; m < matrices.size(); ++m) {
        const Wide want = total(matrices[m], n, solve_assignment_dense(matrices[m], n));
        for (const Solver& solver : kSolvers) {
            const auto cols = solver.solve(matrices[m], n);
            ASSERT_TRUE(is_permutation_of_columns(cols, n)) << solver.name << " matrix " << m;
            EXPECT_TRUE(total(matrices[m], n, cols) == want) << solver.name << " matrix " << m;
            // The same input gives the same pairing every time.
            EXPECT_EQ(solver.solve(matrices[m], n), cols) << solver.name << " matrix " << m;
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
                for (const Solver& solver : kSolvers) {
                    const auto cols = solver.solve(cost, n);
                    ASSERT_TRUE(is_permutation_of_columns(cols, n)) << solver.name;
                    EXPECT_TRUE(total(cost, n, cols) == brute_force_min(cost, n))
                        << solver.name << " n " << n << " rows " << real_rows << " cols " << real_cols;
                }
            }
        }
    }
}

TEST(SolveAssignment, SmallCases) {
    for (const Solver& solver : kSolvers) {
        SCOPED_TRACE(solver.name);
        EXPECT_TRUE(solver.solve({}, 0).empty());
        EXPECT_EQ(solver.solve({42}, 1), (std::vector<size_t>{0}));
        // The anti-diagonal is the only cheap choice.
        EXPECT_EQ(solver.solve({9, 9, 1, 9, 1, 9, 1, 9, 9}, 3), (std::vector<size_t>{2, 1, 0}));
        // A greedy first row (taking its 1) forces a 100 elsewhere; the optimum
        // gives row 0 its 2.
        EXPECT_EQ(solver.solve({1, 2, 3, 100}, 2), (std::vector<size_t>{1, 0}));
    }
}

TEST(SolveAssignment, AllSaturatedRowsStillGivePermutation) {
    // Every entry at the top of the range: any permutation is optimal, but the
    // solver must neither overflow nor loop.
    const size_t n = 6;
    std::vector<int64_t> cost(n * n, kMax);
    cost[2 * n + 4] = 0;  // one real edge among saturated ones
    for (const Solver& solver : kSolvers) {
        const auto cols = solver.solve(cost, n);
        ASSERT_TRUE(is_permutation_of_columns(cols, n)) << solver.name;
        EXPECT_EQ(cols[2], 4u) << solver.name;
    }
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
