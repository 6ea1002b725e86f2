"""Every table, score and ranking of every model against the literal reference, on random
small corpora and random parameters, the degenerate ones included."""

import math
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference as ref
import tallyrank
from exact import same
from helpers import assert_index_keeps

SPECIAL = [0.0, -0.0, 1.0, 0.75, 1.5, 2.0, -0.5, 1e-300, 1e300, math.inf, -math.inf, math.nan]
param = st.one_of(st.sampled_from(SPECIAL), st.floats(-4, 4))
tokens = st.sampled_from(["a", "b", "c", "d", "\u00e9"])
document = st.lists(tokens, max_size=6)
corpus = st.lists(document, max_size=6)
queries = st.lists(st.lists(st.sampled_from(["a", "b", "c", "d", "\u00e9", "unknown"]), max_size=4),
                   max_size=3)
iterations = st.one_of(st.sampled_from([0, 1, 2, 100]), st.integers(0, 20))

STATISTICS = ["doc_n", "avgdl", "dl", "df", "idf", "tf", "freq"]

# The term-frequency input of the weights, and whether the reference counts occurrences.
TERM_FREQUENCIES = {"presence": False, "count": True}
term_frequencies = pytest.mark.parametrize("term_frequency", list(TERM_FREQUENCIES))


def model_class(name):
    cls = getattr(tallyrank, name, None)
    if cls is None:
        pytest.skip(f"tallyrank.{name} is not built yet")
    return cls


# name: (number of set_model / set_tf parameters, the reference set_tf on Stats)
SINGLE_CORPUS = {
    "TFIDF": (0, ref.tfidf_tf),
    "BM25": (2, ref.bm25_tf),
    "BM11": (1, ref.bm11_tf),
    "BM15": (1, ref.bm15_tf),
    "BM25L": (3, ref.bm25l_tf),
    "BM25Plus": (3, ref.bm25plus_tf),
}


def parameters(name, values=param):
    return st.tuples(*[values] * SINGLE_CORPUS[name][0])


def idf_form(data, name):
    """A form of Base's IDF drawn for a model that takes one; {} (the default) for TFIDF."""
    if name == "TFIDF":
        return {}
    return {"idf_form": data.draw(st.sampled_from(ref.IDF_FORMS), label="idf_form")}


def reference_build(name, documents, params, term_frequency, form=None):
    stats = ref.Stats()
    ref.init(stats, documents)
    if name == "TFIDF":
        ref.tfidf_idf(stats)
    else:
        ref.base_idf(stats, form or "smoothed")
    SINGLE_CORPUS[name][1](stats, *params, counted=TERM_FREQUENCIES[term_frequency])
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


@term_frequencies
@pytest.mark.parametrize("name", list(SINGLE_CORPUS))
@settings(max_examples=150, deadline=None)
@given(data=st.data(), documents=corpus, qs=queries)
def test_single_corpus_models_match_the_reference(name, term_frequency, data, documents, qs):
    cls = model_class(name)
    params = data.draw(parameters(name))
    form = idf_form(data, name)
    model = cls(term_frequency=term_frequency, **form)
    model.set_model([["stale", "terms"]] * 3, *params)  # a rebuild forgets the first corpus
    model.set_model(documents, *params)
    stats = reference_build(name, documents, params, term_frequency, form.get("idf_form"))
    assert_statistics(model, stats)
    assert_queries_agree(model, stats.doc_n, stats.tf, stats.idf, qs)
    assert_index_keeps(model, qs)


@term_frequencies
@pytest.mark.parametrize("name", list(SINGLE_CORPUS))
@settings(max_examples=100, deadline=None)
@given(data=st.data(), documents=corpus.filter(len), avgdl=param,
       df_values=st.lists(param, min_size=5, max_size=5))
def test_set_tf_and_set_idf_on_caller_assigned_tables(name, term_frequency, data, documents, avgdl, df_values):
    cls = model_class(name)
    params = data.draw(parameters(name))
    form = idf_form(data, name)
    model = cls()
    model.term_frequency = term_frequency
    for attribute, value in form.items():
        setattr(model, attribute, value)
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
        ref.base_idf(stats, form["idf_form"])
    SINGLE_CORPUS[name][1](stats, *params, counted=TERM_FREQUENCIES[term_frequency])
    assert_statistics(model, stats)
    assert_index_keeps(model, [["a", "b", "only_in_df"], ["c"]])


@term_frequencies
@settings(max_examples=150, deadline=None)
@given(documents=corpus, k=param, b=param, eps=param, max_iter=iterations, qs=queries,
       form=st.sampled_from(ref.IDF_FORMS))
