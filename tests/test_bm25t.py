import math
import pickle

import pytest

import tallyrank
from exact import same
from helpers_delta import div, expected_bm25t, log_sum, optimal_k, presences

BM25T = tallyrank.BM25T
KEYS = ["k", "b", "eps", "max_iter", "optk_set", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]

SMALL = [["a", "b"], ["a"]]
REPEATS = [["a", "x", "x", "x"], ["y", "y", "y", "y", "y", "y"]]
# Lengths 1 and 6 (mean 3.5): (L / A) * b and (L * b) / A differ in the last bit, in the
# log sum of a term and in a weight.
ORDERS = [["a"], ["a", "b", "b", "b", "b", "b"]]
# Lengths 3 and 4: the orders differ for the first document, which has "a", "b" and "c".
ORDERS_TOO = [["a", "b", "c"], ["a", "d", "e", "f"]]


def state(model):
    return (model.k, model.b, model.eps, model.max_iter, model.optk_set, model.doc_n, model.avgdl,
            model.dl, model.freq, model.df, model.tf, model.idf)


def built(corpus, *params):
    model = BM25T()
    model.set_model(corpus, *params)
    return model


def test_rows_and_documentation():
    assert BM25T.__bases__ == (tallyrank.Base,)
    rows = ["set_tf", "compute_optimal_k", "set_model", "save_model", "load_model",
            "k", "b", "eps", "max_iter", "optk_set"]
    assert [row for row in vars(BM25T) if row in rows] == rows
    for row, doc in [("set_tf", "Set term frequency values"), ("compute_optimal_k", "Compute the optimal k"),
                     ("set_model", "Set a BM25T model"), ("save_model", "Save a BM25T model"),
                     ("load_model", "Load a BM25T model")]:
        assert getattr(BM25T, row).__doc__ == doc
    model = BM25T()
    assert same((model.k, model.b, model.eps, model.max_iter, model.optk_set), (0.0, 0.0, 0.0, 0, {}))


def test_worked_example_with_defaults():
    model = built(SMALL)
    assert model.dl == [2, 1] and same(model.avgdl, 1.5)
    assert same((model.k, model.b, model.eps, model.max_iter), (1.5, 0.75, 0.05, 100))
    assert same(model.optk_set, {"a": 0.595405344438238, "b": 0.9188139600593028})
    assert same(model.tf, {"a": [0.9146620232162094, 1.1029006419757112], "b": [0.8930874450161433, 0.0]})
    # "a": one whole step, and the next iteration returns it.
    s = log_sum(model, "a", 0.75)
    assert round(s, 7) == 0.0645385 and round((s + 1) / 2, 7) == 0.5322693  # S and T as shown
    for max_iter in (1, 2):
        assert same(model.compute_optimal_k("a", 1.5, s, 0.05, max_iter), 0.595405344438238)


def test_worked_example_with_repeated_tokens():
    model = built(REPEATS, 1.5, 0.75, 0.001, 100)
    s = log_sum(model, "a", 0.75)
    assert round(s + 1, 7) == 1.1625189  # T, with df 1
    # Six whole steps of shrinking size, then iteration 6 stops at the signed test on D.
    shown = [1.42876, 1.39494, 1.37846, 1.37032, 1.36628, 1.36426, 1.36426]
    for max_iter, rounded in enumerate(shown, start=1):
        x = model.compute_optimal_k("a", 1.5, s, 0.001, max_iter)
        assert round(x, 5) == rounded
        assert same(x, optimal_k(1.0, 1.5, s, 0.001, max_iter)[0])
    result, trace, end = optimal_k(1.0, 1.5, s, 0.001, 100)
    assert [kind for _, kind in trace] == ["whole"] * 6 and end == "descent"
    assert round(model.optk_set["a"], 6) == 1.364259
    assert same(model.optk_set["a"], result) and same(model.optk_set["x"], result)
    assert same((model.optk_set, model.tf), expected_bm25t(model, 1.5, 0.75, 0.001, 100))


@pytest.mark.parametrize("corpus, params", [
    (SMALL, (1.5, 0.75, 0.05, 100)),
    (REPEATS, (1.5, 0.75, 0.001, 100)),
    (ORDERS, (1.5, 0.75, 0.05, 100)),
    (ORDERS_TOO, (1.5, 0.75, 0.001, 100)),
    (ORDERS_TOO, (3.0, 0.3, 0.01, 5)),
    ([["a", "b"], ["b", "c", "c"], ["c"], []], (2.0, 1.0, 0.02, 100)),
])
def test_compute_optimal_k_returns_what_set_tf_stored(corpus, params):
    k, b, eps, max_iter = params
    model = built(corpus, *params)
    assert same((model.optk_set, model.tf), expected_bm25t(model, *params))
    for term in model.df:
        found = model.compute_optimal_k(term, k, log_sum(model, term, b), eps, max_iter)
        assert same(found, model.optk_set[term])


