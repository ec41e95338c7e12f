// vexil-report.json: the machine-readable result of linting one chip.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "util/error.h"
#include "util/file.h"

namespace vexil {

struct PadResultJson {
    std::string fp_pad_id;
    PadKind fp_pad_kind = PadKind::Smd;
    std::optional<uint64_t> detected_idx;
    std::optional<double> residual_mm;
    bool inside_test_pass = false;
};

struct AttemptScoreOnlyJson {
    uint64_t orientation_idx = 0;
    Verdict verdict = Verdict::Unmatched;
    uint64_t inside_pass_count = 0;
    uint64_t detected_count = 0;
};

struct ChipReport {
    std::string mpn;
    Verdict verdict = Verdict::Unmatched;
    uint64_t orientation_idx = 0;
    uint64_t matched_count = 0;
    uint64_t inside_pass_count = 0;
    uint64_t fp_pad_count = 0;
    uint64_t detected_count = 0;
    uint64_t unmatched_detected = 0;
    uint64_t unmatched_fp = 0;
    std::array<double, 2> centroid_offset_mm{0, 0};
    std::vector<PadResultJson> pad_results;
    std::vector<AttemptScoreOnlyJson> all_attempts;
};

ChipReport build_chip_report(const std::string& mpn, const RunOutput& run, uint64_t fp_pad_count);

// The serialised document (pretty, two spaces, no final newline).
std::string chip_report_json(const ChipReport& report);

// One write that creates or truncates the file; the error carries the OS
// message only.
Status write_chip_report_json(const std::filesystem::path& path, const ChipReport& report,
                              Durability durability = Durability::Flushed);

}  // namespace vexil
