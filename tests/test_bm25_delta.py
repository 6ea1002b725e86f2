import math
import pickle

import pytest

import reference as ref
import tallyrank
from exact import same

BM25L, BM25Plus = tallyrank.BM25L, tallyrank.BM25Plus
REFERENCE_TF = {BM25L: ref.bm25l_tf, BM25Plus: ref.bm25plus_tf}
KEYS = ["k", "b", "delta", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]

# Lengths 1, 1, 2 and 3 (mean 1.75): (L * b) / A and (L / A) * b differ in the last bit
# here, so a weight evaluated in another order shows in several rows below. "d" is repeated.
CORPUS = [["a"], ["b"], ["a", "c"], ["a", "d", "d"]]
both_models = pytest.mark.parametrize("cls", [BM25L, BM25Plus])


def expected_tf(model, *params):
    """The tf that set_tf(*params) gives from the model's present tables."""
    stats = ref.Stats.of(model)
    REFERENCE_TF[type(model)](stats, *params)
    return stats.tf


def state(model):
    return (model.k, model.b, model.delta, model.doc_n, model.avgdl, model.dl, model.freq,
            model.df, model.tf, model.idf)


@pytest.mark.parametrize("cls, name", [(BM25L, "BM25L"), (BM25Plus, "BM25Plus")])
def test_rows_and_documentation(cls, name):
    assert cls.__bases__ == (tallyrank.Base,)
    rows = ["set_tf", "set_model", "save_model", "load_model", "k", "b", "delta", "idf_form"]
    assert [row for row in vars(cls) if not row.startswith("_")] == rows
    for row, doc in [("set_tf", "Set term frequency values"), ("set_model", f"Set a {name} model"),
                     ("save_model", f"Save a {name} model"), ("load_model", f"Load a {name} model")]:
        assert getattr(cls, row).__doc__ == doc
    model = cls()
    assert same((model.k, model.b, model.delta), (0.0, 0.0, 0.0))
    with pytest.raises(TypeError):
        model.set_tf(1.5, 0.75)  # Base's two-parameter row is hidden


@pytest.mark.parametrize("cls, weights_a, weights_b", [
    (BM25L, [1.3636363636363638, 1.5217391304347825], [1.3636363636363638, 1.0]),
    (BM25Plus, [1.8695652173913042, 2.1764705882352944], [1.8695652173913042, 1.0]),
])
def test_worked_example_with_defaults(cls, weights_a, weights_b):
    model = cls()
    model.set_model([["a", "b"], ["a"]])
    assert model.dl == [2, 1] and same(model.avgdl, 1.5)
    assert same((model.k, model.b, model.delta), (1.5, 0.75, 1.0))
    assert same(model.tf, {"a": weights_a, "b": weights_b})
    assert same(model.idf, {"a": math.log(3) - math.log(2.5), "b": math.log(3) - math.log(1.5)})


@both_models
@pytest.mark.parametrize("k, b, delta", [
    (1.5, 0.75, 1.0),
    (1.2, 0.3, 0.5),
    (1.5, 0.75, 0.0),
    (0.0, 0.75, 1.0),
    (0.0, 0.75, 0.0),
    (2.0, 1.0, 0.5),
    (1.5, 0.0, -1.5),  # delta = -k: a zero denominator for BM25L's absent documents
])
def test_weights_follow_the_written_order(cls, k, b, delta):
    model = cls()
    model.set_model(CORPUS, k, b, delta)
    assert same(model.tf, expected_tf(model, k, b, delta))


