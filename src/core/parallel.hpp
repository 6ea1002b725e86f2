#pragma once
// Running independent jobs on the machine's cores.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "core/stop.hpp"
#include "core/types.hpp"

namespace tallyrank {

/// The threads a batch may use: the environment variable TALLYRANK_THREADS when it holds a
/// positive number, else one per core.
inline Count thread_limit() {
    const char* setting = std::getenv("TALLYRANK_THREADS");
    if (setting != nullptr) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(setting, &end, 10);
        if (end != setting && *end == '\0' && value > 0) return value;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

/// Calls job(i) for i in [0, count), on up to thread_limit() threads when `worth_threads`
/// (jobs must only read shared state and write their own results), and consume(i) on the
/// calling thread for every i in ascending order, each once job(i) has finished. The calling
/// thread consumes whatever is ready and otherwise runs a job itself, so consuming overlaps
/// the other threads' jobs. A worker thread that cannot be started leaves its share to the
/// threads that did start. The calling thread polls for a stop (poll_stop) between jobs.
/// On one thread every job runs before the first consume: alternating them was slower, each
/// evicting what the other had in the cache. The first exception of a job or of consume
/// stops the rest; it is rethrown after all have stopped.
template <class Job, class Consume>
void parallel_in_order(Count count, bool worth_threads, Job&& job, Consume&& consume) {
    const Count cores = thread_limit();
    const Count workers = worth_threads ? std::min<Count>(cores, count) : 1;
    if (workers <= 1) {
        // A poll every few jobs: a poll reads the clock, which costs as much as a short
        // query, and a long job polls within.
        for (Count i = 0; i < count; ++i) {
            if (i % 8 == 0) poll_stop();
            job(i);
        }
        for (Count i = 0; i < count; ++i) {
            if (i % 8 == 0) poll_stop();
            consume(i);
        }
        return;
    }
    std::vector<std::atomic<bool>> done(count);  // value-initialised: false
    std::atomic<Count> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto fail = [&] {
        if (!failed.exchange(true)) failure = std::current_exception();
    };
    const auto run = [&](Count i) {
        try {
            job(i);
            done[i].store(true, std::memory_order_release);
        } catch (...) {
            fail();
        }
    };
    const auto work = [&] {
        for (Count i; !failed && (i = next++) < count;) run(i);
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (Count w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {  // no more threads to be had (a process limit)
            break;
        }
    }
    for (Count consumed = 0; consumed < count && !failed;) {
        bool consumed_one = false;
        try {
            poll_stop();
            if (done[consumed].load(std::memory_order_acquire)) {
                consumed_one = true;
                consume(consumed++);
            }
        } catch (...) {
            fail();
        }
        if (consumed_one || failed) {
            continue;
        } else if (const Count i = next++; i < count) {
            run(i);
        } else {
            std::this_thread::yield();  // the next result is another thread's last job
        }
    }
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

/// parallel_in_order with nothing to consume.
template <class Job>
void parallel_for(Count count, bool worth_threads, Job&& job) {
    parallel_in_order(count, worth_threads, job, [](Count) {});
}

}  // namespace tallyrank
