// A worker pool for independent jobs over a list of items whose results must
// come back in item order (so printed lines keep input order). Up to `jobs`
// items are in flight at once, counting finished results still waiting for
// their turn, so memory stays bounded whatever the list length. Results are
// handed to the consumer on the calling thread. No state outlives the call.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vexil {

// A command's --jobs is capped at this many workers per core. Each worker
// holds a whole chip (its model, its rotated copies), so workers beyond what
// the cores can run only add memory and switching: on 2 cores a sweep with
// 1,024 jobs ran 3.3 times slower than with 2. Twice the cores leaves room
// for the time a worker spends waiting on the disk.
inline constexpr unsigned kJobsPerCore = 2;

// The workers a command runs when asked for `requested` on `cores` cores (0,
// what the platform says when it cannot tell, counts as one): at least 1, at
// most kJobsPerCore * cores.
unsigned capped_jobs(unsigned requested, unsigned cores);

// How many threads work on items: `jobs`, at least 1, at most `count`.
size_t pool_workers(size_t count, unsigned jobs);

// How many items may be in flight, counting finished results still waiting
// for their turn: a few per worker, so that one slow item does not leave the
// other workers idle (at most `count`). Only the workers hold an item's
// working data; a waiting result is what `work` returned.
inline constexpr size_t kResultsPerWorker = 4;
size_t pool_window(size_t count, unsigned jobs);

// The engine: calls work(i) for every i in [0, count) on up to `jobs` worker
// threads and deliver(i) on the calling thread in increasing i, each after
// work(i) returned. `work` must not throw; deliver may (the workers are
// stopped and joined before the exception goes on). With one job everything
// runs on the calling thread.
void for_each_ordered(size_t count, unsigned jobs, const std::function<void(size_t)>& work,
                      const std::function<void(size_t)>& deliver);

// Runs work(i) -> Result<T> for every item and calls consume(i, Result<T>&&)
// in item order. An exception thrown by a job becomes that item's error
// ("job {i} failed" over the exception's message); it never leaves a worker.
template <class T, class Work, class Consume>
void run_ordered(size_t count, unsigned jobs, Work&& work, Consume&& consume) {
    const size_t window = pool_window(count, jobs);
    std::vector<std::optional<Result<T>>> slots(window);
    for_each_ordered(
        count, jobs,
        [&](size_t i) {
            std::optional<Result<T>>& slot = slots[i % window];
            try {
                slot.emplace(work(i));
            } catch (const std::exception& e) {
                slot.emplace(fail("job " + std::to_string(i) + " failed", e.what()));
            } catch (...) {
                slot.emplace(fail("job " + std::to_string(i) + " failed", "unknown exception"));
            }
        },
        [&](size_t i) {
            std::optional<Result<T>>& slot = slots[i % window];
            Result<T> r = std::move(*slot);
            slot.reset();
            consume(i, std::move(r));
        });
}

}  // namespace vexil
