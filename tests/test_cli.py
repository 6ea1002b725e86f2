"""The `tallyrank` command through its entry point: in-process through the console-script
function, and as a separate process where the terminal or the script itself matters."""

import gzip
import json
import os
import pty
import shutil
import subprocess
import sys

import pytest

import tallyrank
from tallyrank_cli.app import BUILTIN_CORPUS, BUILTIN_LICENCE, main

# Lower-case words without punctuation: str.split tokenises them as the tool does.
ANIMALS = [
    {"id": "g1", "title": "giraffe", "text": "tall african animal with a very long neck and long legs"},
    {"id": "h1", "title": "horse", "text": "large animal used for riding and pulling loads"},
    {"id": "s1", "title": "swan", "text": "white water bird with a long neck"},
    {"id": "n1", "title": "neck", "text": "the part of the body between the head and the shoulders"},
    {"id": "a1", "title": "anaconda", "text": "large snake of south america"},
    {"id": "p1", "title": "python", "text": "large snake that kills by squeezing"},
]


def write_lines(path, lines, compress=False):
    data = "".join(line + "\n" for line in lines).encode("utf-8")
    path.write_bytes(gzip.compress(data) if compress else data)
    return str(path)


@pytest.fixture
def animals(tmp_path):
    return write_lines(tmp_path / "animals.jsonl", [json.dumps(r) for r in ANIMALS])


@pytest.fixture
def cli(capsys):
    """Runs the tool in-process; gives (exit code, stdout, stderr)."""
    def run(*args):
        code = main([str(a) for a in args])
        out, err = capsys.readouterr()
        return code, out, err
    return run


def search_json(cli, *args):
    code, out, err = cli("search", "--json", *args)
    assert (code, err) == (0, "")
    return json.loads(out)


def expected_hits(model, query, n):
    """(id, score) of the best n documents, by the module itself, zero scores left out."""
    scores, indices = model.get_topk([query.split()], n)
    return [(ANIMALS[i]["id"], s) for s, i in zip(scores[0], indices[0]) if s != 0.0]


def hits(result):
    return [(r["id"], r["score"]) for r in result["results"]]


def settings_of(directory):
    with open(os.path.join(directory, "settings.json"), encoding="utf-8") as f:
        return json.load(f)


@pytest.mark.parametrize("compress", [False, True])
def test_index_then_search_one_field(cli, tmp_path, compress):
    source = write_lines(tmp_path / "animals.jsonl.gz" if compress else tmp_path / "animals.jsonl",
                         [json.dumps(r) for r in ANIMALS], compress)
    directory = tmp_path / "index"
    assert cli("index", source, "-o", directory) == (0, "", "")
    assert sorted(os.listdir(directory)) == ["documents.sqlite", "model.idx", "settings.json"]
    settings = settings_of(directory)
    assert (settings["model"], settings["parameters"], settings["fields"]) == ("BM25", {"k": 1.5, "b": 0.75}, ["text"])
    assert settings["tokenizer"] == {"normalisation": "NFKC", "case": "casefold", "stop_words": None, "stemmer": None}
    assert settings["term_frequency"] == "count"  # the tool's default

    model = tallyrank.BM25(term_frequency="count")
    model.set_model([r["text"].split() for r in ANIMALS])
    result = search_json(cli, "--index", directory, "-n", 3, "LONG", "neck!")
    assert result["query"] == "LONG neck!" and result["tokens"] == ["long", "neck"]
    assert hits(result) == expected_hits(model, "long neck", 3)
    assert [r["rank"] for r in result["results"]] == [1, 2]  # a third document has neither word
    by_id = {r["id"]: r for r in ANIMALS}
    assert all((r["title"], r["text"]) == (by_id[r["id"]]["title"], by_id[r["id"]]["text"])
               for r in result["results"])


def test_table_shows_rank_score_id_title_and_the_start_of_the_text(cli, animals, tmp_path, monkeypatch):
    cli("index", animals, "-o", tmp_path / "index")
    best = search_json(cli, "--index", tmp_path / "index", "legs")["results"][0]
    monkeypatch.setenv("COLUMNS", "50")
    code, out, err = cli("search", "--index", tmp_path / "index", "legs")
    assert (code, err) == (0, "")
    header, row = out.splitlines()
    assert header.split() == ["rank", "score", "id", "title", "text"]
    assert row.split()[:5] == ["1", f"{best['score']:.4f}", "g1", "giraffe", "tall"]
    assert len(row) == 50 and row.endswith("…")


