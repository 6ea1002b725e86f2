"""A sharded model kept in one directory: one index file per shard and a small manifest
that lists them in document order with their offsets."""

import json
import os
import tempfile
from typing import Any, Dict, List, Optional

import tallyrank

from .shards import DEFAULT_IDF_FORM, DEFAULT_TERM_FREQUENCY, SPECS, choices

MANIFEST = "manifest.json"
FORMAT = "tallyrank-shards/1"


def save_shard_file(model, path: str) -> None:
    """Writes one shard's model as an index file (atomically, as every save)."""
    model.save_index(path)


def open_shard_file(name: str, path: str):
    """The shard's model opened from its index file, its postings mapped rather than read."""
    model = tallyrank.load_index(path, mmap=True)
    if type(model).__name__ != name:
        raise ValueError(f"{path} holds a {type(model).__name__} model, not {name}")
    return model


def shard_file_name(index: int) -> str:
    return f"shard-{index:05d}.idx"


def write_manifest(directory: str, name: str, params: tuple, sizes: List[int],
                   chosen: Optional[Dict[str, str]] = None) -> None:
    """The manifest, written under a temporary name and renamed, so that a reader finds the
    old one or the new one and never a part. The choices (shards.choices) are written after
    the parameters, each only when it is not the default: a manifest of the defaults names
    neither, and is read with the defaults (manifest_choices)."""
    offsets = [sum(sizes[:i]) for i in range(len(sizes))]
    manifest: Dict[str, Any] = {"format": FORMAT, "model": name, "params": list(params)}
    chosen = chosen or {}
    if chosen.get("term_frequency", DEFAULT_TERM_FREQUENCY) != DEFAULT_TERM_FREQUENCY:
        manifest["term_frequency"] = chosen["term_frequency"]
    if chosen.get("idf_form", DEFAULT_IDF_FORM) != DEFAULT_IDF_FORM:
        manifest["idf_form"] = chosen["idf_form"]
    manifest["doc_n"] = sum(sizes)
    manifest["shards"] = [{"file": shard_file_name(i), "offset": o, "doc_n": n}
                          for i, (o, n) in enumerate(zip(offsets, sizes))]
    handle, temporary = tempfile.mkstemp(prefix=".manifest-", dir=directory)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=1)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, os.path.join(directory, MANIFEST))
    except BaseException:
        os.unlink(temporary)
        raise


def manifest_choices(manifest: Dict) -> Dict[str, str]:
    """The choices of a manifest's model (shards.choices): the defaults where it names none."""
    return choices(manifest["model"], manifest.get("term_frequency", DEFAULT_TERM_FREQUENCY),
                   manifest.get("idf_form"))


def read_manifest(directory: str) -> Dict:
    """The manifest of `directory`, checked: a known model and choices its class takes, shard
    files named as this module names them (never a path out of the directory), offsets that
    follow one another from 0."""
    path = os.path.join(directory, MANIFEST)
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)

    def refuse(what):
        raise ValueError(f"{path}: {what}")

    if not isinstance(manifest, dict) or manifest.get("format") != FORMAT:
        refuse(f"not a manifest of format {FORMAT}")
    if manifest.get("model") not in SPECS:
        refuse(f"unknown model {manifest.get('model')!r}")
    if not isinstance(manifest.get("params"), list):
        refuse("no list of parameters")
    try:
        manifest_choices(manifest)
    except (TypeError, ValueError) as error:
        refuse(str(error))
    shards = manifest.get("shards")
    if not isinstance(shards, list) or not shards:
        refuse("no list of shards")
    offset = 0
    for i, shard in enumerate(shards):
        if not isinstance(shard, dict) or shard.get("file") != shard_file_name(i):
            refuse(f"shard {i} is not the file {shard_file_name(i)}")
        size = shard.get("doc_n")
        if shard.get("offset") != offset or not isinstance(size, int) or isinstance(size, bool) or size < 0:
            refuse(f"shard {i} does not follow shard {i - 1}" if i else "shard 0 does not start at 0")
        offset += size
    if manifest.get("doc_n") != offset:
        refuse(f"doc_n is not the shards' {offset} documents")
    return manifest
