// Load on the inspector server over loopback: 50 clients at once, each
// sending one request per connection (the server has no keep-alive) for a
// fixed time, against an in-process server on an ephemeral port serving a
// synthetic chip. Reported per target: requests per second, and the failed
// (wrong status or body) and dropped (no complete response) counts, which
// must both be 0. The time per run is VEXIL_SERVER_BENCH_SECONDS (default 2).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lint/chip_inputs.h"
#include "inspector/http/server.h"
#include "testkit/loopback_client.h"
#include "testkit/synth.h"
#include "util/file.h"
#include "inspector/manifest.h"

namespace fs = std::filesystem;

namespace vexil {
namespace {

constexpr int kClients = 50;

// Seconds per iteration: VEXIL_SERVER_BENCH_SECONDS when it reads as a positive number, else 2;
// unset, zero, negative or unparsable text (atof gives 0 for the last) all fall back to 2.
double run_seconds() {
    const char* env = std::getenv("VEXIL_SERVER_BENCH_SECONDS");
    const double s = env ? std::atof(env) : 0.0;
    return s > 0 ? s : 2.0;
}

// A synthetic chip with its manifest, served on 127.0.0.1 until destroyed.
struct BenchServer {
    // Stays empty until mkdtemp succeeds, so the destructor removes nothing when setup fails at
    // its first step.
    fs::path root;
    fs::path chip_dir;
    std::string mpn;
    Listener listener;
    std::atomic<bool> stop{false};
    std::thread thread;
    // Empty after a full setup; otherwise the message of the first step that failed, which
    // BM_ServerLoad reports as its skip reason.
    std::string error;

    // Setup runs in order: scratch directory, synthetic QFN written under it, its inputs loaded to
    // build and write the manifest, a placeholder page, then a listener on port 0 so the system
    // picks a free port. Any failure sets error and returns before a server thread exists.
    BenchServer() {
        std::string tmpl = (fs::temp_directory_path() / "vexil-server-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            error = "mkdtemp failed";
            return;
        }
        root = tmpl;
        SynthSpec spec;
        spec.kind = PackageKind::Qfn;
        spec.mpn = "QFN_BENCH";
        mpn = spec.mpn;
        chip_dir = root / mpn;
        Result<SynthChip> chip = make_chip(spec);
        if (!chip || !write_chip(*chip, chip_dir)) {
            error = "writing the synthetic chip failed";
            return;
        }
        Result<ChipInputs> inputs = load_chip_inputs(chip_dir);
        if (!inputs) {
            error = inputs.error().chain[0];
            return;
        }
        const InspectorManifest manifest = build_manifest(inputs->paths, inputs->info, inputs->pads, inputs->scene);
        if (!write_manifest(chip_dir / "vexil-inspector.json", manifest)) {
            error = "writing the manifest failed";
            return;
        }
        write_file_atomic(root / "inspector.html", "<html></html>");

        Result<Listener> bound = bind_listener("127.0.0.1", 0);
        if (!bound) {
            error = bound.error().chain[0];
            return;
        }
        listener = *bound;
        ServerConfig config;
        config.chip_dir = fs::canonical(chip_dir);
        config.page = fs::canonical(root / "inspector.html");
        config.viewer.bundled = root / "vendor";
        // The lambda copies config but captures this, so the thread reads listener.fd and stop
        // from this object for as long as it runs.
        thread = std::thread([this, config] { (void)run_server(listener.fd, config, stop); });
    }

    ~BenchServer() {
        // stop is set before the join so run_server can see it and return; the listening socket is
        // closed only after the thread has ended.
        stop = true;
        if (thread.joinable()) thread.join();
        if (listener.fd >= 0) ::close(listener.fd);
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

// Built on the first call, so both benchmarks share one setup and one server thread, torn down at
// program exit.
BenchServer& server() {
    static BenchServer s;
    return s;
}

struct Tally {
    uint64_t ok = 0, failed = 0, dropped = 0, bytes = 0;
};

// One client: requests `target` until the deadline, checking each answer.
Tally client_loop(uint16_t port, const std::string& target, const std::string& expected_body,
                  std::chrono::steady_clock::time_point deadline) {
    const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", target);
    Tally t;
    while (std::chrono::steady_clock::now() < deadline) {
        // One request per exchange until the deadline, which is checked only between exchanges, so
        // a client may overrun it by one exchange. No parsable response counts as dropped; a
        // parsed one with a status other than 200 or a different body counts as failed.
        Result<std::string> raw = http_exchange("127.0.0.1", port, {request});
        const std::optional<ParsedResponse> r = raw ? parse_response(*raw) : std::nullopt;
        if (!r) {
            ++t.dropped;
        } else if (r->status != 200 || r->body != expected_body) {
            ++t.failed;
        } else {
            ++t.ok;
            // Only successful responses add their raw size, headers included, to the byte total.
            t.bytes += raw->size();
        }
    }
    return t;
}

void BM_ServerLoad(benchmark::State& state, std::string file) {
    BenchServer& s = server();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // The expected body is the file exactly as stored in the chip directory, read under the GLB
    // size cap.
    Result<std::string> expected = read_file(s.chip_dir / file, kMaxGlbBytes);
    if (!expected) {
        state.SkipWithError("reading the served file failed");
        return;
    }
    // The manifest is requested at /manifest.json; any other file under /asset/.
    const std::string target = file == "vexil-inspector.json" ? "/manifest.json" : "/asset/" + file;
    Tally total;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // All clients share this one deadline, run_seconds() from the start of the iteration.
        const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(run_seconds()));
        std::vector<Tally> tallies(kClients);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] { tallies[i] = client_loop(s.listener.port, target, *expected, deadline); });
        for (std::thread& c : clients) c.join();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With UseManualTime this measured wall time, including thread start and join, is what the
        // benchmark reports.
        state.SetIterationTime(elapsed);
        for (const Tally& t : tallies) {
            total.ok += t.ok;
            total.failed += t.failed;
            total.dropped += t.dropped;
            total.bytes += t.bytes;
        }
    }
    // Counting only successful responses makes the reported rate successful requests per second.
    state.SetItemsProcessed(static_cast<int64_t>(total.ok));
    state.SetBytesProcessed(static_cast<int64_t>(total.bytes));
    state.counters["clients"] = kClients;
    state.counters["body_bytes"] = static_cast<double>(expected->size());
    state.counters["failed"] = static_cast<double>(total.failed);
    state.counters["dropped"] = static_cast<double>(total.dropped);
    // The counters above are set first, so they are still there when the run is marked as an
    // error.
    if (total.failed + total.dropped > 0) state.SkipWithError("failed or dropped responses");
}

// One timed iteration per case; the time comes from SetIterationTime rather than the library's own
// clock.
BENCHMARK_CAPTURE(BM_ServerLoad, manifest, std::string("vexil-inspector.json"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServerLoad, glb, std::string("QFN_BENCH.glb"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexil
