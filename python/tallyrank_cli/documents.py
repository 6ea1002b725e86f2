"""Reading a corpus file: JSON Lines (optionally gzip-compressed) or plain text.

Each non-blank line is one document. A JSON Lines record gives the texts of the indexed
fields, and optionally an id and a title; a plain-text line is the text itself, and its
line number is its id.
"""

from __future__ import annotations

import io
import os
from typing import Iterable, Iterator, List, NamedTuple, Optional, Sequence, Set

from .errors import CliError
from .progress import byte_progress

GZIP_MAGIC = b"\x1f\x8b"
JSON_SUFFIXES = (".jsonl", ".ndjson", ".json")
JSON_TYPE_NAMES = {dict: "an object", list: "an array", bool: "a boolean", int: "a number",
                   float: "a number", type(None): "null"}


class Document(NamedTuple):
    id: str
    title: str
    text: str  # what the results show: the indexed fields other than the title
    fields: List[str]  # the text of each indexed field, in the order asked for


class Layout(NamedTuple):
    """Where a corpus file keeps its documents."""
    format: str  # "jsonl" or "text"
    fields: Sequence[str] = ("text",)
    id_field: str = "id"
    title_field: str = "title"
    required: Sequence[str] = ()  # further field names that some record must have


def guess_format(path: str) -> str:
    name = path[:-3] if path.endswith(".gz") else path
    return "jsonl" if name.endswith(JSON_SUFFIXES) else "text"


def read_documents(path: str, layout: Layout) -> List[Document]:
    """All documents of `path`, read with a progress bar on a terminal."""
    documents = list(each_document(path, layout))
    if not documents:
        raise CliError(f"{path}: no documents (every line is blank)")
    return documents


def each_document(path: str, layout: Layout) -> Iterator[Document]:
    """The documents of `path` one at a time, with a progress bar on a terminal, so that a
    caller that keeps only what it needs of each holds one document's text at a time."""
    with open_binary(path) as raw:
        bar = byte_progress(os.fstat(raw.fileno()).st_size, f"reading {os.path.basename(path)}")
        with bar:
            lines = numbered_lines(path, raw, bar)
            if layout.format == "jsonl":
                yield from json_documents(path, lines, layout)
            else:
                for number, line in lines:
                    yield Document(str(number), "", line, [line])


def open_binary(path: str) -> io.BufferedReader:
    try:
        return open(path, "rb")
    except FileNotFoundError:
        raise CliError(f"{path}: no such file") from None
    except IsADirectoryError:
        raise CliError(f"{path}: is a directory, not a file") from None
    except OSError as e:
        raise CliError(f"{path}: cannot read ({e.strerror})") from None


def numbered_lines(path: str, raw: io.BufferedReader, bar) -> Iterator[tuple]:
    """(line number, text) of every non-blank line, without its line break."""
    import gzip
    import zlib
    compressed = raw.peek(2)[:2] == GZIP_MAGIC
    stream: Iterable[bytes] = gzip.GzipFile(fileobj=raw) if compressed else raw
    number = 0
    try:
        for number, line in enumerate(stream, 1):
            if number % 1024 == 0:
                bar.update(raw.tell() - bar.n)
            try:
                text = line.decode("utf-8-sig" if number == 1 else "utf-8")
            except UnicodeDecodeError as e:
                raise CliError(f"{path}:{number}: not valid UTF-8 (byte {e.start + 1})") from None
            text = text.rstrip("\r\n")
            if text.strip():
                yield number, text
    except (OSError, EOFError, zlib.error) as e:
        if compressed:
            raise CliError(f"{path}: damaged gzip data after line {number} ({e})") from None
        raise CliError(f"{path}: cannot read after line {number} ({e})") from None


def json_documents(path: str, lines, layout: Layout) -> Iterator[Document]:
    import json
    wanted = list(dict.fromkeys([*layout.fields, *layout.required]))
    seen: Set[str] = set()
    first_keys: Optional[List[str]] = None
    for number, line in lines:
        where = f"{path}:{number}"
        try:
            record = json.loads(line)
        except ValueError as e:
            message = getattr(e, "msg", str(e))
            column = getattr(e, "colno", None)
            raise CliError(f"{where}: not valid JSON ({message}"
                           + (f" at column {column})" if column else ")")) from None
        except RecursionError:
            raise CliError(f"{where}: JSON nested too deeply to read") from None
        if not isinstance(record, dict):
            raise CliError(f"{where}: expected a JSON object, found {json_type(record)}")
        seen.update(name for name in wanted if name in record)
        if first_keys is None:
            first_keys = list(record)
        texts = [text_of(record, name, where) for name in layout.fields]
        title = text_of(record, layout.title_field, where)
        shown = [t for name, t in zip(layout.fields, texts) if name != layout.title_field]
        yield Document(id_of(record, layout.id_field, where) or str(number), title,
                       " ".join(shown), texts)
    if first_keys is None:
        return  # no record, so no field to look for
    for name in wanted:
        if name not in seen:
            raise CliError(f"unknown field '{name}': no record of {path} has it"
                           f" (the first record has {', '.join(first_keys) or 'no fields'})")


def text_of(record: dict, name: str, where: str) -> str:
    value = record.get(name)
    if value is None:
        return ""
    if not isinstance(value, str):
        raise CliError(f"{where}: field '{name}' holds {json_type(value)}, not a string")
    if not value.isascii():
        try:
            value.encode("utf-8")
        except UnicodeEncodeError as e:
            # JSON's escapes can spell half of a surrogate pair, which is no character.
            raise CliError(f"{where}: field '{name}' holds \\u{ord(value[e.start]):04x}, half of a"
                           " surrogate pair, which is not text") from None
    return value


def id_of(record: dict, name: str, where: str) -> Optional[str]:
    value = record.get(name)
    if isinstance(value, int) and not isinstance(value, bool):
        return str(value)
    return text_of(record, name, where) or None


def json_type(value: object) -> str:
    return JSON_TYPE_NAMES.get(type(value), type(value).__name__)
