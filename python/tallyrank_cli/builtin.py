"""The built-in corpus's index, built on first use into the user's cache directory.

The cache directory is ``$TALLYRANK_CACHE_DIR`` if set, else ``$XDG_CACHE_HOME/tallyrank``,
else ``~/.cache/tallyrank``. Each index there is a directory ``builtin-<key>``, the key a
digest of everything that decides its content: the package's version, the index directory's
format, the extension module's and the corpus file's size and modification time, the model
and its parameters, the term frequency, the fields and the tokenizer settings. Settings
never seen before make a new directory; one that no longer opens is built again.

An index is built in a staging directory beside its final name and renamed into place in one
step, so two processes building at once each make a whole index, the first rename wins and
the other process keeps its own for its one search and throws it away. A cache directory that
cannot be written (read-only, full, not a directory) costs a build in memory, not an error.
"""

from __future__ import annotations

import errno
import hashlib
import json
import os
from typing import Dict

import tallyrank

from . import index as index_dir
from .directory import make_staging
from .documents import Layout
from .errors import CliError
from .index import Index
from .store import StoreWriteError
from .tokenizer import Tokenizer

CACHE_VARIABLE = "TALLYRANK_CACHE_DIR"
PREFIX = "builtin-"


def cache_directory() -> str:
    chosen = os.environ.get(CACHE_VARIABLE)
    if chosen:
        return chosen
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tallyrank")


def cache_key(corpus: str, layout: Layout, name: str, arguments: Dict[str, object], term_frequency: str,
              tokenizer: Tokenizer) -> str:
    def stamp(path: str) -> list:
        facts = os.stat(path)
        return [facts.st_size, facts.st_mtime_ns]

    described = {
        "tallyrank": tallyrank.__version__,
        "index_format": index_dir.FORMAT_VERSION,
        "extension": stamp(tallyrank._core.__file__),
        "corpus": [os.path.abspath(corpus), *stamp(corpus)],
        "model": name,
        "arguments": arguments,
        "term_frequency": term_frequency,
        "fields": list(layout.fields),
        "tokenizer": tokenizer.settings(),
    }
    text = json.dumps(described, sort_keys=True, ensure_ascii=True)
    return hashlib.sha256(text.encode("ascii")).hexdigest()[:24]


def builtin_index(corpus: str, layout: Layout, name: str, arguments: Dict[str, object], term_frequency: str,
                  tokenizer: Tokenizer) -> Index:
    """The index of `corpus` for these settings: opened from the cache when it is there,
    else built, put in the cache if the cache can be written, and returned."""
    root = cache_directory()
    target = os.path.join(root, PREFIX + cache_key(corpus, layout, name, arguments, term_frequency, tokenizer))
    if os.path.isfile(os.path.join(target, index_dir.SETTINGS_FILE)):
        try:
            return index_dir.load(target)
        except CliError:
            discard(target)  # damaged or left by another build: build it again
    try:
        os.makedirs(root, exist_ok=True)
        staging = make_staging(root)
    except OSError:
        return build_in_memory(corpus, layout, name, arguments, term_frequency, tokenizer)
    from .building import build
    try:
        try:
            built = build(corpus, layout, name, arguments, term_frequency, tokenizer,
                          os.path.join(staging, index_dir.STORE_FILE))
        except StoreWriteError:
            return build_in_memory(corpus, layout, name, arguments, term_frequency, tokenizer)
        try:
            index_dir.write_files(built, staging)
            publish(staging, target)
        except OSError:
            pass  # the cache is full or was taken away: this search uses what is built
        return built
    finally:
        import shutil
        shutil.rmtree(staging, ignore_errors=True)


def build_in_memory(corpus: str, layout: Layout, name: str, arguments: Dict[str, object], term_frequency: str,
                    tokenizer: Tokenizer) -> Index:
    from .building import build
    return build(corpus, layout, name, arguments, term_frequency, tokenizer, ":memory:")


def publish(staging: str, target: str) -> None:
    """Renames `staging` to `target` unless another process has put an index there first."""
    try:
        os.rename(staging, target)
    except OSError as e:
        if e.errno not in (errno.EEXIST, errno.ENOTEMPTY):
            raise


def discard(target: str) -> None:
    """Takes `target` out of the cache: renamed away first, so no reader meets it half removed."""
    root = os.path.dirname(target)
    try:
        doomed = make_staging(root)
        os.rename(target, os.path.join(doomed, "old"))
    except OSError:
        return
    import shutil
    shutil.rmtree(doomed, ignore_errors=True)
