// Feeds arbitrary bytes to the GLB container reader. Any input may be
// refused, but none may crash, overflow the stack or read out of bounds; what
// is accepted must encode, and the encoded file must read back to the same
// document with the payload padded to four bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "glb/glb_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    vexil::Result<vexil::ParsedGlb> parsed = vexil::parse_glb(bytes);
    if (!parsed) {
        if (parsed.error().chain.empty()) __builtin_trap();
        return 0;
    }
    // A parsed document may hold numbers that do not survive as themselves
    // (NaN cannot be parsed, but huge integers turn into doubles): compare
    // documents, not texts.
    vexil::Result<std::string> encoded = vexil::encode_glb(parsed->doc, parsed->payload);
    if (!encoded) __builtin_trap();  // every parsed string is valid UTF-8
    if (encoded->size() % 4 != 0) __builtin_trap();
    vexil::Result<vexil::ParsedGlb> again = vexil::parse_glb(*encoded);
    if (!again) __builtin_trap();
    if (again->doc != parsed->doc) __builtin_trap();
    std::string padded = parsed->payload.value_or(std::string());
    while (padded.size() % 4 != 0) padded.push_back('\0');
    const bool had_bin = parsed->payload && !parsed->payload->empty();
    if (had_bin != again->payload.has_value()) __builtin_trap();
    if (had_bin && *again->payload != padded) __builtin_trap();
    return 0;
}