def test_bm25t_matches_the_reference(term_frequency, documents, k, b, eps, max_iter, qs, form):
    model = model_class("BM25T")()
    model.set_model([["stale"]], k, b, eps, max_iter, term_frequency=term_frequency, idf_form=form)
    model.set_model(documents, k, b, eps, max_iter)  # the choices stay
    stats = ref.Stats()
    ref.init(stats, documents)
    ref.base_idf(stats, form)
    optk_set = {}
    ref.bm25t_tf(stats, optk_set, k, b, eps, max_iter, counted=TERM_FREQUENCIES[term_frequency])
    assert_statistics(model, stats)
    assert same(model.optk_set, optk_set)
    assert_queries_agree(model, stats.doc_n, stats.tf, stats.idf, qs)
    assert_index_keeps(model, qs)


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


@term_frequencies
@settings(max_examples=150, deadline=None)
@given(fields=fielded_corpus(), k=param, b=st.lists(param, max_size=4), w=st.lists(param, max_size=4),
       qs=queries)
def test_bm25f_matches_the_reference(term_frequency, fields, k, b, w, qs):
    model = model_class("BM25F")(term_frequency=term_frequency)
    model.set_model([[["stale"]], [["old"]]], k, b, w)
    model.set_model(fields, k, b, w)
    expected = ref.Fielded(fields, k, b, w, counted=TERM_FREQUENCIES[term_frequency])
    for name in ["k", "b", "w", "field_dl", "field_avgdl", "total_df", "field_freq", "doc_n", "tf", "idf"]:
        assert same(getattr(model, name), getattr(expected, name)), name
    assert_queries_agree(model, expected.doc_n, expected.tf, expected.idf, qs)
    assert_index_keeps(model, qs)


# Larger corpora, where a query's best few documents are found without scoring them all.
zipf_token = st.integers(0, 400).map(lambda r: f"t{int(400 / (r + 1))}")
large_corpus = st.lists(st.lists(zipf_token, max_size=12), min_size=60, max_size=300)
large_queries = st.lists(st.lists(zipf_token, min_size=1, max_size=5), min_size=1, max_size=4)
sane = st.one_of(st.sampled_from([0.0, 0.5, 0.75, 1.0, 1.2, 2.0]), st.floats(0, 3))


@term_frequencies
@pytest.mark.parametrize("name", list(SINGLE_CORPUS))
@settings(max_examples=40, deadline=None)
@given(data=st.data(), documents=large_corpus, qs=large_queries, n=st.sampled_from([1, 2, 5, 7]))
def test_best_documents_of_large_corpora(name, term_frequency, data, documents, qs, n):
    cls = model_class(name)
    params = data.draw(parameters(name, st.one_of(sane, param)))
    form = idf_form(data, name)
    model = cls(term_frequency=term_frequency)
    model.set_model(documents, *params, **form)
    stats = reference_build(name, documents, params, term_frequency, form.get("idf_form"))
    if data.draw(st.booleans()):  # negative and missing IDF values
        idf = {t: -v for t, v in list(stats.idf.items())[::2]}
        model.idf = idf
        stats.idf = idf
    expected = ref.scores(stats.doc_n, stats.tf, stats.idf, qs)
    top_scores, top_indices = model.get_topk(qs, n)
    assert top_indices == [ref.ranking(s, n) for s in expected]
    assert same(top_scores, [[s[i] for i in ref.ranking(s, n)] for s in expected])
    assert_index_keeps(model, qs)


# Corpora of tens of thousands of documents: the best n are found window by window, with
# equal scores spread across windows. Every score of get_scores is the fold checked above
# on small corpora, so the best n must be exactly its ranking.
@pytest.fixture(scope="module")
def wide_corpus():
    rng = random.Random(7)
    words = [f"w{r}" for r in range(300)]
    weights = [1 / (r + 1) for r in range(300)]
    return [rng.choices(words, weights, k=rng.randrange(13)) for _ in range(40_000)]


@term_frequencies
@pytest.mark.parametrize("name", list(SINGLE_CORPUS))
@pytest.mark.parametrize("negated_idf", [False, True])
def test_best_documents_across_windows(wide_corpus, name, negated_idf, term_frequency):
    model = model_class(name)(term_frequency=term_frequency)
    model.set_model(wide_corpus)
    if negated_idf:
        model.idf = {t: -v if i % 3 == 0 else v for i, (t, v) in enumerate(model.idf.items())}
    rng = random.Random(name)
    qs = [rng.sample([f"w{r}" for r in range(300)] + ["unknown"], rng.randrange(1, 7)) for _ in range(12)]
    qs += [["w0", "w250", "w0"], ["w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"]]
    all_scores = model.get_scores(qs)
    rankings = [ref.ranking(s, 5000) for s in all_scores]
    for n in [1, 10, 1000, 5000]:
        top_scores, top_indices = model.get_topk(qs, n)
        assert top_indices == [r[:n] for r in rankings]
        assert same(top_scores, [[s[i] for i in r[:n]] for s, r in zip(all_scores, rankings)])
