"""Building an index from a corpus file in one pass: each document is read, written to the
document store and tokenised, and only its tokens stay in memory until the model is built.

Equal tokens are made one shared ``str`` as they are read, and each document's tokens are a
tuple (a list would add a header and room to grow), so the corpus in memory costs a pointer
per token, 40 bytes per document and one string per distinct term.
"""

from __future__ import annotations

import os
import sqlite3
from typing import Callable, Dict, List, Optional

from . import models
from .documents import Layout, each_document
from .errors import CliError, describe
from .index import Index
from .progress import status
from .store import StoreWriteError, StoreWriter
from .tokenizer import Tokenizer

# (documents, corpus) -> None; may raise CliError to refuse the corpus before its model is built.
RoomCheck = Callable[[int, list], None]


def build(path: str, layout: Layout, name: str, arguments: Dict[str, object], term_frequency: str,
          tokenizer: Tokenizer, store_path: str, before_building: Optional[RoomCheck] = None) -> Index:
    """The index of the documents of `path`, its documents in a new store at `store_path`
    (":memory:" for one in memory). `corpus` given to `before_building` is a list of token
    tuples, or for the fielded model a list of fields of them."""
    build_number = int.from_bytes(os.urandom(4), "little") >> 1  # 31 bits: SQLite's user_version is signed
    fielded = name == models.FIELDED
    fields: List[list] = [[] for _ in layout.fields]
    shared: Dict[str, str] = {}
    share = shared.setdefault  # the first str of each term, for every later equal token
    try:
        writer = StoreWriter(store_path, build_number)
    except (sqlite3.Error, OSError) as e:
        raise StoreWriteError(store_path, e) from None
    try:
        for document in each_document(path, layout):
            writer.add(document)
            texts = document.fields if fielded else document.fields[:1]
            for tokens_of_field, text in zip(fields, texts):
                tokens = tokenizer(text)
                tokens_of_field.append(tuple(map(share, tokens, tokens)))
        store = writer.finish()
    except CliError:
        writer.abandon()
        raise
    except (sqlite3.Error, OSError) as e:
        writer.abandon()
        raise StoreWriteError(store_path, e) from None
    except BaseException as e:
        writer.abandon()
        if not isinstance(e, Exception):
            raise  # KeyboardInterrupt, SystemExit
        raise CliError(f"{path}: cannot index: {describe(e)}") from None
    shared.clear()
    count = len(store)
    if count == 0:
        store.close()
        raise CliError(f"{path}: no documents (every line is blank)")
    corpus: list = fields if fielded else fields[0]
    try:
        if before_building is not None:
            before_building(count, corpus)
        status(f"building the {name} model of {count} documents")
        model = models.build(name, corpus, arguments, term_frequency)
    except CliError:
        store.close()
        raise
    except Exception as e:  # MemoryError, or the extension's RuntimeError when an allocation fails
        store.close()
        raise CliError(f"cannot build the {name} model of {path}: {describe(e)}") from None
    return Index(name, model, store, tokenizer, list(layout.fields), build_number)
