"""The command-line tool against hostile files and paths: each failure is one line naming
the file and the problem (exit status 1, no traceback), and a failed `tallyrank index`
leaves the directory as it was."""

import json
import os
import pickle
import struct
import subprocess
import sys

import pytest

import tallyrank
import tallyrank_cli.index as index_dir
import tallyrank_cli.models as models
from test_cli import ANIMALS, animals, cli, write_lines  # noqa: F401 - fixtures


@pytest.fixture
def built(cli, animals, tmp_path):
    directory = tmp_path / "index"
    assert cli("index", animals, "-o", directory)[0] == 0
    return directory


def nested(depth):
    return "[" * depth + "]" * depth


def tampered(directory, name, change):
    path = directory / name
    with open(path, "rb") as f:
        content = pickle.load(f)
    change(content)
    path.write_bytes(pickle.dumps(content))


def reduce_copies(directory):
    # Row 1: one memoised 64 KiB str made into new bytes again and again by _codecs.encode.
    data = (b"\x80\x02}X\x02\x00\x00\x00tfc_codecs\nencode\nq\x000X" + struct.pack("<I", 1 << 16) + b"a" * (1 << 16)
            + b"q\x010X\x06\x00\x00\x00latin1q\x020" + b"h\x00h\x01h\x02\x86R" * 1000 + b"s.")
    (directory / "model.pkl").write_bytes(data)


def colliding_keys(directory):
    # Row 2: int keys that all hash to 0.
    (directory / "model.pkl").write_bytes(pickle.dumps({"tf": {i * (2**61 - 1): [1.0] for i in range(1, 5000)}}))


def replace_with_fifo(directory):
    os.remove(directory / "model.pkl")
    os.mkfifo(directory / "model.pkl")


# (row, damage done to a built index, what the one line says after "cannot ... {index}: ")
SEARCH_ROWS = [
    ("1", reduce_copies, "cannot load the index in {index}: model.pkl: UnpicklingError: refused pickle: REDUCE would make"),
    ("2", colliding_keys, "cannot load the index in {index}: model.pkl: UnpicklingError: refused pickle: a dict key or set"
                          " member that is not a str or bytes"),
    ("5", lambda d: (d / "settings.json").write_text(nested(100_000)),
     "cannot read {index}/settings.json: nested too deeply"),
    ("7", lambda d: tampered(d, "model.pkl", lambda c: c.update(tf={k: v[:1] for k, v in c["tf"].items()})),
     "cannot search {index}: ValueError: tf["),
    ("8", lambda d: tampered(d, "documents.pkl", lambda c: c["corpus"].__setitem__(0, '[["g1"], "t", "x"]')),
     "cannot load the index in {index}: documents.pkl: document 1 is not [id, title, text] as strings"),
    ("8", lambda d: tampered(d, "documents.pkl", lambda c: c["corpus"].__setitem__(2, '["s1", null, "x"]')),
     "cannot load the index in {index}: documents.pkl: document 3 is not [id, title, text] as strings"),
    ("8", lambda d: tampered(d, "documents.pkl", lambda c: c["corpus"].__setitem__(1, nested(100_000))),
     "cannot load the index in {index}: documents.pkl: nested too deeply"),
    ("9", replace_with_fifo, "cannot load the index in {index}: {index}/model.pkl: not a regular file"),
]


def one_line_error(result):
    code, out, err = result
    assert (code, out) == (1, "")
    assert err.startswith("tallyrank: error: ") and err.count("\n") == 1 and "Traceback" not in err
    return err[len("tallyrank: error: "):-1]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs POSIX special files")
@pytest.mark.parametrize("row, damage, message", SEARCH_ROWS, ids=[f"row{r[0]}-{i}" for i, r in enumerate(SEARCH_ROWS)])
def test_a_damaged_index_is_one_line(cli, built, row, damage, message):
    damage(built)
    assert one_line_error(cli("search", "--index", built, "neck")).startswith(message.format(index=built))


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


