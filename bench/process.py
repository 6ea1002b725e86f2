"""Resident memory and file sizes of a process, read from /proc (Linux)."""

import ctypes
import gc
import os
from pathlib import Path


def _status_kib(field, pid="self"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_bytes(pid="self"):
    """Current resident set size; 0 once the process has gone."""
    try:
        return _status_kib("VmRSS", pid) * 1024
    except (FileNotFoundError, ProcessLookupError):
        return 0


def peak_rss_bytes():
    """Highest resident set size since the process started or since reset_peak()."""
    return _status_kib("VmHWM") * 1024


def reset_peak():
    """Lowers the recorded peak to the current size (writing 5 to clear_refs does that)."""
    try:
        Path("/proc/self/clear_refs").write_text("5")
    except OSError:
        pass  # then the peak includes what came before: an overstatement, never an understatement


def _malloc_trim():
    try:
        return ctypes.CDLL("libc.so.6").malloc_trim
    except (OSError, AttributeError):
        return None


_TRIM = _malloc_trim()


def release_free_memory():
    """Frees garbage and hands free heap pages back to the system, so that the resident size
    shows what is live rather than what the allocator keeps for later."""
    gc.collect()
    if _TRIM is not None:
        _TRIM(0)


def tree_bytes(path):
    """Bytes in a file, or in all files below a directory."""
    path = Path(path)
    if path.is_file():
        return path.stat().st_size
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.stat(os.path.join(root, name)).st_size
            except FileNotFoundError:
                pass  # removed meanwhile
    return total
