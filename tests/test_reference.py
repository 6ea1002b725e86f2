"""Every table, score and ranking of every model against the literal reference, on random
small corpora and random parameters, the degenerate ones included."""

import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference as ref
import tallyrank
from exact import same

SPECIAL = [0.0, -0.0, 1.0, 0.75, 1.5, 2.0, -0.5, 1e-300, 1e300, math.inf, -math.inf, math.nan]
param = st.one_of(st.sampled_from(SPECIAL), st.floats(-4, 4))
tokens = st.sampled_from(["a", "b", "c", "d", "\u00e9"])
document = st.lists(tokens, max_size=6)
corpus = st.lists(document, max_size=6)
queries = st.lists(st.lists(st.sampled_from(["a", "b", "c", "d", "\u00e9", "unknown"]), max_size=4),
                   max_size=3)
iterations = st.one_of(st.sampled_from([0, 1, 2, 100]), st.integers(0, 20))

STATISTICS = ["doc_n", "avgdl", "dl", "df", "idf", "tf", "freq"]


def model_class(name):
    cls = getattr(tallyrank, name, None)
    if cls is None:
        pytest.skip(f"tallyrank.{name} is not built yet")
    return cls


# name: (parameter strategy, build on the module's object, reference set_tf on Stats)
SINGLE_CORPUS = {
    "TFIDF": (st.tuples(), lambda m, c: m.set_model(c), lambda s: ref.tfidf_tf(s)),
    "BM25": (st.tuples(param, param), lambda m, c, k, b: m.set_model(c, k, b), ref.bm25_tf),
    "BM11": (st.tuples(param), lambda m, c, k: m.set_model(c, k), ref.bm11_tf),
    "BM15": (st.tuples(param), lambda m, c, k: m.set_model(c, k), ref.bm15_tf),
    "BM25L": (st.tuples(param, param, param), lambda m, c, *p: m.set_model(c, *p), ref.bm25l_tf),
    "BM25Plus": (st.tuples(param, param, param), lambda m, c, *p: m.set_model(c, *p), ref.bm25plus_tf),
}


def reference_build(name, documents, params):
    stats = ref.Stats()
    ref.init(stats, documents)
    if name == "TFIDF":
        ref.tfidf_idf(stats)
    else:
        ref.base_idf(stats)
    SINGLE_CORPUS[name][2](stats, *params)
    return stats


def assert_queries_agree(model, doc_n, tf, idf, qs):
    expected = ref.scores(doc_n, tf, idf, qs)
    assert same(model.get_scores(qs), expected)
    top_scores, top_indices = model.get_topk(qs, doc_n)
    assert top_indices == [ref.ranking(s, doc_n) for s in expected]
    assert same(top_scores, [[s[i] for i in ref.ranking(s, doc_n)] for s in expected])


def assert_statistics(model, stats):
    for name in STATISTICS:
        assert same(getattr(model, name), getattr(stats, name)), name


@pytest.mark.parametrize("name", list(SINGLE_CORPUS))
@settings(max_examples=150, deadline=None)
@given(data=st.data(), documents=corpus, qs=queries)
def test_single_corpus_models_match_the_reference(name, data, documents, qs):
    cls = model_class(name)
    params = data.draw(SINGLE_CORPUS[name][0])
    model = cls()
    model.set_model([["stale", "terms"]] * 3, *params)  # a rebuild forgets the first corpus
    model.set_model(documents, *params)
    stats = reference_build(name, documents, params)
    assert_statistics(model, stats)
    assert_queries_agree(model, stats.doc_n, stats.tf, stats.idf, qs)


@pytest.mark.parametrize("name", list(SINGLE_CORPUS))
@settings(max_examples=100, deadline=None)
@given(data=st.data(), documents=corpus.filter(len), avgdl=param,
       df_values=st.lists(param, min_size=5, max_size=5))
def test_set_tf_and_set_idf_on_caller_assigned_tables(name, data, documents, avgdl, df_values):
    cls = model_class(name)
    params = data.draw(SINGLE_CORPUS[name][0])
    model = cls()
    model.init(documents)
    df = dict(zip(model.df, df_values))
    df["only_in_df"] = 1.0
    model.avgdl, model.df = avgdl, df
    model.set_idf()
    model.set_tf(*params)
    stats = ref.Stats(doc_n=len(documents), avgdl=avgdl, dl=model.dl, df=df, freq=model.freq)
    if name == "TFIDF":
        ref.tfidf_idf(stats)
    else:
        ref.base_idf(stats)
    SINGLE_CORPUS[name][2](stats, *params)
    assert_statistics(model, stats)


@settings(max_examples=150, deadline=None)
@given(documents=corpus, k=param, b=param, eps=param, max_iter=iterations, qs=queries)
def test_bm25t_matches_the_reference(documents, k, b, eps, max_iter, qs):
    model = model_class("BM25T")()
    model.set_model([["stale"]], k, b, eps, max_iter)
    model.set_model(documents, k, b, eps, max_iter)
    stats = ref.Stats()
    ref.init(stats, documents)
    ref.base_idf(stats)
    optk_set = {}
    ref.bm25t_tf(stats, optk_set, k, b, eps, max_iter)
    assert_statistics(model, stats)
    assert same(model.optk_set, optk_set)
    assert_queries_agree(model, stats.doc_n, stats.tf, stats.idf, qs)


@settings(max_examples=300, deadline=None)
@given(documents=corpus, word=st.sampled_from(["a", "b", "unknown"]), k=param, sum_log_c=param,
       eps=param, max_iter=iterations)
def test_optimal_k_matches_the_reference(documents, word, k, sum_log_c, eps, max_iter):
    model = model_class("BM25T")()
    model.init(documents)
    df = model.df
    result = model.compute_optimal_k(word, k, sum_log_c, eps, max_iter)
    assert same(result, ref.optimal_k(df, word, k, sum_log_c, eps, max_iter))
    assert model.df == df


@st.composite
def fielded_corpus(draw):
    doc_n = draw(st.integers(0, 4))
    fields = draw(st.integers(0, 3))
    return [[draw(document) for _ in range(doc_n)] for _ in range(fields)]


@settings(max_examples=150, deadline=None)
@given(fields=fielded_corpus(), k=param, b=st.lists(param, max_size=4), w=st.lists(param, max_size=4),
       qs=queries)
def test_bm25f_matches_the_reference(fields, k, b, w, qs):
    model = model_class("BM25F")()
    model.set_model([[["stale"]], [["old"]]], k, b, w)
    model.set_model(fields, k, b, w)
    expected = ref.Fielded(fields, k, b, w)
    for name in ["k", "b", "w", "field_dl", "field_avgdl", "total_df", "field_freq", "doc_n", "tf", "idf"]:
        assert same(getattr(model, name), getattr(expected, name)), name
    assert_queries_agree(model, expected.doc_n, expected.tf, expected.idf, qs)
