import math
import pickle

import pytest

import reference as ref
import tallyrank
from exact import same
from helpers import model_file, reloaded
from tallyrank import BM11, BM15, BM25, TFIDF, Base

# Repeated tokens (a twice, c three times) would show if occurrence counts weighed;
# lengths 3, 2, 4, 1 and 5 over avgdl 3.0 give inexact ratios, so evaluation order shows.
CORPUS = [["a", "b", "a"], ["b", "c"], ["c", "c", "c", "d"], ["a"], ["e", "b", "a", "c", "f"]]
WITH_EMPTY = CORPUS + [[]]
QUERIES = [["a"], ["c", "b", "a"], ["f", "zzz"], ["c", "c"]]


# The literal reference's IDF and weight steps of each model.
REFERENCE = {TFIDF: (ref.tfidf_idf, ref.tfidf_tf), BM25: (ref.base_idf, ref.bm25_tf),
             BM11: (ref.base_idf, ref.bm11_tf), BM15: (ref.base_idf, ref.bm15_tf)}


def reference_build(cls, corpus, params=(), idf=None):
    """The reference tables after set_model; `idf` replaces the model's own IDF step."""
    stats = ref.Stats()
    ref.init(stats, corpus)
    own_idf, weights = REFERENCE[cls]
    (idf or own_idf)(stats)
    weights(stats, *params)
    return stats


def state(model):
    """Every field of the object, parameters included."""
    fields = ["doc_n", "avgdl", "dl", "freq", "df", "tf", "idf", "k", "b"]
    return {name: getattr(model, name) for name in fields if hasattr(model, name)}


def built(cls, corpus=CORPUS, params=()):
    model = cls()
    model.set_model(corpus, *params)
    return model


# Parameters other than the set_model defaults.
OTHER_PARAMS = {TFIDF: (), BM25: (2.0, 0.5), BM11: (2.0,), BM15: (2.0,)}
MODELS = list(OTHER_PARAMS)


@pytest.mark.parametrize("corpus", [CORPUS, WITH_EMPTY], ids=["plain", "with_empty_document"])
@pytest.mark.parametrize("cls, params", [
    (TFIDF, ()),
    (BM25, (1.5, 0.75)), (BM25, (1.2, 0.3)), (BM25, (0.0, 0.75)), (BM25, (1.7, 1.0)), (BM25, (0.9, -0.4)),
    (BM11, (1.5,)), (BM11, (1.2,)), (BM11, (0.0,)),
    (BM15, (1.5,)), (BM15, (0.7,)), (BM15, (0.0,)),
])
def test_set_model_weights_and_idf_bit_for_bit(cls, params, corpus):
    model = built(cls, corpus, params)
    expected = reference_build(cls, corpus, params)
    assert same(model.tf, expected.tf)
    assert same(model.idf, expected.idf)


@pytest.mark.parametrize("cls, corpus, params, tf", [
    # k = 0: present terms weigh 1.0, absent ones 0 / 0.
    (BM25, [["a"], ["b"]], (0.0, 0.75), {"a": [1.0, math.nan], "b": [math.nan, 1.0]}),
    (BM11, [["a"], ["b"]], (0.0,), {"a": [1.0, math.nan], "b": [math.nan, 1.0]}),
    (BM15, [["a"], ["b"]], (0.0,), {"a": [1.0, math.nan], "b": [math.nan, 1.0]}),
    # An empty document under full length normalisation: 0 / 0. Twice the average length: 2.5 / 4.
    (BM25, [["a"], []], (1.5, 1.0), {"a": [0.625, math.nan]}),
    (BM11, [["a"], []], (1.5,), {"a": [0.625, math.nan]}),
    (BM15, [["a"], []], (1.5,), {"a": [1.0, 0.0]}),
    (BM25, [["a"], ["b", "a"]], (1.5, 0.0), {"a": [1.0, 1.0], "b": [0.0, 1.0]}),
    # TF-IDF: presence over length, so a repeated term weighs like a single one.
    (TFIDF, [["a", "a", "b", "c"], []], (),
     {"a": [0.25, math.nan], "b": [0.25, math.nan], "c": [0.25, math.nan]}),
    (TFIDF, [], (), {}),
    (BM25, [], (1.5, 0.75), {}),
])
def test_ieee_weights(cls, corpus, params, tf):
    assert same(built(cls, corpus, params).tf, tf)


