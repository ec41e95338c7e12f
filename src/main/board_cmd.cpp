// A board is read whole, its footprints turned back into their own frames,
// and those with the same own-frame text (same pads, same model clause)
// gathered: each gathering is made into one chip directory and linted once,
// on the worker pool, and its outcome is then told for every reference that
// shares it, in board order.
#include "main/board_cmd.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kicad_board/board.h"
#include "main/progress.h"
#include "model_cache/model_cache.h"
#include "pool/pool.h"
#include "report/junit.h"
#include "util/exe_dir.h"
#include "util/file.h"
#include "util/markup.h"
#include "util/staged_dir.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

// Where Debian's and KiCad's own packages install the model library.
constexpr const char* kInstalledModels = "/usr/share/kicad/3dmodels";

// Footprints the board made from one library footprint with one clause.
struct Gathering {
    // Unique among gatherings and never one of the board's two report files; it names both the
    // chip directory and the footprint file written beside it (chip + ".kicad_mod").
    std::string chip;          // the chip directory's name
    // The key that parts are grouped by; it is handed to make_case as the footprint's text.
    std::string own_text;
    // Ascending board order, because gather walks the parts from the first index up.
    std::vector<size_t> parts;  // indexes into the board's parts
};

// One worker result per gathering. chip is filled only when make_case converted the model and
// sweep_chip then ran.
struct Made {
    CaseResult made;
    std::optional<SweptChip> chip;  // when the model was read and the chip linted
};

// How far a reference got.
enum class Reach { Unreadable, NoClause, NotFound, Failed, Linted };

// What one reference came to.
struct Outcome {
    // unreadable() depends on these defaults. A part left at Unreadable and Unmatched is counted
    // as unmatched, not as no model.
    Reach reach = Reach::Unreadable;
    Verdict verdict = Verdict::Unmatched;
    std::string chip;         // the chip directory, "" when none was made
    std::string model;        // the model file read, "" when none
    // Set only for a linted chip whose row has no note.
    std::optional<uint64_t> orientation;
    std::string summary;
    std::string explanation;
    std::vector<std::string> findings;  // kinds
    // True only when the chip row has a picture directory and the shown verdict is not Pass.
    bool picture = false;
};

// A chip directory's name from a footprint's: valid UTF-8, no separator or
// control character (a NUL would cut the path short onto another chip's),
// not one of the board's own files, and not taken by another gathering.
std::string chip_name(const std::string& footprint, std::set<std::string>& taken) {
    // The lossy UTF-8 pass runs first. Every byte of a multibyte sequence is 0x80 or above, so the
    // replacement below touches only single ASCII bytes.
    std::string base = utf8_lossy(footprint);
    for (char& c : base)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    // An empty name, "." or ".." would point at the output directory itself or at its parent
    // instead of a new directory.
    if (base.empty() || base == "." || base == "..") base = "footprint";
    std::string name = base;
    // Suffixes start at 2. If "R_0603" is taken, the next is "R_0603~2", then "R_0603~3".
    for (int n = 2; taken.count(name); ++n) name = fmt::format("{}~{}", base, n);
    taken.insert(name);
    return name;
}

// Parts with trouble are skipped and keep their Unreadable outcome. The first part seen with a
// given own_text creates the gathering, and the chip name comes from that part.
std::vector<Gathering> gather(const Board& board) {
    std::vector<Gathering> out;
    std::map<std::string, size_t> by_text;
    std::set<std::string> taken{"board-report.json", "board.html"};
    for (size_t i = 0; i < board.parts.size(); ++i) {
        const BoardPart& p = board.parts[i];
        if (!p.trouble.empty()) continue;
        // emplace never overwrites, so a repeated text finds the earlier index with fresh false,
        // and the part is only appended to that gathering.
        auto [it, fresh] = by_text.emplace(p.own_text, out.size());
        if (fresh) out.push_back(Gathering{chip_name(p.name, taken), p.own_text, {}});
        out[it->second].parts.push_back(i);
    }
    return out;
}

// For example, "3/4 pads inside, 2 contacts found".
std::string counts_text(const CoverageRow& row) {
    return fmt::format("{}/{} pads inside, {} contacts found", row.inside_pass_count, row.fp_pad_count,
                       row.detected_count);
}

