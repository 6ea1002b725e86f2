import gc
import math
import sys

import pytest

import tallyrank
from exact import same

N_ERROR = "Parameter 'n' exceeds the document length."


def model(weights, idf, doc_n=None):
    """A Base object whose tf and idf are set by hand."""
    base = tallyrank.Base()
    base.doc_n = len(next(iter(weights.values()))) if doc_n is None else doc_n
    base.tf = weights
    base.idf = idf
    return base


@pytest.fixture
def three():
    return model({"a": [1.0, 0.5, 0.0], "b": [0.25, 0.0, 2.0]}, {"a": 0.7, "b": 0.3})


def test_score_is_the_sum_of_idf_times_weight_in_token_order(three):
    expected = [0.0, 0.0, 0.0]
    for token in ["b", "a", "b"]:
        for i in range(3):
            expected[i] = three.idf[token] * three.tf[token][i] + expected[i]
    assert same(three.get_scores([["b", "a", "unknown", "b"]]), [expected])
    single, double = three.get_scores([["a"], ["a", "a"]])
    assert same(double, [x + x for x in single])


@pytest.mark.parametrize("query", [[], ["unknown"]])
def test_queries_without_known_terms_score_zero(three, query):
    assert same(three.get_scores([query]), [[0.0, 0.0, 0.0]])


def test_queries_never_change_the_object(three):
    three.tf = {**three.tf, "c": [1.0, -1.0, math.nan]}
    three.idf = {**three.idf, "only_idf": 5.0}
    scores = three.get_scores([["c"], ["only_idf"]])
    # A term of tf without an idf entry adds 0.0 * weight.
    assert same(scores, [[0.0, -0.0 + 0.0, math.nan], [0.0, 0.0, 0.0]])
    three.get_topk([["c"]], 3)
    assert three.idf == {"a": 0.7, "b": 0.3, "only_idf": 5.0}


def test_topk_picks_the_best_scores():
    base = model({"t": [0.1, 0.9, 0.5]}, {"t": 1.0})
    assert base.get_topk([["t"]], 2) == ([[0.9, 0.5]], [[1, 2]])
    assert base.get_topk_docs([["t"]], ["zero", "one", "two"], 2) == [["one", "two"]]
    assert base.get_topk([["t"], ["t"]], 2) == ([[0.9, 0.5]] * 2, [[1, 2]] * 2)


def test_a_batch_shares_each_index_and_gives_its_references_back():
    base = model({"t": [i / 1000 for i in range(1000)]}, {"t": 1.0})
    _, indices = base.get_topk([["t"]] * 20, 10)
    assert indices == [list(range(999, 989, -1))] * 20
    best = indices[0][0]
    assert all(row[0] is best for row in indices)
    # Held by the 20 lists, by `best` and by getrefcount's argument: nothing else kept one.
    assert sys.getrefcount(best) == 20 + 2


# n = doc_n: a batch's results wait in rows of a few mebibytes, reused chunk after chunk (here
# 13 queries each), and each chunk's must be taken before the next overwrites them.
@pytest.mark.parametrize("n", [50, 20000])
@pytest.mark.parametrize("threads", ["1", "2", "5"])
def test_a_batch_on_threads_answers_each_query_in_its_place(monkeypatch, threads, n):
    # Work enough to share the batch among threads; the calling thread converts results
    # while others rank, and each must land in its query's place.
    monkeypatch.setenv("TALLYRANK_THREADS", threads)
    corpus = [["w%d" % (i * j % 97) for j in range(i % 11 + 1)] for i in range(20000)]
    m = tallyrank.BM25()
    m.set_model(corpus)
    queries = [["w%d" % q, "w%d" % (q * 7 % 97)] for q in range(60)]
    alone = [m.get_topk([q], n) for q in queries]
    expected = ([a[0][0] for a in alone], [a[1][0] for a in alone])
    assert same(m.get_topk(queries, n), expected)
    scores, indices = m.get_topk_arrays(queries, n)
    assert same((scores.tolist(), indices.tolist()), expected)
    assert m.get_topk_docs(queries, range(20000), n) == expected[1]


