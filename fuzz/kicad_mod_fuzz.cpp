// Feeds arbitrary bytes to the footprint pad scan and to the info.json reader.
// Neither may crash, hang or read out of bounds on any input; the pads that
// come out must keep the invariants callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "load/chip_dir.h"
#include "load/kicad_mod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto pads = vexil::parse_kicad_mod_pads(text);
    // Every kept pad came from its own "(pad " expression.
    size_t openings = 0;
    for (size_t i = text.find("(pad "); i != std::string::npos; i = text.find("(pad ", i + 1)) ++openings;
    if (pads.size() > openings) std::abort();
    for (const auto& pad : pads) {
        if (pad.id.size() > text.size()) std::abort();
        if (!vexil::pad_kind_text(pad.kind)) std::abort();
    }

    auto info = vexil::parse_info_json(text);
    if (info) {
        // Whatever parsed must write back and read again as the same record.
        auto again = vexil::parse_info_json(vexil::info_to_json(info->info).dump());
        if (!again || again->info.mpn != info->info.mpn ||
            again->info.expected_pad_count != info->info.expected_pad_count)
            std::abort();
    }
    return 0;
}
