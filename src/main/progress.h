// How far a long run has got, on one line of a terminal that redraws itself:
// "[  120/12504] 35.2/s, 5m 52s left". A library run prints thousands of
// results; on a terminal the updating line replaces the routine ones, and
// what needs reading is printed above it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace vexil {

// The line's text after `done` of `total` items in `elapsed_s` seconds; the
// rate and time left are left out until there is a rate to tell.
std::string progress_text(size_t done, size_t total, double elapsed_s);

struct ProgressLine {
    std::FILE* tty = nullptr;  // where the line is drawn; none: no line
    size_t total = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn{};
    bool shown = false;
};

// Redraws the line for `done` items, at most ten times a second unless
// `force` (the last item always shows).
void progress_draw(ProgressLine& p, size_t done, bool force = false);

// Takes the line off the screen, so that a result can be printed where it
// stood; the next draw puts it back below.
void progress_clear(ProgressLine& p);

// True when both descriptors are terminals: results then go above the line
// and only those worth reading are printed.
bool on_terminal(std::FILE* f);

}  // namespace vexil
