"""Document lists and counts where their compressed storage has edges: lists that end just
before, on and after a block boundary, runs of consecutive documents, gaps of tens of
thousands of documents, and counts on either side of the one-byte limit. Every table and
score is checked against the literal reference."""

import random
from collections import Counter

import pytest

import reference as ref
import tallyrank
from exact import same
from helpers import reloaded

DOC_N = 600
# Terms listed in exactly this many documents, scattered (consecutive runs and wide gaps).
PLACED = {"df127": 127, "df128": 128, "df129": 129, "df256": 256, "df257": 257}
QUERIES = [["df127"], ["df129", "df128"], ["df257", "run", "df256"], ["every", "df127", "pad"],
           ["c255", "c256", "c1", "df128"], ["run", "run", "absent"]]


def blocky_corpus():
    documents = [["pad"] * (d % 7) for d in range(DOC_N)]  # varied lengths, so varied scores
    for term, df in PLACED.items():
        for d in random.Random(df).sample(range(DOC_N), df):
            documents[d].append(term)
    for d in range(DOC_N):
        documents[d].append("every")
    for d in range(100, 400):
        documents[d].append("run")
    documents[1] += ["c255"] * 255
    documents[2] += ["c256"] * 256
    documents[3] += ["c1"]
    return documents


@pytest.fixture(scope="module")
def corpus():
    return blocky_corpus()


def reference_bm25(documents, k=1.5, b=0.75):
    stats = ref.Stats()
    ref.init(stats, documents)
    ref.base_idf(stats)
    ref.bm25_tf(stats, k, b)
    return stats


def assert_queries_agree(model, stats, queries, ns):
    expected = ref.scores(stats.doc_n, stats.tf, stats.idf, queries)
    assert same(model.get_scores(queries), expected)
    for n in ns:
        top_scores, top_indices = model.get_topk(queries, n)
        assert top_indices == [ref.ranking(s, n) for s in expected], n
        assert same(top_scores, [[s[i] for i in ref.ranking(s, n)] for s in expected]), n


def test_lists_across_block_boundaries_keep_every_statistic(corpus):
    model = tallyrank.BM25()
    model.set_model(corpus)
    stats = reference_bm25(corpus)
    assert model.freq == [dict(Counter(doc)) for doc in corpus]
    assert model.freq[1]["c255"] == 255 and model.freq[2]["c256"] == 256 and model.freq[3]["c1"] == 1
    assert same(model.df, {**{t: float(n) for t, n in PLACED.items()},
                           "pad": float(DOC_N - DOC_N // 7 - 1), "every": float(DOC_N), "run": 300.0,
                           "c1": 1.0, "c255": 1.0, "c256": 1.0})
    for name in ["dl", "df", "idf", "tf", "freq"]:
        assert same(getattr(model, name), getattr(stats, name)), name


def test_queries_across_block_boundaries(corpus):
    model = tallyrank.BM25()
    model.set_model(corpus)
    assert_queries_agree(model, reference_bm25(corpus), QUERIES, [1, 3, 10, 75, DOC_N])


def test_saved_and_loaded_lists_read_the_same(corpus, tmp_path):
    model = tallyrank.BM25()
    model.set_model(corpus)
    loaded = reloaded(model, tallyrank.BM25, tmp_path)
    assert loaded.freq == model.freq
    assert_queries_agree(loaded, reference_bm25(corpus), QUERIES, [1, 10])


def test_fewer_documents_than_freq_lists_cut_lists_inside_a_block(corpus):
    # Weights then cover the first doc_n documents; 200 falls inside a block of every list.
    model = tallyrank.BM25()
    model.set_model(corpus)
    model.doc_n = 200
    model.set_tf(1.5, 0.75)
    stats = ref.Stats(doc_n=200, avgdl=model.avgdl, dl=model.dl, df=model.df, idf=model.idf, freq=model.freq)
    ref.bm25_tf(stats, 1.5, 0.75)
    assert same(model.tf, stats.tf)
    assert_queries_agree(model, stats, QUERIES, [1, 5, 200])


def test_sparse_weights_across_block_boundaries(corpus):
    # BM25T keeps a weight per listed document next to a list of its own.
    model = tallyrank.BM25T()
    model.set_model(corpus, 1.2, 0.75, 1e-6, 20)
    stats = ref.Stats()
    ref.init(stats, corpus)
    ref.base_idf(stats)
    optk_set = {}
    ref.bm25t_tf(stats, optk_set, 1.2, 0.75, 1e-6, 20)
    assert same(model.tf, stats.tf)
    assert_queries_agree(model, stats, QUERIES, [1, 10])


@pytest.mark.parametrize("counts", [[0, 1, 254], [255, 256, 70000], [2**32 - 1, 2**32, 2**40]])
def test_assigned_counts_on_either_side_of_one_byte(counts):
    base = tallyrank.Base()
    freq = [{"a": c, "b": 1} for c in counts]
    base.freq = freq
    assert base.freq == freq


def test_large_gaps_and_a_very_frequent_token():
    # Documents 0 and 70,000 of 70,001, mostly empty: a gap of 69,999 in one block.
    doc_n = 70001
    documents = [[] for _ in range(doc_n)]
    documents[0] = ["edge", "rare"]
    documents[70000] = ["edge"]
    documents[35000] = ["heavy"] * 70000 + ["rare"]
    model = tallyrank.BM25()
    model.set_model(documents)
    assert model.freq[0] == {"edge": 1, "rare": 1} and model.freq[70000] == {"edge": 1}
    assert model.freq[35000] == {"heavy": 70000, "rare": 1}
    assert sum(map(len, model.freq)) == 5
    assert same(model.df, {"edge": 2.0, "rare": 2.0, "heavy": 1.0})
    stats = reference_bm25(documents)
    assert_queries_agree(model, stats, [["edge"], ["rare", "edge"], ["heavy", "edge", "rare"]], [1, 2, 3, 5])
