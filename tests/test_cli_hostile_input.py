"""The command-line tool against hostile files and paths: each failure is one line naming
the file and the problem (exit status 1, no traceback), and a failed `tallyrank index`
leaves the directory as it was."""

import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys

import pytest

import tallyrank
import tallyrank_cli.index as index_dir
import tallyrank_cli.models as models
import tallyrank_cli.store as store
from tallyrank_cli.app import main
from helpers import UNDER_ASAN
from test_cli import ANIMALS, animals, cli, write_lines  # noqa: F401 - fixtures


@pytest.fixture
def built(cli, animals, tmp_path):
    directory = tmp_path / "index"
    assert cli("index", animals, "-o", directory)[0] == 0
    return directory


def nested(depth):
    return "[" * depth + "]" * depth


def change_store(directory, *statements):
    """Runs SQL on the index's document store, as another program could."""
    db = sqlite3.connect(directory / "documents.sqlite", isolation_level=None)
    for statement in statements:
        db.execute(statement)
    db.close()


def replace_with_fifo(directory, name):
    os.remove(directory / name)
    os.mkfifo(directory / name)


def other_index(directory):
    # The model file and store of another build: a model of three documents.
    other = directory.parent / "other.jsonl"
    write_lines(other, [json.dumps(r) for r in ANIMALS[:3]])
    assert main(["index", str(other), "-o", str(directory.parent / "other")]) == 0
    return directory.parent / "other"


def settings_change(directory, change):
    path = directory / "settings.json"
    settings = json.loads(path.read_text())
    change(settings)
    path.write_text(json.dumps(settings))


def earlier_layout(directory):
    # The files of the first layout: a pickled model and corpus, settings of format 1.
    for name in ("model.idx", "documents.sqlite"):
        os.remove(directory / name)
    for name in ("model.pkl", "documents.pkl"):
        (directory / name).write_bytes(b"\x80\x04}\x94.")
    settings_change(directory, lambda s: s.update(tallyrank_index=1))


# (row, damage done to a built index, what the one line says after "tallyrank: error: ")
# "neck" is in documents 0 and 2 (counted from 0): a search shows them and reads no other.
SEARCH_ROWS = [
    ("5", lambda d: (d / "settings.json").write_text(nested(100_000)),
     "cannot read {index}/settings.json: nested too deeply"),
    ("9", lambda d: replace_with_fifo(d, "model.idx"), "cannot load the index in {index}: {index}/model.idx: not a regular file"),
    ("earlier layout", earlier_layout,
     "{index} is an index of an earlier layout (model.pkl, documents.pkl), which this tallyrank does not read;"
     " rebuild it with: tallyrank index FILE -o {index}"),
    ("settings", lambda d: settings_change(d, lambda s: s.pop("build")),
     "{index}/settings.json is damaged: 'build' is missing or not int"),
    ("model of another index", lambda d: shutil.copy(other_index(d) / "model.idx", d / "model.idx"),
     "{index} is inconsistent: model.idx holds a BM25 model (count) of 3 documents, but settings.json names"
     " a BM25 model (count) of 6"),
    ("store missing", lambda d: os.remove(d / "documents.sqlite"),
     "cannot load the index in {index}: {index}/documents.sqlite: No such file or directory"),
    ("store a FIFO", lambda d: replace_with_fifo(d, "documents.sqlite"),
     "cannot load the index in {index}: {index}/documents.sqlite: not a regular file"),
    ("store not SQLite", lambda d: (d / "documents.sqlite").write_bytes(b"[" * 5000),
     "cannot load the index in {index}: documents.sqlite: file is not a database"),
    ("store cut short", lambda d: (d / "documents.sqlite").write_bytes((d / "documents.sqlite").read_bytes()[:5000]),
     "cannot load the index in {index}: documents.sqlite: "),
    ("store of another index", lambda d: shutil.copy(other_index(d) / "documents.sqlite", d / "documents.sqlite"),
     "cannot load the index in {index}: documents.sqlite: the documents of another build of the index"),
    ("store of another program", lambda d: change_store(d, "PRAGMA application_id=7"),
     "cannot load the index in {index}: documents.sqlite: not the document store of a tallyrank index"),
    ("a view", lambda d: change_store(d, "ALTER TABLE documents RENAME TO rows",
                                      "CREATE VIEW documents AS SELECT * FROM rows"),
     "cannot load the index in {index}: documents.sqlite: its tables are not those of a document store"),
    ("a trigger", lambda d: change_store(d, "CREATE TRIGGER t AFTER DELETE ON documents BEGIN SELECT 1; END"),
     "cannot load the index in {index}: documents.sqlite: its tables are not those of a document store"),
    ("a row too many", lambda d: change_store(d, "INSERT INTO documents VALUES (6, 'x', 'x', 'x')"),
     "cannot load the index in {index}: documents.sqlite: holds documents numbered 0 to 6, but the model has 6"
     " (0 to 5)"),
    ("the last row missing", lambda d: change_store(d, "DELETE FROM documents WHERE document = 5"),
     "cannot load the index in {index}: documents.sqlite: holds documents numbered 0 to 4"),
    ("a shown row missing", lambda d: change_store(d, "DELETE FROM documents WHERE document = 2"),
     "cannot search {index}: documents.sqlite: document 2 is missing"),
    ("a blob for text", lambda d: change_store(d, "UPDATE documents SET title = x'00ff' WHERE document = 2"),
     "cannot search {index}: documents.sqlite: document 2 is not id, title and text as strings"),
]


