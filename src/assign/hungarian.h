// Minimum-cost perfect assignment over a dense square matrix (Kuhn–Munkres).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexil {

// `cost` is n*n, row-major. Returns, for each row, its column. O(n^3).
std::vector<size_t> solve_assignment(const std::vector<int64_t>& cost, size_t n);

}  // namespace vexil