// Only a missing clause or a missing file counts as no model; a failed conversion still counts as
// having one.
bool no_model(const Outcome& o) { return o.reach == Reach::NoClause || o.reach == Reach::NotFound; }

// One gathering's result is turned into the outcome shared by its references. Kept is treated like
// Failed, and only Converted goes on to the chip row.
Outcome outcome_of(const Made& m) {
    Outcome o;
    const CaseResult& c = m.made;
    switch (c.outcome) {
        case CaseOutcome::NoModelClause:
            o.reach = Reach::NoClause;
            o.summary = "no model clause";
            return o;
        case CaseOutcome::ModelNotFound:
            o.reach = Reach::NotFound;
            o.summary = fmt::format("model file not found ({})", c.detail);
            return o;
        case CaseOutcome::Failed:
        case CaseOutcome::Kept:
            o.reach = Reach::Failed;
            o.summary = fmt::format("conversion failed: {}", c.detail);
            return o;
        case CaseOutcome::Converted: break;
    }
    // For a converted case, detail holds the model file that was read.
    o.reach = Reach::Linted;
    o.model = c.detail;
    // If the model converted but no chip was swept, the outcome stays Linted with the default
    // Unmatched verdict and an empty summary.
    if (!m.chip) return o;
    const SweptChip& s = *m.chip;
    o.chip = s.row.mpn;
    o.verdict = s.row.verdict;
    // A note replaces the counts summary and leaves orientation empty.
    if (s.row.note) {
        o.summary = *s.row.note;
        return o;
    }
    o.orientation = s.row.orientation_idx;
    // On a board the model is shown as its clause places it: one that fits
    // only turned shows turned, so it is a warning here, not a pass.
    if (o.verdict == Verdict::Pass && s.row.orientation_idx != 0) o.verdict = Verdict::Warn;
    o.findings = s.finding_kinds;
    o.summary = counts_text(s.row);
    if (!s.finding.empty()) o.summary += "; " + s.finding;
    o.explanation = s.explanation;
    o.picture = s.row.picture_dir.has_value() && o.verdict != Verdict::Pass;
    return o;
}

Outcome unreadable(const BoardPart& p) {
    Outcome o;
    o.summary = fmt::format("footprint cannot be read: {}", p.trouble);
    return o;
}

// Both no-model reaches show "NO MODEL" whatever the verdict is.
std::string label(const Outcome& o) { return no_model(o) ? "NO MODEL" : verdict_label(o.verdict); }

// The columns are padded to 8, 40, 9 and 9 characters. A missing reference or footprint shows as
// "?", and a missing orientation shows as "-".
std::string line_for(const BoardPart& p, const Outcome& o) {
    const std::string shown = label(o);
    return fmt::format("{:<8} {:<40} {:<9} {:<9} {}", p.reference.empty() ? "?" : p.reference,
                       p.footprint.empty() ? "?" : p.footprint, shown,
                       o.orientation ? fmt::format("orient={}", *o.orientation) : "-", o.summary);
}

// outcomes is indexed in parallel with board.parts and must be at least as long. utf8_lossy is
// applied to every board-derived string because nlohmann's dump rejects invalid UTF-8 by default.
nlohmann::json report_json(const fs::path& board_path, const Board& board, const std::vector<Outcome>& outcomes,
                           const BoardCounts& c) {
    nlohmann::json refs = nlohmann::json::array();
    for (size_t i = 0; i < board.parts.size(); ++i) {
        const BoardPart& p = board.parts[i];
        const Outcome& o = outcomes[i];
        nlohmann::json r;
        r["reference"] = utf8_lossy(p.reference);
        r["footprint"] = utf8_lossy(p.footprint);
        r["side"] = p.back ? "back" : "front";
        // Where the board puts it, in KiCad's frame (Y down) as the board file says.
        r["position_mm"] = {p.x_mm, p.y_mm};
        r["angle_deg"] = p.angle_deg;
        r["chip"] = o.chip.empty() ? nlohmann::json(nullptr) : nlohmann::json(utf8_lossy(o.chip));
        r["model"] = o.model.empty() ? nlohmann::json(nullptr) : nlohmann::json(utf8_lossy(o.model));
        r["verdict"] = verdict_json(o.verdict);
        r["no_model"] = no_model(o);
        r["orientation"] = o.orientation ? nlohmann::json(*o.orientation) : nlohmann::json(nullptr);
        r["summary"] = utf8_lossy(o.summary);
        r["findings"] = o.findings;
        refs.push_back(std::move(r));
    }
    nlohmann::json doc;
    doc["board"] = utf8_lossy(board_path.string());
    doc["counts"] = {{"footprints", c.references}, {"with_model", c.with_model}, {"model_found", c.model_found},
                     {"pass", c.pass},           {"warn", c.warn},             {"refuse", c.refuse},
                     {"unmatched", c.unmatched}, {"no_model", c.no_model},     {"chips_linted", c.linted}};
    // The key is present only when the board reported trouble.
    if (!board.trouble.empty()) doc["trouble"] = board.trouble;
    doc["references"] = std::move(refs);
    return doc;
}