@pytest.mark.parametrize("enabled", [True, False])
def test_the_collectors_state_is_left_as_it_was(three, enabled):
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        three.get_topk([["a"]] * 3, 2)
        with pytest.raises(IndexError):
            three.get_topk([["a"]], 4)
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_ranking_is_total_nan_last_ties_by_index():
    base = model({"t": [0.0, math.nan, -1.2, 0.5, -0.0, 0.5, math.nan]}, {"t": 1.0})
    scores, indices = base.get_topk([["t"]], 7)
    assert indices == [[3, 5, 0, 4, 2, 1, 6]]
    assert same(scores[0][:5], [0.5, 0.5, 0.0, 0.0, -1.2])  # 1.0 * -0.0 + 0.0 is 0.0
    assert all(math.isnan(s) for s in scores[0][5:])
    assert base.get_topk([["t"]], 3)[1] == [[3, 5, 0]]


@pytest.mark.parametrize("n", [0, 1, 3])
def test_n_up_to_doc_n_is_accepted(three, n):
    scores, indices = three.get_topk([["a"], []], n)
    assert [len(s) for s in scores] == [n, n] and [len(i) for i in indices] == [n, n]
    assert indices[1] == list(range(n))


@pytest.mark.parametrize("queries", [[["a"]], []])
def test_n_beyond_doc_n_is_an_index_error(three, queries):
    with pytest.raises(IndexError, match=N_ERROR):
        three.get_topk(queries, 4)
    with pytest.raises(IndexError, match=N_ERROR):
        three.get_topk_docs(queries, ["x", "y", "z"], 4)


def test_new_object_answers_empty_lists_and_refuses_the_default_n():
    base = tallyrank.Base()
    assert base.get_scores([["a"]]) == [[]]
    assert base.get_topk([["a"]], 0) == ([[]], [[]])
    with pytest.raises(IndexError, match=N_ERROR):
        base.get_topk([["a"]])


@pytest.mark.parametrize("n", [-1, 1.0, "2"])
def test_n_must_be_a_non_negative_int(three, n):
    with pytest.raises(TypeError):
        three.get_topk([["a"]], n)


def test_short_weight_vector_is_refused_not_read_past(three):
    three.doc_n = 4
    with pytest.raises(ValueError, match=r'tf\["a"\] holds 3 entries, fewer than doc_n \(4\)'):
        three.get_scores([["unknown"], ["a"]])
    with pytest.raises(ValueError, match="doc_n"):
        three.get_topk([["b"]], 1)
    # Longer vectors are fine: the first doc_n weights are read.
    three.doc_n = 2
    assert three.get_scores([["a"]]) == [[0.7, 0.35]]


@pytest.mark.parametrize("n", [1, 5])
def test_a_short_vector_in_a_later_query_is_refused_before_n_and_any_ranking(n):
    # get_topk checks every query's vectors before it ranks the first query and before it
    # checks n (5 exceeds doc_n): only the third query's "c" is short.
    weights = {"a": [1.0, 0.5, 0.0, 2.0], "b": [0.25, 0.0, 2.0, 1.0], "c": [1.0, 2.0, 3.0]}
    base = model(weights, {"a": 0.7, "b": 0.3, "c": 1.0}, doc_n=3)
    base.doc_n = 4
    with pytest.raises(ValueError, match=r'^tf\["c"\] holds 3 entries, fewer than doc_n \(4\)$'):
        base.get_topk([["a"], ["b", "a"], ["a", "c"]], n)
    assert same(base.get_topk([["a"], ["b", "a"]], 1), ([[1.4], [2.0 * 0.7 + 0.3]], [[3], [3]]))


def test_docs_shorter_than_the_ranking_is_refused(three):
    with pytest.raises(IndexError, match="docs holds 2 entries"):
        three.get_topk_docs([["b"]], ["x", "y"], 1)
    # Indices that stay within docs are fine.
    assert three.get_topk_docs([["a"]], ["x", "y"], 2) == [["x", "y"]]


class Documents:
    """A sequence that is not a list, recording which items were read."""

    def __init__(self, items):
        self.items, self.read = items, []

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.read.append(i)
        return self.items[i]


