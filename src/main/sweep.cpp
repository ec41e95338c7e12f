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
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "chrono_lite/chrono_lite.h"
#include "lint/lint.h"
#include "main/progress.h"
#include "report/junit.h"
#include "load/chip_dir.h"
#include "pool/pool.h"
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

// The row's note for a chip whose lint stopped before its verdict.
std::string row_note(const LintFailure& failure, const std::optional<LoadedInfo>& info) {
    switch (failure.step) {
        case LintStep::FootprintMissing: return "missing kicad_mod";
        case LintStep::ModelMissing:
            return info && info->info.glb_missing == true ? "glb_missing flag set" : "missing GLB";
        case LintStep::Footprint: return fmt::format("kicad_mod parse: {}", top_message(failure.error));
        case LintStep::Model: return fmt::format("glb: {}", top_message(failure.error));
        case LintStep::Memory: return "out of memory";
        case LintStep::Run:
        case LintStep::WriteReport:
        case LintStep::WriteDiagnosis: break;
    }
    return fmt::format("run: {}", top_message(failure.error));
}

}  // namespace

SweptChip sweep_chip(const fs::path& chip_dir, bool explain, Rules rules) {
    // A read-only chip directory must not stop a library-wide sweep; the
    // flush to disk is left to the one sync before the matrix is written.
    const ChipLint chip = lint_chip(chip_dir, LintOptions{rules, explain, LintWrites::BestEffort});
    SweptChip out;
    CoverageRow& row = out.row;
    row.mpn = chip.inputs.paths.name;
    if (chip.inputs.info) {
        row.structural_type = chip.inputs.info->info.structural_type;
        out.library = chip.inputs.info->info.category;
    }
    if (chip.judged) row.fp_pad_count = chip.judged->pads.size();
    if (chip.failure) {
        row.note = row_note(*chip.failure, chip.inputs.info);
        return out;
    }
    const ChipReport& report = *chip.report;
    row.verdict = report.verdict;
    row.detected_count = report.detected_count;
    row.inside_pass_count = report.inside_pass_count;
    row.orientation_idx = report.orientation_idx;
    // The page shows the picture only when there is one to show.
    if (chip.picture_written) row.picture_dir = chip_dir.filename().string();
    const Diagnosis* d = chip.diagnosis ? &*chip.diagnosis : nullptr;
    if (d && (d->verdict != Verdict::Pass || d->orientation_idx != 0)) out.explanation = explain_lines(*d);
    if (d && !d->findings.empty()) out.finding = d->findings.front().headline;
    if (d)
        for (const Finding& f : d->findings) out.finding_kinds.push_back(finding_kind_name(f.kind));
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
    SweepOptions o;
    o.jobs = jobs;
    o.explain = explain;
    o.rules = rules;
    return sweep_command(cases_dir, o, out);
}

Result<SweepCounts> sweep_command(const fs::path& cases_dir, const SweepOptions& o, std::FILE* out) {
    auto dirs = list_chip_dirs(cases_dir);
    if (!dirs) return tl::unexpected(dirs.error());
    CoverageMatrix m;  // counts only: rows go straight to the spools
    m.total = dirs->size();
    RowSpool json_rows, html_rows, junit_cases;
    uint64_t junit_failures = 0;
    ProgressLine progress{o.progress, dirs->size()};
    run_ordered<SweptChip>(
        dirs->size(), o.jobs,
        [&](size_t i) -> Result<SweptChip> { return sweep_chip(cases_dir / (*dirs)[i], o.explain, o.rules); },
        [&](size_t i, Result<SweptChip>&& r) {
            // sweep_chip does not fail; a job that threw still gets its row.
            SweptChip chip;
            if (r) {
                chip = std::move(*r);
            } else {
                chip.row.mpn = artifact_paths(cases_dir / (*dirs)[i]).name;
                chip.row.note = top_message(r.error());
            }
            const CoverageRow& row = chip.row;
            count(m, row.verdict);
            if (!o.quiet || row.verdict != Verdict::Pass || !chip.explanation.empty()) {
                progress_clear(progress);
                print_progress(out, i + 1, m, row);
                if (!chip.explanation.empty()) {
                    fmt::print(out, "{}", chip.explanation);
                    std::fflush(out);
                }
            }
            progress_draw(progress, i + 1, i + 1 == dirs->size());
            spool_add(json_rows, coverage_json_row(row, i));
            spool_add(html_rows, coverage_html_row(row));
            if (!o.junit.empty()) {
                junit_failures += verdict_at_or_below(row.verdict, o.fail_on) ? 1 : 0;
                spool_add(junit_cases, junit_case_xml({chip.library, row, chip.explanation}, o.fail_on));
            }
        });
    progress_clear(progress);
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
    if (!o.junit.empty())
        if (auto st = write_spooled(o.junit, junit_head(m.total, junit_failures), junit_cases, junit_tail()); !st)
            return fail_with(st.error(), fmt::format("writing {}", o.junit.string()));
    fmt::print(out, "\n{}PASS={} WARN={} REFUSE={} UNMATCHED={} of {} chips\n", o.summary_head, m.pass, m.warn, m.refuse,
               m.unmatched, m.total);
    fmt::print(out, "matrix: {} | html: {}\n", terminal_safe(json_path.string()), terminal_safe(html_path.string()));
    if (!o.junit.empty()) fmt::print(out, "junit: {}\n", terminal_safe(o.junit.string()));
    return SweepCounts{m.pass, m.warn, m.refuse, m.unmatched};
}

std::vector<Argument> sweep_arguments(SweepWords* w, std::string_view jobs_what) {
    return {jobs_option(&w->jobs, jobs_what), fail_on_option(&w->fail_on),
            flag("--explain", &w->explain,
                 "Explain every chip that does not pass in its own pose; writes vexil-diagnosis.json per chip"),
            rules_option(&w->rules),
            option("--junit", &w->junit, "<FILE>",
                   "Also write a JUnit XML report: a test case per chip, failing at the --fail-on level (warn when "
                   "none is given)")};
}

SweepOptions sweep_options(const SweepWords& w, unsigned cores, std::FILE* out, std::FILE* err) {
    SweepOptions o;
    o.jobs = jobs_value(w.jobs, cores);
    o.explain = w.explain;
    o.rules = *parse_rules(w.rules);
    o.junit = w.junit;
    o.fail_on = parse_fail_on(w.fail_on).value_or(Verdict::Warn);
    // The updating line needs a terminal to redraw on; when the results go
    // to that terminal too, it stands in for the routine ones.
    if (on_terminal(err)) {
        o.progress = err;
        o.quiet = on_terminal(out);
    }
    return o;
}

Command cli_sweep(unsigned cores) {
    struct Values {
        std::string cases_dir = "test-cases";
        SweepWords words;
    };
    auto v = std::make_shared<Values>();
    Command c;
    c.name = "sweep";
    c.help = "Run all chips under a test-cases directory; emits coverage matrix";
    Argument cases = positional("CASES_DIR", &v->cases_dir, false);
    cases.shown_default = "test-cases";
    c.arguments = {cases};
    for (Argument& a : sweep_arguments(&v->words)) c.arguments.push_back(std::move(a));
    c.run = [v, cores](std::FILE* out, std::FILE* err) -> Result<int> {
        const std::optional<Verdict> fail_on = parse_fail_on(v->words.fail_on);
        Result<SweepCounts> counts = sweep_command(v->cases_dir, sweep_options(v->words, cores, out, err), out);
        if (!counts) return tl::unexpected(counts.error());
        return fail_on && sweep_fails(*counts, *fail_on) ? kExitFailOn : 0;
    };
    return c;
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
