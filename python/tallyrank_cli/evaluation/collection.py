"""Reading a judged test collection: a directory with three files.

- ``docs.jsonl.gz``: one JSON object per line, ``{"id", "title", "text"}`` (the title may be
  empty or absent);
- ``queries.jsonl``: ``{"id", "text"}``;
- ``qrels.tsv``: ``query_id<TAB>doc_id<TAB>grade``, a whole-number grade, >= 1 for relevant.

Only queries with at least one judgement are evaluated; the others are not read further.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Dict, List

from ..documents import Document, Layout, read_documents
from ..errors import CliError

DOCUMENTS_FILE = "docs.jsonl.gz"
QUERIES_FILE = "queries.jsonl"
JUDGEMENTS_FILE = "qrels.tsv"

Judgements = Dict[str, Dict[str, int]]  # query id -> document id -> grade


@dataclass
class Collection:
    name: str
    documents: List[Document]  # each with .id, .title and .text
    queries: Dict[str, str]  # judged queries only: id -> text, in the order of the file
    judgements: Judgements


def read_collection(directory: str) -> Collection:
    if not os.path.isdir(directory):
        raise CliError(f"{directory}: no such directory")
    path = {name: os.path.join(directory, name)
            for name in (DOCUMENTS_FILE, QUERIES_FILE, JUDGEMENTS_FILE)}
    documents = read_documents(path[DOCUMENTS_FILE], Layout("jsonl", required=["id"]))
    unique(path[DOCUMENTS_FILE], "document", [d.id for d in documents])
    queries = read_documents(path[QUERIES_FILE], Layout("jsonl", required=["id"]))
    unique(path[QUERIES_FILE], "query", [q.id for q in queries])
    judgements = read_judgements(path[JUDGEMENTS_FILE])
    texts = {q.id: q.text for q in queries}
    for query_id in judgements:
        if query_id not in texts:
            raise CliError(f"{path[JUDGEMENTS_FILE]}: query '{query_id}' is judged but not in"
                           f" {QUERIES_FILE}")
    judged = {q.id: q.text for q in queries if q.id in judgements}
    name = os.path.basename(os.path.normpath(os.path.abspath(directory)))
    return Collection(name, documents, judged, judgements)


def unique(path: str, kind: str, ids: List[str]) -> None:
    seen = set()
    for identifier in ids:
        if identifier in seen:
            raise CliError(f"{path}: {kind} id '{identifier}' occurs twice")
        seen.add(identifier)


def read_judgements(path: str) -> Judgements:
    """Query id -> document id -> grade, from the lines of a qrels file."""
    judgements: Judgements = {}
    try:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if not line.strip():
                    continue
                parts = line.rstrip("\r\n").split("\t")
                if len(parts) != 3:
                    raise CliError(f"{path}:{number}: expected query id, document id and grade"
                                   f" separated by tabs, found {len(parts)} field(s)")
                query_id, document_id, grade_text = parts
                try:
                    grade = int(grade_text)
                except ValueError:
                    raise CliError(f"{path}:{number}: grade '{grade_text}' is not a whole number") from None
                grades = judgements.setdefault(query_id, {})
                if document_id in grades:
                    raise CliError(f"{path}:{number}: query '{query_id}' judges document"
                                   f" '{document_id}' a second time")
                grades[document_id] = grade
    except FileNotFoundError:
        raise CliError(f"{path}: no such file") from None
    except UnicodeDecodeError:
        raise CliError(f"{path}: not valid UTF-8") from None
    except OSError as e:
        raise CliError(f"{path}: cannot read ({e.strerror})") from None
    if not judgements:
        raise CliError(f"{path}: no judgements")
    return judgements
