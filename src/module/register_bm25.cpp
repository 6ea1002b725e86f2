#include "models/bm25.hpp"
#include "module/conversions.hpp"
#include "module/fields.hpp"
#include "module/registration.hpp"
#include "persist/model_files.hpp"

namespace tallyrank::module {

void register_bm25(py::module_& m) {
    py::class_<BM25, Base> cls(m, "BM25");
    cls.def(py::init<>())
        .def("set_tf", &BM25::set_tf, "Set term frequency values", py::arg("k"), py::arg("b"))
        .def(
            "set_model",
            [](BM25& self, py::handle corpus, double k, double b) { self.set_model(count_corpus(corpus, {}), k, b); },
            "Set a BM25 model", py::arg("corpus"), py::arg("k") = 1.5, py::arg("b") = 0.75)
        .def("save_model", &persist::save_model, "Save a BM25 model", py::arg("filepath"))
        .def("load_model", &persist::load_model, "Load a BM25 model", py::arg("filepath"));
    bind(cls, plain_field<BM25>("k", &BM25::k, "a float"));
    bind(cls, plain_field<BM25>("b", &BM25::b, "a float"));
}

}  // namespace tallyrank::module
