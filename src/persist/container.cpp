#include "persist/container.hpp"

#include <pybind11/gil_safe_call_once.h>

#include <string>
#include <string_view>

#include "persist/atomic_file.hpp"
#include "persist/pickle_check.hpp"

namespace tallyrank::persist {
namespace {

py::object import(const char* name) { return py::module_::import(name); }

[[noreturn]] void refuse(const std::string& what) {
    py::set_error(import("pickle").attr("UnpicklingError"), what.c_str());
    throw py::error_already_set();
}

// Protocols 0 to 2 write bytes as _codecs.encode(text, "latin1") and empty bytes as
// bytes(); these stand-ins rebuild exactly that and nothing else.
py::bytes encode_latin1(const py::str& text, const py::str& encoding) {
    if (encoding.cast<std::string>() != "latin1") refuse("encoding " + py::repr(encoding).cast<std::string>() + " is forbidden");
    return text.attr("encode")("latin1");
}

py::bytes empty_bytes() { return py::bytes(""); }

py::object find_class(const py::args& args) {
    if (args.size() < 2) refuse("malformed global");
    const std::string module = py::str(args[args.size() - 2]);
    const std::string name = py::str(args[args.size() - 1]);
    if (module == "_codecs" && name == "encode") return py::cpp_function(&encode_latin1);
    if ((module == "__builtin__" || module == "builtins") && name == "bytes") return py::cpp_function(&empty_bytes);
    refuse("global '" + module + "." + name + "' is forbidden");
}

const py::object& restricted_unpickler() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            py::dict members;
            members["find_class"] = py::cpp_function(&find_class);
            members["__module__"] = "tallyrank";
            return import("builtins").attr("type")("RestrictedUnpickler",
                                                   py::make_tuple(import("pickle").attr("Unpickler")),
                                                   members);
        })
        .get_stored();
}

// The path as a str: os.fspath, then bytes decoded the file system's way.
py::object as_str_path(const py::handle& path) {
    py::object os = import("os");
    return os.attr("fsdecode")(os.attr("fspath")(path));
}

// Calls `cleanup`, swallowing its own errors so that the original one passes on.
template <class F>
void quietly(F cleanup) noexcept {
    try {
        cleanup();
    } catch (...) {
    }
}

std::string_view bytes_view(const py::bytes& data) {
    return {PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()))};
}

// Reads the pickle at `path` up to its STOP, checking it (PickleCheck) before anything is
// built from it, into a BytesIO for the unpickler. A regular file is read in one piece; a
// stream in pieces of doubling size, each checked as it arrives, so that one that goes
// wrong is not read further. The file is closed before this returns.
py::object checked_pickle(const py::handle& path) {
    py::object os = import("os");
    py::object file = import("builtins").attr("open")(as_str_path(path), "rb");
    py::bytes data;
    PickleCheck check;
    try {
        std::size_t piece = 1 << 16;
        const auto size = os.attr("fstat")(file.attr("fileno")()).attr("st_size").cast<std::size_t>();
        if (size >= piece) piece = size + 1;
        data = file.attr("read")(piece);
        while (!check.scan(bytes_view(data))) {
            py::bytes more = file.attr("read")(piece *= 2);
            if (PyBytes_GET_SIZE(more.ptr()) == 0) check.refuse_truncated();
            PyObject* joined = data.release().ptr();
            PyBytes_Concat(&joined, more.ptr());  // steals the old data
            if (joined == nullptr) throw py::error_already_set();
            data = py::reinterpret_steal<py::bytes>(joined);
        }
    } catch (const RefusedPickle& e) {
        quietly([&] { file.attr("close")(); });
        refuse(e.what());
    } catch (...) {
        quietly([&] { file.attr("close")(); });
        throw;
    }
    file.attr("close")();
    return import("io").attr("BytesIO")(data);
}

}  // namespace

void write_dict(const py::handle& path, const py::dict& content) {
    replace_file(path, [&content](const py::object& file) { import("pickle").attr("dump")(content, file); });
}

namespace {

// A pickled list or tuple of (key, value) pairs becomes a dict through dict(), which
// hashes the keys: like the keys of a pickled dict (PickleCheck) they must be str or
// bytes, whose hashes a file cannot choose. Other shapes are left to dict() to judge.
void check_pair_keys(const py::handle& loaded) {
    if (!py::isinstance<py::list>(loaded) && !py::isinstance<py::tuple>(loaded)) return;
    for (py::handle pair : loaded) {
        if (!(py::isinstance<py::list>(pair) || py::isinstance<py::tuple>(pair)) || py::len(pair) != 2) continue;
        py::handle key = py::sequence(py::reinterpret_borrow<py::object>(pair))[0];
        if (!py::isinstance<py::str>(key) && !py::isinstance<py::bytes>(key))
            refuse("refused pickle: a key of type " + std::string(Py_TYPE(key.ptr())->tp_name) +
                   " in the pairs that make the dict (only str or bytes, whose hashes a file cannot choose)");
    }
}

}  // namespace

py::dict read_dict(const py::handle& path) {
    py::object buffer = checked_pickle(path);
    py::object loaded = restricted_unpickler()(buffer).attr("load")();
    if (py::isinstance<py::dict>(loaded)) return py::reinterpret_borrow<py::dict>(loaded);
    check_pair_keys(loaded);
    return py::dict(import("builtins").attr("dict")(loaded));
}

}  // namespace tallyrank::persist
