/*
 * Connects the index file format to Python in two ways: load_index creates an object of the saved
 * class, and rows on the base class save and pickle any model. Pickling stores the type, no
 * constructor arguments and the index bytes, so unpickling first creates a default object and then
 * fills it through __setstate__.
 */
#include "module/model_object.hpp"
#include "module/registration.hpp"
#include "persist/index/index_files.hpp"

namespace tallyrank::module {
namespace {

// A new object of the loaded model's class, holding that model.
py::object object_of(const py::module_& m, persist::LoadedIndex loaded) {
    // The saved class name is looked up as a module attribute and called without arguments, so a
    // class must be registered under the name its index files carry.
    py::object object = m.attr(loaded.class_name.c_str())();
    object.cast<ModelObject&>().replace("load_index", [&] { return std::move(loaded.model); });
    return object;
}

}  // namespace

void register_index(py::module_& m) {
    persist::register_index_error(m);
    m.def(
        "load_index",
        [m](const py::object& path, bool mmap) { return object_of(m, persist::load_index(path, mmap)); },
        "Open an index file as a new model of the saved class (mmap: read the postings in place "
        "from a read-only mapping of the file)",
        py::arg("path"), py::arg("mmap") = true);
}

void def_index_rows(py::class_<ModelObject>& cls) {
    cls.def(
           "save_index", [](const ModelObject& self, const py::object& path) { persist::save_index(*self.state(), path); },
           "Save the model as an index file", py::arg("path"))
        .def("__getstate__", [](const ModelObject& self) { return persist::index_bytes(*self.state()); })
        .def("__reduce__", [](const py::object& self) {
            // The type is taken from the object itself, so a model pickled through this base-class
            // row comes back as its own class, which must accept a call without arguments.
            return py::make_tuple(py::type::of(self), py::tuple(),
                                  persist::index_bytes(*self.cast<const ModelObject&>().state()));
        });
    // Set as an attribute: a method defined under this name would be bound as a constructor.
    cls.attr("__setstate__") = py::cpp_function(
        [](const py::object& self, const py::object& state) {
            ModelObject& object = self.cast<ModelObject&>();
            persist::LoadedIndex loaded = persist::index_from_bytes(state);
            // The bytes are decoded and compared with the object's class before replace is
            // reached, so bytes of a TFIDF model given to a BM25 object go to refuse_header
            // instead.
            if (!persist::same_class(*object.state(), *loaded.model))
                persist::refuse_header("index bytes", "holds a " + loaded.class_name + ", not a " +
                                                          py::type::of(self).attr("__name__").cast<std::string>());
            object.replace("__setstate__", [&] { return std::move(loaded.model); });
        },
        py::is_method(cls), py::arg("state"));
}

}  // namespace tallyrank::module
