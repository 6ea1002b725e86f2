"""Shards built against a collection's statistics, in this process: every table of every
shard is the one-machine model's table cut at the shard's documents, and the merged answers
are the one-machine answers bit for bit."""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tallyrank
from exact import same
from test_reference import corpus, fielded_corpus, iterations, param, queries

from tallyrank._core import _shards
from tallyrank.dask import shards, statistics

SINGLE_CORPUS_TABLES = ["avgdl", "df", "idf"]
PER_DOCUMENT = ["dl", "freq"]
IDF_FORMS = ["smoothed", "plus_one", "plain", "rsj"]


def parameter_strategy(name):
    values = {"max_iter": iterations, "b": param, "w": st.lists(param, max_size=4)}
    spec = shards.SPECS[name]
    if spec.fielded:
        return st.tuples(param, st.lists(param, max_size=4), st.lists(param, max_size=4))
    return st.tuples(*[values.get(p, param) for p in spec.params])


def choice_strategy(name, term_frequency):
    """The keyword arguments of a shard: the given term_frequency and, for the models that take
    one, any IDF form (None: the default)."""
    if not shards.SPECS[name].idf_form:
        return st.just(shards.choices(name, term_frequency))
    return st.sampled_from([None] + IDF_FORMS).map(lambda form: shards.choices(name, term_frequency, form))


@st.composite
def cuts(draw, doc_n):
    """Offsets of 1 to 4 shards over doc_n documents; shards may be empty."""
    shard_n = draw(st.integers(1, 4))
    inner = sorted(draw(st.lists(st.integers(0, doc_n), min_size=shard_n - 1, max_size=shard_n - 1)))
    return [0] + inner + [doc_n]


def split(documents, bounds, fielded):
    if fielded:
        return [[field[a:b] for field in documents] for a, b in zip(bounds, bounds[1:])]
    return [documents[a:b] for a, b in zip(bounds, bounds[1:])]


def count(partition, fielded):
    return statistics.count_fields(partition) if fielded else statistics.count_documents(partition)


def build_both(name, documents, params, bounds, chosen=None):
    spec = shards.SPECS[name]
    whole = getattr(tallyrank, name)(**(chosen or {}))
    whole.set_model(documents, *params)
    partitions = split(documents, bounds, spec.fielded)
    stats = statistics.merge(count(p, spec.fielded) for p in partitions)
    return whole, shards.build_shards(name, partitions, stats, params, chosen)


def assert_tables_are_cut(name, whole, parts, bounds):
    fielded = shards.SPECS[name].fielded
    for part, (a, b) in zip(parts, zip(bounds, bounds[1:])):
        assert part.doc_n == b - a
        assert part.tf.keys() == whole.tf.keys()
        assert same(part.tf, {t: w[a:b] for t, w in whole.tf.items()})
        assert same(part.idf, whole.idf)
        for attribute in shards.SPECS[name].params:
            assert same(getattr(part, attribute), getattr(whole, attribute)), attribute
        assert shards.choices_of(part) == shards.choices_of(whole)
        if fielded:
            assert same(part.field_avgdl, whole.field_avgdl)
            assert same(part.total_df, whole.total_df)
            assert part.field_dl == [dl[a:b] for dl in whole.field_dl]
            assert part.field_freq == [freq[a:b] for freq in whole.field_freq]
            continue
        for table in SINGLE_CORPUS_TABLES:
            assert same(getattr(part, table), getattr(whole, table)), table
        for table in PER_DOCUMENT:
            assert getattr(part, table) == getattr(whole, table)[a:b], table
        if name == "BM25T":
            assert same(part.optk_set, whole.optk_set)


def assert_answers_agree(whole, parts, bounds, qs):
    answers = [part.get_scores(qs) for part in parts]
    assert same(shards.merge_scores(answers, len(qs)), whole.get_scores(qs))
    for n in sorted({0, 1, 3, whole.doc_n}):
        if n > whole.doc_n:
            continue
        merged = shards.merge_topk([shards.shard_topk(p, a, qs, n) for p, a in zip(parts, bounds)], len(qs), n)
        expected = whole.get_topk(qs, n)
        assert merged[1] == expected[1]
        assert same(merged[0], expected[0])


