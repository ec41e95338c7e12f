// Footprints are listed up front (folders in name order), names checked for
// clashes, then converted on the worker pool; lines print as each result's
// turn comes, so the output is in footprint order whatever the job count.
#include "main/kicad_cmd.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "kicad_lib/kicad_lib.h"
#include "main/progress.h"
#include "model_cache/model_cache.h"
#include "pool/pool.h"
#include "util/exe_dir.h"
#include "util/staged_dir.h"
#include "util/terminal_text.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

// Only a .pretty folder names a library: "Lib.pretty" gives "Lib", while any other folder gives an
// empty library.
std::string library_of(const fs::path& folder) {
    return folder.extension() == ".pretty" ? folder.stem().string() : std::string();
}

// The chip name is the file stem, e.g. "A.kicad_mod" gives "A". The shared settings are filled in
// later by list_footprints.
CaseRequest request_for(const fs::path& footprint, std::string library) {
    CaseRequest r;
    r.footprint = footprint;
    r.name = footprint.stem().string();
    r.library = std::move(library);
    return r;
}

// Arguments are expanded in command-line order. A folder contributes its regular .kicad_mod files,
// and a file argument is taken as given, whatever its extension. A missing argument or an empty
// total fails the whole listing.
Result<std::vector<CaseRequest>> list_footprints(const CmdKicad& cmd) {
    std::vector<CaseRequest> out;
    for (const fs::path& arg : cmd.footprints) {
        std::error_code ec;
        // Overloads taking ec report errors instead of throwing, so a path that cannot be examined
        // falls through to the not-found failure.
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& e : fs::directory_iterator(arg, ec)) {
                if (e.path().extension() == ".kicad_mod" && e.is_regular_file(ec)) files.push_back(e.path());
            }
            if (ec) return fail(fmt::format("listing {}", arg.string()), ec.message());
            // Sorting by path fixes the order within a folder regardless of the order directory
            // iteration yields entries in, and that order is the output order.
            std::sort(files.begin(), files.end());
            // A trailing slash, as in "Lib.pretty/", leaves no filename, so the parent path
            // "Lib.pretty" supplies the library name.
            const fs::path folder = arg.has_filename() ? arg : arg.parent_path();
            for (const fs::path& f : files) out.push_back(request_for(f, library_of(folder)));
        } else if (fs::is_regular_file(arg, ec)) {
            out.push_back(request_for(arg, library_of(arg.parent_path())));
        } else {
            return fail(fmt::format("no footprint file or folder {}", arg.string()));
        }
    }
    // Checked after every argument, so folders that hold no footprints fail only when all of them
    // are empty.
    if (out.empty()) return fail("no .kicad_mod footprints found");
    for (CaseRequest& r : out) {
        // Every request gets the same command-wide settings; only the footprint, name and library
        // differ between requests.
        r.model_folders = library_model_folders(cmd.models_dir);
        r.cases_dir = cmd.out_dir;
        r.force = cmd.force;
        r.cache_dir = cmd.cache_dir;
    }
    // Each model is read in a child of this program (without /proc, in this
    // process): a model that crashes or exhausts the reader fails its own line.
    if (const auto self = executable_path())
        for (CaseRequest& r : out) r.reader_program = *self;
    return out;
}

// Formats one result line. Each outcome has its own case, and Failed breaks out of the switch to
// the final return.
std::string line_for(const CaseRequest& r, const CaseResult& c, const fs::path& models) {
    switch (c.outcome) {
        case CaseOutcome::Converted: {
            std::error_code ec;
            // The model path is shown relative to the absolute, weakly canonical models folder,
            // e.g. "models/STRIP.wrl" becomes "STRIP.wrl". If either call sets ec, the full path
            // in detail is shown instead.
            const fs::path rel = fs::relative(c.detail, fs::weakly_canonical(fs::absolute(models), ec), ec);
            return fmt::format("{}: converted ({}, {} triangles{})", r.name, ec ? c.detail : rel.string(), c.triangles,
                               c.from_cache ? ", from the cache" : "");
        }
        case CaseOutcome::NoModelClause: return fmt::format("{}: no model clause", r.name);
        case CaseOutcome::ModelNotFound: return fmt::format("{}: model file not found ({})", r.name, c.detail);
        case CaseOutcome::Kept: return fmt::format("{}: kept the existing {} (use --force to replace it)", r.name, c.detail);
        case CaseOutcome::Failed: break;
    }
    return fmt::format("{}: conversion failed: {}", r.name, c.detail);
}

}  // namespace

// Per-footprint lines are printed during make_chip_dirs and the summary after them. The return
// value is the failed count, which the caller maps to the exit status.
Result<size_t> kicad_cmd(const CmdKicad& cmd, std::FILE* out, std::FILE* err) {
    Result<KicadDone> done = make_chip_dirs(cmd, out, err);
    if (!done) return tl::unexpected(std::move(done.error()));
    fmt::print(out, "{}", done->summary);
    return done->failed;
}