def test_tfidf_idf_takes_two_logarithms():
    half = [["t"]] * 5 + [["u"]] * 5
    assert same(built(TFIDF, half).idf["t"], math.log(10.0) - math.log(6.0))  # 0.5108...
    assert same(built(TFIDF, [["t", "u"]]).idf, dict.fromkeys("tu", math.log(1.0) - math.log(2.0)))


@pytest.mark.parametrize("k", [1.5, 1.2, 0.0, -0.5, 3.7e300])
def test_bm11_and_bm15_are_bm25_with_b_one_and_zero(k):
    for corpus in [CORPUS, WITH_EMPTY]:
        assert same(built(BM11, corpus, (k,)).tf, built(BM25, corpus, (k, 1.0)).tf)
    assert same(built(BM15, CORPUS, (k,)).tf, built(BM25, CORPUS, (k, 0.0)).tf)


def test_bm15_reads_neither_lengths_nor_average():
    model = built(BM15)
    before = model.tf
    model.tf = {}
    model.dl = []
    model.avgdl = math.nan
    model.set_tf(1.5)
    assert same(model.tf, before)


@pytest.mark.parametrize("cls, rows, docs", [
    (TFIDF, ["set_tf", "set_idf", "set_model", "save_model", "load_model"],
     ["Set term frequency values", "Calculate the IDF values", "Set a TF-IDF model",
      "Save a TF-IDF model", "Load a TF-IDF model"]),
    (BM25, ["set_tf", "set_model", "save_model", "load_model", "k", "b", "idf_form"],
     ["Set term frequency values", "Set a BM25 model", "Save a BM25 model", "Load a BM25 model"]),
    (BM11, ["set_tf", "set_model", "save_model", "load_model", "k", "idf_form"],
     ["Set term frequency values", "Set a BM11 model", "Save a BM11 model", "Load a BM11 model"]),
    (BM15, ["set_tf", "set_model", "save_model", "load_model", "k", "idf_form"],
     ["Set term frequency values", "Set a BM15 model", "Save a BM15 model", "Load a BM15 model"]),
])
def test_rows_in_registration_order_with_their_documentation(cls, rows, docs):
    assert [name for name in vars(cls) if not name.startswith("_")] == rows
    assert [getattr(cls, name).__doc__ for name in rows[:len(docs)]] == docs
    classes = [name for name in vars(tallyrank) if not name.startswith("_")]
    assert classes[:5] == ["Base", "TFIDF", "BM25", "BM11", "BM15"]


def test_argument_names_and_defaults():
    bm25 = BM25()
    bm25.set_model(corpus=CORPUS, b=0.3)
    assert (bm25.k, bm25.b) == (1.5, 0.3)
    bm25.set_tf(b=0.1, k=2.0)
    with pytest.raises(TypeError):
        bm25.set_tf(1.5)  # set_tf has no defaults
    for cls in [BM11, BM15]:
        model = cls()
        model.set_model(corpus=CORPUS, k=2.5)
        model.set_tf(k=1.0)
        with pytest.raises(TypeError):
            model.set_tf()
        with pytest.raises(TypeError):
            model.set_tf(1.0, 0.75)
    tfidf = TFIDF()
    tfidf.set_model(corpus=CORPUS)
    with pytest.raises(TypeError):
        tfidf.set_tf(1.5, 0.75)


@pytest.mark.parametrize("cls, defaults", [
    (BM25, {"k": 1.5, "b": 0.75}), (BM11, {"k": 1.5}), (BM15, {"k": 1.5})])
