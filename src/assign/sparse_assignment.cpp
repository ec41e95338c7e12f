// Exact assignment over candidate lists, certified on the whole matrix.
//
// The costs that pad assignment produces grow with distance, so a row's
// optimal column is nearly always among its cheapest few. The dense search
// pays O(n) per tree row to look at every column; here each row looks only at
// its candidates, and a heap orders the columns reached, so a tree row costs
// O(candidates log n).
//
// The search is the same shortest-augmenting-path method as the dense one:
// potentials u (rows) and v (columns) keep every candidate's reduced cost
// c(i, j) - u[i] - v[j] non-negative and every matched pair at zero. When all
// rows are matched, one pass over the whole matrix checks that every reduced
// cost is non-negative; if so, the matching is optimal (the potentials prove
// it). A row that fails the check had its cheapest columns left out: its
// potential is lowered to its true minimum (which makes the row feasible
// again), its match is undone, the offending columns join its candidates, and
// the row is searched again. A row whose search finds no free column is
// treated the same way. After a few rounds without settling, or when a
// potential strays outside the range where 64-bit arithmetic is safe, the
// dense search takes over from scratch, so the answer never depends on the
// candidates chosen.
//
// Ties are broken by column index (and, at equal distance, a free column
// before a matched one), so the result is deterministic.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <utility>

#include "assign/hungarian.h"

namespace vexil {

namespace {

constexpr uint32_t kFree = std::numeric_limits<uint32_t>::max();
// Shifted costs lie in [0, 2^60]; potentials are kept within +-2^61, so a
// reduced cost stays within +-2^63.
constexpr int64_t kMaxRange = int64_t{1} << 60;
constexpr int64_t kMaxPotential = int64_t{1} << 61;
// Every round either settles the matching or gives each repaired row new
// candidates, so the rounds end by themselves; the cap only bounds the time
// spent before the dense search takes over. A never-matching 51 x 51 ball grid
// settles in ten.
constexpr int kMaxRounds = 40;
// Below this size the dense search is as fast and needs no set-up.
constexpr size_t kSparseFromSize = 128;

// A candidate column with its shifted cost, kept together so that a search
// never reaches into the big matrix.
struct Candidate {
    uint32_t col;
    int64_t cost;
    bool operator<(const Candidate& o) const { return col < o.col; }
    bool operator==(const Candidate& o) const { return col == o.col; }
};

struct HeapEntry {
    int64_t dist;
    uint32_t matched;  // a free column first among equals: it ends the search
    uint32_t col;
    bool operator>(const HeapEntry& o) const {
        if (dist != o.dist) return dist > o.dist;
        if (matched != o.matched) return matched > o.matched;
        return col > o.col;
    }
};

class SparseSolver {
public:
    SparseSolver(const int64_t* cost, size_t n, int64_t lo)
        : cost_(cost), n_(n), lo_(lo), u_(n, 0), v_(n, 0), col_of_row_(n, kFree), row_of_col_(n, kFree),
          dist_(n), via_(n), seen_(n, 0), scanned_(n, 0), cand_(n), mark_(n, 0) {}

    // Returns the column of every row, or nothing when the caller should fall
    // back to the dense search.
    std::optional<std::vector<size_t>> solve(size_t candidates) {
        seed_candidates(candidates);
        for (int round = 0; round < kMaxRounds; ++round) {
            for (const uint32_t i : order_) {
                if (col_of_row_[i] != kFree) continue;
                const Search s = search(i);
                if (s == Search::Overflow) return std::nullopt;
            }
            const std::optional<size_t> repaired = certify(candidates);
            if (!repaired) return std::nullopt;
            if (*repaired == 0) {
                std::vector<size_t> out(n_);
                for (size_t i = 0; i < n_; ++i) out[i] = col_of_row_[i];
                return out;
            }
        }
        return std::nullopt;
    }

private:
    enum class Search { Augmented, NoPath, Overflow };

    int64_t c(size_t i, size_t j) const { return static_cast<int64_t>(uint64_t(cost_[i * n_ + j]) - uint64_t(lo_)); }