def one_line_error(result):
    code, out, err = result
    assert (code, out) == (1, "")
    assert err.startswith("tallyrank: error: ") and err.count("\n") == 1 and "Traceback" not in err
    return err[len("tallyrank: error: "):-1]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs POSIX special files")
@pytest.mark.parametrize("row, damage, message", SEARCH_ROWS, ids=[r[0] for r in SEARCH_ROWS])
def test_a_damaged_index_is_one_line(cli, built, row, damage, message):
    damage(built)
    assert one_line_error(cli("search", "--index", built, "neck")).startswith(message.format(index=built))


def test_an_index_of_the_earlier_layout_rebuilt_in_place_loses_its_files(cli, animals, built):  # noqa: F811
    earlier_layout(built)
    (built / "notes.txt").write_text("kept")
    assert cli("index", animals, "-o", built)[0] == 0
    assert sorted(os.listdir(built)) == ["documents.sqlite", "model.idx", "notes.txt", "settings.json"]
    assert cli("search", "--index", built, "neck")[0] == 0


def test_a_search_reads_only_the_documents_it_shows(cli, built):
    # Documents 1 ("horse") and 4 ("anaconda") are gone: a search that shows neither works.
    change_store(built, "DELETE FROM documents WHERE document IN (1, 4)")
    code, out, err = cli("search", "--index", built, "neck")
    assert (code, err) == (0, "") and [line.split()[2] for line in out.splitlines()[1:]] == ["s1", "g1"]
    assert one_line_error(cli("search", "--index", built, "riding")) == \
        f"cannot search {built}: documents.sqlite: document 1 is missing"


def failing_build(*_):
    raise RuntimeError("Could not allocate list object!")


# (row, the corpus file's lines, a change to the tool, what the one line says after the file)
INDEX_ROWS = [
    ("5", ['{"text": "neck", "other": ' + nested(100_000) + "}"], None, ":1: JSON nested too deeply to read"),
    ("6", ['{"text": "ok"}', '{"text": "bad \\ud800 half"}'], None,
     ":2: field 'text' holds \\ud800, half of a surrogate pair, which is not text"),
    ("10", [json.dumps(r) for r in ANIMALS], (models, "build", failing_build),
     ": RuntimeError: Could not allocate list object!"),
]


