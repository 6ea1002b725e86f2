#pragma once
// Running independent jobs on the machine's cores.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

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

/// Calls job(i) for i in [0, count), on up to thread_limit() threads when `worth_threads`;
/// the first exception of any job is rethrown after all have stopped. Jobs must only read
/// shared state and write their own results.
template <class Job>
void parallel_for(Count count, bool worth_threads, Job&& job) {
    const Count cores = thread_limit();
    const Count workers = worth_threads ? std::min<Count>(cores, count) : 1;
    if (workers <= 1) {
        for (Count i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<Count> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (Count i; !failed && (i = next++) < count;) {
            try {
                job(i);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    for (Count w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tallyrank
