/*
 * Loads a chip directory's inputs, builds the inspector manifest from them, writes it as
 * vexil-inspector.json, prints a short summary, and then serves the inspector unless serving is
 * switched off. Under the product rules a lint run is made first, with every tried pose kept, and
 * the manifest is built around its outcome. cli_inspect turns the command-line options into a
 * CmdInspect and calls inspect_cmd.
 */
#include "main/inspect_cmd.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "inspector/http/server.h"
#include "lint/chip_inputs.h"
#include "lint/lint.h"
#include "util/terminal_text.h"

namespace vexil {

std::string manifest_summary(const std::filesystem::path& manifest_path, const InspectorManifest& manifest) {
    const Conclusion& c = manifest.conclusion;
    std::string out = fmt::format("manifest: {}\nconclusion: {}\n", terminal_safe(manifest_path.string()), c.verdict);
    std::string label;
    size_t with_hit = 0, total = 0;
    // An index outside the orientations leaves the label empty and both counts at 0, and the
    // summary is still printed.
    if (c.best_orient_idx < manifest.orientations.size()) {
        const OrientationAttempt& best = manifest.orientations[c.best_orient_idx];
        label = best.label;
        with_hit = best.score.n_pads_with_hit;
        total = best.score.n_pads_total;
    }
    out += fmt::format("  best orient: {} ({})\n", c.best_orient_idx, label);
    // Coverage is a fraction, shown as a percentage: 0.875 prints "87.5%".
    out += fmt::format("  coverage: {:.1f}% ({}/{})\n", c.best_coverage * 100.0, with_hit, total);
    if (c.best_z_stddev) out += fmt::format("  z stddev: {:.4f} mm\n", *c.best_z_stddev);
    out += fmt::format("  {}\n", c.explanation);
    return out;
}

Status inspect_cmd(const CmdInspect& cmd, std::FILE* out) {
    auto inputs = load_chip_inputs(cmd.chip_dir);
    if (!inputs) return tl::unexpected(inputs.error());
    // The pad count is checked against the manifest budget before any run or manifest work starts.
    if (Status st = check_manifest_budget(inputs->pads.size()); !st)
        return fail_with(st.error(), fmt::format("footprint too large for the inspector: {}",
                                                 inputs->paths.kicad_mod.string()));
    // One thread per core; with the body classifier's diagnostic switched on
    // the orientations go one by one, so its lines come out in order.
    const unsigned jobs = std::getenv("VEXIL_DEBUG_BODY") ? 1u : std::max(1u, std::thread::hardware_concurrency());
    // Under the product rules the page shows what `run` decides: the same
    // run, every pose it tried kept. The reference rules' manifest is the
    // rays' alone.
    std::optional<RunOutput> decided;
    std::optional<ManifestRun> run;
    if (cmd.rules == Rules::Product) {
        const LintInput judged = lint_input(inputs->pads, cmd.rules);
        Result<RunOutput> out = lint_run(inputs->scene, judged, cmd.rules, KeepTried::Yes);
        if (!out) return tl::unexpected(out.error());
        // ManifestRun points into decided, which lives until the function returns, so the pointer
        // stays good through build_manifest.
        decided = std::move(*out);
        run = ManifestRun{&*decided, judged.footprint_idx};
    }
    const InspectorManifest manifest = build_manifest(inputs->paths, inputs->info, inputs->pads, inputs->scene, jobs,
                                                      run ? &*run : nullptr);
    const std::filesystem::path manifest_path = cmd.chip_dir / "vexil-inspector.json";
    // The manifest is written before any serving, so a port that cannot be bound still leaves the
    // file and the printed summary.
    if (Status st = write_manifest(manifest_path, manifest); !st)
        return fail_with(st.error(), fmt::format("writing {}", manifest_path.string()));
    fmt::print(out, "{}", manifest_summary(manifest_path, manifest));
    if (cmd.no_serve) return {};
    // Flushed so the summary has left the buffer before serving starts.
    std::fflush(out);
    return serve_inspector(cmd.chip_dir, cmd.port, cmd.host, cmd.rules, out);
}

Command cli_inspect(unsigned) {
    struct Values {
        std::string dir, port = "18420", host = "127.0.0.1", rules = "product";
        bool no_serve = false;
    };
    // Shared so that the values outlive this function: the options hold pointers into them, and
    // the run lambda keeps its own copy of the pointer.
    auto v = std::make_shared<Values>();
    Command c;
    c.name = "inspect";
    c.help = "Generate an inspector manifest (vexil-inspector.json) and serve the inspector HTML on a local port";
    Argument port = option("--port", &v->port, "<PORT>");
    port.shown_default = "18420";
    // Rejects text parse_port cannot read, such as "70000" or "abc", with this message.
    port.check = [](const std::string& s) -> std::string {
        return parse_port(s) ? "" : fmt::format("invalid port '{}': not an integer from 0 to 65535", s);
    };
    // Loopback by default: the inspector can bake and run the vision model, so
    // other machines reach it only when asked for ("0.0.0.0", or an address).
    Argument host = option("--host", &v->host, "<ADDR>");
    host.shown_default = "127.0.0.1";
    c.arguments = {positional("CHIP_DIR", &v->dir), port, flag("--no-serve", &v->no_serve), host,
                   rules_option(&v->rules)};
    c.run = [v](std::FILE* out, std::FILE*) -> Result<int> {
        return finished(inspect_cmd(CmdInspect{v->dir, *parse_port(v->port), v->no_serve, v->host,
                                               *parse_rules(v->rules)},
                                    out));
    };
    return c;
}

}  // namespace vexil
