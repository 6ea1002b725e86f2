"""Writing a directory of files all or nothing.

The files are written into a staging directory and moved into place only when every one
is complete, so a failure (an error, a full disk, Ctrl-C) leaves the directory as it was:
- a directory that does not exist yet is staged beside it (".tallyrank-" and random hex,
  in the same parent) and renamed into place in one step;
- an existing directory keeps whatever else it holds: the files are staged in a hidden
  directory inside it, then the marker file (the last name, which says the directory is
  complete) is removed, the other files moved in, and the marker moved in last. A crash
  during those renames leaves no marker, so nothing half-written looks complete.
A process killed while staging may leave its staging directory behind; readers ignore it.
"""

from __future__ import annotations

import os
from typing import Callable, Sequence

STAGING_PREFIX = ".tallyrank-"


def write_all_or_nothing(directory: str, names: Sequence[str], write: Callable[[str], None]) -> None:
    """Calls write(staging) to make the files `names` in a staging directory, then puts
    them into `directory`; `names[-1]` is the marker written last. Errors pass on."""
    target = os.path.abspath(directory)
    parent = os.path.dirname(target)
    os.makedirs(parent, exist_ok=True)
    fresh = not os.path.lexists(target)
    staging = make_staging(parent if fresh else target)
    try:
        write(staging)
        if fresh:
            try:
                os.rename(staging, target)  # an empty directory made meanwhile is replaced too
                return
            except OSError:
                if not os.path.isdir(target):
                    raise
        *files, marker = names
        marker_path = os.path.join(target, marker)
        if os.path.lexists(marker_path):
            os.remove(marker_path)
        for name in [*files, marker]:
            os.replace(os.path.join(staging, name), os.path.join(target, name))
    finally:
        import shutil
        shutil.rmtree(staging, ignore_errors=True)


def make_staging(parent: str) -> str:
    """A new, empty directory with a short random name in `parent`, its permissions those
    of any new directory (the umask's)."""
    while True:
        path = os.path.join(parent, STAGING_PREFIX + os.urandom(6).hex())
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            continue