def test_documents_without_any_query_word_are_left_out(cli, animals, tmp_path):
    cli("index", animals, "-o", tmp_path / "index")
    assert [r["title"] for r in search_json(cli, "--index", tmp_path / "index", "snake")["results"]] == ["anaconda", "python"]
    assert search_json(cli, "--index", tmp_path / "index", "zebra")["results"] == []
    assert cli("search", "--index", tmp_path / "index", "zebra") == (0, "No document matches the query.\n", "")


@pytest.mark.parametrize("options, parameters", [
    ([], {"k": 1.5, "b": [0.75, 0.75], "w": [3.0, 1.0]}),
    (["--k", "1.2", "--b", "0.5,0.9", "--w", "2,1"], {"k": 1.2, "b": [0.5, 0.9], "w": [2.0, 1.0]}),
])
def test_two_fields_are_the_fields_of_bm25f(cli, animals, tmp_path, options, parameters):
    directory = tmp_path / "index"
    assert cli("index", animals, "-o", directory, "--field", "title", "--field", "text", *options)[0] == 0
    settings = settings_of(directory)
    assert (settings["model"], settings["fields"], settings["parameters"]) == ("BM25F", ["title", "text"], parameters)

    model = tallyrank.BM25F(term_frequency="count")
    model.set_model([[r["title"].split() for r in ANIMALS], [r["text"].split() for r in ANIMALS]], **parameters)
    result = search_json(cli, "--index", directory, "-n", 4, "neck")
    assert hits(result) == expected_hits(model, "neck", 4)
    # The title has its own column; the text shows the other indexed fields.
    assert {r["id"]: (r["title"], r["text"]) for r in result["results"]}["n1"] == ("neck", ANIMALS[3]["text"])


@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@pytest.mark.parametrize("name, options, parameters", [
    ("TFIDF", [], {}),
    ("BM25", ["--k", "1.2", "--b", "0.5"], {"k": 1.2, "b": 0.5}),
    ("BM11", ["--k", "2"], {"k": 2.0}),
    ("BM15", [], {"k": 1.5}),
    ("BM25L", ["--delta", "0.25"], {"k": 1.5, "b": 0.75, "delta": 0.25}),
    ("BM25Plus", ["--k", "1", "--b", "1", "--delta", "2"], {"k": 1.0, "b": 1.0, "delta": 2.0}),
    ("BM25T", ["--eps", "0.1", "--max-iter", "7"], {"k": 1.5, "b": 0.75, "eps": 0.1, "max_iter": 7}),
    # Another IDF form is recorded with the parameters (the default is not written).
    ("BM25Plus", ["--delta", "0.5", "--idf-form", "plus_one"], {"k": 1.5, "b": 0.75, "delta": 0.5, "idf_form": "plus_one"}),
    ("BM15", ["--idf-form", "rsj"], {"k": 1.5, "idf_form": "rsj"}),
    ("BM25", ["--idf-form", "smoothed"], {"k": 1.5, "b": 0.75}),
])
def test_every_one_field_model_with_its_options(cli, animals, tmp_path, name, options, parameters, term_frequency):
    directory = tmp_path / "index"
    assert cli("index", animals, "-o", directory, "--model", name, *options, "--tf", term_frequency)[0] == 0
    settings = settings_of(directory)
    assert (settings["model"], settings["parameters"], settings["term_frequency"]) == (name, parameters, term_frequency)

    model = getattr(tallyrank, name)(term_frequency=term_frequency)
    model.set_model([r["text"].split() for r in ANIMALS], **parameters)
    # Five documents hold a query word; -n keeps the best three.
    assert hits(search_json(cli, "--index", directory, "-n", 3, "large snake neck")) == expected_hits(model, "large snake neck", 3)


