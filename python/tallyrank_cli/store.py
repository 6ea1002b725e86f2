"""The documents of an index: a SQLite database that reads one document by its number
without loading the rest.

One table, ``documents (document INTEGER PRIMARY KEY, id TEXT, title TEXT, text TEXT)``,
one row per document, ``document`` its number in the model (0 to n - 1). ``document`` is
the rowid itself (an INTEGER PRIMARY KEY is the rowid's alias), so a look-up is one
B-tree search, and VACUUM, which may renumber an implicit rowid, keeps it. The header's
application id marks the file as this store and its user version holds the build number of
the index (settings.json has the same number), so a store of another build is refused.

A store is input: a reader opens it read-only, checks the schema is exactly the one a
writer makes (so no view, trigger or generated column runs anything), that the numbers run
from 0 to n - 1, and the type of every value it returns. Every failure is a DamagedIndex.
"""

from __future__ import annotations

import os
import sqlite3
from typing import Dict, List, Optional, Sequence, Tuple

from .documents import Document
from .errors import CliError, DamagedIndex, describe

STORE_FILE = "documents.sqlite"
# "TRDS" as a big-endian int: the file holds tallyrank documents.
APPLICATION_ID = 0x54524453
SCHEMA = ("CREATE TABLE documents (document INTEGER PRIMARY KEY, id TEXT NOT NULL,"
          " title TEXT NOT NULL, text TEXT NOT NULL)")
ROWS_PER_INSERT = 4096


class StoreWriteError(CliError):
    """The store could not be written (a full disk, a directory not writable); the text
    names the file and SQLite's or the system's words."""

    def __init__(self, path: str, error: Exception) -> None:
        words = sqlite_message(error) if isinstance(error, sqlite3.Error) else describe(error)
        super().__init__(f"{os.path.basename(path)}: {words}")


class StoreWriter:
    """Writes the rows in one transaction: ``add`` each document in order, then ``finish``.
    Nothing is journalled and nothing synced until the end, as the file is written in a
    staging directory and published whole (directory.py) or, in memory, never published."""

    def __init__(self, path: str, build: int) -> None:
        self.path = path
        self.build = build
        self.db = sqlite3.connect(path, isolation_level=None)
        self.db.execute("PRAGMA journal_mode=OFF")
        self.db.execute("PRAGMA synchronous=OFF")
        self.db.execute(f"PRAGMA application_id={APPLICATION_ID}")
        self.db.execute(f"PRAGMA user_version={int(build)}")
        self.db.execute(SCHEMA)
        self.db.execute("BEGIN")
        self.pending: List[Tuple[int, str, str, str]] = []
        self.count = 0

    def add(self, document: Document) -> None:
        self.pending.append((self.count, document.id, document.title, document.text))
        self.count += 1
        if len(self.pending) >= ROWS_PER_INSERT:
            self.flush()

    def flush(self) -> None:
        self.db.executemany("INSERT INTO documents VALUES (?, ?, ?, ?)", self.pending)
        self.pending.clear()

    def finish(self) -> "Store":
        """Commits the rows; an in-memory store stays open as the reader of its rows."""
        self.flush()
        self.db.execute("COMMIT")
        if self.path == ":memory:":
            return Store(self.db, self.path, self.count)
        self.db.close()
        with open(self.path, "rb+") as written:
            os.fsync(written.fileno())  # on the disk before the index that names it is published
        return open_store(self.path, self.count, self.build)

    def abandon(self) -> None:
        self.db.close()


class Store:
    """Reads documents by number from an open, checked store."""

    def __init__(self, db: sqlite3.Connection, path: str, count: int) -> None:
        self.db = db
        self.path = path
        self.count = count

    def __len__(self) -> int:
        return self.count

    def fetch(self, numbers: Sequence[int]) -> List[Document]:
        """The documents numbered `numbers`, in that order; one query for them all."""
        wanted = sorted(set(numbers))
        rows: Dict[int, Document] = {}
        name = os.path.basename(self.path)
        try:
            # Few at a time: SQLite limits the number of parameters of a statement.
            for start in range(0, len(wanted), 500):
                part = wanted[start:start + 500]
                marks = ",".join("?" * len(part))
                for row in self.db.execute(
                        f"SELECT document, id, title, text FROM documents WHERE document IN ({marks})", part):
                    number, identifier, title, text = row
                    if not (type(number) is int and all(type(v) is str for v in (identifier, title, text))):
                        raise DamagedIndex(f"{name}: document {number!r} is not id, title and text as strings")
                    rows[number] = Document(identifier, title, text, fields=[])
        except (sqlite3.Error, UnicodeError) as e:
            raise DamagedIndex(f"{name}: {sqlite_message(e)}") from None
        for number in wanted:
            if number not in rows:
                raise DamagedIndex(f"{name}: document {number} is missing")
        return [rows[n] for n in numbers]

    def close(self) -> None:
        self.db.close()


def open_store(path: str, count: int, build: Optional[int]) -> Store:
    """Opens the store at `path` read-only and checks it holds documents 0 to count - 1 of
    the index numbered `build` (None: any build)."""
    name = os.path.basename(path)
    try:
        db = sqlite3.connect(read_only_uri(path), uri=True, isolation_level=None)
    except (sqlite3.Error, UnicodeError) as e:
        raise DamagedIndex(f"{name}: {sqlite_message(e)}") from None
    try:
        db.execute("PRAGMA trusted_schema=OFF")
        db.execute("PRAGMA cell_size_check=ON")
        application = scalar(db, "PRAGMA application_id")
        if application != APPLICATION_ID:
            raise DamagedIndex(f"{name}: not the document store of a tallyrank index")
        if build is not None and scalar(db, "PRAGMA user_version") != build:
            raise DamagedIndex(f"{name}: the documents of another build of the index"
                               " (settings.json names another)")
        schema = db.execute("SELECT type, name, sql FROM sqlite_master").fetchall()
        if schema != [("table", "documents", SCHEMA)]:
            raise DamagedIndex(f"{name}: its tables are not those of a document store")
        # Two statements: SQLite reads one end of the B-tree for a lone min() or max(), but
        # scans every row for both in one.
        lowest = scalar(db, "SELECT min(document) FROM documents")
        highest = scalar(db, "SELECT max(document) FROM documents")
    except DamagedIndex:
        db.close()
        raise
    except (sqlite3.Error, UnicodeError) as e:
        db.close()
        raise DamagedIndex(f"{name}: {sqlite_message(e)}") from None
    # The numbers are unique (the rowid), so 0 and count - 1 at the ends leave no room for
    # an extra row; a row missing inside is found when it is read.
    if (lowest, highest) != ((0, count - 1) if count else (None, None)):
        db.close()
        raise DamagedIndex(f"{name}: holds documents numbered {lowest} to {highest}, but the model"
                           f" has {count} (0 to {count - 1})")
    return Store(db, path, count)


def scalar(db: sqlite3.Connection, statement: str) -> object:
    row = db.execute(statement).fetchone()
    return row[0] if row else None


def read_only_uri(path: str) -> str:
    """A SQLite URI that opens `path` read-only; '%', '?' and '#' would otherwise end or
    change the path part of the URI."""
    quoted = os.path.abspath(path).replace("%", "%25").replace("?", "%3f").replace("#", "%23")
    return f"file:{quoted}?mode=ro"


def sqlite_message(error: Exception) -> str:
    """SQLite's own words: "file is not a database", "database disk image is malformed";
    or the text that a damaged file holds where UTF-8 should be."""
    text = " ".join(str(error).split())
    return text or type(error).__name__
