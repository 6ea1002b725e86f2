#include "module/interrupts.hpp"

#include <pythread.h>

#include <atomic>

namespace tallyrank::module {
namespace {

std::atomic<unsigned long> main_thread{0};

bool on_main_thread() { return PyThread_get_thread_ident() == main_thread.load(std::memory_order_relaxed); }

// The stop check of a thread working without the interpreter lock. Other threads cannot
// handle signals, so they skip the lock altogether.
void check_signals() {
    if (!on_main_thread()) return;
    py::gil_scoped_acquire lock;
    raise_pending_signal();
}

}  // namespace

void remember_main_thread() {
    main_thread.store(py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());
}

void raise_pending_signal() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

NativeWork::NativeWork() : checks_(&check_signals) {}

}  // namespace tallyrank::module
