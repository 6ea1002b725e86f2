#include <pybind11/pybind11.h>

#include "module/registration.hpp"

// tallyrank._core; the package tallyrank re-exports every class.
PYBIND11_MODULE(_core, m) {
    // Documentation strings are exactly the texts given at registration.
    pybind11::options options;
    options.disable_function_signatures();

    using namespace tallyrank::module;
    register_base(m);
    register_tfidf(m);
    register_bm25(m);
    register_bm11(m);
    register_bm15(m);
    register_bm25l(m);
    register_bm25plus(m);
    register_bm25t(m);
    register_bm25f(m);
}
