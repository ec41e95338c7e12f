// Minimum-cost perfect assignment over a dense square matrix (Kuhn–Munkres).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexil {

// `cost` is n*n, row-major. Returns, for each row, its column, for a minimum
// total cost. Small matrices go to the dense search, larger ones to the
// candidate-list search below; both are exact, and both are deterministic.
std::vector<size_t> solve_assignment(const std::vector<int64_t>& cost, size_t n);

// Shortest augmenting paths over every column of every row: O(n^3) in the
// worst case, any cost in the 64-bit range.
std::vector<size_t> solve_assignment_dense(const std::vector<int64_t>& cost, size_t n);

// The column of a row left out of a rectangular assignment.
inline constexpr size_t kUnassigned = static_cast<size_t>(-1);

// `cost` is rows*cols, row-major, of any shape. Pairs min(rows, cols) rows
// with as many columns, one-to-one, at minimum total cost; rows beyond the
// column count get kUnassigned. This is the optimum of the square problem
// padded with a constant filler (every perfect matching of that pays the same
// filler total), found without building the square: the shortest-path search
// runs over the smaller side's rows only.
std::vector<size_t> solve_assignment_rect(const std::vector<int64_t>& cost, size_t rows, size_t cols);

// Shortest augmenting paths over a few candidate columns per row (each row's
// `candidates` cheapest, and each column's `candidates` cheapest rows), whose
// optimality is then checked against the whole matrix; rows that the check
// rejects get more candidates and are searched again. Falls back to the dense
// search when the candidates do not settle it or the costs span more than
// 2^60.
std::vector<size_t> solve_assignment_sparse(const std::vector<int64_t>& cost, size_t n, size_t candidates);

}  // namespace vexil
