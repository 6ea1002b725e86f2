"""The IDF form of the models that take Base's IDF: smoothed (the default), plus_one, plain or
rsj, one setting per object that set_idf and set_model use, kept by model and index files.
Each form's values are checked against the literal reference in test_reference.py; these
tests check the switch, the files, the errors and the peers' IDFs."""

import math
import pickle

import pytest

import tallyrank
from exact import same
from helpers import model_file, reloaded

# One term in each of 1 to 5 of 5 documents: rsj is negative above half of them, plain 0 for
# the term of every document.
CORPUS = [["a", "b", "c", "d", "e"], ["b", "c", "d", "e"], ["c", "d", "e"], ["d", "e"], ["e", "e"]]
FORMS = ["smoothed", "plus_one", "plain", "rsj"]

# class name: (set_model parameters, set_tf arguments of the same model)
MODELS = {
    "BM25": ((1.2, 0.5), (1.2, 0.5)),
    "BM11": ((1.2,), (1.2,)),
    "BM15": ((1.2,), (1.2,)),
    "BM25L": ((1.2, 0.5, 0.5), (1.2, 0.5, 0.5)),
    "BM25Plus": ((1.2, 0.5, 0.5), (1.2, 0.5, 0.5)),
    "BM25T": ((1.5, 0.75, 0.05, 100), (1.5, 0.75, 0.05, 100)),
}


def built(name, idf_form, term_frequency="presence"):
    model = getattr(tallyrank, name)(term_frequency=term_frequency, idf_form=idf_form)
    model.set_model(CORPUS, *MODELS[name][0])
    return model


def test_each_form_is_its_formula():
    # The formulas as written, N = 5: the reference (tests/reference.py) holds the same ones
    # and test_reference.py checks every model against it bit for bit.
    N = 5
    formulas = {
        "smoothed": lambda df: math.log(N + 1) - math.log(df + 0.5),
        "plus_one": lambda df: math.log((N + 1) / df),
        "plain": lambda df: math.log(N / df),
        "rsj": lambda df: math.log(N - df + 0.5) - math.log(df + 0.5),
    }
    for form, formula in formulas.items():
        idf = built("BM25", form).idf
        assert same(idf, {t: formula(df) for t, df in zip("abcde", [1.0, 2.0, 3.0, 4.0, 5.0])}), form
    assert built("BM25", "plain").idf["e"] == 0.0 and built("BM25", "rsj").idf["d"] < 0.0


@pytest.mark.parametrize("name", list(MODELS))
def test_the_form_is_kept_and_used_by_every_later_build(name, tmp_path):
    cls = getattr(tallyrank, name)
    params, tf_args = MODELS[name]
    assert cls().idf_form == "smoothed"
    rsj, smoothed = built(name, "rsj", "count"), built(name, "smoothed", "count")
    assert rsj.idf_form == "rsj" and not same(rsj.idf, smoothed.idf)

    # set_model's keyword sets the form, and a later set_model without it keeps it; the
    # term-frequency choice beside it is kept as well.
    model = cls()
    model.set_model(CORPUS, *params, term_frequency="count", idf_form="rsj")
    assert model.idf_form == "rsj" and same(model.idf, rsj.idf) and same(model.tf, rsj.tf)
    model.set_model(CORPUS, *params)
    assert (model.idf_form, model.term_frequency) == ("rsj", "count") and same(model.idf, rsj.idf)

    # The attribute switches what the next set_idf computes, and nothing else.
    model.idf_form = "smoothed"
    assert same(model.idf, rsj.idf)
    model.set_idf()
    assert same(model.idf, smoothed.idf)
    model.idf_form = "rsj"
    model.set_tf(*tf_args)
    assert same(model.tf, rsj.tf)

    # The model file, the index file and pickle keep it.
    loaded = reloaded(rsj, cls, tmp_path)
    assert loaded.idf_form == "rsj" and loaded.term_frequency == "count"
    loaded.set_model(CORPUS, *params)
    assert same(loaded.idf, rsj.idf)
    rsj.save_index(str(tmp_path / "model.index"))
    for copy in (tallyrank.load_index(str(tmp_path / "model.index")), pickle.loads(pickle.dumps(rsj))):
        assert copy.idf_form == "rsj"
        copy.set_idf()
        assert same(copy.idf, rsj.idf)
        assert same(copy.get_topk([["d", "a"]], 5), rsj.get_topk([["d", "a"]], 5))


