/*
 * Formats and draws the self-overwriting progress line. progress_text builds the counter, rate and
 * time left; progress_draw redraws it at most every 100 ms; progress_clear erases it so that a
 * result can print in its place.
 */
#include "main/progress.h"

#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

namespace vexil {

namespace {

std::string duration_text(double s) {
    const long total = std::lround(s);
    if (total < 60) return fmt::format("{}s", total);
    if (total < 3600) return fmt::format("{}m {:02}s", total / 60, total % 60);
    return fmt::format("{}h {:02}m", total / 3600, (total % 3600) / 60);
}

}  // namespace

std::string progress_text(size_t done, size_t total, double elapsed_s) {
    // Pads done to the width of total's digits so the line keeps its length: 120 of 12504 gives "[
    // 120/12504]".
    const int width = static_cast<int>(fmt::format("{}", total).size());
    std::string line = fmt::format("[{:>{}}/{}]", done, width, total);
    if (done == 0 || elapsed_s <= 0) return line;
    const double rate = static_cast<double>(done) / elapsed_s;
    line += fmt::format(" {:.1f}/s", rate);
    // Time left is the remaining items over the rate: 12384 / 3.52 per second is about 3519 s,
    // shown as "58m 39s".
    if (done < total) line += fmt::format(", {} left", duration_text(static_cast<double>(total - done) / rate));
    return line;
}

void progress_draw(ProgressLine& p, size_t done, bool force) {
    if (!p.tty) return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw always happens, because shown starts false.
    if (!force && p.shown && now - p.drawn < std::chrono::milliseconds(100)) return;
    const std::chrono::duration<double> elapsed = now - p.start;
    // Carriage return and erase-line: the line overwrites itself.
    fmt::print(p.tty, "\r\033[K{}", progress_text(done, p.total, elapsed.count()));
    std::fflush(p.tty);
    p.drawn = now;
    p.shown = true;
}

void progress_clear(ProgressLine& p) {
    if (!p.tty || !p.shown) return;
    fmt::print(p.tty, "\r\033[K");
    std::fflush(p.tty);
    p.shown = false;
}

bool on_terminal(std::FILE* f) { return f && ::isatty(::fileno(f)) == 1; }

}  // namespace vexil
