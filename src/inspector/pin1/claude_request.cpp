// The request to the vision model and the reading of its answer: the fixed
// argument vector of the `claude` program (schema, prompts, model, budget),
// and the answer found in the JSON envelope it prints.
#include <algorithm>

#include <fmt/format.h>

#include "util/json_depth.h"
#include "util/json_text.h"

#include "inspector/pin1/pin1_vision.h"
#include "inspector/pin1/text.h"

namespace vexil {

namespace {

using Json = nlohmann::json;

// Deeper JSON than this is refused before parsing: dumping or copying a
// value recurses once per level, and the program's output is not ours.
constexpr size_t kMaxClaudeJsonDepth = 512;

// Characters of an unparsable text quoted in an error message.
constexpr size_t kQuotedChars = 200;

constexpr const char* kSystemPrompt =
    "You analyze images of integrated-circuit chip tops and return your answer as JSON conforming to the "
    "user-provided schema. You answer based only on what is visible in the image; you do not guess; you mark "
    "uncertain answers with low confidence and found=false.";

std::string user_prompt(std::string_view expected_quadrant, const std::string& image_path) {
    return fmt::format(
        "This is a top-down render of an integrated-circuit body. The image has compass-direction labels burned in "
        "(N at top, S at bottom, W at left, E at right) marking the chip-body coordinate system. \n"
        "\n"
        "Look only at the chip body (ignore the surrounding scene background, ground plane, footprint, or "
        "annotation pads). Find the manufacturer's pin-1 indicator on the chip top. Common indicators:\n"
        "- dot / dimple (small circular depression or printed dot near a corner)\n"
        "- notch (semicircular cut-out on one edge of the body)\n"
        "- chamfer (one corner of the body is bevelled or shortened)\n"
        "- printed mark (a printed '1', '\u00B7', triangle, or arrow near a corner)\n"
        "\n"
        "Your reference (independent of vision): the bake heuristic expects pin-1 in the {} quadrant. Do NOT use "
        "this to bias your answer \u2014 describe what you actually see. If you see no clear indicator, return "
        "found=false.\n"
        "\n"
        "Image: @{}",
        expected_quadrant, image_path);
}

// One JSON value, white space around it allowed. Errors carry the parser's
// message alone.
Result<Json> parse_value(std::string_view text) {
    if (Status st = check_json_depth(text, kMaxClaudeJsonDepth); !st) return tl::unexpected(st.error());
    // nlohmann's reader stops at a zero byte as if the input ended there, so
    // `{...}\0junk` would pass for an answer. No JSON text holds a raw zero
    // byte, inside a string or out: the exact bytes are judged.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        return fail(fmt::format("syntax error at byte {}: zero byte in JSON text", nul));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Strips what models like to wrap JSON in: white space, a ```json or ```
// opener (repeated), a ``` closer (repeated), white space again.
std::string_view strip_code_fence(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    while (s.starts_with("```json")) s.remove_prefix(7);
    while (s.starts_with("```")) s.remove_prefix(3);
    while (s.ends_with("```")) s.remove_suffix(3);
    return trim_unicode_space(s);
}

VisionAnswer read_answer(const Json& obj) {
    VisionAnswer a;
    if (auto it = obj.find("found"); it != obj.end() && it->is_boolean()) a.found = it->get<bool>();
    if (auto it = obj.find("quadrant"); it != obj.end() && it->is_string()) a.quadrant = it->get<std::string>();
    if (auto it = obj.find("feature"); it != obj.end() && it->is_string()) a.feature = it->get<std::string>();
    if (auto it = obj.find("confidence"); it != obj.end() && it->is_number())
        a.confidence = static_cast<float>(it->get<double>());
    if (auto it = obj.find("reasoning"); it != obj.end() && it->is_string()) a.reasoning = it->get<std::string>();
    return a;
}

// The answer held in the envelope's `result` string: parsed as it is, or
// after stripping a code fence. Any value other than an object answers
// nothing (every item at its default).
Result<VisionAnswer> answer_from_result(const std::string& result) {
    Result<Json> inner = parse_value(result);
    if (!inner) inner = parse_value(strip_code_fence(result));
    if (!inner)
        return fail(fmt::format("parsing inner JSON from result: {}", first_chars(result, kQuotedChars)),
                    top_message(inner.error()));
    if (!inner->is_object()) return VisionAnswer{};
    return read_answer(*inner);
}

}  // namespace

std::string answer_schema_text() {
    Json props = Json::object();
    props["found"] = {{"type", "boolean"}};
    props["quadrant"] = {{"type", Json::array({"string", "null"})},
                         {"enum", Json::array({"NW", "NE", "SW", "SE", nullptr})}};
    props["feature"] = {{"type", "string"}, {"enum", Json::array({"dot", "notch", "chamfer", "print", "none"})}};
    props["confidence"] = {{"type", "number"}, {"minimum", 0.0}, {"maximum", 1.0}};
    props["reasoning"] = {{"type", "string"}};
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(props);
    schema["required"] = Json::array({"found", "quadrant", "feature", "confidence", "reasoning"});
    return json_text(schema);
}

std::vector<std::string> claude_arguments(std::string_view expected_quadrant, const std::filesystem::path& image_path) {
    return {
        "--print",
        "--output-format",
        "json",
        "--json-schema",
        answer_schema_text(),
        "--system-prompt",
        kSystemPrompt,
        "--no-session-persistence",
        "--max-budget-usd",
        "0.50",
        "--disable-slash-commands",
        "--model",
        "claude-haiku-4-5-20251001",
        user_prompt(expected_quadrant, image_path.string()),
    };
}

Result<VisionAnswer> parse_claude_output(std::string_view stdout_text) {
    // The answer is `structured_output` when the program honoured the schema
    // itself, else the JSON text the model wrote into `result`.
    Result<Json> envelope = parse_value(stdout_text);
    if (!envelope)
        return fail(fmt::format("parsing claude CLI envelope: {}", first_chars(stdout_text, kQuotedChars)),
                    top_message(envelope.error()));
    constexpr const char* kNoAnswer = "claude response has neither structured_output nor .result";
    if (!envelope->is_object() || envelope->empty()) return fail(kNoAnswer);
    if (auto it = envelope->find("structured_output"); it != envelope->end()) {
        if (!it->is_object())
            return fail(fmt::format("structured_output present but not an object: {}", json_text(*it)));
        return read_answer(*it);
    }
    if (auto it = envelope->find("result"); it != envelope->end() && it->is_string())
        return answer_from_result(it->get<std::string>());
    return fail(kNoAnswer);
}

}  // namespace vexil
