// A model read in a child process: through the real program it gives what a
// read in this process gives, errors included; a reader that dies, hangs,
// floods or mumbles becomes one error naming the model and how it ended.
#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "convert/convert.h"
#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_text;

// A single VRML shape holding one triangle and one coloured material. All three tests use it as a
// model that reads successfully both in this process and in a child.
const char* kWrlTriangle = R"(#VRML V2.0 utf8
Shape {
  appearance Appearance { material Material { diffuseColor 0.2 0.4 0.6 } }
  geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 2 -1] }
}
)";

// The real program is run as the reader. Two good models are read, plus three that fail in
// different ways: garbage content, a file that does not exist, and x.obj, which is never written.
// Each is compared with an in-process read, so a child's error must come back with the same chain
// as a local one.
TEST(IsolatedRead, GivesWhatAReadInThisProcessGives) {
    TempDir tmp;
    const fs::path step = tmp.path() / "part.step", wrl = tmp.path() / "part.wrl";
    ASSERT_TRUE(write_step_boxes(step, {{{0, 0, 0}, {1, 2, 0.5}, {0.1, 0.1, 0.1}}, {{1, 0, 0}, {2, 1, 0.2}, {0.7, 0.7, 0.7}}}));
    write_text(wrl, kWrlTriangle);
    write_text(tmp.path() / "bad.step", "garbage");
    for (const fs::path& p : {step, wrl, tmp.path() / "bad.step", tmp.path() / "missing.wrl", tmp.path() / "x.obj"}) {
        SCOPED_TRACE(p.filename().string());
        const Result<MeshModel> here = read_model_file(p);
        const Result<MeshModel> there = read_model_isolated(testing::vexil_binary(), p);
        // Success must match before either side is dereferenced. Calling error() or -> on the
        // wrong alternative is not valid.
        ASSERT_EQ(here.has_value(), there.has_value());
        if (!here) {
            EXPECT_EQ(there.error().chain, here.error().chain);
            continue;
        }
        ASSERT_EQ(there->meshes.size(), here->meshes.size());
        // Guards against a vacuous pass: a read giving no meshes on both sides would otherwise
        // match.
        ASSERT_FALSE(there->meshes.empty());
        for (size_t i = 0; i < here->meshes.size(); ++i) {
            EXPECT_EQ(there->meshes[i].material.name, here->meshes[i].material.name);
            EXPECT_EQ(there->meshes[i].material.rgba, here->meshes[i].material.rgba);
            EXPECT_EQ(there->meshes[i].positions, here->meshes[i].positions);
            EXPECT_EQ(there->meshes[i].indices, here->meshes[i].indices);
        }
    }
}

// Stand-in readers (shell scripts) for every way the child can go wrong.
TEST(IsolatedRead, AReaderThatDiesBecomesAnErrorNamingTheModel) {
    TempDir tmp;
    const fs::path model = tmp.path() / "part.step";
    ChildLimits limits = model_read_limits();
    // A one-second limit keeps the "hangs" case short, and the message reports it as "(1 s)".
    limits.time = 1s;
    // 1 << 20 bytes is exactly one kMiB, so child_end prints "larger than 1 MB".
    limits.output_bytes = 1 << 20;
    const struct {
        const char* name;
        const char* script;
        std::string message;
    } cases[] = {
        {"crash", "kill -SEGV $$", "the model reader crashed (signal 11, SIGSEGV)"},
        {"crash mid-stream", "printf 'VXMESH1\\nM'; kill -SEGV $$", "the model reader crashed (signal 11, SIGSEGV)"},
        {"killed", "kill -KILL $$", "the model reader crashed (signal 9, SIGKILL)"},
        {"hangs", "exec sleep 30", "the model reader ran out of time (1 s)"},
        {"floods", "exec yes", "the model reader's output is larger than 1 MB"},
        {"mumbles", "echo junk", "the model reader's output is garbled: bad header"},
        {"cut short", "printf 'VXMESH1\\nM'", "the model reader's output is garbled: truncated"},
        {"fails silently", "exit 5", "the model reader failed (exit status 5)"},
    };
    // "crash mid-stream" writes a partial stream and then dies: decoding fails and the end is
    // Signaled, so the crash is reported. "cut short" exits with non-empty output, so the stream
    // is reported as garbled instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path reader = tmp.path() / "reader";
        fs::remove(reader);
        write_text(reader, std::string("#!/bin/sh\n") + c.script + "\n");
        // Executable bits let run_limited exec the script directly through its shebang line.
        ASSERT_EQ(::chmod(reader.c_str(), 0755), 0);
        const Result<MeshModel> got = read_model_isolated(reader, model, limits);
        ASSERT_FALSE(got);
        // Exactly two messages are expected: the "reading <model>" context and the one describing
        // how the reader ended.
        EXPECT_EQ(got.error().chain, (std::vector<std::string>{"reading " + model.string(), c.message}));
    }
    // Here the program cannot be started at all, so run_limited's own error chain ("starting …"
    // and the OS message) sits under the "reading" context.
    const Result<MeshModel> none = read_model_isolated(tmp.path() / "no-reader", model, limits);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().chain,
              (std::vector<std::string>{"reading " + model.string(), "starting " + (tmp.path() / "no-reader").string(),
                                        "No such file or directory (os error 2)"}));
}

