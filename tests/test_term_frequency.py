"""The term-frequency choice: presence (the default) or occurrence counts, one setting per
object that set_tf and set_model use, kept by model files. The weights under each choice are
checked against the literal reference in test_reference.py; these tests check the switch."""

import pickle

import pytest

import tallyrank
from exact import same
from helpers import model_file, reloaded

CORPUS = [["a", "a", "b"], ["b"], ["a", "c", "c", "c"]]
FIELDS = [[["a"], ["b", "b"], ["c"]], [["a", "a", "b"], ["c"], ["a", "c", "c"]]]

# class name: (corpus, set_model parameters, set_tf arguments of the same model)
MODELS = {
    "TFIDF": (CORPUS, (), ()),
    "BM25": (CORPUS, (1.2, 0.5), (1.2, 0.5)),
    "BM11": (CORPUS, (1.2,), (1.2,)),
    "BM15": (CORPUS, (1.2,), (1.2,)),
    "BM25L": (CORPUS, (1.2, 0.5, 0.5), (1.2, 0.5, 0.5)),
    "BM25Plus": (CORPUS, (1.2, 0.5, 0.5), (1.2, 0.5, 0.5)),
    "BM25T": (CORPUS, (1.5, 0.75, 0.05, 100), (1.5, 0.75, 0.05, 100)),
    "BM25F": (FIELDS, (1.5, [0.75, 0.75], [3.0, 1.0]), (2, 1.5, [0.75, 0.75], [3.0, 1.0])),
}


def built(name, term_frequency):
    corpus, params, _ = MODELS[name]
    model = getattr(tallyrank, name)(term_frequency=term_frequency)
    model.set_model(corpus, *params)
    return model


def test_bm25_weighs_the_count():
    """(k + 1) c / (c + k (1 - b + b L / A)): "a" occurs twice in a document of length 3 and
    "c" three times in one of length 4, with A = 8 / 3."""
    model = built("BM25", "count")
    k, b, A = 1.2, 0.5, 8 / 3

    def weight(c, L):
        return (k + 1) * c / (c + k * (1 - b + b * L / A))
    assert model.tf["a"][0] == pytest.approx(weight(2, 3), rel=1e-15)
    assert model.tf["c"][2] == pytest.approx(weight(3, 4), rel=1e-15)
    assert model.tf["a"][2] == pytest.approx(weight(1, 4), rel=1e-15)
    presence = built("BM25", "presence")
    assert presence.tf["a"][0] == pytest.approx(weight(1, 3), rel=1e-15)
    assert model.get_topk([["c"]], 1) == ([[model.idf["c"] * model.tf["c"][2]]], [[2]])


@pytest.mark.parametrize("name", list(MODELS))
def test_the_choice_is_kept_and_used_by_every_later_build(name, tmp_path):
    cls = getattr(tallyrank, name)
    corpus, params, tf_args = MODELS[name]
    assert cls().term_frequency == "presence"
    counted, presence = built(name, "count"), built(name, "presence")
    assert counted.term_frequency == "count"
    assert not same(counted.tf, presence.tf)  # the corpus repeats tokens

    # set_model's keyword sets the choice, and a later set_model without it keeps it.
    model = cls()
    model.set_model(corpus, *params, term_frequency="count")
    assert model.term_frequency == "count" and same(model.tf, counted.tf)
    model.set_model(corpus, *params)
    assert model.term_frequency == "count" and same(model.tf, counted.tf)

    # The attribute switches what the next set_tf computes. BM25F's set_tf adds into the
    # weights it finds, so it starts from an emptied table, as in a build.
    model.term_frequency = "presence"
    if name == "BM25F":
        model.tf = {}
    model.set_tf(*tf_args)
    assert same(model.tf, presence.tf)

    # The model file keeps it, and so does the index file (with the weights of the
    # documents that hold a term more than once).
    loaded = reloaded(counted, cls, tmp_path)
    assert loaded.term_frequency == "count"
    assert same(loaded.get_scores([["a", "c"]]), counted.get_scores([["a", "c"]]))
    loaded.set_model(corpus, *params)
    assert same(loaded.tf, counted.tf)
    counted.save_index(str(tmp_path / "model.index"))
    indexed = tallyrank.load_index(str(tmp_path / "model.index"))
    assert indexed.term_frequency == "count" and same(indexed.tf, counted.tf)
    assert same(indexed.get_topk([["a", "c"]], 2), counted.get_topk([["a", "c"]], 2))


def test_only_files_of_counting_models_carry_the_key(tmp_path):
    presence, counted = built("BM25", "presence"), built("BM25", "count")
    with open(model_file(presence, tmp_path, "presence.pkl"), "rb") as f:
        presence_keys = list(pickle.load(f))
    with open(model_file(counted, tmp_path, "count.pkl"), "rb") as f:
        content = pickle.load(f)
    assert "term_frequency" not in presence_keys
    assert list(content) == presence_keys + ["term_frequency"]
    assert content["term_frequency"] == "count"
    # A file without the key is a presence model's: loading it resets the choice.
    model = built("BM25", "count")
    model.load_model(str(tmp_path / "presence.pkl"))
    assert model.term_frequency == "presence"


@pytest.mark.parametrize("value, error", [("counts", ValueError), ("Count", ValueError), (1, TypeError),
                                          (None, TypeError), (b"count", TypeError)])
def test_bad_choices_are_refused_and_change_nothing(value, error, tmp_path):
    with pytest.raises(error, match="term_frequency"):
        tallyrank.BM25(term_frequency=value)
    model = built("BM25", "count")
    before = model.tf
    with pytest.raises(error, match="term_frequency"):
        model.term_frequency = value
    if value is not None:  # None is set_model's "keep the object's choice"
        with pytest.raises(error, match="term_frequency"):
            model.set_model([["x", "x"]], term_frequency=value)
    assert model.term_frequency == "count" and same(model.tf, before)

    # Under the file's key: refused as any bad value there, the object as it was.
    with open(model_file(model, tmp_path), "rb") as f:
        content = pickle.load(f)
    content["term_frequency"] = value
    path = tmp_path / "bad.pkl"
    with open(path, "wb") as f:
        pickle.dump(content, f)
    other = built("BM25", "presence")
    with pytest.raises(RuntimeError, match="term_frequency"):
        other.load_model(str(path))
    assert other.term_frequency == "presence"


def test_a_failed_build_keeps_the_earlier_choice():
    model = built("BM25F", "presence")
    before = model.tf
    with pytest.raises(ValueError, match="same documents"):
        model.set_model([[["a"]], [["a"], ["b"]]], term_frequency="count")
    assert model.term_frequency == "presence" and same(model.tf, before)
