"""An index directory: the model file, the documents and the settings that built them.

- ``model.pkl``: the model's own file (``save_model``);
- ``documents.pkl``: a corpus file (``save_corpus``) holding, per document in corpus
  order, the JSON text of ``[id, title, text]``;
- ``settings.json``: the model's name and parameters, the indexed fields and the
  tokenizer settings, so that queries are tokenised the way the documents were.
  It is written last and removed first, so a directory holding it is complete.
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Dict, List

import tallyrank

from . import models
from .documents import Document
from .errors import CliError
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
    try:
        os.makedirs(directory, exist_ok=True)
        settings_path = os.path.join(directory, SETTINGS_FILE)
        if os.path.exists(settings_path):
            os.remove(settings_path)
        index.model.save_model(os.path.join(directory, MODEL_FILE))
        index.model.save_corpus(os.path.join(directory, DOCUMENTS_FILE), records)
        with open(settings_path, "w", encoding="utf-8") as f:
            json.dump(settings, f, indent=2, ensure_ascii=False)
            f.write("\n")
    except OSError as e:
        raise CliError(f"cannot write the index to {directory}: {e.strerror or e}") from None


def load(directory: str) -> Index:
    settings = read_settings(directory)
    name = settings["model"]
    if name not in models.available():
        raise CliError(f"{directory} holds a {name} model, which this tallyrank does not have")
    tokenizer = Tokenizer.from_settings(settings["tokenizer"])
    model = getattr(tallyrank, name)()
    model_path = os.path.join(directory, MODEL_FILE)
    try:
        model.load_model(model_path)
        records = tallyrank.Base().load_corpus(os.path.join(directory, DOCUMENTS_FILE))
        documents = [document(json.loads(r)) for r in records]
    except Exception as e:  # any failure of the files, whatever the layer that met it
        raise CliError(f"cannot load the index in {directory}: {describe(e)}") from None
    if len(documents) != model.doc_n:
        raise CliError(f"{directory} is inconsistent: {len(documents)} documents but the model has {model.doc_n}")
    return Index(name, model, documents, tokenizer, list(settings["fields"]))


def document(record: list) -> Document:
    """A saved document; its field texts are not kept, as searching needs none."""
    identifier, title, text = record
    return Document(identifier, title, text, fields=[])


def read_settings(directory: str) -> Dict:
    if not os.path.isdir(directory):
        raise CliError(f"{directory}: no such directory")
    path = os.path.join(directory, SETTINGS_FILE)
    try:
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
    except FileNotFoundError:
        raise CliError(f"{directory} is not a tallyrank index (it has no {SETTINGS_FILE});"
                       " build one with: tallyrank index FILE -o DIR") from None
    except (OSError, ValueError) as e:
        raise CliError(f"cannot read {path}: {describe(e)}") from None
    if not isinstance(settings, dict) or settings.get("tallyrank_index") != FORMAT_VERSION:
        raise CliError(f"{path} is not the settings file of a tallyrank index of this version")
    shapes = {"model": str, "fields": list, "tokenizer": dict}
    for key, shape in shapes.items():
        if not isinstance(settings.get(key), shape):
            raise CliError(f"{path} is damaged: '{key}' is missing or not {shape.__name__}")
    return settings


def describe(error: BaseException) -> str:
    if isinstance(error, OSError) and error.strerror:
        return f"{error.filename or ''}: {error.strerror}".lstrip(": ")
    return f"{type(error).__name__}: {error}"
