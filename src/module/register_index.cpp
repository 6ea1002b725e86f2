#include "persist/index/index_files.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

void register_index(py::module_& m) {
    persist::register_index_error(m);
    m.def("load_index", &persist::load_index,
          "Open an index file as a new model of the saved class (mmap: read the postings in place "
          "from a read-only mapping of the file)",
          py::arg("path"), py::arg("mmap") = true);
}

void def_index_rows(py::class_<Base>& cls) {
    cls.def("save_index", &persist::save_index, "Save the model as an index file", py::arg("path"))
        .def("__getstate__", &persist::index_bytes)
        .def("__reduce__", [](const py::object& self) {
            return py::make_tuple(py::type::of(self), py::tuple(), persist::index_bytes(self.cast<const Base&>()));
        });
    // Set as an attribute: a method defined under this name would be bound as a constructor.
    cls.attr("__setstate__") = py::cpp_function(&persist::assign_from_bytes, py::is_method(cls), py::arg("state"));
}

}  // namespace tallyrank::module
