#include <pybind11/pybind11.h>

#include <stdexcept>

#include "module/interrupts.hpp"
#include "module/registration.hpp"
#include "module/result_arrays.hpp"

// tallyrank._core; the package tallyrank re-exports every class.
PYBIND11_MODULE(_core, m) {
    // Documentation strings are exactly the texts given at registration.
    pybind11::options options;
    options.disable_function_signatures();

    // The binding library reports an object it could not allocate as a std::runtime_error
    // ("Could not allocate list object!"), with the interpreter's MemoryError already set:
    // that MemoryError is what the caller sees.
    pybind11::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const std::runtime_error& e) {
            if (PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) return;
            throw;
        }
    });

    using namespace tallyrank::module;
    remember_main_thread();
    register_result_arrays(m);
    register_base(m);
    register_tfidf(m);
    register_bm25(m);
    register_bm11(m);
    register_bm15(m);
    register_bm25l(m);
    register_bm25plus(m);
    register_bm25t(m);
    register_bm25f(m);
    register_index(m);
    register_shards(m);
}
