#include "util/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::make_sparse;
using testing::TempDir;
using testing::write_text;

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A pid that belonged to a process which has ended.
pid_t finished_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Each kind of file that must not be read: refused at once (a FIFO without a
// writer would block a plain open for ever), with the reason; regular files
// within the limit read whole, including ones whose size the kernel does not
// know in advance.
TEST(ReadFile, ReadsOnlyRegularFilesWithinTheLimit) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    write_text(dir / "ten", "0123456789");
    write_text(dir / "empty", "");
    // Larger than a bulk block, and not a whole number of pages.
    std::string big(kBulkBytes + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    write_text(dir / "big", big);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "ten", dir / "link-to-ten");
    make_sparse(dir / "sparse", uint64_t{5} << 30);  // 5 GiB, no disk used

    struct Case {
        fs::path path;
        uint64_t limit;
        std::optional<std::string> content;  // absent: an error with `error`
        std::string error;
    };
    const Case cases[] = {
        {dir / "ten", 10, "0123456789", ""},
        {dir / "link-to-ten", 10, "0123456789", ""},
        {dir / "empty", 0, "", ""},
        {dir / "big", big.size(), big, ""},
        {dir / "ten", 9, std::nullopt, "too large: 10 bytes, at most 9"},
        {dir / "sparse", kMaxGlbBytes, std::nullopt,
         fmt::format("too large: 5368709120 bytes, at most {}", kMaxGlbBytes)},
        {dir / "fifo", kMaxGlbBytes, std::nullopt, "not a regular file (a FIFO)"},
        {dir / "zero", kMaxGlbBytes, std::nullopt, "not a regular file (a character device)"},
        {dir, kMaxGlbBytes, std::nullopt, "not a regular file (a directory)"},
        {dir / "missing", kMaxGlbBytes, std::nullopt, "No such file or directory (os error 2)"},
        // Size 0 by fstat, a few hundred bytes when read.
        {"/proc/self/status", 16, std::nullopt, "too large: more than 16 bytes"},
    };
    // Both readers (text, and bytes in bulk-mapped pages) follow one rule.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        Result<std::string> r = read_file(c.path, c.limit);
        Result<Bytes> b = read_file_bytes(c.path, c.limit);
        if (c.content) {
            ASSERT_TRUE(r) << r.error().chain[0];
            ASSERT_TRUE(b) << b.error().chain[0];
            EXPECT_EQ(*r, *c.content);
            EXPECT_EQ(std::string(b->begin(), b->end()), *c.content);
        } else {
            ASSERT_FALSE(r);
            ASSERT_FALSE(b);
            EXPECT_EQ(r.error().chain, std::vector<std::string>{c.error});
            EXPECT_EQ(b.error().chain, std::vector<std::string>{c.error});
        }
    }
    Result<std::string> status = read_file("/proc/self/status", kMaxInfoJsonBytes);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}

// Deferring the flush changes when the bytes reach the disk, nothing else.
TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporary) {
    for (const Durability durability : {Durability::Flushed, Durability::Deferred}) {
        SCOPED_TRACE(durability == Durability::Flushed ? "flushed" : "deferred");
        TempDir tmp;
        const fs::path dir = tmp.path() / "out";
        const fs::path victim = tmp.path() / "victim.txt";
        write_text(victim, "keep me");
        fs::create_directories(dir);
        fs::create_symlink(victim, dir / "linked.json");
        write_text(dir / "old.json", "previous");

        for (const char* name : {"new.json", "old.json", "linked.json"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(write_file_atomic(dir / name, "fresh", durability));
            EXPECT_EQ(*read_file(dir / name, 100), "fresh");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
            EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        }
        // The link was replaced, not followed.
        EXPECT_EQ(*read_file(victim, 100), "keep me");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"linked.json", "new.json", "old.json"}));
        EXPECT_TRUE(sync_file_system(dir));
    }
    EXPECT_FALSE(sync_file_system("/nonexistent-vexil-dir/x"));
}

// A write keeps the file in place only when replacing it would change
// nothing but its times: its bytes, and that it is a plain 0644 file of ours
// with one name. Anything else is replaced as always, and a link is still not
// followed. Either way the file's time is now, as make and the like expect.
TEST(WriteFileAtomic, KeepsAFileThatAlreadyHoldsTheBytes) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& target, const fs::path& dir)> make;
        bool kept;
    };
    auto plain = [](std::string text) {
        return [text](const fs::path& target, const fs::path&) {
            write_text(target, text);
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
        };
    };
    const Case cases[] = {
        {"the same bytes", plain("fresh"), true},
        {"other bytes of the same length", plain("stale"), false},
        {"the bytes and more", plain("fresh\n"), false},
        {"a prefix", plain("fres"), false},
        {"the same bytes, mode 0600",
         [&](const fs::path& t, const fs::path& d) {
             plain("fresh")(t, d);
             fs::permissions(t, fs::perms::owner_read | fs::perms::owner_write);
         },
         false},
        {"the same bytes with a second name",
         [&](const fs::path& t, const fs::path& d) {
             plain("fresh")(t, d);
             fs::create_hard_link(t, d / "other-name");
         },
         false},
        {"the same bytes, someone else's (when run as root)",
         [&](const fs::path& t, const fs::path& d) {
             plain("fresh")(t, d);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
             }
         },
         ::geteuid() != 0},
        {"a link to the same bytes",
         [&](const fs::path& t, const fs::path& d) {
             plain("fresh")(d / "elsewhere", d);
             fs::create_symlink(d / "elsewhere", t);
         },
         false},
    };
    for (const Durability durability : {Durability::Flushed, Durability::Deferred}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (durability == Durability::Flushed ? ", flushed" : ", deferred"));
            TempDir tmp;
            const fs::path target = tmp.path() / "report.json";
            c.make(target, tmp.path());
            // An hour old, so that a kept file's refreshed time shows.
            const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0);
            struct stat before {};
            ASSERT_EQ(::lstat(target.c_str(), &before), 0);
            const time_t started = ::time(nullptr);
            ASSERT_TRUE(write_file_atomic(target, "fresh", durability));
            struct stat after {};
            ASSERT_EQ(::lstat(target.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
            EXPECT_GE(after.st_mtim.tv_sec, started);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_mode & 07777, 0644u);
            EXPECT_EQ(*read_file(target, 100), "fresh");
        }
    }
}