def test_only_files_of_other_forms_carry_the_key(tmp_path):
    def content(model, name):
        with open(model_file(model, tmp_path, name), "rb") as f:
            return pickle.load(f)
    smoothed = content(built("BM25", "smoothed"), "smoothed.pkl")
    plain = content(built("BM25", "plain"), "plain.pkl")
    both = content(built("BM25", "plus_one", "count"), "both.pkl")
    assert list(plain) == list(smoothed) + ["idf_form"] and plain["idf_form"] == "plain"
    assert list(both) == list(smoothed) + ["term_frequency", "idf_form"] and both["idf_form"] == "plus_one"
    # A file without the key is a smoothed model's: loading it resets the form. Classes whose
    # IDF is their own ignore the key, as any key they do not read.
    model = built("BM25", "rsj")
    model.load_model(str(tmp_path / "smoothed.pkl"))
    assert model.idf_form == "smoothed"
    tfidf = tallyrank.TFIDF()
    tfidf.load_model(str(tmp_path / "plain.pkl"))
    assert same(tfidf.idf, plain["idf"])


@pytest.mark.parametrize("value, error", [("Smoothed", ValueError), ("bm25", ValueError), ("", ValueError),
                                          (1, TypeError), (None, TypeError), (b"rsj", TypeError)])
def test_bad_forms_are_refused_and_change_nothing(value, error, tmp_path):
    with pytest.raises(error, match="idf_form"):
        tallyrank.BM25(idf_form=value)
    model = built("BM25", "rsj", "count")
    before = model.idf, model.tf
    with pytest.raises(error, match="idf_form"):
        model.idf_form = value
    if value is not None:  # None is set_model's "keep the object's form"
        with pytest.raises(error, match="idf_form"):
            model.set_model([["x", "x"]], idf_form=value)
        with pytest.raises(error, match="idf_form"):  # refused before the other choice is taken
            model.set_model([["x", "x"]], term_frequency="presence", idf_form=value)
    assert (model.idf_form, model.term_frequency) == ("rsj", "count") and same((model.idf, model.tf), before)

    # Under the file's key: refused as any bad value there, the object as it was.
    with open(model_file(model, tmp_path), "rb") as f:
        content = pickle.load(f)
    content["idf_form"] = value
    path = tmp_path / "bad.pkl"
    with open(path, "wb") as f:
        pickle.dump(content, f)
    other = built("BM25", "plain")
    with pytest.raises(RuntimeError, match="idf_form"):
        other.load_model(str(path))
    assert other.idf_form == "plain" and other.term_frequency == "presence"


@pytest.mark.parametrize("name", ["TFIDF", "BM25F", "Base"])
def test_models_with_an_idf_of_their_own_take_no_form(name):
    cls = getattr(tallyrank, name)
    with pytest.raises(TypeError):
        cls(idf_form="rsj")
    assert not hasattr(cls(), "idf_form")
    if name != "Base":
        corpus = [[["a"]], [["b"]]] if name == "BM25F" else [["a"]]
        with pytest.raises(TypeError):
            cls().set_model(corpus, idf_form="rsj")


def test_rank_bm25s_idfs_and_scores():
    """plus_one is rank_bm25's BM25Plus IDF and rsj its BM25Okapi IDF wherever that is not
    negative (BM25Okapi raises a negative one to a floor): their scores are tallyrank's bit
    for bit, BM25Okapi's for queries of terms in at most half the documents."""
    rank_bm25 = pytest.importorskip("rank_bm25")
    corpus = CORPUS + [["f", "a"], ["g"], ["h", "b", "b"]]
    plus_one = tallyrank.BM25Plus(term_frequency="count", idf_form="plus_one")
    plus_one.set_model(corpus)
    peer = rank_bm25.BM25Plus(corpus)
    assert same(plus_one.idf, peer.idf)
    for query in (["a", "d", "h", "b"], ["e", "e", "c"]):
        assert same(plus_one.get_scores([query])[0], peer.get_scores(query).tolist())
    rsj = tallyrank.BM25(term_frequency="count", idf_form="rsj")
    rsj.set_model(corpus)
    peer = rank_bm25.BM25Okapi(corpus)
    below_half = [t for t, v in rsj.idf.items() if v >= 0]
    assert len(below_half) < len(rsj.idf)
    assert same({t: rsj.idf[t] for t in below_half}, {t: peer.idf[t] for t in below_half})
    assert same(rsj.get_scores([["a", "h", "b", "f"]])[0], peer.get_scores(["a", "h", "b", "f"]).tolist())
