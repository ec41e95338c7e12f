// Hostile files in a chip directory, through the program as a user runs it:
// FIFOs (which a plain open waits on for ever), links to /dev/zero (endless),
// sparse files of gigabytes, a model whose buffer points out of its
// directory, a footprint too big to assign. `run` ends at once with an error
// naming the file and the reason; `sweep` notes the chip and still writes
// every good chip's report and the matrix; the inspector answers an error and
// keeps serving. Every run is bounded by `timeout`, so a regression shows as
// a failed status rather than a hung test.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "glb/glb_container.h"
#include "inspector/http/unique_fd.h"
#include "testkit/glb_writer.h"
#include "testkit/helpers.h"
#include "testkit/loopback_client.h"
#include "testkit/running.h"
#include "testkit/synth.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::make_chip_dir;
using testing::make_sparse;
using testing::Ran;
using testing::TempDir;

Ran vexil(const std::string& args) { return testing::run_vexil(args, 120); }

void make_fifo(const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}

void link_to_dev_zero(const fs::path& p) {
    fs::remove(p);
    fs::create_symlink("/dev/zero", p);
}

// The model with its buffer moved to a file beside the chip directory and
// referred to by "../outside.bin".
void escape_buffer(const fs::path& glb) {
    Result<std::string> bytes = read_file(glb, kMaxGlbBytes);
    ASSERT_TRUE(bytes);
    Result<ParsedGlb> parsed = parse_glb(*bytes);
    ASSERT_TRUE(parsed);
    testing::write_text(glb.parent_path().parent_path() / "outside.bin", parsed->payload.value_or(""));
    parsed->doc["buffers"][0]["uri"] = "../outside.bin";
    Result<std::string> encoded = encode_glb(parsed->doc, std::nullopt);
    ASSERT_TRUE(encoded);
    testing::write_text(glb, *encoded);
}

// A footprint of 20,000 pads. Against the model's few boxes the assignment
// needs only their boxes x pads cells, a few megabytes, so the chip lints and
// is refused (8 boxes cannot cover 20,000 pads); the budget itself is held in
// the assignment's own tests.
void huge_footprint(const fs::path& p) {
    std::string text = "(footprint \"HUGE\"\n";
    for (int k = 0; k < 20000; ++k)
        text += fmt::format("(pad {} smd rect (at {} {}) (size 0.4 0.4) (layers F.Cu))\n", k + 1, k % 141 * 0.8,
                            k / 141 * 0.8);
    testing::write_text(p, text + ")\n");
}

struct Hostile {
    const char* mpn;
    std::function<fs::path(const fs::path& chip)> file;  // the file made hostile
    std::function<void(const fs::path&)> make;
    // What `run` says: an empty `error` means the chip lints normally (a bad
    // info.json is no error). `top` is "reading" or "loading GLB" (followed
    // by the path) or a whole message.
    std::string top;
    std::string cause;
    std::string note_prefix;  // the sweep row's note before the message
    std::string verdict = "pass";  // the sweep row's verdict when it lints
};

fs::path info(const fs::path& chip) { return chip / "info.json"; }
fs::path footprint(const fs::path& chip) { return chip / (chip.filename().string() + ".kicad_mod"); }
fs::path model(const fs::path& chip) { return chip / (chip.filename().string() + ".glb"); }
fs::path report(const fs::path& chip) { return chip / "vexil-report.json"; }

std::vector<Hostile> hostile_cases() {
    const std::string fifo = "not a regular file (a FIFO)";
    const std::string zero = "not a regular file (a character device)";
    return {
        {"INFO_FIFO", info, make_fifo, "", "", ""},
        {"INFO_ZERO", info, link_to_dev_zero, "", "", ""},
        {"INFO_HUGE", info, [](const fs::path& p) { make_sparse(p, kMaxInfoJsonBytes + 1); }, "", "", ""},
        {"REPORT_FIFO", report, make_fifo, "", "", ""},
        {"FP_FIFO", footprint, make_fifo, "reading", fifo, "kicad_mod parse"},
        {"FP_ZERO", footprint, link_to_dev_zero, "reading", zero, "kicad_mod parse"},
        {"FP_HUGE", footprint, [](const fs::path& p) { make_sparse(p, kMaxFootprintBytes + 1); }, "reading",
         "too large: 67108865 bytes, at most 67108864", "kicad_mod parse"},
        {"GLB_FIFO", model, make_fifo, "loading GLB", fifo, "glb"},
        {"GLB_ZERO", model, link_to_dev_zero, "loading GLB", zero, "glb"},
        {"GLB_HUGE", model, [](const fs::path& p) { make_sparse(p, uint64_t{5} << 30); }, "loading GLB",
         "too large: 5368709120 bytes, at most 1073741824", "glb"},
        {"GLB_ESCAPE", model, escape_buffer, "loading GLB",
         "external buffer \"../outside.bin\": outside the model's directory", "glb"},
        {"FP_20000_PADS", footprint, huge_footprint, "", "", "", "refuse"},
    };
}

TEST(HostileFiles, RunEndsAtOnceWithAnErrorNamingTheFile) {
    for (const Hostile& h : hostile_cases()) {
        SCOPED_TRACE(h.mpn);
        TempDir tmp;
        const fs::path chip = make_chip_dir(tmp.path(), h.mpn);
        h.make(h.file(chip));
        const Ran r = vexil("run " + chip.string());
        if (h.cause.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(report(chip))));
            EXPECT_TRUE(Json::accept(*read_file(report(chip), kMaxInfoJsonBytes)));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        if (h.top.empty()) {
            EXPECT_TRUE(r.err.starts_with("Error: " + h.cause)) << r.err;
        } else {
            EXPECT_EQ(r.err, fmt::format("Error: {} {}\n\nCaused by:\n    {}\n", h.top, h.file(chip).string(), h.cause));
        }
    }
}

