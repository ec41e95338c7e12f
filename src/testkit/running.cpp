/*
 * Starts helper programs with posix_spawn. Running connects a child's standard output to a pipe
 * and collects it in text_ until a pattern appears; when the object is destroyed it sends SIGTERM
 * and waits for the child. spawn starts a program with no pipe and leaves reaping to the caller.
 * pid_ stays -1 when the pipe or the spawn fails.
 */
#include "testkit/running.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexil::testing {

namespace {

// argv for posix_spawn: pointers into `text`, ended by a null.
std::vector<char*> argv_of(std::vector<std::string>& text) {
    std::vector<char*> argv;
    // The pointers stay valid only while `text` lives unchanged, so callers keep it alive across
    // posix_spawn.
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

Running::Running(const std::vector<std::string>& args, const std::filesystem::path& binary) {
    int ends[2];
    // O_CLOEXEC keeps both pipe ends out of the child after exec. Only the dup2 copy on descriptor
    // 1 survives there.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    out_ = UniqueFd(ends[0]);
    UniqueFd write_end(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    std::vector<std::string> text = {binary.string()};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(text);
    // On failure pid_ is set to -1, so started() is false and the destructor does nothing.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Running::~Running() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string Running::read_until(const std::regex& pattern, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The collected text is tested before each read, so a match already held from an earlier call
    // returns at once. The whole of text_ is returned.
    while (!std::regex_search(text_, pattern)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{out_.get(), POLLIN, 0};
        // A poll time-out or error loops back, and the deadline check then ends the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_.get(), buf, sizeof buf);
        // End of file or a read error returns empty, but the text read so far stays in text_.
        if (n <= 0) return {};
        text_.append(buf, static_cast<size_t>(n));
    }
    return text_;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<std::string> text = args;
    std::vector<char*> argv = argv_of(text);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace vexil::testing