def test_set_model_defaults_and_set_tf_keeps_the_stored_parameters(cls, defaults):
    assert all(getattr(cls(), name) == 0.0 for name in defaults)
    model = built(cls)
    assert {name: getattr(model, name) for name in defaults} == defaults
    assert same(model.tf, built(cls, CORPUS, tuple(defaults.values())).tf)
    idf = model.idf
    model.set_tf(*OTHER_PARAMS[cls])
    assert same(model.tf, built(cls, CORPUS, OTHER_PARAMS[cls]).tf)
    assert {name: getattr(model, name) for name in defaults} == defaults
    assert same(model.idf, idf)


def test_base_rows_dispatch_only_to_bm25(tmp_path):
    bm25 = built(BM25)
    Base.set_tf(bm25, 2.0, 0.5)
    assert same(bm25.tf, built(BM25, CORPUS, (2.0, 0.5)).tf)
    fresh = BM25()
    Base.set_model(fresh, CORPUS, 2.0, 0.5)
    assert same(state(fresh), state(built(BM25, CORPUS, (2.0, 0.5))))
    for cls in [TFIDF, BM11, BM15]:
        model = built(cls)
        before = state(model)
        Base.set_tf(model, 2.0, 0.5)
        Base.set_model(model, [["x"]], 2.0, 0.5)
        assert same(state(model), before)
        # save_model and load_model dispatch on the object's own class.
        path = str(tmp_path / (cls.__name__ + ".pkl"))
        Base.save_model(model, path)
        loaded = cls()
        Base.load_model(loaded, path)
        assert same(loaded.get_scores(QUERIES), model.get_scores(QUERIES))
    tfidf = built(TFIDF)
    Base.set_idf(tfidf)  # Base's formula, not TF-IDF's
    assert same(tfidf.idf, reference_build(TFIDF, CORPUS, idf=ref.base_idf).idf)


def test_model_file_rows_refuse_another_class(tmp_path):
    path = model_file(built(BM11), tmp_path)
    with pytest.raises(TypeError):
        TFIDF.save_model(built(BM25), str(tmp_path / "other.pkl"))
    assert not (tmp_path / "other.pkl").exists()
    with pytest.raises(TypeError):
        BM15.load_model(BM11(), path)


@pytest.mark.parametrize("cls", MODELS)
def test_set_model_rebuilds_from_scratch(cls):
    model = built(cls, [["old", "a"], ["gone"], ["a", "a", "x"], ["y"], ["z"], ["w"], ["v"]],
                  OTHER_PARAMS[cls])
    model.set_model(CORPUS, *OTHER_PARAMS[cls])
    assert same(state(model), state(built(cls, CORPUS, OTHER_PARAMS[cls])))


@pytest.mark.parametrize("cls", MODELS)
def test_set_tf_rewrites_only_the_terms_of_df(cls):
    model = built(cls)
    model.tf = {**model.tf, "b": [9.0] * 5, "stale": [9.0] * 5}
    model.df = {t: n for t, n in model.df.items() if t != "b"}
    model.set_tf(*OTHER_PARAMS[cls])
    assert model.tf["b"] == [9.0] * 5 and model.tf["stale"] == [9.0] * 5
    assert same(model.tf["a"], built(cls, CORPUS, OTHER_PARAMS[cls]).tf["a"])