TEST(HostileFiles, SweepNotesTheChipAndWritesEveryGoodReport) {
    TempDir tmp;
    const fs::path cases = tmp.path() / "cases";
    const std::vector<Hostile> hostile = hostile_cases();
    std::vector<fs::path> good;
    for (const char* mpn : {"AAA_GOOD", "MMM_GOOD", "ZZZ_GOOD"}) good.push_back(make_chip_dir(cases, mpn));
    for (const Hostile& h : hostile) {
        const fs::path chip = make_chip_dir(cases, h.mpn);
        h.make(h.file(chip));
    }

    const Ran r = vexil("sweep " + cases.string());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const fs::path& chip : good) EXPECT_TRUE(Json::accept(*read_file(report(chip), kMaxInfoJsonBytes)));
    EXPECT_TRUE(fs::exists(cases / "coverage.html"));
    const Json matrix = Json::parse(*read_file(cases / "coverage-matrix.json", kMaxInfoJsonBytes));
    ASSERT_EQ(matrix["rows"].size(), good.size() + hostile.size());

    std::map<std::string, Json> rows;
    for (const Json& row : matrix["rows"]) rows[row["mpn"]] = row;
    for (const fs::path& chip : good) {
        const Json& row = rows[chip.filename().string()];
        EXPECT_TRUE(row["note"].is_null()) << row;
        EXPECT_EQ(row["verdict"], "pass") << row;
    }
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.mpn);
        const Json& row = rows[h.mpn];
        const fs::path file = h.file(cases / h.mpn);
        if (h.cause.empty()) {
            EXPECT_TRUE(row["note"].is_null()) << row;
            EXPECT_EQ(row["verdict"], h.verdict) << row;
        } else if (h.top.empty()) {
            EXPECT_TRUE(row["note"].get<std::string>().starts_with(h.note_prefix + ": " + h.cause)) << row;
            EXPECT_EQ(row["verdict"], "unmatched");
        } else {
            EXPECT_EQ(row["note"], fmt::format("{}: {} {}", h.note_prefix, h.top, file.string())) << row;
            EXPECT_EQ(row["verdict"], "unmatched");
        }
    }
}

// The port `vexil inspect` prints in its start-up banner; 0 when it does not
// come in time.
uint16_t served_port(testing::Running& server) {
    const std::regex banner("serving at http://localhost:([0-9]+) ");
    const std::string out = server.read_until(banner, 120s);
    std::smatch m;
    if (!std::regex_search(out, m, banner)) return 0;
    return static_cast<uint16_t>(std::stoi(m[1]));
}

TEST(HostileFiles, InspectorAnswersAnErrorAndKeepsServing) {
    TempDir tmp;
    const fs::path chip = make_chip_dir(tmp.path(), "SERVED");
    testing::Running server({"inspect", chip.string(), "--port", "0"});
    ASSERT_TRUE(server.started());
    const uint16_t port = served_port(server);
    ASSERT_NE(port, 0);
    // Made hostile after start-up: the server reads every file afresh.
    const fs::path real = fs::canonical(chip);
    make_fifo(chip / "fifo.bin");
    make_sparse(chip / "huge.glb", kMaxServedChipFileBytes + 1);
    link_to_dev_zero(chip / "vexil-inspector.json");
    fs::create_symlink("/dev/zero", chip / "zero.bin");

    auto get = [&](const std::string& target) {
        ClientOptions options;
        options.timeout = 30s;
        Result<std::string> raw =
            http_exchange("127.0.0.1", port, {fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", target)}, options);
        EXPECT_TRUE(raw) << target << ": " << (raw ? "" : raw.error().chain.back());
        return parse_response(raw.value_or("")).value_or(ParsedResponse{});
    };
    struct Case {
        std::string target;
        int status;
        std::string error;  // the JSON error body's message, for 500
    };
    const std::vector<Case> cases = {
        {"/asset/fifo.bin", 500, fmt::format("reading {}: not a regular file (a FIFO)", (real / "fifo.bin").string())},
        {"/asset/huge.glb", 500,
         fmt::format("reading {}: too large: 1073741825 bytes, at most 1073741824", (real / "huge.glb").string())},
        {"/manifest.json", 500,
         fmt::format("reading {}: not a regular file (a character device)",
                     (real / "vexil-inspector.json").string())},
        {"/asset/zero.bin", 404, ""},  // resolves outside the chip directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const ParsedResponse r = get(c.target);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 500) {
            EXPECT_EQ(r.body, Json({{"error", c.error}}).dump());
        }
    }
    // More FIFO requests than the server has connection slots: none of them
    // holds one, and the chip's files are still served afterwards.
    for (int i = 0; i < 80; ++i) ASSERT_EQ(get("/asset/fifo.bin").status, 500) << i;
    const ParsedResponse glb = get("/asset/SERVED.glb");
    EXPECT_EQ(glb.status, 200);
    EXPECT_EQ(glb.body, *read_file(model(chip), kMaxGlbBytes));
}

}  // namespace
}  // namespace vexil
