"""An index directory: the model file, the documents and the settings that built them.

- ``model.pkl``: the model's own file (``save_model``);
- ``documents.pkl``: a corpus file (``save_corpus``) holding, per document in corpus
  order, the JSON text of ``[id, title, text]``;
- ``settings.json``: the model's name and parameters, the indexed fields and the
  tokenizer settings, so that queries are tokenised the way the documents were.
  It is written last and removed first, so a directory holding it is complete.

The files are written all or nothing (directory.py): a failed ``tallyrank index`` leaves
the directory as it was. Before a model is built, room_needed() estimates what writing
its index takes, so a corpus too large for the memory or the disk fails at once.
"""

from __future__ import annotations

import json
import os
import shutil
import stat
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

import tallyrank

from . import models
from .documents import Document
from .directory import write_all_or_nothing
from .errors import CliError, DamagedIndex, describe
from .tokenizer import Tokenizer

MODEL_FILE = "model.pkl"
DOCUMENTS_FILE = "documents.pkl"
SETTINGS_FILE = "settings.json"
FORMAT_VERSION = 1


@dataclass
class Index:
    model_name: str
    model: tallyrank.Base
    documents: List[Document]
    tokenizer: Tokenizer
    fields: List[str]


def save(index: Index, directory: str) -> None:
    settings = {
        "tallyrank_index": FORMAT_VERSION,
        "model": index.model_name,
        "parameters": models.parameters_of(index.model_name, index.model),
        "term_frequency": index.model.term_frequency,
        "fields": index.fields,
        "tokenizer": index.tokenizer.settings(),
        "documents": len(index.documents),
    }
    records = [json.dumps([d.id, d.title, d.text], ensure_ascii=False) for d in index.documents]

    def write(staging: str) -> None:
        index.model.save_model(os.path.join(staging, MODEL_FILE))
        index.model.save_corpus(os.path.join(staging, DOCUMENTS_FILE), records)
        with open(os.path.join(staging, SETTINGS_FILE), "w", encoding="utf-8") as f:
            json.dump(settings, f, indent=2, ensure_ascii=False)
            f.write("\n")

    check_target(directory)
    try:
        write_all_or_nothing(directory, [MODEL_FILE, DOCUMENTS_FILE, SETTINGS_FILE], write)
    except Exception as e:
        raise CliError(f"cannot write the index to {directory}: {describe(e)}") from None


def check_target(directory: str) -> None:
    if os.path.lexists(directory) and not os.path.isdir(directory):
        raise CliError(f"{directory}: exists and is not a directory")


# What writing the model file takes, per weight: every term has a dense list of one weight
# per document (the model's `tf`), pickled at 9 bytes each. The save writes one term's list
# at a time, so the weights take no memory that grows with their number.
MEMORY_PER_WEIGHT = 0
DISK_PER_WEIGHT = 9
# Per distinct term of a document: the save's table of each document's terms and counts (16
# bytes); on disk a memo reference and a count. Per document: that table's index, its record
# and its length.
MEMORY_PER_POSTING, DISK_PER_POSTING = 16, 8
MEMORY_PER_DOCUMENT, DISK_PER_DOCUMENT = 32, 40


def room_needed(documents: int, terms: int, postings: int, text_bytes: int) -> Tuple[int, int]:
    """(memory, disk) in bytes that writing an index of this size takes, about."""
    weights = documents * terms
    memory = weights * MEMORY_PER_WEIGHT + postings * MEMORY_PER_POSTING + \
        documents * MEMORY_PER_DOCUMENT + 2 * text_bytes
    disk = weights * DISK_PER_WEIGHT + postings * DISK_PER_POSTING + documents * DISK_PER_DOCUMENT + text_bytes
    return memory, disk


def check_room(directory: str, documents: int, terms: int, postings: int, text_bytes: int) -> None:
    """Refuses, with the estimate, an index that would not fit in memory or on disk."""
    memory, disk = room_needed(documents, terms, postings, text_bytes)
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
    settings = read_settings(directory)
    name = settings["model"]
    if name not in models.available():
        raise CliError(f"{directory} holds a {name} model, which this tallyrank does not have")
    tokenizer = Tokenizer.from_settings(settings["tokenizer"])
    model = getattr(tallyrank, name)()
    model_path = os.path.join(directory, MODEL_FILE)
    documents_path = os.path.join(directory, DOCUMENTS_FILE)
    problem = file_problem(model_path) or file_problem(documents_path)
    if problem:
        raise CliError(f"cannot load the index in {directory}: {problem}")
    reading = MODEL_FILE
    try:
        model.load_model(model_path)
        reading = DOCUMENTS_FILE
        records = tallyrank.Base().load_corpus(documents_path)
        documents = [document(json.loads(r), i) for i, r in enumerate(records, 1)]
    except Exception as e:  # any failure of the files, whatever the layer that met it
        named = isinstance(e, DamagedIndex) or (isinstance(e, OSError) and e.filename)
        raise CliError(f"cannot load the index in {directory}: {'' if named else reading + ': '}{describe(e)}") from None
    if len(documents) != model.doc_n:
        raise CliError(f"{directory} is inconsistent: {len(documents)} documents but the model has {model.doc_n}")
    return Index(name, model, documents, tokenizer, list(settings["fields"]))


def document(record: object, number: int) -> Document:
    """A saved document; its field texts are not kept, as searching needs none."""
    if not (isinstance(record, list) and len(record) == 3 and all(isinstance(v, str) for v in record)):
        raise DamagedIndex(f"{DOCUMENTS_FILE}: document {number} is not [id, title, text] as strings")
    identifier, title, text = record
    return Document(identifier, title, text, fields=[])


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
    if not isinstance(settings, dict) or settings.get("tallyrank_index") != FORMAT_VERSION:
        raise CliError(f"{path} is not the settings file of a tallyrank index of this version")
    shapes = {"model": str, "fields": list, "tokenizer": dict}
    for key, shape in shapes.items():
        if not isinstance(settings.get(key), shape):
            raise CliError(f"{path} is damaged: '{key}' is missing or not {shape.__name__}")
    return settings
