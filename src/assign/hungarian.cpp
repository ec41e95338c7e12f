// Kuhn–Munkres in its shortest-augmenting-path form (the Jonker–Volgenant /
// Crouse formulation).
//
// Rows are added one at a time. For each new row a Dijkstra search over the
// columns, on reduced costs c(i, j) - u[i] - v[j], finds the cheapest
// alternating path to a free column; flipping that path enlarges the matching
// by one while keeping it minimal for the rows seen so far. The dual
// potentials u (rows) and v (columns) keep every reduced cost non-negative and
// every matched edge at zero; they are brought up to date once per row from
// the search's distances instead of after every step. Each row costs at most
// n search steps over the columns not yet reached, so O(n^3) in all, and far
// less when most rows find their cheapest column free (the usual case for
// geometric costs).
//
// Overflow. Costs are signed 64-bit and may sit anywhere in that range (a
// filler of 1e15, saturated entries at INT64_MAX). We shift them to [0, R]
// with R = max - min. Then u stays in [0, R] and v in [-R, 0]: u only grows
// from 0, v only shrinks from 0, a column's v changes only once it is matched,
// and while a free column k exists (v[k] = 0) feasibility u[i] + v[k] <= c(i, k)
// caps every u[i] at R, which in turn bounds v[j] = c(i, j) - u[i] >= -R on
// matched edges. Reduced costs and search distances therefore stay below 3R.
// When 3R fits comfortably in 64 bits (the normal case) the search runs in
// int64_t; otherwise, with saturated entries, it runs in 128 bits.
#include "assign/hungarian.h"

#include <algorithm>
#include <limits>

namespace vexil {

namespace {

constexpr size_t kFree = static_cast<size_t>(-1);

// `cost` is rows x cols with rows <= cols; every row gets its own column.
template <class T>
std::vector<size_t> solve_shifted(const std::vector<T>& cost, size_t rows, size_t n) {
    const T unreached = std::numeric_limits<T>::max();
    std::vector<T> u(rows, 0), v(n, 0), dist(n);
    std::vector<size_t> row_of_col(n, kFree), col_of_row(rows, kFree), via_row(n);
    std::vector<size_t> remaining(n);
    std::vector<size_t> tree_rows, tree_cols;
    tree_rows.reserve(rows);
    tree_cols.reserve(rows);

    for (size_t start = 0; start < rows; ++start) {
        // Dijkstra from `start` until a free column is reached.
        for (size_t k = 0; k < n; ++k) remaining[k] = k;
        size_t left = n;
        std::fill(dist.begin(), dist.end(), unreached);
        tree_rows.clear();
        tree_cols.clear();

        size_t i = start, sink = kFree;
        T reached = 0;  // distance of the last column taken into the tree
        while (sink == kFree) {
            tree_rows.push_back(i);
            const T* row = cost.data() + i * n;
            const T base = reached - u[i];
            T lowest = unreached;
            size_t pick = 0;
            for (size_t k = 0; k < left; ++k) {
                const size_t j = remaining[k];
                const T d = base + row[j] - v[j];
                if (d < dist[j]) {
                    dist[j] = d;
                    via_row[j] = i;
                }
                // Among equally near columns prefer a free one: it ends the
                // search at once. Without this, rows of identical costs (the
                // filler rows of a non-square problem) would each walk the
                // whole tree of earlier rows.
                if (dist[j] < lowest || (dist[j] == lowest && row_of_col[j] == kFree)) {
                    lowest = dist[j];
                    pick = k;
                }
            }
            reached = lowest;
            const size_t j = remaining[pick];
            remaining[pick] = remaining[--left];
            if (row_of_col[j] == kFree) {
                sink = j;
            } else {
                tree_cols.push_back(j);
                i = row_of_col[j];
            }
        }

        // Potentials: shift every tree row and column by how much closer it is
        // than the sink, which keeps all reduced costs non-negative and makes
        // the path to the sink tight.
        u[start] += reached;
        for (size_t r : tree_rows)
            if (r != start) u[r] += reached - dist[col_of_row[r]];
        for (size_t c : tree_cols) v[c] -= reached - dist[c];

        // Flip the alternating path from the sink back to `start`.
        for (size_t j = sink;;) {
            const size_t r = via_row[j];
            row_of_col[j] = r;
            std::swap(col_of_row[r], j);
            if (r == start) break;
        }
    }
    return col_of_row;
}

// Shifts `cost` (rows x cols, rows <= cols) to start at zero and solves it,
// in 64 bits when the range allows and in 128 bits otherwise.
std::vector<size_t> solve_wide(const int64_t* cost, size_t rows, size_t cols) {
    const size_t cells = rows * cols;
    const auto [lo_it, hi_it] = std::minmax_element(cost, cost + cells);
    const int64_t lo = *lo_it;
    // The range as an unsigned number: hi - lo may exceed INT64_MAX.
    const uint64_t range = static_cast<uint64_t>(*hi_it) - static_cast<uint64_t>(lo);

    if (range <= (uint64_t(1) << 60)) {
        std::vector<int64_t> shifted(cells);
        for (size_t k = 0; k < cells; ++k)
            shifted[k] = static_cast<int64_t>(static_cast<uint64_t>(cost[k]) - static_cast<uint64_t>(lo));
        return solve_shifted(shifted, rows, cols);
    }
    std::vector<__int128> shifted(cells);
    for (size_t k = 0; k < cells; ++k) shifted[k] = static_cast<__int128>(cost[k]) - lo;
    return solve_shifted(shifted, rows, cols);
}

}  // namespace

std::vector<size_t> solve_assignment_dense(const std::vector<int64_t>& cost, size_t n) {
    if (n == 0) return {};
    return solve_wide(cost.data(), n, n);
}

std::vector<size_t> solve_assignment_rect(const std::vector<int64_t>& cost, size_t rows, size_t cols) {
    if (rows == 0) return {};
    if (cols == 0) return std::vector<size_t>(rows, kUnassigned);
    if (rows <= cols) return solve_wide(cost.data(), rows, cols);

    // More rows than columns: solve the transpose, whose rows are the fewer
    // side, and read the pairing back. The rows go in reverse order: among
    // equally near free columns the search settles on the last one it scans,
    // so this makes an earlier row win a tie, as it does when the rows are
    // searched in order against filler columns.
    std::vector<int64_t> transposed(rows * cols);
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j) transposed[j * rows + (rows - 1 - i)] = cost[i * cols + j];
    const std::vector<size_t> row_of_col = solve_wide(transposed.data(), cols, rows);
    std::vector<size_t> col_of_row(rows, kUnassigned);
    for (size_t j = 0; j < cols; ++j) col_of_row[rows - 1 - row_of_col[j]] = j;
    return col_of_row;
}

}  // namespace vexil
