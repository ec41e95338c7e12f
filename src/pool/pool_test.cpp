/*
 * Tests the pool through run_ordered and capped_jobs. They cover the job cap, delivery in item
 * order under out-of-order completion, and the bounds on working and pending items. They also
 * check that one job runs serially on the caller, that a throwing job becomes that item's error,
 * and that a throwing consumer stops the workers and rethrows.
 */
#include "pool/pool.h"

#include <atomic>
#include <climits>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vexil {
namespace {

// The cap is 2 * cores, with cores clamped to at least 1 and requests to at least 1. The last case
// clamps cores to UINT_MAX / 2, and doubling that gives UINT_MAX - 1 with no overflow.
TEST(Pool, JobsAreCappedAtTwicePerCore) {
    const struct {
        unsigned requested, cores, want;
    } cases[] = {
        {1024, 2, 4}, {4, 2, 4}, {5, 2, 4}, {2, 2, 2}, {1, 64, 1}, {0, 8, 1},
        {256, 0, 2},  // cores unknown: taken as one
        {3, 1, 2},    {UINT_MAX, UINT_MAX, UINT_MAX - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capped_jobs(c.requested, c.cores), c.want) << c.requested << " on " << c.cores;
}

// Later items finish first (item i sleeps longer the smaller i is), so any
// delivery in completion order instead of item order shows up.
TEST(Pool, DeliversInItemOrderWithBoundedFlight) {
    const struct {
        size_t count;
        unsigned jobs;
    } cases[] = {{0, 4}, {1, 4}, {7, 1}, {3, 8}, {40, 3}, {25, 0}};
    for (const auto& c : cases) {
        std::atomic<int> in_flight{0}, most{0}, most_working{0};
        std::atomic<int> delivered_pending{0};
        std::vector<size_t> order;
        run_ordered<size_t>(
            c.count, c.jobs,
            [&](size_t i) -> Result<size_t> {
                // Running jobs plus finished results not yet consumed: this is exactly the count
                // that the window bounds.
                const int now = ++in_flight + delivered_pending.load();
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                const int working = in_flight.load();
                int seen_working = most_working.load();
                while (working > seen_working && !most_working.compare_exchange_weak(seen_working, working)) {
                }
                // The sleep is 50 microseconds times (count - i) % 5. With count 40, item 36
                // sleeps 200 and item 39 sleeps 50, so later items often finish first.
                std::this_thread::sleep_for(std::chrono::microseconds(50 * ((c.count - i) % 5)));
                --in_flight;
                // A result counts as pending from here until the consumer decrements it, which
                // covers the time it waits in a slot.
                ++delivered_pending;
                return i * 10;
            },
            [&](size_t i, Result<size_t>&& r) {
                --delivered_pending;
                ASSERT_TRUE(r);
                EXPECT_EQ(*r, i * 10);
                order.push_back(i);
            });
        ASSERT_EQ(order.size(), c.count) << c.count << "/" << c.jobs;
        for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
        // For example, 40 items on 3 jobs: the window is min(3 * 4, 40) = 12, and there are 3
        // workers.
        EXPECT_LE(static_cast<size_t>(most.load()), pool_window(c.count, c.jobs)) << c.count << "/" << c.jobs;
        EXPECT_LE(static_cast<size_t>(most_working.load()), pool_workers(c.count, c.jobs)) << c.count << "/" << c.jobs;
    }
}

TEST(Pool, OneJobRunsOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    run_ordered<int>(
        3, 1,
        [&](size_t) -> Result<int> {
            // With one worker, for_each_ordered runs work and deliver in turn on the calling
            // thread, so both checks see the caller's id.
            EXPECT_EQ(std::this_thread::get_id(), caller);
            return 1;
        },
        [&](size_t, Result<int>&&) { EXPECT_EQ(std::this_thread::get_id(), caller); });
}

TEST(Pool, AThrowingJobBecomesThatItemsError) {
    for (unsigned jobs : {1u, 4u}) {
        std::vector<std::string> seen;
        run_ordered<int>(
            5, jobs,
            [](size_t i) -> Result<int> {
                // run_ordered's wrapper catches this and stores an error whose last message is
                // "boom", so the consumer still sees item 2 in its place.
                if (i == 2) throw std::runtime_error("boom");
                if (i == 3) return fail("plain error");
                return static_cast<int>(i);
            },
            [&](size_t, Result<int>&& r) {
                seen.push_back(r ? std::to_string(*r) : r.error().chain.back());
                // A two-message chain here can only be the wrapped exception, whose first message
                // names the item.
                if (!r && r.error().chain.size() == 2) {
                    EXPECT_EQ(r.error().chain[0], "job 2 failed");
                }
            });
        EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "boom", "plain error", "4"})) << jobs;
    }
}

TEST(Pool, AThrowingConsumerStopsTheWorkersAndPassesTheExceptionOn) {
    std::atomic<int> started{0};
    EXPECT_THROW(run_ordered<int>(
                     1000, 4,
                     [&](size_t) -> Result<int> {
                         ++started;
                         return 0;
                     },
                     [](size_t i, Result<int>&&) {
                         if (i == 1) throw std::runtime_error("consumer");
                     }),
                 std::runtime_error);
    // Workers start an item only while it is below next_deliver + window. With 4 jobs the window
    // is 16, and next_deliver is 1 when item 1's delivery throws, so at most 17 items start
    // against a bound of 18.
    EXPECT_LE(static_cast<size_t>(started.load()), 2 + pool_window(1000, 4));
}

}  // namespace
}  // namespace vexil