def test_log_sum_divides_first_and_weights_multiply_first():
    model = built(ORDERS)
    A, b = model.avgdl, 0.75
    assert same((model.optk_set, model.tf), expected_bm25t(model, 1.5, b, 0.05, 100))
    # Swapping either order gives other bits, so the comparison above tells them apart.
    swapped_sums = {}
    for t in model.df:
        swapped_sums[t] = 0.0
        for f, L in zip(presences(model, t), model.dl):
            if f:
                swapped_sums[t] = math.log(f / (((L * b) / A) + (1 - b))) + swapped_sums[t]
    assert any(not same(optimal_k(model.df[t], 1.5, swapped_sums[t], 0.05, 100)[0], model.optk_set[t])
               for t in model.df)
    assert any(not same(div((kt + 1) * f, ((((L / A) * b) + (1 - b)) * kt) + f), model.tf[t][d])
               for t, kt in model.optk_set.items()
               for d, (f, L) in enumerate(zip(presences(model, t), model.dl)) if f)


def test_a_start_below_the_solution_is_kept():
    # "a" is in one document, of a third of the mean length: T = 1 + ln 2 > g(1.5).
    model = built([["a"], ["b"] * 5])
    assert same(model.optk_set["a"], 1.5)


# What each search goes through within 10 iterations: its whole (W) and damped (D) steps
# and the test that stopped it ("bound": the iterations ran out).
@pytest.mark.parametrize("k, s, df, eps, kinds, end", [
    (4.0, 0.0, 4.0, 0.05, "DW", "slope"),              # a damped step, then a whole one below 1
    (2.0, -0.8411169166403284, 1.0, 0.05, "D", "slope"),  # a step exactly as long as the bound is damped
    (10.0, 3.0, 1.0, -1.0, "WDDDWWWWWW", "bound"),     # eps < D < 0 goes on; scale 1/2, 1/4, 1/8
    (10.0, 3.0, 1.0, math.nan, "WDDDWWWWWW", "bound"),  # a NaN eps never ends the search
    (0.9, 5.0, 1.0, 0.05, "", "slope"),                # k <= 1 is returned unchanged
    (1.5, math.log(2), 1.0, 0.05, "", "descent"),      # k below the solution is returned unchanged
    (math.nan, 0.0, 1.0, 0.05, "", "slope"),           # g' = 0 for NaN
    (math.nan, 0.0, 1.0, 0.0, "DDDDDDDDDD", "bound"),  # ... but 0 > 0 is false: NaN damps on
    (1.5, 0.0, 3.0, 0.0, "WDDDDDDDDD", "bound"),       # below 1 with eps 0: D = 0, an infinite step, then NaN
])
def test_search_iteration_by_iteration(k, s, df, eps, kinds, end):
    model = BM25T()
    model.df = {"w": df}
    _, trace, stopped = optimal_k(df, k, s, eps, 10)
    assert "".join(kind[0].upper() for _, kind in trace) == kinds and stopped == end
    for n in range(12):
        assert same(model.compute_optimal_k(word="w", k=k, sum_log_c=s, eps=eps, max_iter=n),
                    optimal_k(df, k, s, eps, n)[0])
    assert model.df == {"w": df}


@pytest.mark.parametrize("s, max_iter, expected", [
    (0.0, 100, 1.5),       # T = +inf: D < 0 ends iteration 0
    (-1.0, 100, math.nan),  # T = 0 / 0
    (-2.0, 100, math.nan),  # T = -inf: s = inf / inf
    (0.0, 0, 1.5),
])
def test_unknown_word_counts_as_df_zero_and_is_not_added(s, max_iter, expected):
    model = built(SMALL)
    before = state(model)
    assert same(model.compute_optimal_k("unknown", 1.5, s, 0.05, max_iter), expected)
    assert same(state(model), before)
    model.set_tf(1.5, 0.75, 0.05, 100)
    assert "unknown" not in model.tf and "unknown" not in model.optk_set


@pytest.mark.parametrize("corpus", [SMALL, REPEATS, ORDERS_TOO])
def test_no_iterations_gives_bm25(corpus):
    model = built(corpus, 1.2, 0.3, 0.05, 0)
    bm25 = tallyrank.BM25()
    bm25.set_model(corpus, 1.2, 0.3)
    assert same(model.optk_set, {t: 1.2 for t in model.df})
    assert same((model.tf, model.idf), (bm25.tf, bm25.idf))


