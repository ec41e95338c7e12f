// The sweep's coverage matrix: one row per chip directory, written as JSON for
// tools and as a self-contained HTML page for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/markup.h"
#include "verdict/verdict.h"

namespace vexil {

struct CoverageRow {
    std::string mpn;
    std::optional<std::string> structural_type;
    Verdict verdict = Verdict::Unmatched;
    uint64_t fp_pad_count = 0;
    uint64_t detected_count = 0;
    uint64_t inside_pass_count = 0;
    uint64_t orientation_idx = 0;
    std::optional<std::string> note;
    // The chip directory's name (raw bytes) when a sweep with --explain wrote
    // its vexil-diagnosis.svg; the page then shows the picture of a chip that
    // does not pass. Not part of the JSON: the matrix is the same either way.
    std::optional<std::string> picture_dir;
};

struct CoverageMatrix {
    std::string generated_at;
    uint64_t total = 0;
    uint64_t pass = 0;
    uint64_t warn = 0;
    uint64_t refuse = 0;
    uint64_t unmatched = 0;
    std::vector<CoverageRow> rows;
};

// The two files in pieces, so a sweep can set each row aside as it comes and
// keep none in memory: head (timestamp, counts; `rows` is not read), one piece
// per row in order (`index` counts from 0), tail. Head, rows and tail joined
// are the whole document: the JSON exactly as the JSON writer lays it out in
// one go.
std::string coverage_json_head(const CoverageMatrix& matrix);
std::string coverage_json_row(const CoverageRow& row, size_t index);
std::string coverage_json_tail(size_t row_count);
std::string coverage_html_head(const CoverageMatrix& matrix);
std::string coverage_html_row(const CoverageRow& row);
std::string coverage_html_tail();

}  // namespace vexil