    // Each row's `k` cheapest columns, and each column's `k` cheapest rows, so
    // that no column starts unreachable. Ties go to the lower index.
    void seed_candidates(size_t k) {
        k = std::min(k, n_);
        // Per column, its k best rows so far as (cost, row), worst first in a
        // max-heap.
        std::vector<std::vector<std::pair<int64_t, uint32_t>>> best_rows(n_);
        std::vector<std::pair<int64_t, uint32_t>> row(n_);
        std::vector<std::pair<double, uint32_t>> sums(n_);
        for (uint32_t i = 0; i < n_; ++i) {
            double sum = 0;
            for (uint32_t j = 0; j < n_; ++j) {
                const int64_t x = c(i, j);
                row[j] = {x, j};
                sum += static_cast<double>(x);
                auto& b = best_rows[j];
                if (b.size() < k) {
                    b.emplace_back(x, i);
                    std::push_heap(b.begin(), b.end());
                } else if (std::pair(x, i) < b.front()) {
                    std::pop_heap(b.begin(), b.end());
                    b.back() = {x, i};
                    std::push_heap(b.begin(), b.end());
                }
            }
            sums[i] = {sum, i};
            std::nth_element(row.begin(), row.begin() + (k - 1), row.end());
            for (size_t t = 0; t < k; ++t) cand_[i].push_back({row[t].second, row[t].first});
        }
        // Rows nearest to everything first: they take the middle columns,
        // and rows further out then find their columns with shorter paths.
        std::sort(sums.begin(), sums.end());
        order_.resize(n_);
        for (uint32_t i = 0; i < n_; ++i) order_[i] = sums[i].second;
        for (uint32_t j = 0; j < n_; ++j)
            for (const auto& [x, i] : best_rows[j]) cand_[i].push_back({j, x});
        for (auto& list : cand_) {
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    }

    // Dijkstra from the free row `start` over candidate edges until a free
    // column is reached; then potentials and the matching are updated as in
    // the dense search.
    Search search(uint32_t start) {
        ++epoch_;
        tree_rows_.clear();
        tree_cols_.clear();
        heap_.clear();
        uint32_t i = start;
        int64_t reached = 0;
        uint32_t sink = kFree;
        for (;;) {
            tree_rows_.push_back(i);
            int64_t base;
            if (__builtin_sub_overflow(reached, u_[i], &base)) return Search::Overflow;
            for (const auto [j, cij] : cand_[i]) {
                if (scanned_[j] == epoch_) continue;
                int64_t d;
                if (__builtin_add_overflow(base, cij - v_[j], &d)) return Search::Overflow;
                if (seen_[j] != epoch_ || d < dist_[j]) {
                    seen_[j] = epoch_;
                    dist_[j] = d;
                    via_[j] = i;
                    heap_.push_back({d, row_of_col_[j] != kFree, j});
                    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
                }
            }
            uint32_t j = kFree;
            while (!heap_.empty()) {
                std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
                const HeapEntry top = heap_.back();
                heap_.pop_back();
                if (scanned_[top.col] != epoch_ && top.dist == dist_[top.col]) {
                    j = top.col;
                    break;
                }
            }
            if (j == kFree) return Search::NoPath;
            scanned_[j] = epoch_;
            reached = dist_[j];
            if (row_of_col_[j] == kFree) {
                sink = j;
                break;
            }
            tree_cols_.push_back(j);
            i = row_of_col_[j];
        }

        u_[start] += reached;
        for (const uint32_t r : tree_rows_)
            if (r != start) u_[r] += reached - dist_[col_of_row_[r]];
        for (const uint32_t col : tree_cols_) v_[col] -= reached - dist_[col];
        for (const uint32_t r : tree_rows_)
            if (u_[r] > kMaxPotential || u_[r] < -kMaxPotential) return Search::Overflow;
        for (const uint32_t col : tree_cols_)
            if (v_[col] < -kMaxPotential) return Search::Overflow;

        for (uint32_t j = sink;;) {
            const uint32_t r = via_[j];
            row_of_col_[j] = r;
            std::swap(col_of_row_[r], j);
            if (r == start) break;
        }
        return Search::Augmented;
    }

    // Checks every reduced cost on the whole matrix. Each row with a negative
    // one, and each row still free, gets its potential lowered to its true
    // minimum, loses its match, and gains its cheapest `k` non-candidate
    // columns as candidates. Returns how many rows it repaired, or nothing
    // when a potential left the safe range.
    std::optional<size_t> certify(size_t k) {
        size_t repaired = 0;
        std::vector<std::pair<int64_t, uint32_t>> extra;
        for (uint32_t i = 0; i < n_; ++i) {
            const int64_t* row = cost_ + size_t(i) * n_;
            int64_t m = std::numeric_limits<int64_t>::max();
            for (size_t j = 0; j < n_; ++j)
                m = std::min(m, static_cast<int64_t>(uint64_t(row[j]) - uint64_t(lo_)) - v_[j]);
            const bool matched = col_of_row_[i] != kFree;
            if (matched && m >= u_[i]) continue;
            ++repaired;

            for (const Candidate& x : cand_[i]) mark_[x.col] = 1;
            extra.clear();
            for (uint32_t j = 0; j < n_; ++j)
                if (!mark_[j]) extra.emplace_back(c(i, j) - v_[j], j);
            for (const Candidate& x : cand_[i]) mark_[x.col] = 0;
            const size_t take = std::min(k, extra.size());
            if (take > 0) {
                std::nth_element(extra.begin(), extra.begin() + (take - 1), extra.end());
                for (size_t t = 0; t < take; ++t) {
                    const uint32_t j = extra[t].second;
                    cand_[i].push_back({j, c(i, j)});
                }
                std::sort(cand_[i].begin(), cand_[i].end());
            }

            if (m < -kMaxPotential) return std::nullopt;
            u_[i] = m;
            if (matched) {
                row_of_col_[col_of_row_[i]] = kFree;
                col_of_row_[i] = kFree;
            }
        }
        return repaired;
    }

    const int64_t* cost_;
    size_t n_;
    int64_t lo_;
    std::vector<int64_t> u_, v_;
    std::vector<uint32_t> col_of_row_, row_of_col_;
    std::vector<int64_t> dist_;
    std::vector<uint32_t> via_;
    std::vector<uint32_t> seen_, scanned_;  // the search epoch that last touched a column
    uint32_t epoch_ = 0;
    std::vector<std::vector<Candidate>> cand_;
    std::vector<uint32_t> order_;
    std::vector<uint8_t> mark_;
    std::vector<uint32_t> tree_rows_, tree_cols_;
    std::vector<HeapEntry> heap_;
};

}  // namespace

std::vector<size_t> solve_assignment_sparse(const std::vector<int64_t>& cost, size_t n, size_t candidates) {
    if (n == 0) return {};
    if (n >= kFree) return solve_assignment_dense(cost, n);
    const auto [lo_it, hi_it] = std::minmax_element(cost.begin(), cost.begin() + n * n);
    const uint64_t range = static_cast<uint64_t>(*hi_it) - static_cast<uint64_t>(*lo_it);
    if (range > static_cast<uint64_t>(kMaxRange)) return solve_assignment_dense(cost, n);
    SparseSolver solver(cost.data(), n, *lo_it);
    if (std::optional<std::vector<size_t>> cols = solver.solve(std::max<size_t>(candidates, 1))) return *cols;
    return solve_assignment_dense(cost, n);
}

namespace {

// Whether some row or some column holds one value throughout: the padding of
// a non-square problem. Such a line has no cheapest columns to offer as
// candidates, and the dense search already settles it in one step per row by
// taking a free column among the tied ones.
bool has_constant_line(const std::vector<int64_t>& cost, size_t n) {
    std::vector<uint8_t> column_constant(n, 1);
    for (size_t i = 0; i < n; ++i) {
        const int64_t* row = cost.data() + i * n;
        bool row_constant = true;
        for (size_t j = 0; j < n; ++j) {
            row_constant &= row[j] == row[0];
            column_constant[j] &= row[j] == cost[j];
        }
        if (row_constant) return true;
    }
    return std::find(column_constant.begin(), column_constant.end(), 1) != column_constant.end();
}

}  // namespace

std::vector<size_t> solve_assignment(const std::vector<int64_t>& cost, size_t n) {
    if (n < kSparseFromSize || has_constant_line(cost, n)) return solve_assignment_dense(cost, n);
    return solve_assignment_sparse(cost, n, 16);
}

}  // namespace vexil
