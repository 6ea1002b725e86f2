#pragma once
// Stopping long work on request (an interrupt from the user): long loops call poll_stop()
// often, and every few milliseconds it runs the check that the thread's caller installed,
// which throws to stop the work. The core knows nothing of what the check looks at.

namespace tallyrank {

/// Throws (an exception of the caller's choice) when the work must stop; returns otherwise.
using StopCheck = void (*)();

/// Installs `check` for the calling thread while it lives (the previous one comes back
/// after). Threads without a check, a batch's worker threads among them, never stop from
/// poll_stop(): they stop when the calling thread's job fails.
class StopCheckScope {
public:
    explicit StopCheckScope(StopCheck check);
    ~StopCheckScope();
    StopCheckScope(const StopCheckScope&) = delete;
    StopCheckScope& operator=(const StopCheckScope&) = delete;

private:
    StopCheck previous_;
};

/// Runs the thread's check when the last one is at least stop_interval_ms old; otherwise
/// costs a clock read. Loops whose steps are much shorter than a microsecond call it every
/// few thousand steps.
void poll_stop();

inline constexpr int stop_interval_ms = 5;

}  // namespace tallyrank
