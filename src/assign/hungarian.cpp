// Kuhn–Munkres in its shortest-augmenting-path form.
//
// Rows are added one at a time. For each new row we grow a Dijkstra-like
// search over columns using reduced costs c(i, j) - u[i] - v[j], which the
// dual potentials u (rows) and v (columns) keep non-negative on every edge and
// zero on every matched edge. When the search reaches a free column, the
// alternating path back to the new row is flipped, which enlarges the matching
// by one while keeping it minimal for the rows seen so far. Each row costs at
// most O(n) search steps of O(n) work, so O(n^3) in all, and far less when most
// rows find their cheapest column free (the usual case for geometric costs).
//
// Costs are signed 64-bit and may sit anywhere in that range (a filler of 1e15,
// saturated entries at INT64_MAX). Potentials drift by sums of reduced costs,
// and a reduced cost is a difference of three such numbers, so everything that
// is not a raw entry is held in 128 bits: potentials stay within a few times n
// times the 2^64 cost range, far from both overflow and the "unreached"
// sentinel.
#include "assign/hungarian.h"

#include <algorithm>

namespace vexil {

namespace {

using Wide = __int128;

// Larger than any reduced cost or potential the search can produce.
constexpr Wide kUnreached = Wide(1) << 120;

}  // namespace

std::vector<size_t> solve_assignment(const std::vector<int64_t>& cost, size_t n) {
    if (n == 0) return {};

    // Index 0 of the column arrays is a virtual column that holds the row being
    // inserted; real rows and columns are numbered from 1.
    std::vector<Wide> u(n + 1, 0), v(n + 1, 0), min_reduced(n + 1);
    std::vector<size_t> row_of_col(n + 1, 0), prev_col(n + 1, 0);
    std::vector<char> in_tree(n + 1);

    for (size_t row = 1; row <= n; ++row) {
        row_of_col[0] = row;
        size_t col = 0;
        std::fill(min_reduced.begin(), min_reduced.end(), kUnreached);
        std::fill(in_tree.begin(), in_tree.end(), 0);

        // Grow the tree until it reaches a free column.
        do {
            in_tree[col] = 1;
            const size_t i = row_of_col[col];
            const int64_t* costs = cost.data() + (i - 1) * n;
            const Wide ui = u[i];
            Wide delta = kUnreached;
            size_t next = 0;
            for (size_t j = 1; j <= n; ++j) {
                if (in_tree[j]) continue;
                const Wide reduced = Wide(costs[j - 1]) - ui - v[j];
                if (reduced < min_reduced[j]) {
                    min_reduced[j] = reduced;
                    prev_col[j] = col;
                }
                // Among equally cheap columns prefer a free one: it ends the
                // search at once. Without this, rows of identical costs (the
                // filler rows of a non-square problem) would each walk the
                // whole tree of earlier rows, O(n^2) per row.
                if (min_reduced[j] < delta ||
                    (min_reduced[j] == delta && row_of_col[j] == 0 && row_of_col[next] != 0)) {
                    delta = min_reduced[j];
                    next = j;
                }
            }
            // Shift the potentials so the cheapest frontier edge becomes tight.
            for (size_t j = 0; j <= n; ++j) {
                if (in_tree[j]) {
                    u[row_of_col[j]] += delta;
                    v[j] -= delta;
                } else {
                    min_reduced[j] -= delta;
                }
            }
            col = next;
        } while (row_of_col[col] != 0);

        // Flip the alternating path from the free column back to the new row.
        do {
            const size_t back = prev_col[col];
            row_of_col[col] = row_of_col[back];
            col = back;
        } while (col != 0);
    }

    std::vector<size_t> col_of_row(n);
    for (size_t j = 1; j <= n; ++j) col_of_row[row_of_col[j] - 1] = j - 1;
    return col_of_row;
}

}  // namespace vexil
