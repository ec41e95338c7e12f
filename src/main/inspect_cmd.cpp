#include "main/inspect_cmd.h"

#include "main/chip_inputs.h"

namespace vexil {

Status inspect_cmd(const CmdInspect& cmd, std::FILE*) {
    auto inputs = load_chip_inputs(cmd.chip_dir);
    if (!inputs) return tl::unexpected(inputs.error());
    return fail("not yet implemented: inspector manifest");
}

}  // namespace vexil
