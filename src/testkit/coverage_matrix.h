// The whole coverage matrix as one text, JSON or HTML: the streamed pieces a
// sweep writes (head, one piece per row, tail) joined. The sweep never holds
// the whole matrix; tests check the pieces against these.
#pragma once

#include <string>

#include "report/coverage.h"

namespace vexil {

std::string coverage_matrix_json(const CoverageMatrix& matrix);
std::string coverage_matrix_html(const CoverageMatrix& matrix);

}  // namespace vexil
