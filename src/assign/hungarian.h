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

// Shortest augmenting paths over a few candidate columns per row (each row's
// `candidates` cheapest, and each column's `candidates` cheapest rows), whose
// optimality is then checked against the whole matrix; rows that the check
// rejects get more candidates and are searched again. Falls back to the dense
// search when the candidates do not settle it or the costs span more than
// 2^60.
std::vector<size_t> solve_assignment_sparse(const std::vector<int64_t>& cost, size_t n, size_t candidates);

}  // namespace vexil
