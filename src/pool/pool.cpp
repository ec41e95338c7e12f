// The ordered pool. Workers take the next item as long as it lies within the
// window after the next item to deliver (a few items per worker, so one slow
// item holds up delivery but not the other workers); the caller waits for that item,
// delivers it and widens the window by one. Slots are indexed i % window, so
// a slot is never written before its previous item was delivered.
#include "pool/pool.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vexil {

unsigned capped_jobs(unsigned requested, unsigned cores) {
    const unsigned most = kJobsPerCore * std::clamp(cores, 1u, UINT_MAX / kJobsPerCore);
    return std::clamp(requested, 1u, most);
}

size_t pool_workers(size_t count, unsigned jobs) {
    return std::max<size_t>(1, std::min<size_t>(jobs, count));
}

size_t pool_window(size_t count, unsigned jobs) {
    return std::max<size_t>(1, std::min<size_t>(pool_workers(count, jobs) * kResultsPerWorker, count));
}

void for_each_ordered(size_t count, unsigned jobs, const std::function<void(size_t)>& work,
                      const std::function<void(size_t)>& deliver) {
    const size_t window = pool_window(count, jobs);
    const size_t workers = pool_workers(count, jobs);
    if (workers == 1) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            deliver(i);
        }
        return;
    }

    std::mutex m;
    std::condition_variable cv;
    size_t next_start = 0, next_deliver = 0;
    bool stop = false;
    std::vector<char> done(window, 0);

    auto worker = [&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stop || (next_start < count && next_start < next_deliver + window); });
            if (stop) return;
            const size_t i = next_start++;
            lock.unlock();
            work(i);
            lock.lock();
            done[i % window] = 1;
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (size_t t = 0; t < workers; ++t) threads.emplace_back(worker);
    auto finish = [&] {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
        for (std::thread& t : threads) t.join();
    };

    try {
        for (size_t d = 0; d < count; ++d) {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return done[d % window] != 0; });
                done[d % window] = 0;
            }
            deliver(d);
            {
                std::lock_guard lock(m);
                ++next_deliver;
            }
            cv.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace vexil
