"""Progress bars on stderr while it is a terminal; silence when it is a pipe or a file."""

from __future__ import annotations

import sys

from tqdm import tqdm


def on_terminal() -> bool:
    return sys.stderr.isatty()


def byte_progress(total: int, description: str) -> tqdm:
    return tqdm(total=total, desc=description, unit="B", unit_scale=True,
                disable=not on_terminal(), leave=False, file=sys.stderr)


def status(message: str) -> None:
    """A one-line note for long steps that report no progress of their own."""
    if on_terminal():
        print(message, file=sys.stderr, flush=True)


def item_progress(iterable, total: int, description: str):
    return tqdm(iterable, total=total, desc=description, unit=" docs",
                disable=not on_terminal(), leave=False, file=sys.stderr)