@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@pytest.mark.parametrize("name", [n for n, s in shards.SPECS.items() if not s.fielded])
@settings(max_examples=120, deadline=None)
@given(data=st.data(), documents=corpus, qs=queries)
def test_shards_of_single_corpora_equal_the_whole_model(name, term_frequency, data, documents, qs):
    params = data.draw(parameter_strategy(name))
    bounds = data.draw(cuts(len(documents)))
    chosen = data.draw(choice_strategy(name, term_frequency))
    whole, parts = build_both(name, documents, params, bounds, chosen)
    assert_tables_are_cut(name, whole, parts, bounds)
    assert_answers_agree(whole, parts, bounds, qs)


@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@settings(max_examples=150, deadline=None)
@given(data=st.data(), fields=fielded_corpus(), qs=queries)
def test_shards_of_fielded_corpora_equal_the_whole_model(term_frequency, data, fields, qs):
    params = data.draw(parameter_strategy("BM25F"))
    doc_n = len(fields[0]) if fields else 0
    bounds = data.draw(cuts(doc_n))
    whole, parts = build_both("BM25F", fields, params, bounds, shards.choices("BM25F", term_frequency))
    assert_tables_are_cut("BM25F", whole, parts, bounds)
    assert_answers_agree(whole, parts, bounds, qs)


@pytest.fixture(scope="module")
def varied_corpus():
    """Documents of many lengths, so that each term's log sum adds thousands of distinct values."""
    rng = random.Random(25)
    words = [f"w{r}" for r in range(40)]
    weights = [1 / (r + 1) for r in range(40)]
    return [rng.choices(words, weights, k=rng.randrange(1, 30)) for _ in range(3000)]


@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@pytest.mark.parametrize("bounds", [[0, 3000], [0, 1000, 3000], [0, 7, 1500, 2999, 3000]])
def test_bm25t_log_sums_run_on_across_shards(varied_corpus, bounds, term_frequency):
    params = (1.2, 0.75, 1e-12, 100)
    whole, parts = build_both("BM25T", varied_corpus, params, bounds, shards.choices("BM25T", term_frequency))
    assert_tables_are_cut("BM25T", whole, parts, bounds)
    assert_answers_agree(whole, parts, bounds, [["w0", "w3"], ["w39", "w1", "w39"]])
    if len(parts) > 1:  # the sums of separate shards, added afterwards, round differently
        separate = [shards.continue_log_c_sums(part, {}, params[1]) for part in parts]
        added = {t: sum(s.get(t, 0.0) for s in separate) for t in whole.df}
        exact = {}
        for part in parts:
            exact = shards.continue_log_c_sums(part, exact, params[1])
        assert any(added[t] != exact[t] for t in whole.df)


DOCS = [["a", "b", "a"], ["b", "c"]]


@pytest.mark.parametrize("call, error", [
    (lambda m: _shards.init_shard(m, DOCS, 5, 20, {"a": 1.0, "b": 2.0}), "holds \"c\""),
    (lambda m: _shards.init_shard(m, DOCS, 5, 20, {"a": 0.5, "b": 2.0, "c": 1.0}), "holds \"a\""),
    (lambda m: _shards.init_shard(m, DOCS, 1, 20, {"a": 1.0, "b": 2.0, "c": 1.0}), "more than"),
    (lambda m: _shards.init_shard(m, DOCS, 5, 4, {"a": 1.0, "b": 2.0, "c": 1.0}), "more than"),
    (lambda m: _shards.set_bm25f_shard_model(tallyrank.BM25F(), [DOCS], 5, [9, 9], [{}, {}],
                                                       1.5, [], []), "fields"),
])
def test_statistics_that_cannot_include_the_shard_are_refused(call, error):
    model = tallyrank.BM25()
    model.set_model([["x"]])
    before = (model.doc_n, model.df, model.tf, model.idf)
    with pytest.raises(ValueError, match=error):
        call(model)
    assert (model.doc_n, model.df, model.tf, model.idf) == before


def test_model_functions_refuse_other_classes():
    with pytest.raises(TypeError):
        _shards.continue_log_c_sums(tallyrank.BM25(), {}, 0.75)
    with pytest.raises(TypeError):
        _shards.set_bm25f_shard_model(tallyrank.BM25(), [], 0, [], [], 1.5, [], [])