@pytest.mark.parametrize("cls", MODELS)
def test_vectors_of_several_weighting_passes_live_side_by_side(cls):
    # "b" keeps the first pass's vector, the other terms take each later pass's: repeated
    # passes must neither lose nor mix them.
    model = built(cls)
    first_b = model.tf["b"]
    model.df = {t: n for t, n in model.df.items() if t != "b"}
    for params in [OTHER_PARAMS[cls], (1.2, 0.3)[:len(OTHER_PARAMS[cls])], OTHER_PARAMS[cls]]:
        model.set_tf(*params)
    assert same(model.tf["b"], first_b)
    assert same(model.tf["a"], built(cls, CORPUS, OTHER_PARAMS[cls]).tf["a"])
    queries = QUERIES + [["b", "a", "c"]]
    expected = ref.scores(model.doc_n, model.tf, model.idf, queries)
    assert same(model.get_scores(queries), expected)
    best = [ref.ranking(s, 3) for s in expected]
    assert same(model.get_topk(queries, 3), ([[s[i] for i in b] for s, b in zip(expected, best)], best))


def test_tfidf_set_idf_keeps_entries_of_other_terms():
    model = built(TFIDF)
    model.idf = {"a": 9.0, "stale": 9.0}
    model.set_idf()
    assert same(model.idf, {**reference_build(TFIDF, CORPUS).idf, "stale": 9.0})


@pytest.mark.parametrize("cls, table", [
    (TFIDF, "dl"), (TFIDF, "freq"), (BM25, "dl"), (BM25, "freq"), (BM11, "dl"), (BM11, "freq"),
    (BM15, "freq")])
def test_set_tf_refuses_a_table_shorter_than_doc_n(cls, table):
    model = built(cls)
    setattr(model, table, getattr(model, table)[:-2])
    before = state(model)
    with pytest.raises(ValueError, match=rf"^{table}\b.*\b3\b.*\b5\b"):
        model.set_tf(*OTHER_PARAMS[cls])
    assert same(state(model), before)


@pytest.mark.parametrize("cls, keys", [
    (TFIDF, ["dl", "doc_n", "freq", "df", "tf", "idf"]),
    (BM25, ["k", "b", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]),
    (BM11, ["k", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]),
    (BM15, ["k", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]),
])
def test_round_trip_gives_identical_scores(cls, keys, tmp_path):
    original = built(cls, WITH_EMPTY)
    original.set_tf(*OTHER_PARAMS[cls])  # the file keeps weights and parameters as they are
    with open(model_file(original, tmp_path), "rb") as f:
        assert list(pickle.load(f)) == keys
    loaded = reloaded(original, cls, tmp_path)
    assert same(loaded.get_scores(QUERIES), original.get_scores(QUERIES))
    expected = state(original)
    if cls is TFIDF:
        expected["avgdl"] = 0.0  # not in the file: a new object keeps its own
    assert same(state(loaded), expected)


@pytest.mark.parametrize("writer, reader", [
    (BM25, TFIDF), (BM25, BM11), (BM25, BM15), (BM11, BM15), (BM15, BM11)])
def test_cross_loading(writer, reader, tmp_path):
    source = built(writer, CORPUS, OTHER_PARAMS[writer])
    target = reader()
    target.avgdl = 7.0
    target.load_model(model_file(source, tmp_path))
    expected = {name: value for name, value in state(source).items() if hasattr(target, name)}
    if reader is TFIDF:
        expected["avgdl"] = 7.0
    assert same(state(target), expected)
    assert same(target.get_scores(QUERIES), source.get_scores(QUERIES))


@pytest.mark.parametrize("writer, reader, missing", [
    (BM11, BM25, "b"), (TFIDF, BM25, "k"), (TFIDF, BM11, "k"), (TFIDF, BM15, "k"),
    (BM15, BM15, "avgdl"), (TFIDF, TFIDF, "idf"), (BM11, BM11, "dl")])
def test_missing_key_raises_and_leaves_the_object_unchanged(writer, reader, missing, tmp_path):
    path = model_file(built(writer), tmp_path)
    with open(path, "rb") as f:
        content = pickle.load(f)
    content.pop(missing, None)
    with open(path, "wb") as f:
        pickle.dump(content, f)
    model = built(reader, [["x", "y"], ["y"]])
    before = state(model)
    with pytest.raises(KeyError, match=f"'{missing}'"):
        model.load_model(path)
    assert same(state(model), before)