@pytest.mark.parametrize("row, lines, patch, message", INDEX_ROWS, ids=[f"row{r[0]}" for r in INDEX_ROWS])
def test_a_corpus_that_cannot_be_indexed_is_one_line_and_leaves_nothing(cli, tmp_path, monkeypatch, row, lines,
                                                                         patch, message):
    source = write_lines(tmp_path / "corpus.jsonl", lines)
    if patch:
        monkeypatch.setattr(*patch)
    error = one_line_error(cli("index", source, "-o", tmp_path / "index"))
    assert source in error and error.endswith(message)
    assert sorted(os.listdir(tmp_path)) == ["corpus.jsonl"]


@pytest.mark.parametrize("failing, interruption, code", [
    # The model file fails after the document store is written: neither reaches the index.
    ((tallyrank.Base, "save_index"), OSError(28, "No space left on device"), 1),
    ((tallyrank.Base, "save_index"), KeyboardInterrupt(), 130),
    # The store fails while the documents are read.
    ((store.StoreWriter, "flush"), sqlite3.OperationalError("database or disk is full"), 1),
    ((store.StoreWriter, "add"), KeyboardInterrupt(), 130),
])
@pytest.mark.parametrize("existing", [False, True])
def test_a_failed_index_leaves_the_directory_as_it_was(cli, animals, tmp_path, monkeypatch, existing,
                                                       failing, interruption, code):
    directory = tmp_path / "index"
    if existing:
        assert cli("index", animals, "-o", directory, "--model", "BM11")[0] == 0
        (directory / "notes.txt").write_text("kept")
    before = {p.name: p.read_bytes() for p in directory.iterdir()} if existing else None

    def fail(*_):
        raise interruption
    monkeypatch.setattr(*failing, fail)
    result, out, err = cli("index", animals, "-o", directory)
    assert (result, out) == (code, "") and err.count("\n") == 1
    if isinstance(interruption, sqlite3.Error):
        assert err == f"tallyrank: error: cannot write the index to {directory}: documents.sqlite: database or disk is full\n"
    if existing:
        assert {p.name: p.read_bytes() for p in directory.iterdir()} == before
    else:
        assert sorted(os.listdir(tmp_path)) == ["animals.jsonl"]


def test_indexing_again_replaces_the_index_and_keeps_other_files(cli, animals, tmp_path):
    directory = tmp_path / "index"
    assert cli("index", animals, "-o", directory, "--model", "BM11")[0] == 0
    (directory / "notes.txt").write_text("kept")
    assert cli("index", animals, "-o", directory)[0] == 0
    assert sorted(os.listdir(directory)) == ["documents.sqlite", "model.idx", "notes.txt", "settings.json"]
    assert json.loads((directory / "settings.json").read_text())["model"] == "BM25"


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs POSIX special files")
def test_index_targets_rows_3_and_4(cli, animals, tmp_path):
    # A 254-byte directory name, and a symbolic link to a directory, take an index; a FIFO
    # does not.
    long_name = tmp_path / ("d" * 254)
    assert cli("index", animals, "-o", long_name)[0] == 0
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "real")
    assert cli("index", animals, "-o", tmp_path / "link")[0] == 0
    assert (tmp_path / "link").is_symlink() and "settings.json" in os.listdir(tmp_path / "real")
    # A name with what a SQLite URI would read as a query, an escape and a fragment.
    uri_like = tmp_path / "a?mode=rwc%41#b"
    assert cli("index", animals, "-o", uri_like)[0] == 0
    for directory in (long_name, tmp_path / "link", uri_like):
        assert cli("search", "--index", directory, "neck")[0] == 0
    os.mkfifo(tmp_path / "fifo")
    assert one_line_error(cli("index", animals, "-o", tmp_path / "fifo")) == f"{tmp_path / 'fifo'}: exists and is not a directory"


