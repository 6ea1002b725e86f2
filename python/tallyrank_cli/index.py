"""An index directory: the model, the documents and the settings that built them.

- ``model.idx``: the model's index file (``save_index``), opened with a mapping, so that a
  search reads only the pages of the terms it looks up;
- ``documents.sqlite``: the documents, one row each, read by number (store.py);
- ``settings.json``: the model's name and parameters, the indexed fields, the tokenizer
  settings (so that queries are tokenised the way the documents were), the number of
  documents and a build number that the document store repeats. It is written last and
  removed first, so a directory holding it is complete.

The files are written all or nothing (directory.py): a failed ``tallyrank index`` leaves
the directory as it was. Before a model is built, room_needed() estimates what building and
writing it takes, so a corpus too large for the memory or the disk fails at once.
"""

from __future__ import annotations

import json
import os
import stat
from typing import Callable, Dict, List, NamedTuple, Optional, Tuple

import tallyrank

from . import models
from .errors import CliError, DamagedIndex, describe
from .store import STORE_FILE, Store, StoreWriteError, open_store
from .tokenizer import Tokenizer

MODEL_FILE = "model.idx"
SETTINGS_FILE = "settings.json"
FORMAT_VERSION = 2
# The files of the first layout, a pickled model and a pickled corpus (format 1).
EARLIER_FILES = ("model.pkl", "documents.pkl")
REBUILD = "tallyrank index FILE -o {directory}"


class Index(NamedTuple):
    model_name: str
    model: tallyrank.Base
    documents: Store
    tokenizer: Tokenizer
    fields: List[str]
    build: int


def settings_of(index: Index) -> Dict[str, object]:
    return {
        "tallyrank_index": FORMAT_VERSION,
        "model": index.model_name,
        "parameters": models.parameters_of(index.model_name, index.model),
        "term_frequency": index.model.term_frequency,
        "fields": index.fields,
        "tokenizer": index.tokenizer.settings(),
        "documents": len(index.documents),
        "build": index.build,
    }


def write_files(index: Index, directory: str) -> None:
    """Writes the model file and the settings beside the index's document store."""
    index.model.save_index(os.path.join(directory, MODEL_FILE))
    with open(os.path.join(directory, SETTINGS_FILE), "w", encoding="utf-8") as f:
        json.dump(settings_of(index), f, indent=2, ensure_ascii=False)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())


def write(directory: str, make: Callable[[str], None]) -> None:
    """Calls make(staging) to write the store, the model file and the settings into a
    staging directory, then puts them into `directory` (all or nothing)."""
    from .directory import write_all_or_nothing
    check_target(directory)
    try:
        write_all_or_nothing(directory, [MODEL_FILE, STORE_FILE, SETTINGS_FILE], make)
    except StoreWriteError as e:
        raise CliError(f"cannot write the index to {directory}: {e}") from None
    except CliError:
        raise
    except Exception as e:
        raise CliError(f"cannot write the index to {directory}: {describe(e)}") from None
    # An index of the earlier layout rebuilt in place: its files, as large as its pickled
    # model, are no part of the new index.
    for name in EARLIER_FILES:
        try:
            os.remove(os.path.join(directory, name))
        except OSError:
            pass


def check_target(directory: str) -> None:
    if os.path.lexists(directory) and not os.path.isdir(directory):
        raise CliError(f"{directory}: exists and is not a directory")


# What building a model and writing its index file take beyond the tokenised corpus, fitted
# (within 15%) on BM25 models with counts of the WordNet glosses, the GCIDE entries, the GCIDE
# sentences and synthetic corpora of 2x10^4 and 2x10^5 documents: per distinct term of a
# document (a posting: its count while the model is built, then a few bits of the compressed
# lists and its weight's level), per distinct term (its entries in the vocabulary and the
# term tables) and per document (its length and weight tables). The documents' text is in
# the store before the estimate is made, so it counts for neither.
MEMORY_PER_POSTING, DISK_PER_POSTING = 12, 3
MEMORY_PER_TERM, DISK_PER_TERM = 100, 70
MEMORY_PER_DOCUMENT, DISK_PER_DOCUMENT = 30, 12


def room_needed(documents: int, terms: int, postings: int) -> Tuple[int, int]:
    """(memory, disk) in bytes that building and writing an index of this size take, about."""
    memory = postings * MEMORY_PER_POSTING + terms * MEMORY_PER_TERM + documents * MEMORY_PER_DOCUMENT
    disk = postings * DISK_PER_POSTING + terms * DISK_PER_TERM + documents * DISK_PER_DOCUMENT
    return memory, disk


def check_room(directory: str, documents: int, terms: int, postings: int) -> None:
    """Refuses, with the estimate, an index that would not fit in memory or on disk."""
    memory, disk = room_needed(documents, terms, postings)
    size = f"an index of {documents} documents and {terms} distinct terms"
    free_memory = available_memory()
    if free_memory is not None and memory > free_memory:
        raise CliError(f"{size} needs about {human(memory)} of memory to write, but only"
                       f" {human(free_memory)} is available; index fewer documents")
    free_disk = available_disk(directory)
    if free_disk is not None and disk > free_disk:
        raise CliError(f"{size} needs about {human(disk)} on disk, but only {human(free_disk)}"
                       f" is free where {directory} would be; index fewer documents")