std::string html_text(std::string_view s) { return html_escape(utf8_lossy(s)); }

// The page: the counts, every reference's row, then one picture per chip that
// does not pass in its natural pose, named by the references that share it.
std::string board_html(const fs::path& board_path, const Board& board, const std::vector<Outcome>& outcomes,
                       const BoardCounts& c) {
    // The policy blocks everything except same-origin images and inline style, so the page can
    // load only the pictures in the output directory.
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; style-src "
        "'unsafe-inline'\">\n"
        "<title>vexil board: " +
        html_text(board_path.filename().string()) +
        "</title>\n<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse}"
        "td,th{padding:2px 8px;border-bottom:1px solid #ddd;text-align:left}td.PASS,td.WARN,td.REFUSE,td.UNMATCHED,td.NO{white-space:nowrap}"
        ".PASS{color:#187018}.WARN{color:#a06000}.REFUSE,.UNMATCHED,.NO{color:#b01010}"
        "figure{display:inline-block;margin:8px;vertical-align:top}img{width:420px;border:1px solid #ccc}"
        "</style></head><body>\n";
    h += "<h1>" + html_text(board_path.filename().string()) + "</h1>\n";
    h += fmt::format(
        "<p>{} footprints, {} with a model, {} models found: {} pass, {} warn, {} refuse, {} unmatched, {} no "
        "model ({} chips linted).</p>\n",
        c.references, c.with_model, c.model_found, c.pass, c.warn, c.refuse, c.unmatched, c.no_model, c.linted);
    if (!board.trouble.empty()) h += "<p>" + html_text(board.trouble) + "</p>\n";
    h += "<table><tr><th>reference</th><th>footprint</th><th>side</th><th>verdict</th><th>orientation</th>"
         "<th>summary</th></tr>\n";
    // std::map orders the figures by chip name, not board order; each figure lists every reference
    // with a picture that shares that chip.
    std::map<std::string, std::vector<std::string>> refs_of;  // chip -> references with a picture
    for (size_t i = 0; i < board.parts.size(); ++i) {
        const BoardPart& p = board.parts[i];
        const Outcome& o = outcomes[i];
        const std::string shown = label(o);
        // The cell's class is the label's first word ("NO MODEL" gives "NO"), matching the .NO
        // rule in the style.
        h += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"{}\">{}</td><td>{}</td><td>{}</td></tr>\n",
                         html_text(p.reference), html_text(p.footprint), p.back ? "back" : "front",
                         shown.substr(0, shown.find(' ')), shown,
                         o.orientation ? std::to_string(*o.orientation) : "", html_text(o.summary));
        if (o.picture) refs_of[o.chip].push_back(p.reference);
    }
    h += "</table>\n";
    if (!refs_of.empty()) h += "<h2>Parts that do not pass in their natural pose</h2>\n";
    for (const auto& [chip, refs] : refs_of) {
        std::string names;
        for (const std::string& r : refs) names += (names.empty() ? "" : ", ") + r;
        // The chip name is percent-encoded for the relative URL chip/vexil-diagnosis.svg, and
        // HTML-escaped in the alt text and the caption.
        h += "<figure><img src=\"" + percent_encode(chip) + "/vexil-diagnosis.svg\" alt=\"" + html_text(chip) +
             "\"><figcaption>" + html_text(names) + " — " + html_text(chip) + "</figcaption></figure>\n";
    }
    return h + "</body></html>\n";
}

