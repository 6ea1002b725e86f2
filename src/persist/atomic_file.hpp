#pragma once
// Replacing a file so that a reader finds either its old content or the whole new one.

#include <pybind11/pybind11.h>

#include <functional>

namespace tallyrank::persist {

namespace py = pybind11;

/// Writes a new file through `write` (given a binary file object open for writing) and
/// moves it over the target at `path` (a str, bytes or os.PathLike) once it is complete
/// and on disk, so the target holds either its old content or the whole new one.
///
/// - A symbolic link is followed: the file it points to is replaced, in that file's
///   directory, and the link stays a link (as editors save). A link to nowhere is saved
///   through: the file it names is created.
/// - Only a regular file is replaced: a directory raises IsADirectoryError, a FIFO, device
///   or socket raises OSError (EINVAL) naming what it is, before anything is written.
/// - The new file is written under a short random name in the target's directory
///   (".tallyrank-" and 12 hex digits), so a save works wherever the target's own name
///   fits; it takes the target's permission bits if the target exists. On failure it is
///   removed and the error passes on; a process killed mid-save may leave it behind.
/// - An error of the file system names the target, not the temporary file.
void replace_file(const py::handle& path, const std::function<void(const py::object& file)>& write);

}  // namespace tallyrank::persist
