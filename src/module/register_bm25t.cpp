/*
 * Exposes BM25T to Python, adding to the usual rows a direct call that computes the optimal k for
 * one word. That call changes nothing in the object: it converts the word, takes the current state
 * and runs the computation on it. ModelObject must be registered with pybind11 beforehand.
 */
#include <cstdint>

#include "models/bm25t.hpp"
#include "module/constructor.hpp"
#include "module/fields.hpp"
#include "module/model_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

// max_iter is a std::uint32_t everywhere, so the binding refuses a negative value or one
// of 2^32 or more with TypeError, as an argument and as an attribute.
void register_bm25t(py::module_& m) {
    py::class_<Object<BM25T>, ModelObject> cls(m, "BM25T");
    def_constructor(cls);
    cls.def("set_tf", change_row<Object<BM25T>>("set_tf", &BM25T::set_tf), "Set term frequency values", py::arg("k"), py::arg("b"), py::arg("eps"),
             py::arg("max_iter"))
        .def(
            "compute_optimal_k",
            [](const Object<BM25T>& self, py::handle word, double k, double sum_log_c, double eps, std::uint32_t max_iter) {
                // The Python word is turned into a native token before NativeWork begins, so the
                // computation handles no Python object.
                const Token token(token_bytes(word, "word"));
                const auto model = self.state<BM25T>();
                // Declared last and therefore destroyed first: the result is computed while it is
                // active, and it ends before the state and the token are released.
                NativeWork work;
                return model->compute_optimal_k(token, k, sum_log_c, eps, max_iter);
            },
            "Compute the optimal k", py::arg("word"), py::arg("k"), py::arg("sum_log_c"), py::arg("eps"),
            py::arg("max_iter"))
        .def("set_model", set_model_row<BM25T, double, double, double, std::uint32_t>(), "Set a BM25T model",
             py::arg("corpus"), py::arg("k") = 1.5, py::arg("b") = 0.75, py::arg("eps") = 0.05,
             py::arg("max_iter") = std::uint32_t{100}, py::kw_only(), term_frequency_arg(), idf_form_arg())
        .def("save_model", save_model_row<Object<BM25T>>(), "Save a BM25T model", py::arg("filepath"))
        .def("load_model", load_model_row<Object<BM25T>>(), "Load a BM25T model", py::arg("filepath"));
    bind_contents<BM25T>(cls);
}

}  // namespace tallyrank::module
