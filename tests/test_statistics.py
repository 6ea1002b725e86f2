import math

import pytest

import tallyrank
from exact import same


@pytest.fixture
def counted():
    base = tallyrank.Base()
    base.init([["a", "b", "a"], ["b", "c"]])
    return base


def test_init_counts_the_corpus(counted):
    assert counted.doc_n == 2
    assert counted.dl == [3, 2]
    assert same(counted.avgdl, 2.5)
    assert counted.freq == [{"a": 2, "b": 1}, {"b": 1, "c": 1}]
    assert same(counted.df, {"a": 1.0, "b": 2.0, "c": 1.0})


def test_idf_takes_two_logarithms(counted):
    counted.set_idf()
    # ln 3 - ln 1.5 differs in the last bit from ln 2: the difference is what is stored.
    assert same(counted.idf, {"a": math.log(3) - math.log(1.5), "b": math.log(3) - math.log(2.5),
                              "c": math.log(3) - math.log(1.5)})
    assert counted.idf["a"] == 0.6931471805599454 != math.log(2)
    assert counted.idf["b"] == 0.18232155679395468


def test_term_in_every_document_keeps_a_positive_idf():
    base = tallyrank.Base()
    base.init([["x"]] * 4)
    base.set_idf()
    assert same(base.idf["x"], math.log(5) - math.log(4.5))
    assert base.idf["x"] > 0


@pytest.mark.parametrize("corpus, doc_n, dl, freq, avgdl", [
    ([], 0, [], [], math.nan),
    ([[]], 1, [0], [{}], 0.0),
])
def test_degenerate_corpora(corpus, doc_n, dl, freq, avgdl):
    base = tallyrank.Base()
    base.init(corpus)
    assert (base.doc_n, base.dl, base.freq, base.df) == (doc_n, dl, freq, {})
    assert same(base.avgdl, avgdl)


def test_init_starts_from_empty_tables_and_keeps_tf_and_idf(counted):
    counted.tf = {"z": [1.0]}
    counted.idf = {"z": 2.0}
    counted.init([["c"], ["d", "d"], []])
    assert counted.doc_n == 3
    assert counted.dl == [1, 2, 0]
    assert counted.freq == [{"c": 1}, {"d": 2}, {}]
    assert counted.df == {"c": 1.0, "d": 1.0}
    assert same(counted.avgdl, 1.0)
    assert counted.tf == {"z": [1.0]} and counted.idf == {"z": 2.0}


def test_tokens_are_compared_byte_for_byte():
    base = tallyrank.Base()
    base.init([["Apple", "apple", "\u00e9", "e\u0301"]])
    assert base.df == {"Apple": 1.0, "apple": 1.0, "\u00e9": 1.0, "e\u0301": 1.0}


def test_set_idf_overwrites_df_terms_and_keeps_the_rest(counted):
    counted.set_idf()
    first = counted.idf
    counted.set_idf()
    assert same(counted.idf, first)
    df = counted.df
    del df["a"]
    df["b"] = -0.5
    df["c"] = -1.0
    counted.df = df
    counted.set_idf()
    assert same(counted.idf["a"], first["a"])
    assert counted.idf["b"] == math.inf
    assert math.isnan(counted.idf["c"])


def test_set_idf_on_a_new_object_does_nothing():
    base = tallyrank.Base()
    base.set_idf()
    assert base.idf == {}
