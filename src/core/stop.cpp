/*
 * Holds one check and its next due time per thread; a scope swaps its check in and later restores
 * the former, while poll_stop() runs it.
 */
#include "core/stop.hpp"

#include <chrono>

namespace tallyrank {
namespace {

struct ThreadCheck {
    StopCheck check = nullptr;
    std::chrono::steady_clock::time_point next{};
};

thread_local ThreadCheck installed;

}  // namespace

StopCheckScope::StopCheckScope(StopCheck check) : previous_(installed.check) {
    installed.check = check;
    installed.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(stop_interval_ms);
}

StopCheckScope::~StopCheckScope() { installed.check = previous_; }

void poll_stop() {
    if (installed.check == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < installed.next) return;
    // Moved on before the call, so the interval restarts even when the check throws.
    installed.next = now + std::chrono::milliseconds(stop_interval_ms);
    installed.check();
}

}  // namespace tallyrank