@pytest.mark.parametrize("short_of", ["available_memory", "available_disk"])
def test_an_index_that_would_not_fit_fails_before_the_model_is_built(cli, animals, tmp_path, monkeypatch, short_of):
    monkeypatch.setattr(index_dir, short_of, lambda *_: 1000)
    monkeypatch.setattr(models, "build", lambda *_: pytest.fail("the model was built"))
    error = one_line_error(cli("index", animals, "-o", tmp_path / "index"))
    terms = len({t for r in ANIMALS for t in r["text"].split()})
    memory, disk = index_dir.room_needed(len(ANIMALS), terms, sum(len(set(r["text"].split())) for r in ANIMALS))
    needed = index_dir.human(memory if short_of == "available_memory" else disk)
    assert error.startswith(f"an index of 6 documents and {terms} distinct terms needs about {needed}")
    assert "but only 1.0 KB" in error
    assert not (tmp_path / "index").exists()


MEASURE_BUILD = """
import os, sys, tallyrank
def status(name):
    return next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith(name))
corpus = [[f"t{(i * 7 + j) % 5000}" for j in range(i % 40)] for i in range(30000)]
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident size starts again from the current one
grown_from = status("VmRSS:")
model = tallyrank.BM25(term_frequency="count")
model.set_model(corpus)
model.save_index(sys.argv[1])
print(len(corpus), len(model.df), sum(len(set(d)) for d in corpus), status("VmHWM:") - grown_from,
      os.path.getsize(sys.argv[1]))
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs Linux's peak resident size")
@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's shadow memory is not the memory a build takes")
def test_the_estimate_is_near_what_building_and_saving_take(tmp_path):
    # Against a real build and save in a process of its own, within a factor of 2 either
    # way: the index file's size, and the growth of the resident memory past the corpus.
    done = subprocess.run([sys.executable, "-c", MEASURE_BUILD, str(tmp_path / "model.idx")],
                          capture_output=True, text=True, check=True)
    documents, terms, postings, memory_taken, size = map(int, done.stdout.split())
    memory, disk = index_dir.room_needed(documents, terms, postings)
    assert size / 2 < disk < size * 2
    assert memory_taken / 2 < memory < memory_taken * 2


@pytest.fixture(scope="module")
def store_bytes(tmp_path_factory):
    """The document store of the animals' index, and the index's directory."""
    directory = tmp_path_factory.mktemp("store") / "index"
    source = write_lines(directory.parent / "animals.jsonl", [json.dumps(r) for r in ANIMALS])
    assert main(["index", source, "-o", str(directory)]) == 0
    return directory, (directory / "documents.sqlite").read_bytes()


def test_a_store_with_bytes_changed_or_cut_is_searched_or_named_in_one_line(cli, store_bytes):
    # 300 damaged copies, the same every run: bytes flipped at random places, half of them
    # cut short too. Among them are SQLite's "malformed" pages and schemas, rows out of
    # range, text that is not UTF-8, and an error message that is not UTF-8 either.
    directory, good = store_bytes
    chance = random.Random(1)
    outcomes = set()
    try:
        for _ in range(300):
            damaged = bytearray(good)
            for _ in range(chance.randint(1, 8)):
                damaged[chance.randrange(len(good))] ^= chance.randint(1, 255)
            if chance.random() < 0.5:
                damaged = damaged[:chance.randint(0, len(good))]
            (directory / "documents.sqlite").write_bytes(bytes(damaged))
            code, out, err = cli("search", "--index", directory, "--json", "neck", "snake")
            if code == 0:
                # A change SQLite cannot see (a letter of a text) still gives strings.
                assert err == "" and all(isinstance(r[key], str) for r in json.loads(out)["results"]
                                         for key in ("id", "title", "text"))
            else:
                assert (code, out) == (1, "") and err.count("\n") == 1 and "documents.sqlite: " in err, err
            outcomes.add(code)
    finally:
        (directory / "documents.sqlite").write_bytes(good)
    assert outcomes == {0, 1}
