// The command line: CLI11 builds help, version and usage errors from the
// definition below; the parsed values become a Cli and exactly one command
// runs. Exit statuses: 0 finished (help and version included), 1 the command
// returned an error (printed on stderr), 2 the parser rejected the line,
// 3 a run or sweep finished but a chip is at or below its --fail-on level, or
// a kicad batch finished with a failed conversion.
#include "main/cli.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "convert/convert.h"
#include "main/convert_cmd.h"
#include "main/inspect_cmd.h"
#include "main/kicad_cmd.h"
#include "main/install_cmd.h"
#include "main/read_model_cmd.h"
#include "main/run_cmd.h"
#include "main/sweep.h"
#include "pool/pool.h"
#include "util/error.h"
#include "util/terminal_text.h"

namespace vexil {

namespace {

// The version has one home, `project(VERSION)` in CMakeLists.txt, which
// hands it to this file alone.
constexpr const char* kVersion = VEXIL_VERSION;
constexpr const char* kDescription = "3D chip ↔ KiCad footprint linter (norbel-vexil)";

// A port is a decimal integer from 0 to 65535, a leading plus sign allowed
// ("+80"). A minus sign is refused even before zero ("-0"): a port is
// unsigned. CLI11's own integer conversion would also take hex and octal
// forms, which a port number never is.
std::optional<uint16_t> parse_port(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    if (i == text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// CLI11 lets a flag take a value ("--no-serve=false" turns it off again);
// ours are plain switches, so a value given to one is a usage error. The
// words before "--" are the ones the parser read as options.
std::optional<std::string> flag_given_a_value(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") break;
        if (word.starts_with(flag + "=")) return std::string(word);
    }
    return std::nullopt;
}

// The help of every --jobs, which says that the count is capped: more than
// a few workers per core only slow the command down (see kJobsPerCore).
std::string jobs_help(std::string_view what) {
    return fmt::format("{} at once (default: the number of cores; capped at {} per core, as more only slow it down)",
                       what, kJobsPerCore);
}

// A job count is a decimal integer from 1 to 1024.
std::optional<unsigned> parse_jobs(const std::string& text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 1024) return std::nullopt;
    return value;
}

std::optional<Verdict> parse_fail_on(const std::string& text) {
    if (text == "warn") return Verdict::Warn;
    if (text == "refuse") return Verdict::Refuse;
    if (text == "unmatched") return Verdict::Unmatched;
    return std::nullopt;
}

// --fail-on <LEVEL>, shared by run and sweep.
void add_fail_on(CLI::App* app, std::string& text) {
    app->add_option("--fail-on", text,
                    "Exit with status 3 when a chip's verdict is LEVEL or worse "
                    "(warn: Warn/Refuse/Unmatched; refuse: Refuse/Unmatched; unmatched: Unmatched)")
        ->type_name("<LEVEL>")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                return parse_fail_on(s) ? "" : fmt::format("invalid level '{}': one of warn, refuse, unmatched", s);
            },
            "", "LEVEL"));
}

// --rules <RULES>, shared by run, sweep and inspect.
void add_rules(CLI::App* app, std::string& text) {
    app->add_option("--rules", text,
                    "Which rules decide: product (default; tuned on real parts, see the README's \"How vexil "
                    "decides\") or spec (the reference rules)")
        ->type_name("<RULES>")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                return parse_rules(s) ? "" : fmt::format("invalid rules '{}': one of product, spec", s);
            },
            "", "RULES"));
}

// The parser's rejection text: what went wrong, then the usage of the
// command being parsed.
std::string rejection_message(const CLI::App* app, const CLI::Error& e) {
    return fmt::format("error: {}\n\n{}", e.what(), app->help());
}

struct Parsed {
    std::optional<Cli> cli;
    int status = 0;  // meaningful when cli is empty
};

