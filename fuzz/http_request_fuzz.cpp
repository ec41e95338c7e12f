// Feeds arbitrary bytes to the inspector server's request reader and its
// dispatch decision, as a connection would deliver them: the first byte sets
// the size of the pieces (1 to 256 bytes), the rest is what the client sends
// before closing. Nothing may crash or read out of bounds; the reader must
// stay within its limits, find the same headers however the bytes are split,
// and every refusal must carry an error body the page can parse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "inspector/http/http_request.h"
#include "inspector/http/http_response.h"
#include "inspector/http/server_routes.h"
#include "util/file.h"

namespace {

vexil::RequestRead assemble(std::string_view bytes, size_t piece) {
    vexil::RequestAssembly a = vexil::start_request(vexil::kMaxBodyBytes);
    while (!a.done && !bytes.empty()) {
        const size_t want = vexil::wanted(a);
        if (want == 0 || want > 2048) __builtin_trap();
        const size_t n = std::min({piece, want, bytes.size()});
        vexil::add_bytes(a, bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (!a.done && a.head.size() > vexil::kMaxHeaderBytes) __builtin_trap();
    }
    vexil::end_of_input(a);
    if (!a.done || vexil::wanted(a) != 0) __builtin_trap();
    return std::move(a.read);
}

void check_dispatch(const vexil::IncomingRequest& req, bool loopback) {
    vexil::ServerConfig config;
    config.loopback_listener = loopback;
    const vexil::Dispatch d = vexil::dispatch_request(req, config);
    const bool refused = d.kind == vexil::Dispatch::Kind::Forbidden || d.kind == vexil::Dispatch::Kind::WrongMethod;
    if (refused != !d.error.empty()) __builtin_trap();
    if (refused) {
        const nlohmann::json body = nlohmann::json::parse(vexil::error_body(d.error), nullptr, false);
        if (!body.is_object() || body.size() != 1 || !body["error"].is_string()) __builtin_trap();
    }
    (void)vexil::query_param(req.head.target, "orient");
    (void)vexil::query_param(req.head.target, "expected_quadrant");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t{data[0]} + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const vexil::RequestRead split = assemble(bytes, piece);
    const vexil::RequestRead whole = assemble(bytes, 2048);
    if (split.end == vexil::RequestEnd::Complete && whole.end == vexil::RequestEnd::Complete &&
        split.request.head != whole.request.head)
        __builtin_trap();
    if (split.end == vexil::RequestEnd::Unterminated) return 0;

    const vexil::IncomingRequest& req = split.request;
    if (!vexil::is_valid_utf8(req.head.method) || !vexil::is_valid_utf8(req.head.target)) __builtin_trap();
    for (const vexil::HeaderField& f : req.head.fields)
        if (!vexil::is_valid_utf8(f.name) || !vexil::is_valid_utf8(f.value)) __builtin_trap();
    const std::optional<uint64_t> framed = vexil::framed_body_length(req.head);
    if (split.end == vexil::RequestEnd::BadFraming) {
        if (framed) __builtin_trap();
        return 0;
    }
    if (!framed || req.content_length != *framed) __builtin_trap();
    if (split.end == vexil::RequestEnd::TooLarge) {
        if (req.content_length <= vexil::kMaxBodyBytes) __builtin_trap();
        return 0;
    }
    if (req.content_length > vexil::kMaxBodyBytes) __builtin_trap();
    check_dispatch(req, true);
    check_dispatch(req, false);
    return 0;
}
