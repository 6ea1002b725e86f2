#pragma once
// The file container: one dict of built-in values per file, pickled by the interpreter.

#include <pybind11/pybind11.h>

namespace tallyrank::persist {

namespace py = pybind11;

/// Pickles `content` (default protocol) into the file at `path` through replace_file
/// (atomic_file.hpp): the target holds either its old content or the whole new one; a
/// symbolic link is followed and only a regular file is replaced.
/// `path` is a str, bytes or os.PathLike.
void write_dict(const py::handle& path, const py::dict& content);

/// Reads a pickled dict (or anything dict() accepts) with an unpickler that admits only
/// built-in values: any other global raises pickle.UnpicklingError, so a crafted file
/// cannot run code. Keys must be str or bytes (pickle.UnpicklingError otherwise), whose
/// hashes a file cannot choose. Before anything is built the stream is checked (PickleCheck): a
/// refused one raises pickle.UnpicklingError naming the opcode and its byte offset. The
/// file is closed before the dict is returned.
py::dict read_dict(const py::handle& path);

}  // namespace tallyrank::persist
