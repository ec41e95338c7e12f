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


// --- Rectangular problems, solved without the padding ------------------------

// The rows x cols block padded to a square with the filler.
std::vector<int64_t> padded(const std::vector<int64_t>& rect, size_t rows, size_t cols) {
    const size_t n = std::max(rows, cols);
    std::vector<int64_t> square(n * n, kFiller);
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j) square[i * n + j] = rect[i * cols + j];
    return square;
}

// The block's total over the rows that got a column; checks that exactly
// min(rows, cols) rows did, each with its own column.
Wide rect_total(const std::vector<int64_t>& rect, size_t rows, size_t cols, const std::vector<size_t>& pick) {
    EXPECT_EQ(pick.size(), rows);
    std::vector<uint8_t> used(cols, 0);
    size_t paired = 0;
    Wide sum = 0;
    for (size_t i = 0; i < rows; ++i) {
        if (pick[i] == kUnassigned) continue;
        EXPECT_LT(pick[i], cols);
        EXPECT_FALSE(used[pick[i]]) << "column " << pick[i] << " taken twice";
        used[pick[i]] = 1;
        sum += rect[i * cols + pick[i]];
        ++paired;
    }
    EXPECT_EQ(paired, std::min(rows, cols));
    return sum;
}

struct RectCase {
    const char* name;
    size_t rows, cols;
    int kind;  // 0: random; 1: geometric; 2: ties (0..2); 3: all equal; 4: saturated mix
};

std::vector<int64_t> rect_matrix(const RectCase& c, std::mt19937_64& rng) {
    std::vector<int64_t> m(c.rows * c.cols);
    std::uniform_real_distribution<double> coord(-10, 10);
    std::vector<std::array<double, 2>> a(c.rows), b(c.cols);
    for (auto& p : a) p = {coord(rng), coord(rng)};
    for (auto& p : b) p = {coord(rng), coord(rng)};
    for (size_t i = 0; i < c.rows; ++i)
        for (size_t j = 0; j < c.cols; ++j) {
            int64_t& x = m[i * c.cols + j];
            switch (c.kind) {
                case 0: x = std::uniform_int_distribution<int64_t>(0, 5'000'000)(rng); break;
                case 1: x = std::llround(std::hypot(a[i][0] - b[j][0], a[i][1] - b[j][1]) * 1e6); break;
                case 2: x = std::uniform_int_distribution<int64_t>(0, 2)(rng); break;
                case 3: x = 7; break;
                default: x = draw(rng, 4); break;
            }
        }
    return m;
}

// The rectangular search finds the optimum of the padded square (less the
// filler it no longer pays) in both orientations and at the thin extremes;
// the small ones are also held to brute force. With fewer rows than columns
// it also picks the very pairing the padded search picks: the filler rows
// come last there and each takes a free column without disturbing the rest.
TEST(SolveAssignmentRect, MatchesThePaddedSquare) {
    const RectCase cases[] = {
        {"random, more columns", 40, 70, 0},   {"random, more rows", 70, 40, 0},
        {"geometric, more columns", 90, 150, 1}, {"geometric, more rows", 150, 90, 1},
        {"ties, more columns", 50, 80, 2},      {"ties, more rows", 80, 50, 2},
        {"all equal, more columns", 20, 30, 3}, {"all equal, more rows", 30, 20, 3},
        {"saturated, more columns", 12, 19, 4}, {"saturated, more rows", 19, 12, 4},
        {"one row", 1, 200, 1},                 {"one column", 200, 1, 1},
        {"one row, ties", 1, 50, 2},            {"one column, ties", 50, 1, 2},
        {"square", 60, 60, 1},                  {"one by one", 1, 1, 0},
    };
    std::mt19937_64 rng(515);
    for (const RectCase& c : cases) {
        const std::vector<int64_t> rect = rect_matrix(c, rng);
        const size_t n = std::max(c.rows, c.cols);
        const std::vector<int64_t> square = padded(rect, c.rows, c.cols);
        const std::vector<size_t> reference = solve_assignment_dense(square, n);
        const Wide filler_paid = Wide(n - std::min(c.rows, c.cols)) * kFiller;

        const std::vector<size_t> got = solve_assignment_rect(rect, c.rows, c.cols);
        const Wide got_total = rect_total(rect, c.rows, c.cols, got);
        EXPECT_TRUE(got_total + filler_paid == total(square, n, reference)) << c.name;
        if (c.rows <= c.cols) {
            EXPECT_EQ(got, std::vector<size_t>(reference.begin(), reference.begin() + c.rows)) << c.name;
        }
        EXPECT_EQ(solve_assignment_rect(rect, c.rows, c.cols), got) << c.name << ": not deterministic";
    }
}

TEST(SolveAssignmentRect, MatchesBruteForceOnSmallShapes) {
    std::mt19937_64 rng(16);
    for (size_t rows = 1; rows <= 6; ++rows)
        for (size_t cols = 1; cols <= 6; ++cols)
            for (int kind : {0, 2, 4}) {
                const RectCase c{"", rows, cols, kind};
                const std::vector<int64_t> rect = rect_matrix(c, rng);
                const size_t n = std::max(rows, cols);
                const std::vector<int64_t> square = padded(rect, rows, cols);
                const Wide want = brute_force_min(square, n) - Wide(n - std::min(rows, cols)) * kFiller;
                EXPECT_TRUE(rect_total(rect, rows, cols, solve_assignment_rect(rect, rows, cols)) == want)
                    << rows << " x " << cols << " kind " << kind;
            }
}

TEST(SolveAssignmentRect, EmptySides) {
    EXPECT_TRUE(solve_assignment_rect({}, 0, 5).empty());
    EXPECT_EQ(solve_assignment_rect({}, 3, 0), std::vector<size_t>(3, kUnassigned));
}

}  // namespace
}  // namespace vexil