def test_set_tf_keeps_the_parameters_idf_and_other_entries():
    model = built(REPEATS)
    idf = model.idf
    model.optk_set = {**model.optk_set, "old": 9.0}
    model.tf = {**model.tf, "old": [7.0]}
    model.set_tf(2.0, 0.5, 0.01, 7)
    assert same((model.k, model.b, model.eps, model.max_iter), (1.5, 0.75, 0.05, 100))
    optk_set, tf = expected_bm25t(model, 2.0, 0.5, 0.01, 7)
    assert same(model.optk_set, {**optk_set, "old": 9.0})
    assert same(model.tf, {**tf, "old": [7.0]})
    assert same(model.idf, idf)


def test_base_rows_do_nothing():
    model = built(SMALL)
    before = state(model)
    assert tallyrank.Base.set_tf(model, 2.0, 0.5) is None
    assert tallyrank.Base.set_model(model, [["q"]], 2.0, 0.5) is None
    assert same(state(model), before)
    with pytest.raises(TypeError):
        model.set_tf(2.0, 0.5)  # Base's two-parameter row is hidden


@pytest.mark.parametrize("second", [SMALL, []])
def test_set_model_rebuilds_from_scratch(second):
    reused = built(REPEATS, 2.0, 0.5, 0.01, 7)
    reused.optk_set = {**reused.optk_set, "stale": 1.0}
    reused.tf = {**reused.tf, "stale": [1.0]}
    reused.idf = {**reused.idf, "stale": 1.0}
    reused.set_model(second)
    assert same(state(reused), state(built(second)))
    if not second:
        assert reused.df == {} and reused.optk_set == {} and reused.tf == {}


@pytest.mark.parametrize("table", ["dl", "freq"])
def test_set_tf_refuses_tables_shorter_than_doc_n(table):
    model = built(SMALL)
    setattr(model, table, getattr(model, table)[:1])
    before = state(model)
    with pytest.raises(ValueError, match=rf"^{table} holds 1 entries, fewer than doc_n \(2\)$"):
        model.set_tf(2.0, 0.5, 0.01, 7)
    assert same(state(model), before)


def test_model_file_round_trip(tmp_path):
    written = built(REPEATS, 1.2, 0.3, 0.01, 7)
    path = str(tmp_path / "model.pkl")
    written.save_model(path)
    with open(path, "rb") as f:
        content = pickle.load(f)
    assert list(content) == KEYS
    assert same(content["optk_set"], written.optk_set) and content["max_iter"] == 7
    loaded = built([["other"]], 9.0, 0.9, 0.9, 9)
    loaded.load_model(path)
    assert same(state(loaded), state(written))
    queries = [["a"], ["x", "y"], ["zzz"]]
    assert same(loaded.get_scores(queries), written.get_scores(queries))


@pytest.mark.parametrize("max_iter", [-1, 2**32, 1.5])
def test_model_file_max_iter_must_fit_32_bits(tmp_path, max_iter):
    written = built(SMALL)
    path = str(tmp_path / "model.pkl")
    written.save_model(path)
    with open(path, "rb") as f:
        content = pickle.load(f)
    content["max_iter"] = max_iter
    with open(path, "wb") as f:
        pickle.dump(content, f)
    loaded = built(REPEATS)
    before = state(loaded)
    with pytest.raises(RuntimeError, match='"max_iter"'):
        loaded.load_model(path)
    assert same(state(loaded), before)


@pytest.mark.parametrize("value", [-1, 2**32, 2**64, 2.0, "3"])
def test_max_iter_is_an_unsigned_32_bit_int(value):
    model = built(SMALL)
    before = state(model)
    with pytest.raises(TypeError):
        model.max_iter = value
    with pytest.raises(TypeError):
        model.set_tf(1.5, 0.75, 0.05, value)
    with pytest.raises(TypeError):
        model.set_model(REPEATS, 1.5, 0.75, 0.05, value)
    with pytest.raises(TypeError):
        model.compute_optimal_k("a", 1.5, 0.0, 0.05, value)
    assert same(state(model), before)
    model.max_iter = 2**32 - 1
    assert model.max_iter == 2**32 - 1
    model.set_tf(1.5, 0.75, 0.05, 2**32 - 1)  # the searches end at their tests long before
    assert same(model.optk_set, {"a": 0.595405344438238, "b": 0.9188139600593028})