@pytest.mark.parametrize("interruption, code", [(OSError(28, "No space left on device"), 1), (KeyboardInterrupt(), 130)])
@pytest.mark.parametrize("existing", [False, True])
def test_a_failed_index_leaves_the_directory_as_it_was(cli, animals, tmp_path, monkeypatch, existing,
                                                       interruption, code):
    # The documents file fails after the model file is written: neither reaches the index.
    directory = tmp_path / "index"
    if existing:
        assert cli("index", animals, "-o", directory, "--model", "BM11")[0] == 0
        (directory / "notes.txt").write_text("kept")
    before = {p.name: p.read_bytes() for p in directory.iterdir()} if existing else None

    def fail(*_):
        raise interruption
    monkeypatch.setattr(tallyrank.Base, "save_corpus", fail)
    result, out, err = cli("index", animals, "-o", directory)
    assert (result, out) == (code, "") and err.count("\n") == 1
    if existing:
        assert {p.name: p.read_bytes() for p in directory.iterdir()} == before
    else:
        assert sorted(os.listdir(tmp_path)) == ["animals.jsonl"]


def test_indexing_again_replaces_the_index_and_keeps_other_files(cli, animals, tmp_path):
    directory = tmp_path / "index"
    assert cli("index", animals, "-o", directory, "--model", "BM11")[0] == 0
    (directory / "notes.txt").write_text("kept")
    assert cli("index", animals, "-o", directory)[0] == 0
    assert sorted(os.listdir(directory)) == ["documents.pkl", "model.pkl", "notes.txt", "settings.json"]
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
    for directory in (long_name, tmp_path / "link"):
        assert cli("search", "--index", directory, "neck")[0] == 0
    os.mkfifo(tmp_path / "fifo")
    assert one_line_error(cli("index", animals, "-o", tmp_path / "fifo")) == f"{tmp_path / 'fifo'}: exists and is not a directory"


@pytest.mark.parametrize("short_of", ["available_memory", "available_disk"])
def test_an_index_that_would_not_fit_fails_before_the_model_is_built(cli, animals, tmp_path, monkeypatch, short_of):
    monkeypatch.setattr(index_dir, short_of, lambda *_: 1000)
    monkeypatch.setattr(models, "build", lambda *_: pytest.fail("the model was built"))
    error = one_line_error(cli("index", animals, "-o", tmp_path / "index"))
    terms = len({t for r in ANIMALS for t in r["text"].split()})
    memory, disk = index_dir.room_needed(len(ANIMALS), terms, sum(len(set(r["text"].split())) for r in ANIMALS),
                                         sum(len(r["text"]) + len(r["title"]) + len(r["id"]) for r in ANIMALS))
    needed = index_dir.human(memory if short_of == "available_memory" else disk)
    assert error.startswith(f"an index of 6 documents and {terms} distinct terms needs about {needed}")
    assert "but only 1.0 KB" in error
    assert not (tmp_path / "index").exists()


SAVE_PEAK = """
import sys, tallyrank
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
corpus = [[f"t{(i * 7 + j) % 200}" for j in range(20)] for i in range(20000)]
model = tallyrank.BM25()
model.set_model(corpus)
del corpus
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident set starts again from here
model.save_model(sys.argv[1])
print(status("VmHWM") - before)
"""


def test_the_estimate_is_near_what_a_save_takes(tmp_path):
    # Against a real save, within a factor of 2 either way: the file's size, and the growth
    # of the resident set of a fresh process during the save.
    corpus = [[f"t{(i * 7 + j) % 200}" for j in range(20)] for i in range(20000)]
    path = tmp_path / "model.pkl"
    done = subprocess.run([sys.executable, "-c", SAVE_PEAK, str(path)], capture_output=True, text=True, check=True)
    memory_taken = int(done.stdout)
    size = os.path.getsize(path)
    memory, disk = index_dir.room_needed(len(corpus), 200, sum(len(set(d)) for d in corpus), 0)
    assert size / 2 < disk < size * 2
    assert memory_taken / 2 < memory < memory_taken * 2