// An ASSERT failure here returns from this helper only, not from the calling test or thread.
void expect_same(const Result<MeshModel>& there, const Result<MeshModel>& here) {
    ASSERT_EQ(here.has_value(), there.has_value());
    if (!here) {
        EXPECT_EQ(there.error().chain, here.error().chain);
        return;
    }
    ASSERT_EQ(there->meshes.size(), here->meshes.size());
    for (size_t i = 0; i < here->meshes.size(); ++i) {
        EXPECT_EQ(there->meshes[i].material.rgba, here->meshes[i].material.rgba);
        EXPECT_EQ(there->meshes[i].positions, here->meshes[i].positions);
        EXPECT_EQ(there->meshes[i].indices, here->meshes[i].indices);
    }
}

// Readers kept up across models give, model after model and from several
// threads, what a read in this process gives, failures included.
TEST(ModelReaders, ServeManyModelsAsOneReadEach) {
    TempDir tmp;
    const fs::path step = tmp.path() / "part.step", wrl = tmp.path() / "part.wrl";
    ASSERT_TRUE(write_step_boxes(step, {{{0, 0, 0}, {1, 2, 0.5}, {0.1, 0.1, 0.1}}}));
    write_text(wrl, kWrlTriangle);
    write_text(tmp.path() / "bad.step", "garbage");
    // Failing models sit between the good ones. A failed read stops its reader, so the repeats of
    // step and wrl also exercise starting fresh readers and reusing idle ones.
    const std::vector<fs::path> models = {step, tmp.path() / "bad.step", wrl, tmp.path() / "missing.wrl", step, wrl};
    ModelReaders readers(testing::vexil_binary());
    std::vector<std::thread> threads;
    // Both threads share one ModelReaders. Its mutex guards only the idle pool, so each thread can
    // hold its own child at once.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (const fs::path& p : models) {
                SCOPED_TRACE(p.filename().string());
                expect_same(readers.read(p), read_model_file(p));
            }
        });
    // The threads are joined before readers goes out of scope. Its destructor stops the idle
    // children the threads returned.
    for (std::thread& t : threads) t.join();
}

// A reader that dies costs its model alone, with read_model_isolated's
// words; the next model gets a fresh reader.
TEST(ModelReaders, AReaderThatDiesCostsItsModelAndIsReplaced) {
    TempDir tmp;
    const fs::path model = tmp.path() / "part.wrl";
    write_text(model, kWrlTriangle);
    ChildLimits limits = model_read_limits();
    limits.time = 1s;
    limits.output_bytes = 1 << 20;
    const struct {
        const char* name;
        const char* script;
        std::string message;
    } cases[] = {
        {"crash", "kill -SEGV $$", "the model reader crashed (signal 11, SIGSEGV)"},
        {"hangs", "exec sleep 30", "the model reader ran out of time (1 s)"},
        {"floods", "exec yes", "the model reader's output is larger than 1 MB"},
        {"mumbles", "head -c 4 >/dev/null; printf '\\005\\0\\0\\0\\0\\0\\0\\0junk!'", "the model reader's output is garbled: bad header"},
        {"fails silently", "exit 5", "the model reader failed (exit status 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own script, so each has its own ".done" marker file.
        const fs::path reader = tmp.path() / c.name;
        // Misbehaves once, then serves as the real program does.
        write_text(reader, fmt::format("#!/bin/sh\nif [ ! -e '{0}.done' ]; then touch '{0}.done'; {1}; fi\nexec '{2}' {3}\n",
                                       reader.string(), c.script, testing::vexil_binary().string(), kReadModelsCommand));
        ASSERT_EQ(::chmod(reader.c_str(), 0755), 0);
        // A new pool per case means the first read starts a child that has not yet left a marker.
        ModelReaders readers(reader, limits);
        // The script creates its marker before misbehaving. The replacement child, started for the
        // next read, then execs the real program in serving mode.
        const Result<MeshModel> lost = readers.read(model);
        ASSERT_FALSE(lost);
        EXPECT_EQ(lost.error().chain, (std::vector<std::string>{"reading " + model.string(), c.message}));
        // This read succeeds only if the failed reader was not reused and a fresh one was started.
        expect_same(readers.read(model), read_model_file(model));
    }
}

}  // namespace
}  // namespace vexil
