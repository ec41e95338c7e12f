// The sweep visits chip directories in sorted order and turns every outcome
// into exactly one row: a chip that cannot be linted is an unmatched row with
// a note, never a stopped sweep. Only an unlistable cases directory or a
// failed matrix write ends the command. Chips are linted on an ordered pool:
// each worker holds one model at a time and hands back only its small row, and
// rows arrive on this thread in sorted order, so the printed lines and the
// matrix do not depend on the number of jobs. The matrix is written after the
// last row; a sweep stopped before then (Ctrl-C) leaves no matrix behind.
// Rows are set aside as text in a temporary file until then, so memory does
// not grow with the number of chips.
#include "main/sweep.h"

#include <algorithm>
#include <dirent.h>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "chrono_lite/chrono_lite.h"
#include "diagnose/diagnose.h"
#include "glb/scene.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "pool/pool.h"
#include "report/chip_report.h"
#include "run/run.h"
#include "util/staged_dir.h"
#include "util/file.h"
#include "util/terminal_text.h"

namespace vexil {

namespace fs = std::filesystem;

namespace {

// Names of the subdirectories of `dir` (following symbolic links), sorted by
// their bytes, leaving out chip directories still being built. Entries that cannot be examined are skipped. Names only: a
// library's list is then a few dozen bytes a chip, and each job makes its
// own path.
Result<std::vector<std::string>> list_chip_dirs(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return fail(os_message(errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // A chip directory that `kicad` is still building is not a chip yet.
        if (name == "." || name == ".." || is_staged_dir_name(name)) continue;
        std::error_code ec;
        if (fs::is_directory(dir / name, ec) && !ec) names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    names.shrink_to_fit();
    return names;
}

// The row's name: the directory's last component, or "?" when it is not text.
std::string chip_name(const fs::path& chip_dir) {
    const std::string last = chip_dir.filename().string();
    return is_valid_utf8(last) && !last.empty() ? last : "?";
}

}  // namespace

namespace {

// Fills `row` for one chip; see sweep_chip. With `explanation`, also writes
// the chip's diagnosis and, unless it passes in the model's own pose, puts
// its printed lines there.
void lint_into(const fs::path& chip_dir, CoverageRow& row, std::string* explanation, Rules rules) {
    std::optional<LoadedInfo> info;
    if (auto li = load_info(chip_dir)) info = std::move(*li);
    if (info) row.structural_type = info->info.structural_type;
    const ArtifactPaths paths = artifact_paths(chip_dir);

    if (!path_exists(paths.kicad_mod)) {
        row.note = "missing kicad_mod";
        return;
    }
    if (!path_exists(paths.glb)) {
        row.note = info && info->info.glb_missing == true ? "glb_missing flag set" : "missing GLB";
        return;
    }
    auto pads = load_kicad_mod(paths.kicad_mod);
    if (!pads) {
        row.note = fmt::format("kicad_mod parse: {}", top_message(pads.error()));
        return;
    }
    const LintInput lint = lint_input(*pads, rules);
    row.fp_pad_count = lint.pads.size();
    auto scene = load(paths.glb);
    if (!scene) {
        row.note = fmt::format("glb: {}", top_message(scene.error()));
        return;
    }
    const Result<RunOutput> run =
        run_chip(*scene, lint.pads, lint.params, AssignWeights{}, VerdictTolerances{}, rules);
    if (!run) {
        row.note = fmt::format("run: {}", top_message(run.error()));
        return;
    }
    const ChipReport report = build_chip_report(row.mpn, *run, lint.pads.size());
    // A read-only chip directory must not stop a library-wide sweep. The
    // flush to disk is left to the one sync before the matrix is written.
    (void)write_chip_report_json(chip_dir / "vexil-report.json", report, Durability::Deferred);
    row.verdict = report.verdict;
    row.detected_count = report.detected_count;
    row.inside_pass_count = report.inside_pass_count;
    row.orientation_idx = report.orientation_idx;
    if (explanation) {
        const DetectionParams pose = pose_params(lint.params, run->rotation, rules);
        const Evidence evidence = gather_evidence(*scene, lint.pads, *run, pose);
        const Diagnosis d = diagnose(row.mpn, evidence, footprint_model_rotate(paths.kicad_mod));
        (void)write_diagnosis_json(chip_dir / "vexil-diagnosis.json", d, Durability::Deferred);
        // The page shows the picture only when there is one to show.
        if (write_file_atomic(chip_dir / "vexil-diagnosis.svg", diagnosis_svg(*scene, evidence, *run, row.mpn),
                              Durability::Deferred))
            row.picture_dir = chip_dir.filename().string();
        if (d.verdict != Verdict::Pass || d.orientation_idx != 0) *explanation = explain_lines(d);
    }
}

}  // namespace

CoverageRow sweep_chip(const fs::path& chip_dir) { return sweep_chip(chip_dir, false).row; }

SweptChip sweep_chip(const fs::path& chip_dir, bool explain, Rules rules) {
    SweptChip out;
    CoverageRow& row = out.row;
    row.mpn = chip_name(chip_dir);
    try {
        lint_into(chip_dir, row, explain ? &out.explanation : nullptr, rules);
    } catch (const std::bad_alloc&) {
        // One chip too big for this machine must not cost the library its
        // matrix: the chip gets a note, the memory is back, the sweep goes on.
        CoverageRow failed;
        failed.mpn = std::move(row.mpn);
        failed.structural_type = std::move(row.structural_type);
        failed.fp_pad_count = row.fp_pad_count;
        failed.note = "out of memory";
        return SweptChip{std::move(failed), {}};
    }
    return out;
}

namespace {

void count(CoverageMatrix& m, Verdict v) {
    switch (v) {
        case Verdict::Pass: ++m.pass; break;
        case Verdict::Warn: ++m.warn; break;
        case Verdict::Refuse: ++m.refuse; break;
        case Verdict::Unmatched: ++m.unmatched; break;
    }
}

void print_progress(std::FILE* out, size_t i, const CoverageMatrix& m, const CoverageRow& row) {
    fmt::print(out, "[{:>2}/{}] {:<32} {:<9} {:>3}/{} det={} orient={}\n", i, m.total, terminal_safe(row.mpn),
               verdict_label(row.verdict), row.inside_pass_count, row.fp_pad_count, row.detected_count,
               row.orientation_idx);
    std::fflush(out);
}

// Row texts wait here until the counts that head the matrix files are known:
// an unnamed temporary file, so the sweep's memory does not grow with the
// number of chips (plain memory when no temporary file can be made).
struct RowSpool {
    std::FILE* file = std::tmpfile();
    std::string memory;
    int error = 0;  // errno of the first failed write
    RowSpool() = default;
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;
    ~RowSpool() {
        if (file) std::fclose(file);
    }
};

void spool_add(RowSpool& s, std::string_view text) {
    if (!s.file) {
        s.memory += text;
        return;
    }
    if (s.error == 0 && std::fwrite(text.data(), 1, text.size(), s.file) != text.size()) s.error = errno ? errno : EIO;
}

// Hands everything spooled to `sink`, in pieces.
Status spool_replay(RowSpool& s, const ByteSink& sink) {
    if (!s.file) return sink(s.memory);
    if (s.error == 0 && (std::fflush(s.file) != 0 || std::fseek(s.file, 0, SEEK_SET) != 0)) s.error = errno ? errno : EIO;
    if (s.error != 0)
        return fail(fmt::format("setting coverage rows aside in a temporary file: {}", os_message(s.error)));
    std::string piece(size_t{1} << 16, '\0');
    for (;;) {
        const size_t n = std::fread(piece.data(), 1, piece.size(), s.file);
        if (n > 0)
            if (Status st = sink(std::string_view(piece.data(), n)); !st) return st;
        if (n < piece.size()) break;
    }
    if (std::ferror(s.file)) return fail(fmt::format("reading coverage rows back: {}", os_message(errno ? errno : EIO)));
    return {};
}

// One matrix file: its head, the spooled rows, its tail.
Status write_spooled(const fs::path& path, const std::string& head, RowSpool& rows, const std::string& tail) {
    return write_file_atomic_pieces(path, [&](const ByteSink& sink) -> Status {
        if (Status st = sink(head); !st) return st;
        if (Status st = spool_replay(rows, sink); !st) return st;
        return sink(tail);
    });
}

}  // namespace

Result<SweepCounts> sweep_command(const fs::path& cases_dir, unsigned jobs, std::FILE* out, bool explain,
                                  Rules rules) {
    auto dirs = list_chip_dirs(cases_dir);
    if (!dirs) return tl::unexpected(dirs.error());
    CoverageMatrix m;  // counts only: rows go straight to the spools
    m.total = dirs->size();
    RowSpool json_rows, html_rows;
    run_ordered<SweptChip>(
        dirs->size(), jobs,
        [&](size_t i) -> Result<SweptChip> { return sweep_chip(cases_dir / (*dirs)[i], explain, rules); },
        [&](size_t i, Result<SweptChip>&& r) {
            // sweep_chip does not fail; a job that threw still gets its row.
            CoverageRow row;
            std::string explanation;
            if (r) {
                row = std::move(r->row);
                explanation = std::move(r->explanation);
            } else {
                row.mpn = chip_name(cases_dir / (*dirs)[i]);
                row.note = top_message(r.error());
            }
            count(m, row.verdict);
            print_progress(out, i + 1, m, row);
            if (!explanation.empty()) {
                fmt::print(out, "{}", explanation);
                std::fflush(out);
            }
            spool_add(json_rows, coverage_json_row(row, i));
            spool_add(html_rows, coverage_html_row(row));
        });
    // The reports were written without waiting for the disk, one flush per
    // file being most of a sweep's time; one sync here puts them all on disk
    // before the matrix that lists them. Like the reports, a failure to sync
    // must not cost the matrix.
    (void)sync_file_system(cases_dir);
    m.generated_at = chrono_lite::now_iso();
    const fs::path json_path = cases_dir / "coverage-matrix.json";
    const fs::path html_path = cases_dir / "coverage.html";
    if (auto st = write_spooled(json_path, coverage_json_head(m), json_rows, coverage_json_tail(m.total)); !st)
        return fail_with(st.error(), fmt::format("writing {}", json_path.string()));
    if (auto st = write_spooled(html_path, coverage_html_head(m), html_rows, coverage_html_tail()); !st)
        return fail_with(st.error(), fmt::format("writing {}", html_path.string()));
    fmt::print(out, "\nPASS={} WARN={} REFUSE={} UNMATCHED={} of {} chips\n", m.pass, m.warn, m.refuse,
               m.unmatched, m.total);
    fmt::print(out, "matrix: {} | html: {}\n", terminal_safe(json_path.string()), terminal_safe(html_path.string()));
    return SweepCounts{m.pass, m.warn, m.refuse, m.unmatched};
}

bool sweep_fails(const SweepCounts& c, Verdict level) {
    switch (level) {
        case Verdict::Pass: return c.pass + c.warn + c.refuse + c.unmatched > 0;
        case Verdict::Warn: return c.warn + c.refuse + c.unmatched > 0;
        case Verdict::Refuse: return c.refuse + c.unmatched > 0;
        case Verdict::Unmatched: return c.unmatched > 0;
    }
    return false;
}

}  // namespace vexil
