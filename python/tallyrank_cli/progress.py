"""Progress bars on stderr while it is a terminal; silence when it is a pipe or a file.

tqdm is imported only when a bar is shown: off a terminal a command does not pay for it.
"""

from __future__ import annotations

import sys


def on_terminal() -> bool:
    return sys.stderr.isatty()


class Silent:
    """What a bar offers its callers, doing nothing."""

    n: float = 0

    def __enter__(self) -> "Silent":
        return self

    def __exit__(self, *_: object) -> None:
        return None

    def update(self, amount: float = 1) -> None:
        self.n += amount


def byte_progress(total: int, description: str):
    if not on_terminal():
        return Silent()
    from tqdm import tqdm
    return tqdm(total=total, desc=description, unit="B", unit_scale=True, leave=False, file=sys.stderr)


def status(message: str) -> None:
    """A one-line note for long steps that report no progress of their own."""
    if on_terminal():
        print(message, file=sys.stderr, flush=True)

