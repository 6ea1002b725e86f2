"""The built-in corpus's index in the cache directory: built on first use, opened after,
built again for other settings or another version, and never a reason to fail a search.

Most tests stand the six animals in for the built-in corpus, so that a build is quick."""

import json
import os
import sqlite3
import subprocess
import sys

import pytest

import tallyrank
import tallyrank_cli.app as app
import tallyrank_cli.building as building
import tallyrank_cli.index as index_dir
import tallyrank_cli.store as store
from test_cli import ANIMALS, animals, cli, search_json  # noqa: F401 - fixtures


@pytest.fixture
def cache(tmp_path, monkeypatch, animals):  # noqa: F811 - the fixture
    """An empty cache directory, and the animals as the built-in corpus."""
    monkeypatch.setenv("TALLYRANK_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setattr(app, "BUILTIN_CORPUS", animals)
    return tmp_path / "cache"


def entries(cache):
    return sorted(os.listdir(cache)) if cache.exists() else []


def best_ids(cli, *args):  # noqa: F811
    return [r["id"] for r in search_json(cli, *args)["results"]]


def test_the_first_search_builds_the_index_and_later_ones_open_it(cli, cache, monkeypatch):  # noqa: F811
    first = best_ids(cli, "long", "neck")
    [entry] = entries(cache)
    assert entry.startswith("builtin-")
    assert sorted(os.listdir(cache / entry)) == ["documents.sqlite", "model.idx", "settings.json"]
    monkeypatch.setattr(building, "build", lambda *_: pytest.fail("built again"))
    assert best_ids(cli, "long", "neck") == first == ["g1", "s1"]


@pytest.mark.parametrize("change", [
    ["--tf", "presence"],
    ["--no-stop-words"],
    ["--model", "BM11"],
    ["--k", "1.2"],
    ["--field", "title"],
    lambda monkeypatch: monkeypatch.setattr(tallyrank, "__version__", "99.0"),
    lambda monkeypatch: monkeypatch.setattr(index_dir, "FORMAT_VERSION", index_dir.FORMAT_VERSION + 1),
])
def test_other_settings_or_another_version_make_another_index(cli, cache, monkeypatch, change):  # noqa: F811
    best_ids(cli, "neck")
    options = change if isinstance(change, list) else []
    if not options:
        change(monkeypatch)
    best_ids(cli, *options, "neck")
    assert len(entries(cache)) == 2
    best_ids(cli, *options, "neck")
    assert len(entries(cache)) == 2


def cache_is_a_file(cache, monkeypatch):
    cache.parent.mkdir(exist_ok=True)
    cache.write_text("a file where the cache directory would be")


def cache_disk_is_full(cache, monkeypatch):
    flush = store.StoreWriter.flush

    def flush_unless_on_disk(writer):
        if writer.path != ":memory:":
            raise sqlite3.OperationalError("database or disk is full")
        flush(writer)
    monkeypatch.setattr(store.StoreWriter, "flush", flush_unless_on_disk)


@pytest.mark.parametrize("trouble", [cache_is_a_file, cache_disk_is_full])
def test_an_unwritable_cache_costs_a_build_in_memory(cli, cache, monkeypatch, trouble):  # noqa: F811
    trouble(cache, monkeypatch)
    before = cache.read_text() if cache.is_file() else entries(cache)
    assert best_ids(cli, "long", "neck") == ["g1", "s1"]
    assert (cache.read_text() if cache.is_file() else entries(cache)) == before


def test_a_damaged_index_in_the_cache_is_built_again(cli, cache):  # noqa: F811
    best_ids(cli, "neck")
    [entry] = entries(cache)
    (cache / entry / "model.idx").write_bytes(b"damaged")
    assert best_ids(cli, "long", "neck") == ["g1", "s1"]
    assert entries(cache) == [entry]
    assert (cache / entry / "model.idx").read_bytes()[:4] == b"\x89TRI"


def test_a_build_that_loses_the_race_leaves_the_winners_index(cli, cache, monkeypatch):  # noqa: F811
    # Another process publishes the same index while this one writes its own.
    write_files = index_dir.write_files
    raced = []

    def write_after_the_other_process(index, directory):
        if not raced:
            raced.append(True)
            assert best_ids(cli, "neck") == ["s1", "g1"]  # the other process, start to finish
        write_files(index, directory)
    monkeypatch.setattr(index_dir, "write_files", write_after_the_other_process)
    assert best_ids(cli, "neck") == ["s1", "g1"]
    [winner] = entries(cache)
    settings = json.loads((cache / winner / "settings.json").read_text())
    monkeypatch.setattr(building, "build", lambda *_: pytest.fail("built again"))
    assert best_ids(cli, "neck") == ["s1", "g1"]
    assert json.loads((cache / winner / "settings.json").read_text()) == settings
    assert entries(cache) == [winner]  # no staging directory left


@pytest.mark.builtin_corpus
def test_two_processes_that_build_at_once_both_answer_and_leave_one_index(tmp_path):
    environment = dict(os.environ, TALLYRANK_CACHE_DIR=str(tmp_path / "cache"))
    command = [sys.executable, "-m", "tallyrank_cli", "search", "--json", "young", "cat"]
    processes = [subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True) for _ in range(2)]
    results = [process.communicate() for process in processes]
    assert [p.returncode for p in processes] == [0, 0] and [err for _, err in results] == ["", ""]
    assert results[0][0] == results[1][0]
    [entry] = os.listdir(tmp_path / "cache")
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, results[0][0])
    assert os.listdir(tmp_path / "cache") == [entry]