Parsed parse_cli(int argc, char** argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    CLI::App app(kDescription, "vexil");
    app.set_version_flag("-V,--version", fmt::format("vexil {}", kVersion), "Print version");
    app.set_help_flag("-h,--help", "Print help");
    app.require_subcommand(1);
    app.failure_message(rejection_message);

    CmdRun run;
    std::string run_dir;
    CLI::App* run_app = app.add_subcommand("run", "Run detection on one chip directory; emits vexil-report.json");
    run_app->add_option("CHIP_DIR", run_dir)->required()->type_name("");
    run_app->add_flag("--verbose", run.verbose);
    run_app->add_flag("--explain", run.explain,
                      "Say in words why the chip got its verdict; writes vexil-diagnosis.json");
    std::string run_fail_on;
    add_fail_on(run_app, run_fail_on);
    std::string run_rules = "product";
    add_rules(run_app, run_rules);

    std::string cases_dir = "test-cases";
    CLI::App* sweep_app =
        app.add_subcommand("sweep", "Run all chips under a test-cases directory; emits coverage matrix");
    sweep_app->add_option("CASES_DIR", cases_dir)->type_name("")->default_str("test-cases");
    std::string jobs_text;
    sweep_app->add_option("-j,--jobs", jobs_text, jobs_help("Chips linted"))
        ->type_name("<N>")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                return parse_jobs(s) ? "" : fmt::format("invalid job count '{}': not an integer from 1 to 1024", s);
            },
            "", "N"));
    std::string sweep_fail_on;
    add_fail_on(sweep_app, sweep_fail_on);
    bool sweep_explain = false;
    sweep_app->add_flag("--explain", sweep_explain,
                        "Explain every chip that does not pass in its own pose; writes vexil-diagnosis.json per chip");
    std::string sweep_rules = "product";
    add_rules(sweep_app, sweep_rules);

    CmdInspect inspect;
    std::string inspect_dir;
    std::string port_text = "18420";
    CLI::App* inspect_app = app.add_subcommand(
        "inspect",
        "Generate an inspector manifest (vexil-inspector.json) and serve the inspector HTML on a local port");
    inspect_app->add_option("CHIP_DIR", inspect_dir)->required()->type_name("");
    inspect_app->add_option("--port", port_text)
        ->type_name("<PORT>")
        ->default_str("18420")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                return parse_port(s) ? "" : fmt::format("invalid port '{}': not an integer from 0 to 65535", s);
            },
            "", "PORT"));
    inspect_app->add_flag("--no-serve", inspect.no_serve);
    // Loopback by default: the inspector can bake and run the vision model, so
    // other machines reach it only when asked for ("0.0.0.0", or an address).
    inspect_app->add_option("--host", inspect.host)->type_name("<ADDR>")->default_str("127.0.0.1");
    std::string inspect_rules = "product";
    add_rules(inspect_app, inspect_rules);

    CLI::App* install_app = app.add_subcommand(
        "install",
        "Deploy this binary + SKILL.md to the user's PATH and Claude skills dir. Idempotent: safe to re-run after a "
        "wiki-driven upgrade");

    CmdConvert convert;
    std::string convert_dir;
    CLI::App* convert_app =
        app.add_subcommand("convert", "Make <mpn>.glb from <mpn>.step in a chip directory");
    convert_app->add_option("CHIP_DIR", convert_dir)->required()->type_name("");
    convert_app->add_flag("--force", convert.force, "Replace an existing GLB");

    CmdKicad kicad;
    kicad.jobs = cores;
    std::vector<std::string> kicad_footprints;
    std::string kicad_models, kicad_out;
    CLI::App* kicad_app = app.add_subcommand(
        "kicad", "Make chip directories from KiCad footprints (.kicad_mod files or .pretty folders) and their models");
    kicad_app->add_option("FOOTPRINTS", kicad_footprints)->required()->type_name("");
    kicad_app->add_option("--models", kicad_models, "Folder the model paths' variables stand for")
        ->required()->type_name("<DIR>");
    kicad_app->add_option("--out", kicad_out, "Where the chip directories go")->required()->type_name("<CASES_DIR>");
    kicad_app->add_option("--jobs", kicad.jobs, jobs_help("Conversions running"))
        ->type_name("<N>")->check(CLI::Range(1u, 256u));
    kicad_app->add_flag("--force", kicad.force, "Replace existing chip directories (a link is replaced, not followed)");
    kicad_app->footer(
        "Exit status: 0 when the batch finished with no conversion failed (footprints without a model clause or\n"
        "model file count as done), 3 when it finished with one or more conversions failed (each failure has its\n"
        "line, the summary is printed), 1 when nothing could be done, 2 when the command line was rejected.");

    std::vector<std::string> help_topics;
    CLI::App* help_app =
        app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help_app->add_option("COMMAND", help_topics)->type_name("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e, std::cout, std::cerr);
        return Parsed{std::nullopt, code == 0 ? 0 : 2};
    }

    if (help_app->parsed()) {
        const CLI::App* target = &app;
        std::string prefix;
        for (const std::string& topic : help_topics) {
            const CLI::App* sub = nullptr;
            for (const CLI::App* candidate : target->get_subcommands({})) {
                if (candidate->get_name() == topic) sub = candidate;
            }
            if (!sub) {
                std::cerr << fmt::format("error: unrecognized subcommand '{}'\n\n{}", topic,
                                         app.get_formatter()->make_help(&app, "vexil", CLI::AppFormatMode::Normal));
                return Parsed{std::nullopt, 2};
            }
            prefix = prefix.empty() ? target->get_name() : prefix + " " + target->get_name();
            target = sub;
        }
        std::cout << target->get_formatter()->make_help(
            target, prefix.empty() ? target->get_name() : prefix + " " + target->get_name(),
            CLI::AppFormatMode::Normal);
        return Parsed{std::nullopt, 0};
    }

    for (auto [sub, flag] : {std::pair{run_app, "--verbose"}, {run_app, "--explain"}, {sweep_app, "--explain"},
                             {inspect_app, "--no-serve"}}) {
        if (!sub->parsed()) continue;
        if (std::optional<std::string> word = flag_given_a_value(argc, argv, flag)) {
            std::cerr << fmt::format("error: the flag {} takes no value: {}\n\n{}", flag, *word, sub->help());
            return Parsed{std::nullopt, 2};
        }
    }

    Cli cli;
    if (run_app->parsed()) {
        run.chip_dir = run_dir;
        run.fail_on = parse_fail_on(run_fail_on);
        run.rules = *parse_rules(run_rules);
        cli.cmd = run;
    } else if (sweep_app->parsed()) {
        CmdSweep sweep;
        sweep.cases_dir = cases_dir;
        sweep.jobs = capped_jobs(jobs_text.empty() ? cores : *parse_jobs(jobs_text), cores);
        sweep.fail_on = parse_fail_on(sweep_fail_on);
        sweep.explain = sweep_explain;
        sweep.rules = *parse_rules(sweep_rules);
        cli.cmd = sweep;
    } else if (inspect_app->parsed()) {
        inspect.chip_dir = inspect_dir;
        inspect.port = *parse_port(port_text);
        inspect.rules = *parse_rules(inspect_rules);
        cli.cmd = inspect;
    } else if (install_app->parsed()) {
        cli.cmd = CmdInstall{};
    } else if (convert_app->parsed()) {
        convert.chip_dir = convert_dir;
        cli.cmd = convert;
    } else if (kicad_app->parsed()) {
        kicad.footprints.assign(kicad_footprints.begin(), kicad_footprints.end());
        kicad.models_dir = kicad_models;
        kicad.out_dir = kicad_out;
        kicad.jobs = capped_jobs(kicad.jobs, cores);
        cli.cmd = kicad;
    }
    return Parsed{cli, 0};
}