def test_topk_docs_hands_back_the_callers_own_items(three):
    items = [object(), {"id": 1}, ("d", 2)]
    for docs in [items, tuple(items), Documents(items)]:
        result = three.get_topk_docs([["b"], ["a"]], docs, 3)
        assert [[items.index(d) for d in chosen] for chosen in result] == [[2, 0, 1], [0, 1, 2]]
        assert all(any(d is item for item in items) for chosen in result for d in chosen)


def test_topk_docs_reads_only_the_items_it_returns(three):
    docs = Documents([f"d{i}" for i in range(3)])
    assert three.get_topk_docs([["b"]], docs, 1) == [["d2"]]
    assert docs.read == [2]
    # A ranked index beyond the sequence is refused before any item is read.
    short = Documents(["x", "y"])
    with pytest.raises(IndexError, match=r"docs holds 2 entries, fewer than the documents ranked \(3\)"):
        three.get_topk_docs([["b"]], short, 1)
    assert short.read == []


class Failing(Documents):
    def __getitem__(self, i):
        raise KeyError(f"no document {i}")


@pytest.mark.parametrize("docs, error, message", [
    ("abc", TypeError, "docs must be a sequence of documents, not str"),
    (b"abc", TypeError, "docs must be a sequence of documents, not bytes"),
    ({0: "a", 1: "b", 2: "c"}, TypeError, "docs must be a sequence of documents, not dict"),
    (3, TypeError, "docs must be a sequence of documents, not int"),
    (Failing([1, 2, 3]), KeyError, "no document 0"),  # the sequence's own error
])
def test_topk_docs_refuses_what_is_not_a_sequence_of_documents(three, docs, error, message):
    with pytest.raises(error, match=message):
        three.get_topk_docs([["a"]], docs, 1)


@pytest.mark.parametrize("cls, params", [
    (tallyrank.BM25, (1.5, 0.75)), (tallyrank.BM25, (1.2, 0.3)), (tallyrank.BM11, (0.9,)),
    (tallyrank.BM25L, (1.5, 0.75, 0.5)), (tallyrank.TFIDF, ())])
def test_the_best_document_of_a_term_is_found_whatever_its_weight(cls, params):
    # Each query term's best weight is the bound that pruning starts from; a bound rounded
    # the wrong way would lose exactly the documents that score it.
    corpus = [["t"] + ["x%d" % (i % 7)] * (i % 13) for i in range(200)]
    m = cls()
    m.set_model(corpus, *params)
    queries = [["t"], ["x3"], ["x5", "t"], ["x1", "x2"]]
    scores = m.get_scores(queries)
    for n in (1, 2, 5):
        best = [sorted(range(len(s)), key=lambda i: (-s[i], i))[:n] for s in scores]
        assert same(m.get_topk(queries, n), ([[s[i] for i in b] for s, b in zip(scores, best)], best))


def test_documents_beyond_a_lowered_doc_n_set_no_bar_for_the_rest():
    # The best weights of "t" belong to the short documents at the end. Once doc_n leaves
    # them out, what they reach must not be asked of the documents still ranked.
    corpus = [["t"] + ["x"] * 5] * 3000 + [["t"]] * 3000
    m = tallyrank.BM25()
    m.set_model(corpus)
    m.doc_n = 3000
    scores = m.get_scores([["t"]])[0]
    assert same(m.get_topk([["t"]], 10), ([scores[:10]], [list(range(10))]))


@pytest.mark.parametrize("n", [15, 16, 17])
def test_documents_tied_at_the_starting_threshold_are_all_ranked(n):
    # Sixteen short documents spread among long ones hold "t": for n = 16 the 16th best
    # score is exactly the weight their level starts from, and none of them may be lost.
    corpus = [["t"] if i % 125 == 0 else ["t", "x", "y"] if i < 2000 else ["z"] * 4 for i in range(3000)]
    m = tallyrank.BM25()
    m.set_model(corpus)
    scores = m.get_scores([["t"]])[0]
    best = sorted(range(len(scores)), key=lambda i: (-scores[i], i))[:n]
    assert same(m.get_topk([["t"]], n), ([[scores[i] for i in best]], [best]))


