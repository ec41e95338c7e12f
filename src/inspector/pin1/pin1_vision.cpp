// validate_pin1: the image checked and stored, the model program run on it,
// its answer read, the verdict decided and written into the baked model.
#include "inspector/pin1/pin1_vision.h"

#include <fmt/format.h>

#include "glb/glb_container.h"
#include "load/chip_dir.h"
#include "inspector/pin1/child_process.h"
#include "inspector/pin1/text.h"
#include "inspector/pin1/write_back.h"
#include "util/file.h"

namespace vexil {

namespace {

// Compared only as a prefix of the body; the bytes after it are never inspected here.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// The eight signature bytes plus eight more. A body with a correct signature but only 15 bytes is
// still refused as too small.
constexpr size_t kMinPngBytes = 16;
// Caps the stderr lines quoted in a failure message. A seven-line stderr is cut to its first five,
// joined with " / ".
constexpr size_t kStderrLinesReported = 5;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Folds only A to Z, so any other byte, non-ASCII included, must match exactly. With the
    // length check above, "NW\n" never equals "NW".
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Only the signature is looked at; the model is the judge of the picture.
Status check_png(std::string_view image) {
    // The size test runs first, so an empty body reports "too small (0 bytes)" rather than bad
    // magic.
    if (image.size() < kMinPngBytes) return fail(fmt::format("PNG body too small ({} bytes)", image.size()));
    if (!image.starts_with(kPngSignature)) return fail("body is not a PNG (bad magic)");
    return {};
}

// Runs `claude` on the stored image and returns its standard output as text.
Result<std::string> ask_claude(std::string_view expected_quadrant, const std::filesystem::path& image_path,
                               std::chrono::seconds timeout) {
    Result<ChildProcess> child = start_child("claude", claude_arguments(expected_quadrant, image_path));
    // fail_with keeps the spawn error below this message, so a program missing from the search
    // path yields "spawning claude CLI" followed by the OS's not-found text.
    if (!child) return fail_with(child.error(), "spawning claude CLI");
    Result<ChildRun> run = finish_child(*child, timeout);
    if (!run) return fail_with(run.error(), "running claude CLI");
    // Tested before the exit status, so a run ended by the timeout reports the limit rather than
    // the signal that stopped it.
    if (run->end == ChildEnd::TimedOut) return fail(fmt::format("claude CLI timed out after {} s", timeout.count()));
    // A failing status wins even when stdout holds a well-formed answer; that answer is then
    // dropped.
    if (!succeeded(*run)) {
        const std::string err = first_lines_joined(utf8_lossy(run->err), kStderrLinesReported, " / ");
        return fail(fmt::format("claude CLI failed (status={}): {}", describe_end(*run), err));
    }
    // Bytes that are not valid UTF-8 become replacement characters, so a later parse error quotes
    // them in that form.
    return utf8_lossy(run->out);
}

}  // namespace

bool is_quadrant(std::string_view text) {
    for (std::string_view q : {"NW", "NE", "SW", "SE"})
        if (equal_ignoring_ascii_case(text, q)) return true;
    return false;
}

// Not found gives "vision_inconclusive" with no match value, whatever quadrant the model named.
// Found with a case-insensitive match gives "verified". A null or different quadrant gives
// "conflict", so an answer of "nw" against "NW" is verified.
VisionVerdict vision_verdict(const VisionAnswer& answer, std::string_view expected_quadrant) {
    if (!answer.found) return {"vision_inconclusive", std::nullopt};
    if (answer.quadrant && equal_ignoring_ascii_case(*answer.quadrant, expected_quadrant)) return {"verified", true};
    return {"conflict", false};
}

nlohmann::json to_json(const VisionResult& r) {
    nlohmann::json j = nlohmann::json::object();
    j["found"] = r.found;
    // Optional members are written as JSON null when empty; raw_output is never written.
    j["vision_quadrant"] = r.vision_quadrant ? nlohmann::json(*r.vision_quadrant) : nlohmann::json(nullptr);
    j["vision_feature"] = r.vision_feature;
    // Widened before json_number, so 0.87f comes out as 0.8700000047683716.
    j["vision_confidence"] = json_number(static_cast<double>(r.vision_confidence));
    j["vision_reasoning"] = r.vision_reasoning;
    j["matches_expected"] = r.matches_expected ? nlohmann::json(*r.matches_expected) : nlohmann::json(nullptr);
    j["final_confidence"] = r.final_confidence;
    j["bake_time_confidence"] =
        r.bake_time_confidence ? nlohmann::json(*r.bake_time_confidence) : nlohmann::json(nullptr);
    j["rotational_symmetry_detected"] = r.rotational_symmetry_detected;
    j["tied_orientations"] = r.tied_orientations;
    return j;
}

std::optional<BakeTimePin1Meta> read_bake_time_pin1_meta(const ArtifactPaths& paths) {
    // Every failure below, whether unreadable, oversized or not a GLB, collapses to nothing
    // instead of an error.
    Result<std::string> bytes = read_file(paths.baked_glb, kMaxGlbBytes);
    if (!bytes) return std::nullopt;
    Result<ParsedGlb> glb = parse_glb(*bytes);
    if (!glb) return std::nullopt;
    return bake_time_meta(glb->doc);
}

Result<VisionResult> validate_pin1(const ArtifactPaths& paths, std::string_view image, std::string_view expected_quadrant, BakeLocks& locks,
                                   std::chrono::seconds timeout) {
    // The expected quadrant comes from the request's query and goes into the
    // model's prompt: anything but a quadrant name is refused before a file
    // is written or a program run.
    if (Status st = check_png(image); !st) return tl::unexpected(st.error());
    // The body is checked before the quadrant, so a request with both wrong reports only the PNG
    // error.
    if (!is_quadrant(expected_quadrant)) return fail("expected_quadrant must be one of NW, NE, SW, SE");

    const std::filesystem::path& image_path = paths.pin1_image;
    // Stored before the program runs because the prompt names the file by path. It stays in place
    // when any later step fails.
    if (Status st = write_file_atomic(image_path, image); !st)
        return fail_with(st.error(), fmt::format("writing {}", image_path.string()));

    // The raw text is kept beyond parsing so it can be handed back as raw_output.
    Result<std::string> raw = ask_claude(expected_quadrant, image_path, timeout);
    if (!raw) return tl::unexpected(raw.error());
    Result<VisionAnswer> answer = parse_claude_output(*raw);
    if (!answer) return tl::unexpected(answer.error());
    const VisionVerdict verdict = vision_verdict(*answer, expected_quadrant);

    // The returned context is the marker's state before this write, so a second validation reports
    // the first one's verdict as its bake-time confidence.
    Result<std::optional<BakeTimePin1Meta>> meta =
        record_vision_outcome(paths.baked_glb, *answer, verdict, expected_quadrant, locks);
    if (!meta) return tl::unexpected(meta.error());
    // A marker without that context gives the defaults: no confidence, no symmetry and an empty
    // orientation list.
    const BakeTimePin1Meta context = meta->value_or(BakeTimePin1Meta{});

    VisionResult r;
    r.found = answer->found;
    r.vision_quadrant = answer->quadrant;
    r.vision_feature = answer->feature;
    r.vision_confidence = answer->confidence;
    r.vision_reasoning = answer->reasoning;
    r.matches_expected = verdict.matches_expected;
    r.final_confidence = verdict.final_confidence;
    r.bake_time_confidence = context.confidence;
    r.rotational_symmetry_detected = context.rotational_symmetry_detected;
    r.tied_orientations = context.tied_orientations;
    r.raw_output = std::move(*raw);
    return r;
}

}  // namespace vexil
