import math
import pickle

import pytest

import reference as ref
import tallyrank
from exact import same

BM25T = tallyrank.BM25T
KEYS = ["k", "b", "eps", "max_iter", "optk_set", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]

SMALL = [["a", "b"], ["a"]]
REPEATS = [["a", "x", "x", "x"], ["y", "y", "y", "y", "y", "y"]]
# Lengths 1 and 6 (mean 3.5): (L / A) * b and (L * b) / A differ in the last bit, in the
# log sum of a term and in a weight.
ORDERS = [["a"], ["a", "b", "b", "b", "b", "b"]]
# Lengths 3 and 4: the orders differ for the first document, which has "a", "b" and "c".
ORDERS_TOO = [["a", "b", "c"], ["a", "d", "e", "f"]]


def presences(model, term):
    return [ref.presence(model, term, d) for d in range(model.doc_n)]


def log_sum(model, term, b):
    """The S that set_tf hands to the search: S = ln(c) + S over the documents with c > 0,
    c = f / (((L / A) * b) + (1 - b))."""
    s = 0.0
    for f, L in zip(presences(model, term), model.dl):
        c = ref.div(f, (ref.div(float(L), model.avgdl) * b) + (1 - b))
        if c > 0:
            s = ref.log(c) + s
    return s


def expected_bm25t(model, *params):
    """The (optk_set, tf) that set_tf(*params) gives from the model's present tables."""
    stats, optk_set = ref.Stats.of(model), model.optk_set
    ref.bm25t_tf(stats, optk_set, *params)
    return optk_set, stats.tf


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
            "k", "b", "eps", "max_iter", "optk_set", "idf_form"]
    assert [row for row in vars(BM25T) if not row.startswith("_")] == rows
    for row, doc in [("set_tf", "Set term frequency values"), ("compute_optimal_k", "Compute the optimal k"),
                     ("set_model", "Set a BM25T model"), ("save_model", "Save a BM25T model"),
                     ("load_model", "Load a BM25T model")]:
        assert getattr(BM25T, row).__doc__ == doc
    model = BM25T()
    assert same((model.k, model.b, model.eps, model.max_iter, model.optk_set), (0.0, 0.0, 0.0, 0, {}))
    classes = [name for name in vars(tallyrank) if not name.startswith("_")]
    assert classes[5:8] == ["BM25L", "BM25Plus", "BM25T"]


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
    # Six whole steps of shrinking size; iteration 6 stops at the signed test on D and
    # returns x unchanged, so seven iterations give what six give.
    shown = [1.42876, 1.39494, 1.37846, 1.37032, 1.36628, 1.36426, 1.36426]
    for max_iter, rounded in enumerate(shown, start=1):
        x = model.compute_optimal_k("a", 1.5, s, 0.001, max_iter)
        assert round(x, 5) == rounded
        assert same(x, ref.optimal_k(model.df, "a", 1.5, s, 0.001, max_iter))
    assert same(model.compute_optimal_k("a", 1.5, s, 0.001, 7), model.compute_optimal_k("a", 1.5, s, 0.001, 6))
    assert round(model.optk_set["a"], 6) == 1.364259
    assert same(model.optk_set["x"], model.optk_set["a"])
    assert same(model.optk_set["a"], model.compute_optimal_k("a", 1.5, s, 0.001, 6))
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
    assert any(not same(ref.optimal_k(model.df, t, 1.5, swapped_sums[t], 0.05, 100), model.optk_set[t])
               for t in model.df)
    assert any(not same(ref.div((kt + 1) * f, ((((L / A) * b) + (1 - b)) * kt) + f), model.tf[t][d])
               for t, kt in model.optk_set.items()
               for d, (f, L) in enumerate(zip(presences(model, t), model.dl)) if f)


def test_a_start_below_the_solution_is_kept():
    # "a" is in one document, of a third of the mean length: T = 1 + ln 2 > g(1.5).
    model = built([["a"], ["b"] * 5])
    assert same(model.optk_set["a"], 1.5)


# Searches followed iteration by iteration: whole (W) and damped (D) steps, and the test
# that ends them ("bound": the iterations run out first).
@pytest.mark.parametrize("k, s, df, eps", [
    (4.0, 0.0, 4.0, 0.05),                 # D, then W below 1; ends at the slope test
    (2.0, -0.8411169166403284, 1.0, 0.05),  # a step exactly as long as the bound is damped: D, slope
    (10.0, 3.0, 1.0, -1.0),                # eps < D < 0 goes on: W D D D W W W W ... with scale 1/2, 1/4, 1/8
    (10.0, 3.0, 1.0, math.nan),            # a NaN eps never ends the search: the same steps
    (0.9, 5.0, 1.0, 0.05),                 # k <= 1 is returned unchanged (slope)
    (1.5, math.log(2), 1.0, 0.05),         # k below the solution is returned unchanged (D < 0)
    (math.nan, 0.0, 1.0, 0.05),            # g' = 0 for NaN: slope
    (math.nan, 0.0, 1.0, 0.0),             # ... but 0 > 0 is false: NaN damps on to the bound
    (1.5, 0.0, 3.0, 0.0),                  # W below 1 with eps 0: D = 0, an infinite step, then NaN
])
def test_search_iteration_by_iteration(k, s, df, eps):
    model = BM25T()
    model.df = {"w": df}
    for n in range(12):
        assert same(model.compute_optimal_k(word="w", k=k, sum_log_c=s, eps=eps, max_iter=n),
                    ref.optimal_k({"w": df}, "w", k, s, eps, n))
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
    optk_set, tf = expected_bm25t(model, 2.0, 0.5, 0.01, 7)
    assert optk_set["old"] == 9.0 and tf["old"] == [7.0]
    model.set_tf(2.0, 0.5, 0.01, 7)
    assert same((model.k, model.b, model.eps, model.max_iter), (1.5, 0.75, 0.05, 100))
    assert same((model.optk_set, model.tf), (optk_set, tf))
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