def assert_best_n_is_sorted_prefix(base, query, n):
    """get_topk's best n of `query` are the prefix of one sort of its scores: NaN last,
    higher score first, lower index first."""
    scores = base.get_scores([query])[0]
    nan_last = [(math.isnan(s), 0.0 if math.isnan(s) else -s) for s in scores]
    order = sorted(range(len(scores)), key=lambda d: (nan_last[d], d))
    got_scores, got = base.get_topk([query], n)
    assert got == [order[:n]]
    assert same(got_scores, [[scores[d] for d in order[:n]]])


@pytest.mark.parametrize("strategy", ["exhaustive", "term_at_a_time"])
@pytest.mark.parametrize("n", [1, 2, 15, 16, 17, 33, 64, 65, 300])
def test_best_n_of_rising_tied_scores_is_the_sorted_prefix(monkeypatch, strategy, n):
    # Scores that rise with the index keep displacing the best so far, ties (0.0 beside
    # -0.0 among them) cut through every n, and NaN ranks last: the collector keeps a small
    # n in order as documents come and cuts a larger one in batches, both giving the prefix
    # of one sort by (NaN last, higher score first, lower index first).
    monkeypatch.setenv("TALLYRANK_STRATEGY", strategy)
    steps = [0.0, -0.0, 0.25, 0.5, math.nan, 0.25, -1.0]
    weights = [d // 40 + steps[d % len(steps)] if d % 5 else d // 40 for d in range(300)]
    base = model({"t": weights, "u": [0.0] * 299 + [0.5]}, {"t": 1.0, "u": 2.0})
    for query in (["t"], ["u", "t"]):
        assert_best_n_is_sorted_prefix(base, query, n)


@pytest.mark.parametrize("n", [65, 700, 2000])
def test_best_n_of_many_distinct_scores_is_the_sorted_prefix(monkeypatch, n):
    # More distinct scores than the collector counts by value, so the best n are sorted by
    # their ordered bits: "t" spreads positive scores over six hundred orders of magnitude
    # (ties among them) beside 0.0 and -0.0, the least score, which a third of the
    # documents share; "u" mixes both signs, -inf, NaN, the least subnormal and the
    # greatest finite number.
    monkeypatch.setenv("TALLYRANK_STRATEGY", "exhaustive")
    docs = 2000
    t = [0.0 if d % 3 == 0 else -0.0 if d % 3 == 1 and d % 5 == 0 else 10.0 ** ((d * 7919 % 601) - 300)
         for d in range(docs)]
    u = [(d * 7919 % 4001 - 2000) * 0.37 for d in range(docs)]
    for step, value in ((7, -math.inf), (11, math.nan), (13, 5e-324), (17, 1.7976931348623157e308)):
        u[step::step * 3] = [value] * len(u[step::step * 3])
    base = model({"t": t, "u": u}, {"t": 1.0, "u": 1.0})
    for query in (["t"], ["u"]):
        assert_best_n_is_sorted_prefix(base, query, n)


@pytest.mark.parametrize("n", [1, 2, 10, 23, 24])
def test_best_n_of_groups_of_scores_is_the_sorted_prefix(monkeypatch, n):
    # Every document scored, then only the groups of 64 whose largest can reach the n-th
    # best are offered (up to 3,000 / 64 / 2 = 23 groups bound n). Ties at that bound run
    # across groups, one group holds only NaN and one only -inf, -0.0 sits beside 0.0;
    # and with "u" most scores are NaN, so fewer groups hold a number than n asks for.
    monkeypatch.setenv("TALLYRANK_STRATEGY", "exhaustive")
    docs = 3000
    t = [(d * 37 % 11) / 4 for d in range(docs)]
    t[320:384] = [math.nan] * 64
    t[576:640] = [-math.inf] * 64
    t[1000:1010] = [-0.0] * 10
    t[docs - 1] = 2.5
    u = [math.nan] * docs
    for d in (3, 700, 701, 2500, 2999):
        u[d] = 1.0
    base = model({"t": t, "u": u}, {"t": 1.0, "u": 1.0})
    for query in (["t"], ["t", "u"]):
        assert_best_n_is_sorted_prefix(base, query, n)
