#include "main/convert_cmd.h"

#include <chrono>

#include <fmt/format.h>

#include "convert/convert.h"
#include "util/terminal_text.h"

namespace vexil {

Status convert_cmd(const CmdConvert& cmd, std::FILE* out) {
    const auto start = std::chrono::steady_clock::now();
    Result<Converted> done = convert_chip_dir(cmd.chip_dir, cmd.force);
    if (!done) return tl::unexpected(std::move(done.error()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print(out, "{}: {} triangles, {} materials ({:.1f}s)\n", terminal_safe(done->glb.filename().string()),
               done->triangles, done->materials, took.count());
    return {};
}

}  // namespace vexil
