// The command line: CLI11 builds help, version and usage errors from the
// command table (main/command.h) and exactly one command runs. Exit
// statuses: 0 finished (help and version included), 1 the command returned
// an error (printed on stderr), 2 the parser rejected the line, 3 a run or
// sweep finished but a chip is at or below its --fail-on level, or a kicad
// batch finished with a failed conversion.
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
#include "main/board_cmd.h"
#include "main/command.h"
#include "main/convert_cmd.h"
#include "main/inspect_cmd.h"
#include "main/kicad_cmd.h"
#include "main/install_cmd.h"
#include "main/read_model_cmd.h"
#include "main/run_cmd.h"
#include "main/sweep.h"
#include "util/error.h"
#include "util/terminal_text.h"

namespace vexil {

namespace {

// The version has one home, `project(VERSION)` in CMakeLists.txt, which
// hands it to this file alone.
constexpr const char* kVersion = VEXIL_VERSION;
constexpr const char* kDescription = "3D chip ↔ KiCad footprint linter (norbel-vexil)";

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

// The parser's rejection text: what went wrong, then the usage of the
// command being parsed.
std::string rejection_message(const CLI::App* app, const CLI::Error& e) {
    return fmt::format("error: {}\n\n{}", e.what(), app->help());
}

// Every command, in the order the help lists them.
constexpr CommandRow kCommands[] = {cli_run, cli_sweep, cli_inspect, cli_install, cli_convert, cli_kicad, cli_board};

// Puts one of a command's arguments into its parser.
void define(CLI::App* app, const Argument& a) {
    CLI::Option* o = nullptr;
    switch (a.kind) {
        case Argument::Kind::Flag: o = app->add_flag(a.names, *a.flag, a.help); break;
        case Argument::Kind::Positional:
            o = a.texts ? app->add_option(a.names, *a.texts, a.help) : app->add_option(a.names, *a.text, a.help);
            break;
        case Argument::Kind::Option: o = app->add_option(a.names, *a.text, a.help); break;
    }
    if (a.kind == Argument::Kind::Flag) return;
    if (a.required) o->required();
    o->type_name(a.value_name);
    if (!a.shown_default.empty()) o->default_str(a.shown_default);
    if (a.check) {
        // The validator's name is the value's, without its brackets.
        std::string name = a.value_name.size() > 2 ? a.value_name.substr(1, a.value_name.size() - 2) : "";
        o->check(CLI::Validator([check = a.check](std::string& s) { return check(s); }, "", name));
    }
}

// `vexil help [COMMAND...]`: the help of the program or of a command.
int print_help(const CLI::App& app, const std::vector<std::string>& topics) {
    const CLI::App* target = &app;
    std::string prefix;
    for (const std::string& topic : topics) {
        const CLI::App* sub = nullptr;
        for (const CLI::App* candidate : target->get_subcommands({})) {
            if (candidate->get_name() == topic) sub = candidate;
        }
        if (!sub) {
            std::cerr << fmt::format("error: unrecognized subcommand '{}'\n\n{}", topic,
                                     app.get_formatter()->make_help(&app, "vexil", CLI::AppFormatMode::Normal));
            return 2;
        }
        prefix = prefix.empty() ? target->get_name() : prefix + " " + target->get_name();
        target = sub;
    }
    std::cout << target->get_formatter()->make_help(
        target, prefix.empty() ? target->get_name() : prefix + " " + target->get_name(), CLI::AppFormatMode::Normal);
    return 0;
}

// Parses the command line and runs the command it names: the exit status,
// or the command's error.
Result<int> parse_and_run(int argc, char** argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    CLI::App app(kDescription, "vexil");
    app.set_version_flag("-V,--version", fmt::format("vexil {}", kVersion), "Print version");
    app.set_help_flag("-h,--help", "Print help");
    app.require_subcommand(1);
    app.failure_message(rejection_message);

    std::vector<Command> commands;
    std::vector<CLI::App*> subs;
    for (CommandRow row : kCommands) {
        commands.push_back(row(cores));
        const Command& c = commands.back();
        CLI::App* sub = app.add_subcommand(c.name, c.help);
        for (const Argument& a : c.arguments) define(sub, a);
        if (!c.footer.empty()) sub->footer(c.footer);
        subs.push_back(sub);
    }
    std::vector<std::string> help_topics;
    CLI::App* help_app = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help_app->add_option("COMMAND", help_topics)->type_name("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e, std::cout, std::cerr);
        return code == 0 ? 0 : 2;
    }
    if (help_app->parsed()) return print_help(app, help_topics);

    for (size_t i = 0; i < commands.size(); ++i) {
        if (!subs[i]->parsed()) continue;
        for (const Argument& a : commands[i].arguments) {
            if (a.kind != Argument::Kind::Flag) continue;
            if (std::optional<std::string> word = flag_given_a_value(argc, argv, a.names)) {
                std::cerr << fmt::format("error: the flag {} takes no value: {}\n\n{}", a.names, *word,
                                         subs[i]->help());
                return 2;
            }
        }
        return commands[i].run(stdout, stderr);
    }
    return 2;  // require_subcommand(1) leaves no other way here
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
        if (argc == 2 && std::string_view(argv[1]) == kReadModelsCommand) return read_models_cmd();
        Result<int> st = parse_and_run(argc, argv);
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