Result<KicadDone> make_chip_dirs(const CmdKicad& cmd, std::FILE* out, std::FILE* err) {
    const auto start = std::chrono::steady_clock::now();
    std::error_code ec;
    // The models folder is checked before footprints are listed or the output folder is created,
    // so a bad --models leaves nothing behind.
    if (!fs::is_directory(cmd.models_dir, ec)) return fail(fmt::format("no models folder {}", cmd.models_dir.string()));
    Result<std::vector<CaseRequest>> requests = list_footprints(cmd);
    if (!requests) return tl::unexpected(std::move(requests.error()));
    fs::create_directories(cmd.out_dir, ec);
    // create_directories reports no error for an existing directory, so the is_directory check
    // catches an existing non-directory at out_dir, reported as "not a directory".
    if (ec || !fs::is_directory(cmd.out_dir, ec))
        return fail(fmt::format("creating {}", cmd.out_dir.string()), ec ? ec.message() : "not a directory");
    // Chip directories half made by a run that was killed.
    remove_stale_staged_dirs(cmd.out_dir);

    // One object shared by pointer among all requests; it must outlive every case that runs.
    ReadingsInFlight in_flight;
    // One reader per worker stays up for the whole batch.
    std::optional<ModelReaders> readers;
    // All requests carry the same reader_program, so the first stands for all; list_footprints
    // guarantees that at least one request exists.
    if (!requests->front().reader_program.empty()) readers.emplace(requests->front().reader_program);
    for (CaseRequest& r : *requests) {
        r.in_flight = &in_flight;
        r.readers = readers ? &*readers : nullptr;
    }

    // Two footprints of the same name would write the same chip directory.
    std::map<std::string, size_t> first_of;
    // Later duplicates get a preset Failed result naming the first holder. For example,
    // lib1/R.kicad_mod is converted while lib2/R.kicad_mod fails.
    std::vector<std::optional<CaseResult>> clash(requests->size());
    for (size_t i = 0; i < requests->size(); ++i) {
        auto [it, fresh] = first_of.emplace((*requests)[i].name, i);
        if (!fresh)
            clash[i] = CaseResult{CaseOutcome::Failed,
                                  fmt::format("the name is already taken by {}", (*requests)[it->second].footprint.string()), 0};
    }

    // Indexed by CaseOutcome's numeric value. The summary takes the five slots by position in the
    // order of its wording, so the enum's numbering and that wording must agree.
    std::array<size_t, 5> counts{};
    size_t from_cache = 0;
    bool cache_warned = false;
    ProgressLine progress{cmd.progress, requests->size()};
    // At least one job. A clashing index returns its preset result without converting. Results are
    // handed back in index order, and both the output order and the i + 1 progress count rely on
    // that.
    run_ordered<CaseResult>(
        requests->size(), std::max(1u, cmd.jobs),
        [&](size_t i) -> Result<CaseResult> { return clash[i] ? *clash[i] : make_case((*requests)[i]); },
        [&](size_t i, Result<CaseResult>&& r) {
            // A case that returned an error is counted and printed as a failed conversion carrying
            // its top message.
            const CaseResult c = r ? *r : CaseResult{CaseOutcome::Failed, top_message(r.error()), 0};
            ++counts[static_cast<size_t>(c.outcome)];
            from_cache += c.from_cache ? 1 : 0;
            progress_clear(progress);
            // Only the first cache problem is reported, and only when an error stream was given;
            // conversions go on either way.
            if (!c.cache_trouble.empty() && !cache_warned && err) {
                fmt::print(err, "warning: the conversion cache is not being written ({})\n", terminal_safe(c.cache_trouble));
                cache_warned = true;
            }
            // Quiet mode still prints failures. Flushing puts the line out before the progress
            // line is redrawn.
            if (!cmd.quiet || c.outcome == CaseOutcome::Failed) {
                fmt::print(out, "{}\n", terminal_safe(line_for((*requests)[i], c, cmd.models_dir)));
                std::fflush(out);
            }
            progress_draw(progress, i + 1, i + 1 == requests->size());
        });
    progress_clear(progress);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The "from the cache" count appears only when a cache folder is set, so --no-cache yields "3
    // converted, 0 no model clause".
    const std::string cached = cmd.cache_dir.empty() ? "" : fmt::format(" ({} from the cache)", from_cache);
    return KicadDone{counts[static_cast<size_t>(CaseOutcome::Failed)],
                     fmt::format("{} footprints: {} converted{}, {} no model clause, {} model file not found, {} "
                                 "conversion failed, {} kept ({:.1f}s)\n",
                                 requests->size(), counts[0], cached, counts[1], counts[2], counts[3], counts[4],
                                 took.count())};
}