def test_plain_text_is_one_document_per_line(cli, tmp_path):
    source = write_lines(tmp_path / "notes.txt", ["The giraffe's neck is long.", "", "Horses run.", "A long day"])
    assert cli("index", source, "-o", tmp_path / "index")[0] == 0
    result = search_json(cli, "--index", tmp_path / "index", "long")
    # Blank lines are skipped; a document's id is its line number.
    assert [(r["id"], r["title"], r["text"]) for r in result["results"]] == [
        ("4", "", "A long day"), ("1", "", "The giraffe's neck is long.")]


def test_ids_and_titles_come_from_the_chosen_fields(cli, tmp_path):
    source = write_lines(tmp_path / "items.jsonl", [
        json.dumps({"key": 7, "name": "first", "body": "red apple"}),
        json.dumps({"name": None, "body": "green apple", "extra": [1, 2]}),
    ])
    assert cli("index", source, "-o", tmp_path / "index", "--field", "body",
               "--id-field", "key", "--title-field", "name")[0] == 0
    result = search_json(cli, "--index", tmp_path / "index", "apple")
    # A record without an id is known by its line number.
    assert sorted((r["id"], r["title"], r["text"]) for r in result["results"]) == [
        ("2", "", "green apple"), ("7", "first", "red apple")]


def test_stop_words_and_stemming_are_kept_with_the_index(cli, animals, tmp_path):
    pytest.importorskip("snowballstemmer")
    cli("index", animals, "-o", tmp_path / "index", "--stop-words", "--stem")
    assert settings_of(tmp_path / "index")["tokenizer"]["stop_words"] == "english"
    result = search_json(cli, "--index", tmp_path / "index", "The", "Necks", "of", "giraffes")
    assert result["tokens"] == ["neck", "giraff"]
    assert sorted(r["id"] for r in result["results"]) == ["g1", "s1"]