// with_model counts every reach that had a clause (NotFound, Failed, Linted), while model_found
// counts only Linted. No-model parts return before the verdict switch, so they land in no_model
// alone. Unreadable parts keep the Unmatched verdict and count as unmatched.
void count(BoardCounts& c, const Outcome& o) {
    ++c.references;
    c.with_model += o.reach == Reach::NotFound || o.reach == Reach::Failed || o.reach == Reach::Linted ? 1 : 0;
    c.model_found += o.reach == Reach::Linted ? 1 : 0;
    if (no_model(o)) {
        ++c.no_model;
        return;
    }
    switch (o.verdict) {
        case Verdict::Pass: ++c.pass; break;
        case Verdict::Warn: ++c.warn; break;
        case Verdict::Refuse: ++c.refuse; break;
        case Verdict::Unmatched: ++c.unmatched; break;
    }
}

// Each reference becomes one case, named by its reference or, when that is empty, its footprint.
// The note carries the footprint and summary, and a missing orientation is written as 0. Failures
// are the verdicts at or below fail_on.
std::string junit_of(const fs::path& board_path, const Board& board, const std::vector<Outcome>& outcomes,
                     Verdict fail_on) {
    std::string cases;
    uint64_t failures = 0;
    for (size_t i = 0; i < board.parts.size(); ++i) {
        const BoardPart& p = board.parts[i];
        const Outcome& o = outcomes[i];
        JunitCase jc;
        jc.library = board_path.stem().string();
        jc.row.mpn = p.reference.empty() ? p.footprint : p.reference;
        jc.row.verdict = o.verdict;
        jc.row.orientation_idx = o.orientation.value_or(0);
        jc.row.note = p.footprint + ": " + o.summary;
        jc.explanation = o.explanation;
        failures += verdict_at_or_below(o.verdict, fail_on) ? 1 : 0;
        cases += junit_case_xml(jc, fail_on);
    }
    return junit_head(board.parts.size(), failures) + cases + junit_tail();
}

}  // namespace

// A non-empty models_dir stands for every model variable. Otherwise each variable takes its
// non-empty environment value, then the installed folder if it exists, and otherwise an empty
// path. KIPRJMOD is always the board's folder.
ModelFolders board_model_folders(const fs::path& board_dir, const fs::path& models_dir,
                                 const std::function<const char*(const char*)>& getenv_fn) {
    ModelFolders f;
    std::error_code ec;
    // Checked once, not once per variable; any error simply counts as not installed.
    const bool installed = fs::is_directory(kInstalledModels, ec);
    for (const std::string& name : model_variable_names()) {
        fs::path dir = models_dir;
        if (dir.empty()) {
            const char* v = getenv_fn(name.c_str());
            if (v && *v) dir = v;
            else if (installed) dir = kInstalledModels;
        }
        f.variables.emplace_back(name, dir);
    }
    f.variables.emplace_back("KIPRJMOD", board_dir);
    f.base = board_dir;
    f.allowed_words = "the board's folder and the models folders";
    return f;
}

