/*
 * Joins the streamed coverage pieces into one text: the head, then one piece per row in order,
 * then the tail. JSON rows also get their index, and the JSON tail gets the row count.
 */
#include "testkit/coverage_matrix.h"

namespace vexil {

std::string coverage_matrix_json(const CoverageMatrix& m) {
    std::string out = coverage_json_head(m);
    for (size_t i = 0; i < m.rows.size(); ++i) out += coverage_json_row(m.rows[i], i);
    return out + coverage_json_tail(m.rows.size());
}

std::string coverage_matrix_html(const CoverageMatrix& m) {
    std::string out = coverage_html_head(m);
    for (const CoverageRow& r : m.rows) out += coverage_html_row(r);
    return out + coverage_html_tail();
}

}  // namespace vexil