def available_memory() -> Optional[int]:
    """Memory this process may still take: the system's available memory, lowered by a
    cgroup's limit or the address-space limit when one is set; None where unknown."""
    amounts = []
    try:
        with open("/proc/meminfo", encoding="ascii") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    amounts.append(int(line.split()[1]) * 1024)
    except (OSError, ValueError):
        pass
    try:
        with open("/sys/fs/cgroup/memory.max", encoding="ascii") as f:
            limit = f.read().strip()
        with open("/sys/fs/cgroup/memory.current", encoding="ascii") as f:
            current = int(f.read().strip())
        if limit != "max":
            amounts.append(max(0, int(limit) - current))
    except (OSError, ValueError):
        pass
    try:
        import resource
        soft, _ = resource.getrlimit(resource.RLIMIT_AS)
        if soft != resource.RLIM_INFINITY:
            amounts.append(soft)
    except (ImportError, OSError, ValueError):
        pass
    return min(amounts) if amounts else None


def available_disk(directory: str) -> Optional[int]:
    """Free bytes on the file system where `directory` is or would be made."""
    path = os.path.abspath(directory)
    while not os.path.exists(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    import shutil
    try:
        return shutil.disk_usage(path).free
    except OSError:
        return None


def human(size: int) -> str:
    for unit in ("bytes", "KB", "MB", "GB", "TB"):
        if size < 1000 or unit == "TB":
            return f"{size} {unit}" if unit == "bytes" else f"{size:.1f} {unit}"
        size /= 1000
    return f"{size}"


def load(directory: str) -> Index:
    """The index in `directory`: its model opened from a mapping of the model file, its
    documents left in the store until a search asks for some."""
    settings = read_settings(directory)
    name = settings["model"]
    if name not in models.available():
        raise CliError(f"{directory} holds a {name} model, which this tallyrank does not have")
    tokenizer = Tokenizer.from_settings(settings["tokenizer"])
    model_path = os.path.join(directory, MODEL_FILE)
    store_path = os.path.join(directory, STORE_FILE)
    problem = file_problem(model_path) or file_problem(store_path)
    if problem:
        raise CliError(f"cannot load the index in {directory}: {problem}")
    try:
        model = tallyrank.load_index(model_path, mmap=True)
    except Exception as e:  # IndexFileError names the file; anything else is named here
        named = isinstance(e, tallyrank.IndexFileError) or (isinstance(e, OSError) and e.filename)
        raise CliError(f"cannot load the index in {directory}: {'' if named else MODEL_FILE + ': '}{describe(e)}") from None
    held = (type(model).__name__, model.term_frequency, model.doc_n)
    recorded = (name, settings["term_frequency"], settings["documents"])
    if held != recorded:
        raise CliError(f"{directory} is inconsistent: {MODEL_FILE} holds a {held[0]} model ({held[1]}) of"
                       f" {held[2]} documents, but {SETTINGS_FILE} names a {recorded[0]} model"
                       f" ({recorded[1]}) of {recorded[2]}")
    try:
        store = open_store(store_path, model.doc_n, settings["build"])
    except DamagedIndex as e:
        raise CliError(f"cannot load the index in {directory}: {e}") from None
    return Index(name, model, store, tokenizer, list(settings["fields"]), settings["build"])


def file_problem(path: str) -> Optional[str]:
    """What keeps `path` from being read as a file of an index, if anything: a FIFO would
    block the read and a device might never end it."""
    try:
        mode = os.stat(path).st_mode
    except OSError as e:
        return f"{path}: {e.strerror}"
    if not stat.S_ISREG(mode):
        return f"{path}: not a regular file; an index holds regular files only"
    return None


def read_settings(directory: str) -> Dict:
    if not os.path.isdir(directory):
        raise CliError(f"{directory}: no such directory")
    path = os.path.join(directory, SETTINGS_FILE)
    if not os.path.lexists(path):
        if any(os.path.lexists(os.path.join(directory, name)) for name in EARLIER_FILES):
            raise CliError(earlier_layout(directory))
        raise CliError(f"{directory} is not a tallyrank index (it has no {SETTINGS_FILE});"
                       " build one with: tallyrank index FILE -o DIR")
    problem = file_problem(path)
    if problem:
        raise CliError(f"cannot read {problem}")
    try:
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
    except (OSError, ValueError, RecursionError, MemoryError) as e:
        raise CliError(f"cannot read {path}: {describe(e)}") from None
    version = settings.get("tallyrank_index") if isinstance(settings, dict) else None
    if version == 1:
        raise CliError(earlier_layout(directory))
    if version != FORMAT_VERSION:
        raise CliError(f"{path} is not the settings file of a tallyrank index of this version")
    shapes = {"model": str, "fields": list, "tokenizer": dict, "term_frequency": str, "documents": int, "build": int}
    for key, shape in shapes.items():
        if not isinstance(settings.get(key), shape) or isinstance(settings.get(key), bool):
            raise CliError(f"{path} is damaged: '{key}' is missing or not {shape.__name__}")
    return settings


def earlier_layout(directory: str) -> str:
    return (f"{directory} is an index of an earlier layout ({', '.join(EARLIER_FILES)}), which this"
            f" tallyrank does not read; rebuild it with: {REBUILD.format(directory=directory)}")
