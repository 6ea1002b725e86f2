#pragma once
// The file container: one dict of built-in values per file, pickled by the interpreter.

#include <pybind11/pybind11.h>

#include <functional>

namespace tallyrank::persist {

namespace py = pybind11;

/// Has `write` fill a new file (a binary file object) in the target's directory, then
/// moves it over the target, so the target holds either its old content or the whole
/// new one. On failure the temporary file is removed and the error passes on.
/// `path` is a str, bytes or os.PathLike.
void replace_file(const py::handle& path, const std::function<void(const py::object& file)>& write);

/// Pickles `content` (default protocol) into the file at `path`, replacing it as
/// replace_file does.
void write_dict(const py::handle& path, const py::dict& content);

/// Reads a pickled dict (or anything dict() accepts) with an unpickler that admits only
/// built-in values: any other global raises pickle.UnpicklingError, so a crafted file
/// cannot run code. Before anything is built the stream is checked (PickleCheck): a
/// refused one raises pickle.UnpicklingError naming the opcode and its byte offset. The
/// file is closed before the dict is returned.
py::dict read_dict(const py::handle& path);

}  // namespace tallyrank::persist
