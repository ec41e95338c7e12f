// vexil-report.json: a flattening of the chip run's output into a JSON record.
//
// Lists the run keeps are reduced to counts; per-pad and per-attempt records
// are copied so the report owns everything and the run can be dropped. The
// document keeps declaration order (ordered_json), writes absent and
// non-finite numbers as null, and keeps non-ASCII text as UTF-8; a byte
// sequence that is not valid UTF-8 is replaced rather than aborting the
// write.
#include "report/chip_report.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "util/file.h"
#include "util/json_text.h"

namespace vexil {

namespace {

using ojson = nlohmann::ordered_json;

ojson number_or_null(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

ojson pad_json(const PadResultJson& p) {
    ojson j;
    j["fp_pad_id"] = p.fp_pad_id;
    j["fp_pad_kind"] = pad_kind_text(p.fp_pad_kind);
    j["detected_idx"] = p.detected_idx ? ojson(*p.detected_idx) : ojson(nullptr);
    j["residual_mm"] = p.residual_mm ? number_or_null(*p.residual_mm) : ojson(nullptr);
    j["inside_test_pass"] = p.inside_test_pass;
    return j;
}

ojson attempt_json(const AttemptScoreOnlyJson& a) {
    ojson j;
    j["orientation_idx"] = a.orientation_idx;
    j["verdict"] = verdict_json(a.verdict);
    j["inside_pass_count"] = a.inside_pass_count;
    j["detected_count"] = a.detected_count;
    return j;
}

}  // namespace

ChipReport build_chip_report(const std::string& mpn, const RunOutput& run, uint64_t fp_pad_count) {
    ChipReport r;
    r.mpn = mpn;
    r.verdict = run.attempt.verdict;
    r.orientation_idx = run.attempt.orientation_idx;
    r.matched_count = run.attempt.matched_count;
    r.inside_pass_count = run.attempt.inside_pass_count;
    r.fp_pad_count = fp_pad_count;
    r.detected_count = run.detected.size();
    r.unmatched_detected = run.attempt.unmatched_detected.size();
    r.unmatched_fp = run.attempt.unmatched_fp.size();
    r.centroid_offset_mm = run.centroid_offset_mm;
    r.pad_results.reserve(run.attempt.pad_results.size());
    for (const PadResult& p : run.attempt.pad_results) {
        PadResultJson j;
        j.fp_pad_id = p.fp_pad_id;
        j.fp_pad_kind = p.fp_pad_kind;
        if (p.detected_idx) j.detected_idx = *p.detected_idx;
        j.residual_mm = p.residual_mm;
        j.inside_test_pass = p.inside_pass;
        r.pad_results.push_back(std::move(j));
    }
    r.all_attempts.reserve(run.all_attempts.size());
    for (const AttemptScore& a : run.all_attempts)
        r.all_attempts.push_back({a.orientation_idx, a.verdict, a.inside_pass_count, a.detected_count});
    return r;
}

std::string chip_report_json(const ChipReport& report) {
    ojson pads = ojson::array();
    for (const auto& p : report.pad_results) pads.push_back(pad_json(p));
    ojson attempts = ojson::array();
    for (const auto& a : report.all_attempts) attempts.push_back(attempt_json(a));

    ojson doc;
    doc["mpn"] = report.mpn;
    doc["verdict"] = verdict_json(report.verdict);
    doc["orientation_idx"] = report.orientation_idx;
    doc["matched_count"] = report.matched_count;
    doc["inside_pass_count"] = report.inside_pass_count;
    doc["fp_pad_count"] = report.fp_pad_count;
    doc["detected_count"] = report.detected_count;
    doc["unmatched_detected"] = report.unmatched_detected;
    doc["unmatched_fp"] = report.unmatched_fp;
    doc["centroid_offset_mm"] =
        ojson::array({number_or_null(report.centroid_offset_mm[0]), number_or_null(report.centroid_offset_mm[1])});
    doc["pad_results"] = std::move(pads);
    doc["all_attempts"] = std::move(attempts);
    return json_text(doc, 2);
}

Status write_chip_report_json(const std::filesystem::path& path, const ChipReport& report, Durability durability) {
    return write_file_atomic(path, chip_report_json(report), durability);
}

}  // namespace vexil