TEST(WriteFileAtomic, AFailedWriteKeepsThePreviousFileWhole) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    write_text(dir / "report.json", "previous report");
    fs::create_directories(dir / "a-directory");

    // The rename cannot replace a directory; a missing directory cannot take
    // the temporary. Either way nothing is left behind.
    Status st = write_file_atomic(dir / "a-directory", "x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chain[0], "Is a directory (os error 21)");
    EXPECT_FALSE(write_file_atomic(dir / "missing" / "x.json", "x"));

    // A write that fails halfway (here: the file-size limit of a child
    // process, as a full disk would) leaves the previous file as it was.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit tiny{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        const Status written = write_file_atomic(dir / "report.json", std::string(4096, 'n'));
        ::_exit(!written && written.error().chain[0] == "File too large (os error 27)" ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write should fail with EFBIG";
    EXPECT_EQ(*read_file(dir / "report.json", 100), "previous report");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a-directory", "report.json"}));

    // A file written in pieces: a producer that fails after its first piece
    // leaves the previous file too; one that finishes writes every piece.
    st = write_file_atomic_pieces(dir / "report.json", [](const ByteSink& sink) -> Status {
        if (Status s = sink("half a "); !s) return s;
        return fail("the rows could not be read back");
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chain[0], "the rows could not be read back");
    EXPECT_EQ(*read_file(dir / "report.json", 100), "previous report");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a-directory", "report.json"}));
    ASSERT_TRUE(write_file_atomic_pieces(dir / "report.json", [](const ByteSink& sink) -> Status {
        for (const char* piece : {"new ", "", "report"})
            if (Status s = sink(piece); !s) return s;
        return {};
    }));
    EXPECT_EQ(*read_file(dir / "report.json", 100), "new report");
}

TEST(WriteFileAtomic, RecognisesItsTemporaries) {
    struct Case {
        const char* name;
        const char* target;
        std::optional<long> owner;
    };
    const Case cases[] = {
        {".r.json.tmp-123-aZ09xy", "r.json", 123},
        {".r.json.tmp-1-AAAAAA", "r.json", 1},
        {".r.json.tmp-123-aZ09x", "r.json", std::nullopt},    // random part too short
        {".r.json.tmp-123-aZ09xy!", "r.json", std::nullopt},  // too long
        {".r.json.tmp--aZ09xy", "r.json", std::nullopt},      // no pid
        {".r.json.tmp-12a-aZ09xy", "r.json", std::nullopt},
        {"r.json.tmp-123-aZ09xy", "r.json", std::nullopt},    // no leading dot
        {".q.json.tmp-123-aZ09xy", "r.json", std::nullopt},   // another target
        {".r.json.tmp-123-aZ.9xy", "r.json", std::nullopt},
        {".r.json", "r.json", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(temporary_owner(c.name, c.target), c.owner) << c.name;

    // Long names are cut the same way on both sides.
    const std::string long_name(250, 'L');
    TempDir tmp;
    ASSERT_TRUE(write_file_atomic(tmp.path() / long_name, "x"));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{long_name});
}

// Temporaries of a writer that was killed before its rename are removed by
// the next write of the same file; those of live writers, and of other
// files, are left alone.
TEST(WriteFileAtomic, RemovesStaleTemporariesOfItsTarget) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    const long dead = finished_pid();
    const long self = ::getpid();
    const std::string dead_tmp = fmt::format(".report.json.tmp-{}-abcdef", dead);
    const std::string live_tmp = fmt::format(".report.json.tmp-{}-abcdef", self);
    const std::string old_live_tmp = fmt::format(".report.json.tmp-{}-zzzzzz", self);
    const std::string other_target = fmt::format(".other.json.tmp-{}-abcdef", dead);
    const std::string not_ours = fmt::format(".report.json.tmp-{}-abc", dead);
    for (const std::string& n : {dead_tmp, live_tmp, old_live_tmp, other_target, not_ours}) write_text(dir / n, "half");
    // Older than the bound: its pid may have been reused by a live process.
    fs::last_write_time(dir / old_live_tmp, fs::file_time_type::clock::now() - std::chrono::hours(2));

    ASSERT_TRUE(write_file_atomic(dir / "report.json", "whole"));
    std::vector<std::string> kept{live_tmp, other_target, not_ours, "report.json"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir), kept);
}

}  // namespace
}  // namespace vexil
