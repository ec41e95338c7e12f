#include "main/convert_cmd.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "convert/convert.h"
#include "util/exe_dir.h"
#include "util/terminal_text.h"

namespace vexil {

Status convert_cmd(const CmdConvert& cmd, std::FILE* out) {
    const auto start = std::chrono::steady_clock::now();
    // The STEP file is read in a child of this program, so that a file that
    // crashes the kernel or runs away ends in an error under our limits. Without
    // /proc the read stays in this process.
    const auto self = executable_path();
    Result<Converted> done = convert_chip_dir(cmd.chip_dir, cmd.force, self ? *self : std::filesystem::path());
    if (!done) return tl::unexpected(std::move(done.error()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print(out, "{}: {} triangles, {} materials ({:.1f}s)\n", terminal_safe(done->glb.filename().string()),
               done->triangles, done->materials, took.count());
    return {};
}

Command cli_convert(unsigned) {
    struct Values {
        std::string dir;
        bool force = false;
    };
    auto v = std::make_shared<Values>();
    Command c;
    c.name = "convert";
    c.help = "Make <mpn>.glb from <mpn>.step in a chip directory";
    c.arguments = {positional("CHIP_DIR", &v->dir), flag("--force", &v->force, "Replace an existing GLB")};
    c.run = [v](std::FILE* out, std::FILE*) -> Result<int> {
        return finished(convert_cmd(CmdConvert{v->dir, v->force}, out));
    };
    return c;
}

}  // namespace vexil