// A part with no model counts as unmatched here. At Pass the board fails as soon as there is any
// reference at all. Example: at Refuse, with refuse 0, unmatched 0 and no_model 1, the board
// fails.
bool board_fails(const BoardCounts& c, Verdict level) {
    const size_t unmatched = c.unmatched + c.no_model;
    switch (level) {
        case Verdict::Pass: return c.references > 0;
        case Verdict::Warn: return c.warn + c.refuse + unmatched > 0;
        case Verdict::Refuse: return c.refuse + unmatched > 0;
        case Verdict::Unmatched: return unmatched > 0;
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

// The steps are: read the board, prepare the output folder, make and lint each gathering on the
// pool, spread the outcomes to the references, then print and write the reports. Counts are
// complete only after the print loop, so the files are written after it.
Result<BoardCounts> board_command(const CmdBoard& cmd, std::FILE* out, std::FILE* err) {
    const auto start = std::chrono::steady_clock::now();
    Result<Board> board = read_board(cmd.board);
    if (!board) return tl::unexpected(std::move(board.error()));
    std::error_code ec;
    // An absolute path makes parent_path a real folder even for a bare file name; the error code
    // is not checked.
    const fs::path board_abs = fs::absolute(cmd.board, ec);
    const fs::path board_dir = board_abs.parent_path();
    // For example, "main.kicad_pcb" defaults to "main-vexil" beside the board.
    const fs::path out_dir =
        !cmd.out_dir.empty() ? cmd.out_dir : board_dir / (cmd.board.stem().string() + "-vexil");
    fs::create_directories(out_dir, ec);
    // The is_directory check also catches an existing path that is not a directory, which
    // create_directories can leave without an error.
    if (ec || !fs::is_directory(out_dir, ec))
        return fail(fmt::format("creating {}", out_dir.string()), ec ? ec.message() : "not a directory");
    remove_stale_staged_dirs(out_dir);

    const std::vector<Gathering> gatherings = gather(*board);
    const ModelFolders folders = board_model_folders(board_dir, cmd.models_dir, [](const char* n) { return std::getenv(n); });
    ReadingsInFlight in_flight;
    // Readers exist only when the program's own path is known; otherwise make_case is given
    // nullptr.
    std::optional<ModelReaders> readers;
    const auto self = executable_path();
    if (self) readers.emplace(*self);

    // Sized before the run so that the result callback can store each gathering's result at its
    // index.
    std::vector<Made> made(gatherings.size());
    bool cache_warned = false;
    ProgressLine progress{cmd.sweep.progress, gatherings.size()};
    run_ordered<Made>(
        gatherings.size(), std::max(1u, cmd.sweep.jobs),
        [&](size_t i) -> Result<Made> {
            const Gathering& g = gatherings[i];
            CaseRequest r;
            r.footprint = out_dir / (g.chip + ".kicad_mod");
            r.footprint_text = g.own_text;
            r.name = g.chip;
            r.library = cmd.board.stem().string();
            r.model_folders = folders;
            r.cases_dir = out_dir;
            r.force = true;  // the board's chips are made anew every run
            r.readers = readers ? &*readers : nullptr;
            r.cache_dir = cmd.cache_dir;
            r.in_flight = &in_flight;
            Made m;
            m.made = make_case(r);
            // Sweeping happens only after a successful conversion, so made[i].chip stays empty for
            // every other outcome.
            if (m.made.outcome == CaseOutcome::Converted)
                m.chip = sweep_chip(out_dir / g.chip, true, cmd.sweep.rules);
            return m;
        },
        [&](size_t i, Result<Made>&& r) {
            // A worker error becomes a Failed case with the top message, so every gathering still
            // gets an outcome.
            made[i] = r ? std::move(*r) : Made{CaseResult{CaseOutcome::Failed, top_message(r.error())}, std::nullopt};
            // The cache warning is printed once per run, and the progress line is cleared first so
            // the two do not overlap.
            if (!made[i].made.cache_trouble.empty() && !cache_warned && err) {
                progress_clear(progress);
                fmt::print(err, "warning: the conversion cache is not being written ({})\n",
                           terminal_safe(made[i].made.cache_trouble));
                cache_warned = true;
            }
            progress_draw(progress, i + 1, i + 1 == gatherings.size());
        });
    progress_clear(progress);

    // Every reference's outcome, in board order.
    std::vector<Outcome> outcomes(board->parts.size());
    // Every part starts as Unreadable. Gathered parts are overwritten below, so only the parts
    // gather skipped keep this outcome.
    for (size_t i = 0; i < board->parts.size(); ++i) outcomes[i] = unreadable(board->parts[i]);
    BoardCounts counts;
    for (size_t g = 0; g < gatherings.size(); ++g) {
        const Outcome o = outcome_of(made[g]);
        // The same Outcome is copied to each reference in the gathering.
        for (size_t i : gatherings[g].parts) outcomes[i] = o;
        // chips_linted counts gatherings that were swept, not references.
        counts.linted += made[g].chip ? 1 : 0;
    }
    for (size_t i = 0; i < board->parts.size(); ++i) {
        const BoardPart& p = board->parts[i];
        const Outcome& o = outcomes[i];
        count(counts, o);
        // Quiet hides only a plain linted pass. A pass that was turned into a warning by its
        // orientation is still printed.
        const bool routine = o.reach == Reach::Linted && o.verdict == Verdict::Pass;
        if (cmd.sweep.quiet && routine) continue;
        fmt::print(out, "{}\n", terminal_safe(line_for(p, o)));
        if (cmd.sweep.explain && !o.explanation.empty()) fmt::print(out, "{}", terminal_safe_lines(o.explanation));
    }
    if (!board->trouble.empty()) fmt::print(out, "{}: {}\n", terminal_safe(cmd.board.string()), board->trouble);

    const fs::path report_path = out_dir / "board-report.json", html_path = out_dir / "board.html";
    // Both files are written whole through write_file_atomic; the first failure returns at once
    // and skips the later files.
    if (Status st = write_file_atomic(report_path, report_json(cmd.board, *board, outcomes, counts).dump(2) + "\n"); !st)
        return fail_with(st.error(), fmt::format("writing {}", report_path.string()));
    if (Status st = write_file_atomic(html_path, board_html(cmd.board, *board, outcomes, counts)); !st)
        return fail_with(st.error(), fmt::format("writing {}", html_path.string()));
    if (!cmd.sweep.junit.empty())
        if (Status st = write_file_atomic(cmd.sweep.junit, junit_of(cmd.board, *board, outcomes, cmd.sweep.fail_on)); !st)
            return fail_with(st.error(), fmt::format("writing {}", cmd.sweep.junit.string()));

    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print(out,
               "\n{} footprints, {} with a model, {} models found: PASS={} WARN={} REFUSE={} UNMATCHED={}, {} no "
               "model ({} chips linted, {:.1f}s)\n",
               counts.references, counts.with_model, counts.model_found, counts.pass, counts.warn, counts.refuse,
               counts.unmatched, counts.no_model, counts.linted, took.count());
    fmt::print(out, "report: {} | html: {}\n", terminal_safe(report_path.string()), terminal_safe(html_path.string()));
    if (!cmd.sweep.junit.empty()) fmt::print(out, "junit: {}\n", terminal_safe(cmd.sweep.junit.string()));
    return counts;
}

// Values lives in a shared_ptr so that the pointers held by the arguments stay valid after this
// returns; the run lambda keeps it alive.
Command cli_board(unsigned cores) {
    struct Values {
        std::string board, models, out, cache;
        bool no_cache = false;
        SweepWords sweep;
    };
    auto v = std::make_shared<Values>();
    Command c;
    c.name = "board";
    c.help = "Lint the parts of a KiCad board (.kicad_pcb) against their 3D models";
    c.arguments = {positional("BOARD", &v->board),
                   option("--models", &v->models, "<DIR>",
                          "Folder KiCad's model variables stand for (default: each variable from the environment, "
                          "else /usr/share/kicad/3dmodels)"),
                   option("--out", &v->out, "<DIR>",
                          "Where the chip directories, board-report.json and board.html go (default: "
                          "<BOARD>-vexil beside the board)"),
                   option("--cache", &v->cache, "<DIR>",
                          "Keep model readings here between runs (default: $XDG_CACHE_HOME/vexil, else ~/.cache/vexil)"),
                   flag("--no-cache", &v->no_cache, "Read every model, keeping nothing")};
    for (Argument& a : sweep_arguments(&v->sweep, "Parts linted")) c.arguments.push_back(std::move(a));
    c.footer =
        "Exit status: 0 when the board was linted (with --fail-on: and every reference cleared it, a footprint\n"
        "without a model or whose model is not found counting as unmatched), 3 when a reference is at the\n"
        "--fail-on level, 1 when the board could not be read, 2 when the command line was rejected.";
    c.run = [v, cores](std::FILE* stdout_file, std::FILE* stderr_file) -> Result<int> {
        CmdBoard cmd;
        cmd.board = v->board;
        cmd.models_dir = v->models;
        cmd.out_dir = v->out;
        cmd.sweep = sweep_options(v->sweep, cores, stdout_file, stderr_file);
        // --no-cache leaves cache_dir empty. Otherwise --cache wins over the default from
        // XDG_CACHE_HOME or HOME, and the path is empty when neither gives one.
        if (!v->no_cache) {
            const std::optional<fs::path> fallback = default_cache_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
            cmd.cache_dir = !v->cache.empty() ? fs::path(v->cache) : fallback.value_or("");
        }
        Result<BoardCounts> counts = board_command(cmd, stdout_file, stderr_file);
        if (!counts) return tl::unexpected(counts.error());
        const std::optional<Verdict> fail_on = parse_fail_on(v->sweep.fail_on);
        // kExitFailOn is returned only when --fail-on parses and the counts reach that level;
        // otherwise a linted board returns 0.
        return fail_on && board_fails(*counts, *fail_on) ? kExitFailOn : 0;
    };
    return c;
}

}  // namespace vexil
