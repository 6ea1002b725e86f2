"""The pickled model file, written term by term, is byte for byte what pickling the dict of the
model's attributes writes: the same frames, batches and memo references. And a save that fails
part way leaves the old file and nothing else."""

import errno
import os
import random
import pickle
import signal
import subprocess
import sys
import textwrap

import pytest

import tallyrank

STATISTICS = ["dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]
KEYS = {
    "TFIDF": ["dl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25": ["k", "b"] + STATISTICS,
    "BM11": ["k"] + STATISTICS,
    "BM15": ["k"] + STATISTICS,
    "BM25L": ["k", "b", "delta"] + STATISTICS,
    "BM25Plus": ["k", "b", "delta"] + STATISTICS,
    "BM25T": ["k", "b", "eps", "max_iter", "optk_set"] + STATISTICS,
    "BM25F": ["k", "b", "w", "doc_n", "field_dl", "field_avgdl", "field_freq", "field_df", "total_df", "tf", "idf"],
}


def pickled_attributes(model, path):
    """The bytes of pickle.dump of the dict of the model's values, each key made as the
    module makes it (decoded from UTF-8: a one-character key is the interpreter's cached str,
    the object a one-character term decodes to). BM25F's field_df is not an attribute: it is
    taken from the saved file, whose dicts hold new strs as a conversion makes them."""
    name = type(model).__name__
    content = {}
    for key in KEYS[name]:
        if key == "field_df":
            with open(path, "rb") as f:
                content[key.encode().decode()] = pickle.load(f)["field_df"]
        else:
            content[key.encode().decode()] = getattr(model, key)
    if model.term_frequency != "presence":
        content["term_frequency"] = model.term_frequency
    if getattr(model, "idf_form", "smoothed") != "smoothed":
        content["idf_form"] = model.idf_form
    return pickle.dumps(content)


# Terms that cross what the pickler does differently: one-character strs (shared objects,
# referred back to, some equal to a key such as "k"), the empty str, non-ASCII, a str of
# 64 KiB (written outside the frames), and enough terms and documents for 1000-item batches
# and memo numbers past 255.
WORDS = ["k", "b", "w", "", "é", "ÿ", "Ā", "😀", "dl", "tf", "a", "zz"] + [f"t{i}" for i in range(1200)]
LONG = "x" * 70000


def corpus(documents, seed):
    rng = random.Random(seed)
    return [[rng.choice(WORDS) for _ in range(rng.randint(0, 6))] for _ in range(documents)]


CASES = [
    pytest.param(0, id="no documents"),
    pytest.param(1, id="one document"),
    pytest.param(1000, id="a full batch of documents"),
    pytest.param(2501, id="batches and frames"),
]


# The optional keys: the term-frequency choice, and the IDF form of the models that take one.
CHOICES = [("presence", None), ("count", None), ("presence", "rsj"), ("count", "plus_one")]


@pytest.mark.parametrize("documents", CASES)
@pytest.mark.parametrize("name, term_frequency, idf_form", [
    (name, tf, form) for name in KEYS if name != "BM25F" for tf, form in CHOICES if not (form and name == "TFIDF")])
def test_the_file_is_what_pickling_the_attributes_writes(tmp_path, name, documents, term_frequency, idf_form):
    model = getattr(tallyrank, name)(term_frequency=term_frequency, **({"idf_form": idf_form} if idf_form else {}))
    docs = corpus(documents, documents)
    if documents:
        model.set_model(docs + [[LONG, "k"]] if documents > 1000 else docs)
    path = tmp_path / "model.pkl"
    model.save_model(str(path))
    assert path.read_bytes() == pickled_attributes(model, path)


@pytest.mark.parametrize("documents", CASES)
def test_bm25f_file_is_what_pickling_its_values_writes(tmp_path, documents):
    model = tallyrank.BM25F()
    docs = corpus(documents, documents)
    if documents:
        model.set_model([docs, [list(reversed(d)) for d in docs]])
    path = tmp_path / "model.pkl"
    model.save_model(str(path))
    assert path.read_bytes() == pickled_attributes(model, path)


def test_a_table_of_exactly_1000_terms_ends_with_an_empty_batch(tmp_path):
    # The pickler writes a dict of a multiple of 1000 items with an empty last batch.
    model = tallyrank.BM25()
    model.set_model([[f"t{i}" for i in range(1000)]])
    path = tmp_path / "model.pkl"
    model.save_model(str(path))
    assert path.read_bytes() == pickled_attributes(model, path)


def test_a_term_that_is_not_utf8_outside_the_file_does_not_stop_a_save(tmp_path):
    # BM25F's file holds no df: a term only df holds is never made into a str.
    model = tallyrank.BM25F()
    model.set_model([[["a"]], [["b"]]])
    model.df = {b"\xff": 1.0}
    path = tmp_path / "model.pkl"
    model.save_model(str(path))
    assert path.read_bytes() == pickled_attributes(model, path)


@pytest.mark.parametrize("term", [
    b"\xc0\x80", b"\xc1\xbf", b"\xe0\x9f\xbf", b"\xed\xa0\x80", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
    b"\xf5\x80\x80\x80", b"\xe2\x82", b"\x80", b"a\xff",  # refused by the strict decoder
    b"\xc2\x80", b"\xed\x9f\xbf", b"\xee\x80\x80", b"\xef\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf4\x8f\xbf\xbf",
])
def test_a_term_saves_exactly_when_it_decodes(tmp_path, term):
    model = tallyrank.BM25()
    model.set_model([[term, "a"]])
    path = tmp_path / "model.pkl"
    try:
        term.decode()
    except UnicodeDecodeError:
        with pytest.raises(UnicodeDecodeError):
            model.save_model(str(path))
        assert os.listdir(tmp_path) == []
    else:
        model.save_model(str(path))
        assert path.read_bytes() == pickled_attributes(model, path)


def test_the_first_term_that_is_not_utf8_is_the_one_the_conversion_meets(tmp_path):
    # freq is converted term by term, not document by document: the error names the first
    # term in id order, which the second document holds.
    model = tallyrank.BM25()
    model.set_model([["a"], [b"\xfe", "b"]])
    model.freq = [{b"\xfd": 1}, {b"\xfe": 1}]
    with pytest.raises(UnicodeDecodeError, match="0xfe"):
        model.save_model(str(tmp_path / "model.pkl"))
    assert os.listdir(tmp_path) == []


SAVER = textwrap.dedent("""
    import resource, signal, sys, tallyrank
    path, how = sys.argv[1], sys.argv[2]
    model = tallyrank.BM25()
    model.set_model([[f"t{(i * 7 + j) % 2000}" for j in range(10)] for i in range(4000)])
    if how == "file size":
        # The write fails with EFBIG past 1 MiB, as a full disk would.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    else:
        signal.signal(signal.SIGALRM, signal.default_int_handler)  # raises KeyboardInterrupt
        signal.setitimer(signal.ITIMER_REAL, 0.05)  # while the save writes
    try:
        model.save_model(path)
    except OSError as e:
        print("OSError", e.errno, e.filename == path)
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


@pytest.mark.parametrize("how, outcome", [
    ("file size", f"OSError {errno.EFBIG} True"),
    ("interrupt", "KeyboardInterrupt"),
])
def test_a_save_stopped_part_way_leaves_the_old_file(tmp_path, how, outcome):
    path = tmp_path / "model.pkl"
    old = tallyrank.BM25()
    old.set_model([["old"]])
    old.save_model(str(path))
    before = path.read_bytes()
    done = subprocess.run([sys.executable, "-c", SAVER, str(path), how], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == outcome
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["model.pkl"]
