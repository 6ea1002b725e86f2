#pragma once
// The engine's work without the interpreter lock, stopped by a pending signal (Ctrl-C).

#include <pybind11/pybind11.h>

#include "core/stop.hpp"

namespace tallyrank::module {

namespace py = pybind11;

/// Records the interpreter's main thread, the only one that runs signal handlers. Called
/// once by the module's init function.
void remember_main_thread();

/// Raises the exception of a pending signal's handler (KeyboardInterrupt for SIGINT) on the
/// main thread; does nothing elsewhere. The interpreter lock must be held.
void raise_pending_signal();

/// For its lifetime the calling thread runs without the interpreter lock (other Python
/// threads run meanwhile), and long native loops check for a pending signal every few
/// milliseconds: on the main thread the check takes the lock for a moment and raises the
/// handler's exception (py::error_already_set), which stops the work. Code within must not
/// touch Python objects, except in a py::gil_scoped_acquire of its own.
class NativeWork {
public:
    NativeWork();
    NativeWork(const NativeWork&) = delete;
    NativeWork& operator=(const NativeWork&) = delete;

private:
    StopCheckScope checks_;
    py::gil_scoped_release released_;
};

}  // namespace tallyrank::module
