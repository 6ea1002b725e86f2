#include "persist/atomic_file.hpp"

#include <string>

namespace tallyrank::persist {
namespace {

py::object import(const char* name) { return py::module_::import(name); }

// Calls `cleanup`, swallowing its own errors so that the original one passes on.
template <class F>
void quietly(F cleanup) noexcept {
    try {
        cleanup();
    } catch (...) {
    }
}

// Raises the OSError subclass of `error` again, with its errno and message, naming
// `target` instead of the temporary file the call was made on.
[[noreturn]] void raise_for_target(py::error_already_set& error, const py::object& target) {
    if (!error.matches(PyExc_OSError)) throw;
    py::object value = error.value();
    py::object again = py::type::of(value)(value.attr("errno"), value.attr("strerror"), target);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(again.ptr())), again.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_not_regular(const py::object& target, const py::object& mode) {
    py::object stat = import("stat");
    const char* what = stat.attr("S_ISFIFO")(mode).cast<bool>()   ? "a FIFO"
                       : stat.attr("S_ISCHR")(mode).cast<bool>()  ? "a character device"
                       : stat.attr("S_ISBLK")(mode).cast<bool>()  ? "a block device"
                       : stat.attr("S_ISSOCK")(mode).cast<bool>() ? "a socket"
                                                                  : "not a regular file";
    py::object error = import("builtins").attr("OSError")(
        import("errno").attr("EINVAL"),
        std::string("is ") + what + "; a save replaces only a regular file", target);
    PyErr_SetObject(PyExc_OSError, error.ptr());
    throw py::error_already_set();
}

// The target with every symbolic link resolved, and its permission bits if it exists as
// a regular file (None if it does not exist); refuses anything else.
std::pair<py::object, py::object> resolved_target(const py::object& target) {
    py::object os = import("os");
    py::object resolved = os.attr("path").attr("realpath")(target);
    py::object status;
    try {
        status = os.attr("stat")(resolved);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) return {resolved, py::none()};
        raise_for_target(e, target);
    }
    py::object mode = status.attr("st_mode");
    py::object stat = import("stat");
    if (stat.attr("S_ISDIR")(mode).cast<bool>()) {
        PyErr_SetObject(PyExc_IsADirectoryError,
                        import("builtins")
                            .attr("IsADirectoryError")(import("errno").attr("EISDIR"), "Is a directory", target)
                            .ptr());
        throw py::error_already_set();
    }
    if (!stat.attr("S_ISREG")(mode).cast<bool>()) raise_not_regular(target, mode);
    return {resolved, stat.attr("S_IMODE")(mode)};
}

// Flushes the directory entry of a rename to disk; a file system that cannot is left be.
void sync_directory(const py::object& directory) {
    py::object os = import("os");
    quietly([&] {
        py::object fd = os.attr("open")(directory, os.attr("O_RDONLY"));
        quietly([&] { os.attr("fsync")(fd); });
        os.attr("close")(fd);
    });
}

}  // namespace

void replace_file(const py::handle& path, const std::function<void(const py::object& file)>& write) {
    py::object os = import("os");
    py::object os_path = os.attr("path");
    py::object target = os.attr("fsdecode")(os.attr("fspath")(path));
    auto [resolved, mode] = resolved_target(target);
    py::object directory = os_path.attr("dirname")(resolved);
    const int flags = os.attr("O_WRONLY").cast<int>() | os.attr("O_CREAT").cast<int>() |
                      os.attr("O_EXCL").cast<int>() | os.attr("O_CLOEXEC").cast<int>();
    py::object temporary;
    py::object fd;
    // 48 random bits: a name taken by another writer is tried again with new ones.
    for (int attempt = 0;; ++attempt) {
        temporary = os_path.attr("join")(directory, py::str(".tallyrank-{}.tmp").format(
                                                        import("secrets").attr("token_hex")(6)));
        try {
            fd = os.attr("open")(temporary, flags, 0666);  // a missing directory fails here
            break;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileExistsError) && attempt < 16) continue;
            raise_for_target(e, target);
        }
    }
    py::object file;
    try {
        file = os.attr("fdopen")(fd, "wb");
    } catch (...) {
        quietly([&] { os.attr("close")(fd); });
        quietly([&] { os.attr("unlink")(temporary); });
        throw;
    }
    try {
        try {
            write(file);
            file.attr("flush")();
            os.attr("fsync")(file.attr("fileno")());
            file.attr("close")();
            if (!mode.is_none()) os.attr("chmod")(temporary, mode);  // a replaced file keeps its permissions
            os.attr("replace")(temporary, resolved);
        } catch (py::error_already_set& e) {
            raise_for_target(e, target);
        }
    } catch (...) {
        quietly([&] { file.attr("close")(); });
        quietly([&] { os.attr("unlink")(temporary); });
        throw;
    }
    sync_directory(directory);
}

}  // namespace tallyrank::persist
