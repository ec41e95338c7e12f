// `vexil install`, step by step:
//   1. HOME must be set and valid UTF-8;
//   2-4. create <HOME>/.claude/skills/norbel-vexil, write SKILL.md there;
//   5-7. write web/inspector.html beside the executable (a warning, not a
//        failure, when that directory is read-only: the skill still works);
//   8. say whether vendor/3d-viewer sits beside the executable (without it
//      the inspector page shows a blank canvas);
//   9. run each companion with "--version" (no shell) and report its first
//      line, or warn that it is missing.
#include "main/install_cmd.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "main/assets.h"
#include "inspector/pin1/child_process.h"
#include "inspector/pin1/text.h"
#include "util/error.h"
#include "util/exe_dir.h"
#include "util/file.h"

namespace vexil {

namespace fs = std::filesystem;

namespace {

void print(std::FILE* f, const std::string& line) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
}

// A warning on the error stream, after everything printed so far on the
// output stream: when both go to one file, the lines keep the order of the
// steps (the output stream is buffered, the error stream is not).
void warn(std::FILE* out, std::FILE* err, const std::string& line) {
    std::fflush(out);
    print(err, line);
}

// The running executable's directory, its failure worded as the installer
// reports it.
Result<fs::path> running_exe_dir() {
    auto dir = executable_dir();
    if (!dir) return fail(os_message(dir.error()));
    return *dir;
}

Result<fs::path> skill_dir_of(const std::optional<std::string>& home) {
    if (!home) return fail("HOME env var not set", "environment variable not found");
    if (!is_valid_utf8(*home)) return fail("HOME env var not set", "environment variable was not valid unicode");
    return fs::path(*home) / ".claude" / "skills" / "norbel-vexil";
}

void write_page(const fs::path& exe_dir, std::string_view page, std::FILE* out, std::FILE* err) {
    const fs::path dir = exe_dir / "web";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        warn(out, err, fmt::format("WARN: could not create {}: {}", dir.string(), os_message(ec)));
        return;
    }
    const fs::path file = dir / "inspector.html";
    Status st = write_file_atomic(file, page);
    if (!st) {
        warn(out, err, fmt::format("WARN: could not write {}: {}", file.string(), top_message(st.error())));
        return;
    }
    print(out, fmt::format("OK: inspector.html → {}", file.string()));
}

void check_viewer_assets(const fs::path& exe_dir, std::FILE* out, std::FILE* err) {
    const fs::path dir = exe_dir / "vendor" / "3d-viewer";
    std::error_code ec;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found && !ec) {
        print(out, fmt::format("OK: vendored 3d-viewer assets present at {}", dir.string()));
        return;
    }
    warn(out, err, fmt::format("WARN: vendored 3d-viewer assets not found at {}", dir.string()));
    print(err, "      `vexil inspect` will work but the webview will be blank.");
    print(err, "      To fix: install norbel-3d-viewer-babylon9 from the wiki, then");
    print(err, fmt::format("      symlink its dist into {}.", dir.string()));
}

// The companion's version line, or nothing when it cannot be started, fails
// or does not finish in time.
std::optional<std::string> probe(const std::string& program) {
    Result<ChildProcess> child = start_child(program, {"--version"});
    if (!child) return std::nullopt;
    Result<ChildRun> run = finish_child(*child, kCompanionProbeTimeout);
    if (!run || !succeeded(*run)) return std::nullopt;
    return first_output_line(run->out);
}

}  // namespace

std::string first_output_line(std::string_view output) {
    std::string text = utf8_lossy(output);
    const size_t nl = text.find('\n');
    if (nl != std::string::npos) text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

Status install(const InstallInputs& in, std::FILE* out, std::FILE* err) {
    Result<fs::path> skill_dir = skill_dir_of(in.home);
    if (!skill_dir) return tl::unexpected(skill_dir.error());
    std::error_code ec;
    fs::create_directories(*skill_dir, ec);
    if (ec) return fail(fmt::format("creating {}", skill_dir->string()), os_message(ec));
    const fs::path skill_file = *skill_dir / "SKILL.md";
    if (Status st = write_file_atomic(skill_file, in.skill_md); !st) {
        return fail_with(st.error(), fmt::format("writing {}", skill_file.string()));
    }
    print(out, fmt::format("OK: skill deployed to {}", skill_file.string()));
    std::fflush(out);

    if (!in.exe_dir) return fail_with(in.exe_dir.error(), "locating current exe");
    write_page(*in.exe_dir, in.inspector_html, out, err);
    check_viewer_assets(*in.exe_dir, out, err);
    std::fflush(out);
    std::fflush(err);

    for (const std::string& name : in.companions) {
        if (std::optional<std::string> line = probe(name)) {
            print(out, fmt::format("OK: companion `{}` available ({})", name, *line));
        } else {
            print(out, fmt::format("WARN: companion `{}` not found on PATH (some features will be unavailable)", name));
        }
    }
    print(out, "OK: norbel-vexil installed. Try `vexil --help`.");
    return {};
}

Status install_cmd(std::FILE* out, std::FILE* err) {
    InstallInputs in{.home = std::nullopt, .exe_dir = running_exe_dir(), .skill_md = skill_md(),
                     .inspector_html = inspector_html()};
    if (const char* home = std::getenv("HOME")) in.home = std::string(home);
    return install(in, out, err);
}

Command cli_install(unsigned) {
    Command c;
    c.name = "install";
    c.help =
        "Deploy this binary + SKILL.md to the user's PATH and Claude skills dir. Idempotent: safe to re-run after a "
        "wiki-driven upgrade";
    c.run = [](std::FILE* out, std::FILE* err) -> Result<int> { return finished(install_cmd(out, err)); };
    return c;
}

}  // namespace vexil