# Every document of [["a", "b"], ["c", "d"]] has the average length.
@pytest.mark.parametrize("cls, k, delta, present, absent", [
    (BM25L, 1.5, 1.0, 1.4285714285714286, 1.0),
    (BM25L, 1.5, 0.0, 1.0, 0.0),
    (BM25L, 0.0, 0.0, 1.0, math.nan),
    (BM25Plus, 1.5, 1.0, 2.0, 1.0),
    (BM25Plus, 1.5, 0.0, 1.0, 0.0),
    (BM25Plus, 0.0, 0.5, 1.5, math.nan),
])
def test_documents_of_average_length_and_terms_added_by_the_caller(cls, k, delta, present, absent):
    model = cls()
    model.set_model([["a", "b"], ["c", "d"]], k, 0.75, delta)
    assert same(model.tf["a"], [present, absent])
    model.df = {**model.df, "unseen": 1.0}
    model.set_tf(k, 0.75, delta)
    assert same(model.tf["unseen"], [absent, absent])


def test_bm25plus_without_delta_is_bm25():
    plus, bm25 = BM25Plus(), tallyrank.BM25()
    plus.set_model(CORPUS, 1.2, 0.3, 0.0)
    bm25.set_model(CORPUS, 1.2, 0.3)
    assert same(plus.tf, bm25.tf)


@both_models
def test_base_rows_do_nothing(cls):
    model = cls()
    model.set_model(CORPUS)
    before = state(model)
    assert tallyrank.Base.set_tf(model, 2.0, 0.5) is None
    assert tallyrank.Base.set_model(model, [["q"]], 2.0, 0.5) is None
    assert same(state(model), before)


@both_models
def test_set_tf_keeps_the_parameters_idf_and_other_entries(cls):
    model = cls()
    model.set_model(CORPUS)
    idf = model.idf
    model.tf = {**model.tf, "old": [7.0]}
    expected = expected_tf(model, 2.0, 0.5, 0.5)
    assert expected["old"] == [7.0]
    model.set_tf(k=2.0, b=0.5, delta=0.5)
    assert same((model.k, model.b, model.delta), (1.5, 0.75, 1.0))
    assert same(model.tf, expected)
    assert same(model.idf, idf)


@both_models
@pytest.mark.parametrize("second", [[["x", "a"], ["y"], ["a", "a"]], []])
def test_set_model_rebuilds_from_scratch(cls, second):
    reused = cls()
    reused.set_model(CORPUS, 2.0, 0.5, 0.5)
    reused.tf = {**reused.tf, "stale": [1.0]}
    reused.idf = {**reused.idf, "stale": 1.0}
    reused.set_model(second)
    fresh = cls()
    fresh.set_model(second)
    assert same(state(reused), state(fresh))
    if not second:
        assert reused.df == {} and reused.tf == {}


@both_models
@pytest.mark.parametrize("table", ["dl", "freq"])
def test_set_tf_refuses_tables_shorter_than_doc_n(cls, table):
    model = cls()
    model.set_model(CORPUS)
    setattr(model, table, getattr(model, table)[:3])
    before = state(model)
    with pytest.raises(ValueError, match=rf"^{table} holds 3 entries, fewer than doc_n \(4\)$"):
        model.set_tf(2.0, 0.5, 0.5)
    assert same(state(model), before)


@pytest.mark.parametrize("writer, reader", [(BM25L, BM25L), (BM25Plus, BM25Plus), (BM25L, BM25Plus),
                                            (BM25Plus, BM25L)])
def test_model_files_round_trip_and_cross_load(tmp_path, writer, reader):
    written = writer()
    written.set_model(CORPUS, 1.2, 0.3, 0.5)
    path = str(tmp_path / "model.pkl")
    written.save_model(path)
    with open(path, "rb") as f:
        content = pickle.load(f)
    assert list(content) == KEYS
    loaded = reader()
    loaded.set_model([["other"]], 9.0, 0.9, 9.0)
    loaded.load_model(path)
    # The weights are taken over as written, not recomputed with the reader's formula.
    assert same(state(loaded), state(written))
    queries = [["a"], ["d", "b"], ["zzz"]]
    assert same(loaded.get_scores(queries), written.get_scores(queries))
    if reader is not writer:  # a row takes objects of its own class only
        with pytest.raises(TypeError):
            reader.load_model(writer(), path)