// Parsed values live in a shared Values object captured by the run lambda, so the argument
// bindings that point into it remain valid after cli_kicad returns.
Command cli_kicad(unsigned cores) {
    struct Values {
        std::vector<std::string> footprints;
        std::string models, out, cache;
        bool force = false, no_cache = false, lint = false;
        SweepWords sweep;
    };
    auto v = std::make_shared<Values>();
    Command c;
    c.name = "kicad";
    c.help = "Make chip directories from KiCad footprints (.kicad_mod files or .pretty folders) and their models";
    // Bound to the texts vector instead of a single string, so every positional argument is
    // collected as a footprint path.
    Argument footprints = positional("FOOTPRINTS", nullptr);
    footprints.texts = &v->footprints;
    Argument models = option("--models", &v->models, "<DIR>", "Folder the model paths' variables stand for");
    Argument out = option("--out", &v->out, "<CASES_DIR>", "Where the chip directories go");
    models.required = out.required = true;
    c.arguments = {footprints, models, out,
                   flag("--force", &v->force, "Replace existing chip directories (a link is replaced, not followed)"),
                   option("--cache", &v->cache, "<DIR>",
                          "Keep model readings here between runs (default: $XDG_CACHE_HOME/vexil, else ~/.cache/vexil)"),
                   flag("--no-cache", &v->no_cache, "Read every model, keeping nothing"),
                   flag("--lint", &v->lint,
                        "Then sweep CASES_DIR as `vexil sweep` does, with one summary at the end (--fail-on, "
                        "--explain, --rules and --junit apply to the sweep)")};
    for (Argument& a : sweep_arguments(&v->sweep, "Conversions (and with --lint, chips linted)"))
        c.arguments.push_back(std::move(a));
    c.footer =
        "Exit status: 0 when the batch finished with no conversion failed (footprints without a model clause or\n"
        "model file count as done), 3 when it finished with one or more conversions failed (each failure has its\n"
        "line, the summary is printed) or, with --lint and --fail-on, a chip's verdict is at the level, 1 when\n"
        "nothing could be done, 2 when the command line was rejected.";
    c.run = [v, cores](std::FILE* stdout_file, std::FILE* stderr_file) -> Result<int> {
        const SweepWords& w = v->sweep;
        // Sweep-only options without --lint are rejected with status 2 before any work. The rules
        // option counts as given when it differs from a default SweepWords.
        if (!v->lint && (!w.junit.empty() || !w.fail_on.empty() || w.explain || w.rules != SweepWords{}.rules)) {
            fmt::print(stderr_file, "error: --fail-on, --explain, --rules and --junit apply to the sweep: add --lint\n");
            return 2;
        }
        SweepOptions sweep = sweep_options(w, cores, stdout_file, stderr_file);
        CmdKicad cmd;
        cmd.footprints.assign(v->footprints.begin(), v->footprints.end());
        cmd.models_dir = v->models;
        cmd.out_dir = v->out;
        cmd.jobs = sweep.jobs;
        cmd.force = v->force;
        cmd.progress = sweep.progress;
        cmd.quiet = sweep.quiet;
        // --cache wins; otherwise the XDG_CACHE_HOME/HOME default applies, and if neither gives a
        // path the cache dir stays empty, as it does with --no-cache.
        if (!v->no_cache) {
            const std::optional<std::filesystem::path> fallback =
                default_cache_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
            cmd.cache_dir = !v->cache.empty() ? std::filesystem::path(v->cache) : fallback.value_or("");
        }
        if (!v->lint) {
            Result<size_t> failed = kicad_cmd(cmd, stdout_file, stderr_file);
            if (!failed) return tl::unexpected(failed.error());
            // kExitFailOn is returned when any conversion failed, matching the footer's status 3.
            return *failed > 0 ? kExitFailOn : 0;
        }
        Result<KicadDone> made = make_chip_dirs(cmd, stdout_file, stderr_file);
        if (!made) return tl::unexpected(made.error());
        // The conversion summary becomes the sweep's summary head, so a single summary is printed
        // at the end, after a blank line separating the conversion lines from the sweep.
        sweep.summary_head = made->summary;
        fmt::print(stdout_file, "\n");
        Result<SweepCounts> counts = sweep_command(cmd.out_dir, sweep, stdout_file);
        if (!counts) return tl::unexpected(counts.error());
        const std::optional<Verdict> fail_on = parse_fail_on(v->sweep.fail_on);
        // Either failed conversions or a sweep verdict at the --fail-on level gives the failing
        // status.
        return made->failed > 0 || (fail_on && sweep_fails(*counts, *fail_on)) ? kExitFailOn : 0;
    };
    return c;
}

}  // namespace vexil