def bad_files(tmp_path):
    good = json.dumps(ANIMALS[0])
    gz = gzip.compress(("\n".join([good] * 50) + "\n").encode())
    (tmp_path / "cut.jsonl.gz").write_bytes(gz[: len(gz) // 2])
    (tmp_path / "latin1.jsonl").write_bytes(good.encode() + b"\n" + '{"text": "caf\xe9"}'.encode("latin-1") + b"\n")
    write_lines(tmp_path / "broken.jsonl", [good, '{"text": "unclosed', good])
    write_lines(tmp_path / "array.jsonl", [good, good, "[1, 2]"])
    write_lines(tmp_path / "number.jsonl", ['{"text": 5}'])
    write_lines(tmp_path / "blank.jsonl", ["", "   "])
    write_lines(tmp_path / "ok.jsonl", [good])
    write_lines(tmp_path / "ok.txt", ["some text"])
    (tmp_path / "folder.jsonl").mkdir()


@pytest.mark.parametrize("args, message", [
    (["index", "missing.jsonl", "-o", "out"], "missing.jsonl: no such file"),
    (["index", "folder.jsonl", "-o", "out"], "folder.jsonl: is a directory"),
    (["index", "broken.jsonl", "-o", "out"], "broken.jsonl:2: not valid JSON (Unterminated string"),
    (["index", "array.jsonl", "-o", "out"], "array.jsonl:3: expected a JSON object, found an array"),
    (["index", "latin1.jsonl", "-o", "out"], "latin1.jsonl:2: not valid UTF-8"),
    (["index", "number.jsonl", "-o", "out"], "number.jsonl:1: field 'text' holds a number, not a string"),
    (["index", "cut.jsonl.gz", "-o", "out"], "cut.jsonl.gz: damaged gzip data after line"),
    (["index", "blank.jsonl", "-o", "out"], "blank.jsonl: no documents"),
    (["index", "ok.jsonl", "-o", "out", "--field", "body"],
     "unknown field 'body': no record of ok.jsonl has it (the first record has id, title, text)"),
    (["index", "ok.jsonl", "-o", "out", "--title-field", "name"], "unknown field 'name'"),
    (["index", "ok.txt", "-o", "out", "--field", "text"], "--field applies to JSON Lines; ok.txt is read as plain text"),
    (["index", "ok.jsonl", "-o", "out", "--model", "BM25", "--delta", "1"],
     "--delta does not apply to BM25 (its options: --k, --b, --idf-form)"),
    (["index", "ok.jsonl", "-o", "out", "--model", "TFIDF", "--idf-form", "rsj"],
     "--idf-form does not apply to TFIDF (its options: none)"),
    (["index", "ok.jsonl", "-o", "out", "--b", "0.5,0.5"], "--b takes one value for BM25"),
    (["index", "ok.jsonl", "-o", "out", "--model", "BM25", "--field", "title", "--field", "text"],
     "BM25 indexes one field; several fields (title, text) need BM25F"),
    (["index", "ok.jsonl", "-o", "ok.txt/index"], "cannot write the index to ok.txt/index"),
    (["search", "--index", "nowhere", "neck"], "nowhere: no such directory"),
    (["search", "--index", ".", "neck"], ". is not a tallyrank index (it has no settings.json)"),
])
def test_errors_are_one_clear_message(cli, tmp_path, monkeypatch, args, message):
    bad_files(tmp_path)
    monkeypatch.chdir(tmp_path)
    code, out, err = cli(*args)
    assert (code, out) == (1, "")
    assert err.startswith("tallyrank: error: ") and err.count("\n") == 1
    assert message in err


def test_bm25f_needs_one_value_per_field(cli, animals):
    code, _, err = cli("index", animals, "-o", "out", "--field", "title", "--field", "text", "--w", "1,2,3")
    assert code == 1 and "--w needs one value per field (2: title, text)" in err


def test_stemming_without_the_stemmer_is_one_message(cli, animals, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "snowballstemmer", None)
    code, _, err = cli("index", animals, "-o", tmp_path / "index", "--stem")
    assert code == 1 and "pip install 'tallyrank[stem]'" in err
    assert not (tmp_path / "index").exists()


@pytest.mark.parametrize("damage", [
    lambda path: path.write_bytes(b"not an index file"),
    lambda path: path.write_bytes(path.read_bytes()[:100]),
    lambda path: path.write_bytes(path.read_bytes()[:-1] + bytes([path.read_bytes()[-1] ^ 1])),
    lambda path: path.unlink(),
])
def test_a_model_file_that_fails_to_load_is_one_message(cli, animals, tmp_path, damage):
    directory = tmp_path / "index"
    cli("index", animals, "-o", directory)
    damage(directory / "model.idx")
    code, out, err = cli("search", "--index", directory, "neck")
    assert (code, out) == (1, "")
    assert err.startswith(f"tallyrank: error: cannot load the index in {directory}: ") and err.count("\n") == 1


def test_a_search_of_an_index_refuses_the_options_of_building_one(cli, animals, tmp_path):
    cli("index", animals, "-o", tmp_path / "index")
    code, _, err = cli("search", "--index", tmp_path / "index", "--model", "BM25", "--stem", "neck")
    assert code == 1 and "--model, --stem: chosen when an index is built" in err


def test_a_bad_option_value_is_a_usage_error(cli):
    with pytest.raises(SystemExit) as stop:
        cli("search", "-n", "0", "neck")
    assert stop.value.code == 2


def run_tool(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "tallyrank_cli", *map(str, args)],
                          capture_output=True, text=True, **kwargs)


def test_the_installed_command_is_quiet_off_a_terminal_and_reports_errors_without_traceback(animals, tmp_path):
    script = shutil.which("tallyrank", path=os.path.dirname(sys.executable))
    assert script, "the console script is not installed next to the interpreter"
    done = subprocess.run([script, "index", animals, "-o", tmp_path / "index"], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    done = run_tool("search", "--index", tmp_path / "index", "--json", "neck")
    assert done.returncode == 0 and done.stderr == ""
    assert json.loads(done.stdout)["results"][0]["id"] in {"g1", "s1", "n1"}
    (tmp_path / "index" / "model.idx").write_bytes(b"garbage")
    done = run_tool("search", "--index", tmp_path / "index", "neck")
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.startswith("tallyrank: error: cannot load the index") and done.stderr.count("\n") == 1


def test_progress_shows_on_a_terminal(animals, tmp_path):
    reader, writer = pty.openpty()
    with os.fdopen(reader, "rb", buffering=0) as terminal:
        process = subprocess.Popen([sys.executable, "-m", "tallyrank_cli", "index", animals, "-o", str(tmp_path / "index")],
                                   stdout=subprocess.DEVNULL, stderr=writer)
        os.close(writer)
        shown = b""
        try:
            while True:
                shown += terminal.read(4096)
        except OSError:  # the process closed the terminal's last writer
            pass
        assert process.wait() == 0
    assert b"building the BM25 model of 6 documents" in shown
    assert b"indexed 6 documents" in shown


def test_the_whole_built_in_corpus_ships_with_its_licence():
    with gzip.open(BUILTIN_CORPUS, "rt", encoding="utf-8") as f:
        records = [json.loads(line) for line in f]
    assert len(records) == 117659
    assert all(record.keys() == {"id", "title", "text"} for record in records)
    with open(BUILTIN_LICENCE, encoding="utf-8") as f:
        assert "WordNet 3.0 Copyright 2006 by Princeton University" in f.read()


@pytest.mark.builtin_corpus
def test_search_answers_from_the_built_in_corpus_alone():
    done = run_tool("search", "--json", "-n", "5", "tall spotted animal with a long neck")
    assert done.returncode == 0 and done.stderr == ""
    titles = [r["title"] for r in json.loads(done.stdout)["results"]]
    assert any(title.startswith("giraffe") for title in titles), titles
    done = run_tool("search", "young", "cat")
    assert done.returncode == 0
    rank, _, _, title = done.stdout.splitlines()[1].split()[:4]
    assert rank == "1" and title.startswith("kitten")


@pytest.mark.builtin_corpus
@pytest.mark.parametrize("flags, tokens", [([], ["animal", "long", "neck"]),
                                           (["--no-stop-words"], ["an", "animal", "with", "a", "long", "neck"])])
def test_the_reverse_dictionary_drops_stop_words_unless_told_not_to(flags, tokens):
    done = run_tool("search", "--json", "-n", "1", *flags, "an animal with a long neck")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["tokens"] == tokens


def readme_block_after(line):
    """The lines of the README's first ```text block after `line`."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    after = text[text.index(line) + len(line):]
    block = after[after.index("```text\n") + len("```text\n"):]
    return root, block[:block.index("```")].splitlines()


def test_the_readme_example_reproduces_from_the_shipped_file(cli, tmp_path):
    root, shown = readme_block_after('tallyrank search --index animals-index "long neck"')
    assert cli("index", os.path.join(root, "examples", "animals.jsonl"), "-o", tmp_path / "index")[0] == 0
    code, out, _ = cli("search", "--index", tmp_path / "index", "long neck")
    assert code == 0
    # Rank, score and id; the text column's width follows the terminal's.
    assert [line.split()[:3] for line in out.splitlines()] == [line.split()[:3] for line in shown]


IMPORTS_OF = """
import sys
before = set(sys.modules)
from tallyrank_cli.app import main
assert main(sys.argv[1:]) == 0
print(" ".join(sorted(set(sys.modules) - before)))
"""
# Modules a search has no use for: each costs milliseconds to tens of them at every start.
NOT_FOR_A_SEARCH = ("numpy", "dask", "distributed", "bench", "tqdm", "gzip", "dataclasses", "importlib.metadata",
                    "tallyrank.dask", "tallyrank_cli.evaluation", "tallyrank_cli.building")


@pytest.mark.parametrize("built_in", [False, pytest.param(True, marks=pytest.mark.builtin_corpus)])
def test_a_search_imports_only_what_it_uses(animals, tmp_path, built_in):
    if built_in:
        where = []
        assert run_tool("search", "young cat").returncode == 0  # the cache filled: a later search opens it
    else:
        where = ["--index", str(tmp_path / "index")]
        assert main(["index", animals, "-o", str(tmp_path / "index")]) == 0
    done = subprocess.run([sys.executable, "-c", IMPORTS_OF, "search", *where, "--json", "young", "cat"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    imported = done.stdout.splitlines()[-1].split()
    assert [m for m in imported if any(m == p or m.startswith(p + ".") for p in NOT_FOR_A_SEARCH)] == []
