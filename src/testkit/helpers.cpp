/*
 * Implements the shared test helpers with POSIX calls and std::filesystem. TempDir creates a
 * unique directory under the system temporary path and removes it with everything inside when
 * destroyed. run_command keeps its captured stdout and stderr in a TempDir of its own, and
 * run_vexil builds on run_command. The chip helpers throw instead of returning errors.
 */
#include "testkit/helpers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "inspector/http/unique_fd.h"

namespace vexil::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vexil-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so the template must be a writable string. path_ is
    // set only once creation has succeeded.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may drop permissions on purpose; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::optional<fs::path> corpus_dir() {
    const char* env = std::getenv("VEXIL_CORPUS");
    // VEXIL_CORPUS overrides the default location beside the source tree. Either way, nothing is
    // returned unless the path is an existing directory.
    fs::path p = env ? fs::path(env) : fs::path(VEXIL_SOURCE_DIR) / ".." / "shared" / "corpus" / "kicad";
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
    return std::nullopt;
}

fs::path vexil_binary() { return fs::path(VEXIL_BINARY); }

void write_text(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void make_sparse(const fs::path& p, uint64_t size) {
    fs::remove(p);
    // The old entry is removed first so that open creates a fresh file rather than writing through
    // a link.
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (fd.get() < 0) throw std::runtime_error("cannot create " + p.string());
    // ftruncate sets the length without writing any data, which is what leaves the file sparse.
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot extend " + p.string());
}

fs::path make_chip_dir(const fs::path& parent, SynthSpec spec) {
    Result<SynthChip> chip = make_chip(spec);
    if (!chip) throw std::runtime_error("synthetic chip: " + chip.error().chain[0]);
    const fs::path dir = parent / chip->spec.mpn;
    Status written = write_chip(*chip, dir);
    if (!written) throw std::runtime_error("writing " + dir.string() + ": " + written.error().chain[0]);
    return dir;
}

fs::path make_chip_dir(const fs::path& parent, const std::string& mpn, SynthSpec spec) {
    spec.mpn = mpn;
    return make_chip_dir(parent, std::move(spec));
}

std::string wrl_strip(int n, const std::string& first_point) {
    // Triangle i uses points i, i+1 and i+2. With n = 2 the points are first, "0 1 0", "1 0 0" and
    // "1 1 0", and coordIndex is "0 1 2 -1 1 2 3 -1".
    std::string points = first_point + ", 0 1 0", index;
    for (int i = 0; i < n; ++i) {
        points += fmt::format(", {} {} 0", (i + 2) / 2, i % 2);
        index += fmt::format("{} {} {} -1 ", i, i + 1, i + 2);
    }
    return "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coordIndex [" + index +
           "] coord Coordinate { point [" + points + "] } } }\n";
}

Ran run_command(const std::string& command_line) {
    TempDir tmp;
    fs::path out = tmp.path() / "out", err = tmp.path() / "err";
    // The parentheses run the line in a subshell, so the redirections cover every command in it.
    // stdin comes from /dev/null so that nothing waits for input.
    std::string cmd = "(" + command_line + ") >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    int raw = std::system(cmd.c_str());
    Ran r;
    // status stays -1 when system itself fails or the child neither exited nor died from a signal.
    // A signal is mapped to 128 plus its number, as a shell reports it.
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    else if (raw != -1 && WIFSIGNALED(raw)) r.status = 128 + WTERMSIG(raw);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

Ran run_vexil(const std::string& args, int timeout_seconds) {
    // A timeout of 0 or less adds no timeout prefix.
    const std::string bounded = timeout_seconds > 0 ? "timeout " + std::to_string(timeout_seconds) + " " : "";
    return run_command(bounded + "'" + vexil_binary().string() + "' " + args);
}

}  // namespace vexil::testing