// The exit status of a finished command: 0, or kExitFailOn when its chips
// did not clear --fail-on or a kicad conversion failed.
Result<int> dispatch(const Cli& cli) {
    auto status_of = [](const Status& st) -> Result<int> {
        if (!st) return tl::unexpected(st.error());
        return 0;
    };
    struct Visitor {
        decltype(status_of)& done;
        Result<int> operator()(const CmdRun& c) const {
            auto verdict = run_cmd(c, stdout);
            if (!verdict) return tl::unexpected(verdict.error());
            return c.fail_on && *verdict >= *c.fail_on ? kExitFailOn : 0;
        }
        Result<int> operator()(const CmdSweep& c) const {
            auto counts = sweep_command(c.cases_dir, c.jobs, stdout, c.explain, c.rules);
            if (!counts) return tl::unexpected(counts.error());
            return c.fail_on && sweep_fails(*counts, *c.fail_on) ? kExitFailOn : 0;
        }
        Result<int> operator()(const CmdInspect& c) const { return done(inspect_cmd(c, stdout)); }
        Result<int> operator()(const CmdInstall&) const { return done(install_cmd(stdout, stderr)); }
        Result<int> operator()(const CmdConvert& c) const { return done(convert_cmd(c, stdout)); }
        Result<int> operator()(const CmdKicad& c) const {
            Result<size_t> failed = kicad_cmd(c, stdout);
            if (!failed) return tl::unexpected(failed.error());
            return *failed > 0 ? kExitFailOn : 0;
        }
    };
    return std::visit(Visitor{status_of}, cli.cmd);
}

}  // namespace

int cli_main(int argc, char** argv) {
    // A file-size limit (ulimit -f) makes an oversized write fail with EFBIG
    // instead of killing the process halfway through: the write's error is
    // reported and its temporary file removed.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        // The program started by itself to read one model: no parser, no help.
        if (argc == 3 && std::string_view(argv[1]) == kReadModelCommand) return read_model_cmd(argv[2]);
        Parsed parsed = parse_cli(argc, argv);
        if (!parsed.cli) return parsed.status;
        Result<int> st = dispatch(*parsed.cli);
        std::fflush(stdout);
        if (!st) {
            std::fputs(terminal_safe_lines(format_error(st.error())).c_str(), stderr);
            return 1;
        }
        return *st;
    } catch (const std::exception& e) {
        // Nothing should throw this far; if something does, it is still a
        // failed command, not a crash.
        std::fflush(stdout);
        std::fputs(terminal_safe_lines(format_error(Error{{e.what()}})).c_str(), stderr);
        return 1;
    }
}

}  // namespace vexil
