"""Every strategy that finds a query's best documents gives the exhaustive one's bits.

TALLYRANK_STRATEGY forces a strategy (one that does not apply to a query falls back to one
that does); unset, the engine chooses. The exhaustive strategy scores every document and
selects once, so it is the reference for the others.
"""

import itertools
import math
import random

import pytest

import tallyrank
from exact import same

STRATEGIES = ["term_at_a_time", "window_scan", "max_score", "candidates", "essential_ranges", "above_absent", None]  # None: the engine's choice
LENGTHS = [1, 2, 3, 5, 7, 8, 9, 13, 16, 24, 32, 48, 64]


def zipf_corpus(doc_n, vocabulary, seed):
    """Documents of 1 to 30 tokens over words w0, w1, ... drawn with weight 1 / (rank + 1):
    common words hold many documents (their lists keep bits and best levels), rare ones few."""
    rng = random.Random(seed)
    words = [f"w{i}" for i in range(vocabulary)]
    weights = [1.0 / (i + 1) for i in range(vocabulary)]
    return [rng.choices(words, weights, k=rng.randint(1, 30)) for _ in range(doc_n)]


def random_queries(corpus, seed):
    """Queries of each length in LENGTHS distinct terms, common and rare, some with a
    repeated token or a token no document holds."""
    rng = random.Random(seed)
    vocabulary = sorted({t for doc in corpus for t in doc}, key=lambda t: int(t[1:]))
    queries = []
    for length in LENGTHS:
        for _ in range(3):
            terms = rng.sample(vocabulary, min(length, len(vocabulary)))
            if rng.random() < 0.3:
                terms.insert(rng.randrange(len(terms) + 1), rng.choice(terms))
            if rng.random() < 0.2:
                terms.append("unknown")
            queries.append(terms)
    return queries


def by_fields(corpus):
    """The corpus as two fields: a title (the first three tokens) and a body (the rest)."""
    return [[doc[:3] for doc in corpus], [doc[3:] for doc in corpus]]


MODELS = {
    "TFIDF": lambda c: (tallyrank.TFIDF(), (c,)),
    "BM25": lambda c: (tallyrank.BM25(), (c,)),
    "BM11": lambda c: (tallyrank.BM11(), (c,)),
    "BM15": lambda c: (tallyrank.BM15(), (c,)),
    "BM25L": lambda c: (tallyrank.BM25L(), (c,)),
    "BM25Plus": lambda c: (tallyrank.BM25Plus(), (c,)),
    "BM25T": lambda c: (tallyrank.BM25T(), (c,)),
    "BM25F": lambda c: (tallyrank.BM25F(), (by_fields(c),)),
}

# (documents, vocabulary): a small corpus, and one of two windows of documents whose common
# terms keep their lists as bits.
CORPORA = {"small": (700, 300), "two windows": (20_000, 3_000)}


@pytest.fixture(scope="module", params=list(CORPORA))
def corpus(request):
    doc_n, vocabulary = CORPORA[request.param]
    return zipf_corpus(doc_n, vocabulary, seed=doc_n)


def topk_with(monkeypatch, strategy, model, queries, n):
    if strategy is None:
        monkeypatch.delenv("TALLYRANK_STRATEGY", raising=False)
    else:
        monkeypatch.setenv("TALLYRANK_STRATEGY", strategy)
    return model.get_topk(queries, n)


@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@pytest.mark.parametrize("model_name", list(MODELS))
def test_every_strategy_ranks_as_the_exhaustive_one(monkeypatch, corpus, model_name, term_frequency):
    model, args = MODELS[model_name](corpus)
    model.set_model(*args, term_frequency=term_frequency)
    queries = random_queries(corpus, seed=len(corpus) + len(model_name))
    for n in (1, 10, 100, len(corpus)):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)


@pytest.mark.parametrize("model_name, idf_form", [("BM25", "rsj"), ("BM25Plus", "rsj"), ("BM25T", "rsj"),
                                                   ("BM25Plus", "plus_one")])
def test_every_strategy_ranks_as_the_exhaustive_one_under_other_idf_forms(monkeypatch, corpus, model_name, idf_form):
    # The commonest words of these corpora are in more than half of the documents: their rsj
    # IDF is negative, and with it BM25Plus's contribution of a document without the word.
    # The other forms are positive, as the default is.
    model, args = MODELS[model_name](corpus)
    model.set_model(*args, term_frequency="count", idf_form=idf_form)
    queries = random_queries(corpus, seed=len(corpus) + len(model_name))
    queries += [["w0", "w1"], ["w0", "w5", "w40", "w200"], [f"w{i}" for i in range(12)]]
    for n in (1, 10, 100, len(corpus)):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)


def hand_made(seed, doc_n=400, terms=40):
    """A Base whose weight vectors are set by hand: sparse ones whose absent documents weigh a
    non-zero fill, some listed weights infinite, NaN or -0.0, and negative or missing IDFs."""
    rng = random.Random(seed)
    special = [math.inf, -math.inf, math.nan, -0.0, 0.0]
    tf, idf = {}, {}
    for t in range(terms):
        fill = rng.choice([0.0, 0.0, 0.25, -0.5, 1e-300])
        weights = [fill] * doc_n
        for d in rng.sample(range(doc_n), rng.randint(1, doc_n // 2)):
            weights[d] = rng.choice(special) if rng.random() < 0.02 else rng.uniform(-1.0, 3.0)
        tf[f"t{t}"] = weights
        if rng.random() < 0.9:
            idf[f"t{t}"] = rng.choice([rng.uniform(0.0, 4.0), -rng.uniform(0.0, 1.0), 0.0])
    base = tallyrank.Base()
    base.doc_n = doc_n
    base.tf = tf
    base.idf = idf
    return base, sorted(tf)


@pytest.mark.parametrize("seed", range(4))
def test_every_strategy_ranks_hand_made_weights_as_the_exhaustive_one(monkeypatch, seed):
    # Non-zero fills make each absent contribution count at its place in the fold; infinite
    # and NaN weights leave no bound to prune with, and NaN ranks after every number.
    base, vocabulary = hand_made(seed)
    rng = random.Random(seed)
    queries = [rng.choices(vocabulary, k=length) for length in LENGTHS]
    for n in (1, 10, base.doc_n):
        expected = topk_with(monkeypatch, "exhaustive", base, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, base, queries, n), expected), (strategy, n)


@pytest.mark.parametrize("delta", [1e15, 1e16])
@pytest.mark.parametrize("model_cls", [tallyrank.BM25L, tallyrank.BM25Plus])
def test_absent_terms_that_swamp_the_weights_rank_as_the_exhaustive_one(monkeypatch, model_cls, delta):
    # A delta near 2^53 gives every absent term a contribution where doubles are 1 to 16
    # apart: documents whose listed weights differ round to one score and rank by index. A
    # strategy that ranks by the listed terms' gains over the absent ones must allow for
    # the rounding of the folds (without it, documents of equal score were lost).
    corpus = zipf_corpus(700, 300, seed=1)
    model = model_cls()
    model.set_model(corpus, delta=delta)
    queries = random_queries(corpus, seed=3)
    for n in (1, 10):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)


@pytest.mark.parametrize("doc_n", [None, 333])
@pytest.mark.parametrize("delta", [0.5, 1e15])
@pytest.mark.parametrize("model_cls", [tallyrank.BM25L, tallyrank.BM25Plus])
def test_repeated_terms_gains_rank_as_the_exhaustive_one(monkeypatch, model_cls, delta, doc_n):
    # above_absent reads a term that occurs k times once, adding k times its gain (rounded
    # for k = 3, 5, 7), and a counted term's exceptions apart from its other postings; with
    # doc_n inside the lists (333: inside a block), only the postings below it count. The
    # occurrences are spread over the query, whose exact fold takes them in its order.
    corpus = zipf_corpus(700, 300, seed=2)
    model = model_cls(term_frequency="count")
    model.set_model(corpus, delta=delta)
    if doc_n is not None:
        model.doc_n = doc_n
        model.set_tf(1.5, 0.75, delta)
    rng = random.Random(4)
    vocabulary = sorted({t for doc in corpus for t in doc})
    queries = []
    for length in (2, 5, 12):
        for _ in range(4):
            query = [t for t in rng.sample(vocabulary, length) for _ in range(rng.choice([1, 3, 5, 7]))]
            rng.shuffle(query)
            queries.append(query)
    queries.append(["w0", "w1"] * 7)
    for n in (1, 10):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in ("above_absent", None):
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)


@pytest.mark.parametrize("model_cls", [tallyrank.BM25, tallyrank.BM25Plus])
def test_very_long_queries_rank_as_the_exhaustive_one(monkeypatch, model_cls):
    # Thousands of tokens: every distinct word of the corpus, and one common word repeated.
    corpus = zipf_corpus(3_000, 2_000, seed=5)
    model = model_cls()
    model.set_model(corpus)
    every_word = sorted({t for doc in corpus for t in doc})
    queries = [every_word, ["w0"] * 3_000, every_word + ["w3"] * 500]
    expected = topk_with(monkeypatch, "exhaustive", model, queries, 10)
    assert same(topk_with(monkeypatch, None, model, queries, 10), expected)


@pytest.fixture(scope="module")
def repeated_common_word():
    """Two windows of documents that all hold "c" and a word of a few hundred, "c" 4 to 10
    times in a scattered twenty: under counts those outweigh every other document's "c",
    though their presence weights (set by length alone) rank them nowhere in particular."""
    rng = random.Random(3)
    docs = []
    for d in range(20_000):
        doc = ["c", f"r{d % 300}"] + [f"f{rng.randrange(2_000)}" for _ in range(rng.randint(0, 12))]
        if d % 997 == 0:
            doc += ["c"] * rng.randint(3, 9)
        docs.append(doc)
    return docs


@pytest.mark.parametrize("model_cls", [tallyrank.BM25, tallyrank.BM25L, tallyrank.TFIDF])
def test_counted_common_word_ranks_as_the_exhaustive_one(monkeypatch, repeated_common_word, model_cls):
    # "c" is in every document, so its list is walked whole or its repeats alone, and its
    # best documents are repeats (TFIDF: its IDF is below 0). Wrongly dropping a repeat at
    # first sight by its presence weight, or reading its weight as the present one, would
    # change the top documents.
    model = model_cls(term_frequency="count")
    model.set_model(repeated_common_word)
    queries = [["c"], ["c", "r7"], ["r7", "c", "f3"], ["f1", "f2", "c", "r0"]]
    for n in (1, 10, 25, 1000):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)


@pytest.fixture(scope="module")
def graded_common_words():
    """Two windows of documents of one length: every third holds "c" 1 to 5 times (so each
    count's documents tie exactly), the first and last documents of both windows hold it 8
    times, and "f" fills the rest of every document."""
    edges = {0, 16_383, 16_384, 19_999}
    docs = []
    for d in range(20_000):
        repeats = 8 if d in edges else 1 + d // 3 % 5 if d % 3 == 0 else 0
        docs.append(["c"] * repeats + [f"r{d % 300}"] + ["f"] * (10 - repeats))
    return docs


@pytest.mark.parametrize("model_cls", [tallyrank.BM25, tallyrank.BM25Plus])
def test_counted_ties_and_window_edges_rank_as_the_exhaustive_one(monkeypatch, graded_common_words, model_cls):
    # Nearly every listed document is an exception, and the n-th best falls inside a run of
    # equal weights: a document whose weight equals the one that its bound stops at is
    # dropped, the next one up kept. The best documents sit at the windows' edges, where a
    # walk beside the exceptions must pick them up and hand them over.
    model = model_cls(term_frequency="count")
    model.set_model(graded_common_words)
    queries = [["c"], ["c", "r7"], ["r7", "f", "c"], ["f", "c"]]
    for n in (1, 4, 10, 1000, 2000):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)


@pytest.fixture(scope="module")
def three_kinds_of_exceptions():
    """3,000 documents where "common" is in most, 0 to 3 times (many exceptions: a map of
    them), "often" in half, nearly always once (few exceptions: found by a finger), "plain"
    in a third, once (none), beside a few hundred Zipf words."""
    rng = random.Random(7)
    words = [f"w{i}" for i in range(400)]
    docs = []
    for _ in range(3_000):
        doc = ["common"] * rng.choice([0, 1, 1, 2, 3])
        if rng.random() < 0.5:
            doc += ["often"] * rng.choice([1] * 9 + [2])
        if rng.random() < 0.3:
            doc.append("plain")
        doc += rng.choices(words, [1 / (i + 1) for i in range(400)], k=rng.randint(1, 30))
        docs.append(doc)
    queries = [rng.sample(["common", "often", "plain"], rng.randint(1, 3)) + rng.sample(words, rng.randint(0, 40))
               for _ in range(100)]
    return docs, queries


@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@pytest.mark.parametrize("model_cls", [tallyrank.BM25L, tallyrank.BM25Plus])
def test_few_candidates_take_each_kind_of_term_weight_as_the_exhaustive_one(
        monkeypatch, three_kinds_of_exceptions, model_cls, term_frequency):
    # With few candidates, above_absent reads each term's weight of a candidate by the
    # list's bit and then the exception map, the finger over few exceptions, or the present
    # weight: a wrong kind of read gives a candidate another term's or another count's weight.
    docs, queries = three_kinds_of_exceptions
    model = model_cls(term_frequency=term_frequency)
    model.set_model(docs, delta=0.5)
    for n in (1, 3, 10, 50):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        assert same(topk_with(monkeypatch, "above_absent", model, queries, n), expected), n


@pytest.fixture(scope="module")
def runs_of_repeats():
    """Two windows of documents of one length. "c" is in two fifths of them, nearly always
    more than once: 2 or 3 times in runs, 9 times in every 101st document, once in a few.
    Each document also holds one of 401 rare words, whatever its count of "c"."""
    docs = []
    for d in range(20_000):
        repeats = 9 if d % 101 == 0 else 2 if d % 5 == 0 else 3 if d % 5 == 1 else 1 if d % 35 == 2 else 0
        docs.append(["c"] * repeats + [f"r{d % 401}"] + ["f"] * (11 - repeats))
    return docs


@pytest.mark.parametrize("model_cls", [tallyrank.BM25, tallyrank.BM25Plus])
def test_counted_runs_passed_unread_rank_as_the_exhaustive_one(monkeypatch, tmp_path, runs_of_repeats, model_cls):
    # Once the threshold passes the weight of 2 or 3 repeats, the common word walks only its
    # repeats, and whole runs of them whose bound stays below the threshold go unread; the
    # rare words' documents in those runs must still get their repeats' weights (a present
    # weight in their place would lower their scores). n cuts through the ties of the
    # documents with 9, 3 and 2 repeats. The runs' bounds are derived again on loading an
    # index file.
    model = model_cls(term_frequency="count")
    model.set_model(runs_of_repeats)
    model.save_index(str(tmp_path / "model.index"))
    loaded = tallyrank.load_index(str(tmp_path / "model.index"))
    queries = [["r7", "c"], ["c", "r7", "r8"], ["r400", "c", "r0"], ["c"]]
    for n in (1, 10, 60, 100, 250, 600, 1000, 5000):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)
        assert same(topk_with(monkeypatch, "window_scan", loaded, queries, n), expected), n


@pytest.mark.parametrize("n", [1, 10, 25, 40])
def test_candidates_stop_early_and_keep_ties_in_index_order(monkeypatch, n):
    # Thirty identical documents hold every rare term of the query and score alike, far
    # above any document of the common terms alone: the sums stop before the common lists
    # (kept as bits), and n cuts through the tie, which index order settles.
    rng = random.Random(n)
    rare = [f"r{i}" for i in range(24)]
    common = [f"c{i}" for i in range(4)]
    docs = [rng.sample(common, rng.randint(1, 4)) + [f"x{rng.randrange(500)}"] for _ in range(6_000)]
    for d in rng.sample(range(len(docs)), 30):
        docs[d] = rare + ["c0"]
    for d in rng.sample(range(len(docs)), 20):  # some of the rare terms, lower
        docs[d] = rng.sample(rare, 5) + ["c1"]
    model = tallyrank.BM25()
    model.set_model(docs)
    queries = [rare + common, common + rare[:3] + common, rare[::-1] + ["c2"] * 3]
    expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
    assert same(topk_with(monkeypatch, "candidates", model, queries, n), expected)


@pytest.mark.parametrize("n", [1, 10, 40])
def test_candidates_set_aside_documents_the_common_terms_cannot_lift(monkeypatch, n):
    # Eight common words, each in most documents, hold several postings a document: after
    # the rare terms' sums, the documents that even every common term could not lift to the
    # n-th best are set aside before each common list adds, by one float and by each
    # document's own weight (the documents' lengths vary, and with them the weights). Some
    # documents hold one rare term and every common one, near those that hold two rare
    # terms and few common ones. The batch's queries run one after another: what a query
    # set aside must not linger into the next.
    rng = random.Random(n)
    rare = [f"r{i}" for i in range(12)]
    common = [f"c{i}" for i in range(8)]
    docs = []
    for _ in range(8_000):
        doc = [w for w in common if rng.random() < 0.85] + [f"x{rng.randrange(900)}" for _ in range(rng.randint(0, 12))]
        if rng.random() < 0.02:
            doc += rng.sample(rare, rng.randint(1, 3))
        rng.shuffle(doc)
        docs.append(doc or ["x0"])
    model = tallyrank.BM25()
    model.set_model(docs)
    queries = [rare + common, common + rare[:4], rare[6:] + common + common[:3], rare[:1] + common]
    expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
    assert same(topk_with(monkeypatch, "candidates", model, queries, n), expected)


@pytest.mark.parametrize("n", [1, 10, 40])
@pytest.mark.parametrize("most_filler", [12, 600])
def test_candidates_set_aside_where_most_documents_are_met(monkeypatch, most_filler, n):
    # No rare term: the sums add a few of six words in 40% of the documents each and meet
    # most documents, which the common lists then add to: where those hold fewer postings
    # than the corpus has documents (the fourth query), every document met, dense in its
    # words of 64; where they hold more, those left after many are set aside one by one.
    # With up to 600 filler tokens the documents take over 256 lengths, more present
    # weights than one-byte codes name: each is bounded by its level's upper edge, which
    # must not fall below the weight.
    rng = random.Random(n * most_filler)
    medium = [f"m{i}" for i in range(6)]
    common = [f"c{i}" for i in range(8)]
    docs = []
    for _ in range(8_000):
        doc = [w for w in common if rng.random() < 0.85] + [w for w in medium if rng.random() < 0.4]
        doc += [f"x{rng.randrange(900)}" for _ in range(rng.randint(0, most_filler))]
        rng.shuffle(doc)
        docs.append(doc or ["x0"])
    model = tallyrank.BM25()
    model.set_model(docs)
    queries = [medium + common, common + medium[:4], medium[3:] + common + common[:3], medium[:1] + common[:1],
               common[:1] + medium[:2]]
    expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
    assert same(topk_with(monkeypatch, "candidates", model, queries, n), expected)


@pytest.fixture(scope="module", params=[70_000, 270_000])
def large_corpus(request):
    """Short documents, more of them than the automatic choice needs for the candidates
    (2^16) and for its large-corpus rules (2^18)."""
    rng = random.Random(request.param)
    words = [f"w{i}" for i in range(5_000)]
    # Cumulative weights once: the same draws as weights, without summing them per document.
    cumulative = list(itertools.accumulate(1.0 / (i + 1) for i in range(len(words))))
    return [rng.choices(words, cum_weights=cumulative, k=rng.randint(1, 8)) for _ in range(request.param)]


@pytest.mark.parametrize(
    "model_cls, term_frequency",
    [(tallyrank.BM25, "presence"), (tallyrank.BM25, "count"), (tallyrank.BM25L, "presence"), (tallyrank.BM25T, "presence")],
)
def test_automatic_choice_on_large_corpora_ranks_as_the_exhaustive_one(monkeypatch, large_corpus, model_cls, term_frequency):
    # Where the choice reads the corpus's size, the query's postings and n: candidates for
    # many postings and a small n, the window scan up to 6 terms (MaxScore up to 12),
    # essential_ranges for 7 to 11 presence terms with many postings and a small n, every
    # document at once for a query listing half of them, MaxScore where the window scan
    # does not apply, above_absent for BM25L's queries of 8 terms or more (its lists here
    # are blocks of ids, not the plain 16-bit ids of smaller corpora).
    model = model_cls(term_frequency=term_frequency)
    model.set_model(large_corpus)
    rng = random.Random(len(large_corpus))
    queries = [[f"w{rng.randrange(3_000)}" for _ in range(length)] for length in LENGTHS]
    queries += [[f"w{i}" for i in range(length)] for length in (2, 8, 16, 40)]  # the commonest words
    for n in (1, 10, 60, 1000):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        assert same(topk_with(monkeypatch, None, model, queries, n), expected), n


@pytest.mark.parametrize("empty", [(0, 351, 702), tuple(range(0, 720, 20))])
@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@pytest.mark.parametrize("model_cls", [tallyrank.TFIDF, tallyrank.BM11])
def test_empty_documents_rank_as_the_exhaustive_one(monkeypatch, tmp_path, model_cls, term_frequency, empty):
    # Dividing by an empty document's length, these models weigh it 0 / 0 = NaN for every
    # term it lacks, and every other document 0.0: a few such documents are scored apart from
    # the others (ranked through a fill), and with many every document is scored for every
    # term. NaN scores rank last, by index; n = 700 cuts through them. The empty documents are
    # found again on loading an index file.
    corpus = zipf_corpus(700, 300, seed=7)
    for d in empty:
        corpus.insert(d, [])
    model = model_cls(term_frequency=term_frequency)
    model.set_model(corpus)
    model.save_index(str(tmp_path / "model.index"))
    loaded = tallyrank.load_index(str(tmp_path / "model.index"))
    queries = random_queries(corpus, seed=8) + [["unknown"]]
    for n in (1, 10, 700, len(corpus)):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        if n == len(corpus):
            assert expected[1][0][-len(empty):] == list(empty) and math.isnan(expected[0][0][-1])
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)
        assert same(topk_with(monkeypatch, None, loaded, queries, n), expected), n


@pytest.mark.parametrize("term_frequency", ["presence", "count"])
@pytest.mark.parametrize("model_cls", [tallyrank.BM25, tallyrank.BM25Plus])
def test_present_weights_of_many_values_rank_as_the_exhaustive_one(monkeypatch, model_cls, term_frequency):
    # One document of each length from 1 to 400: more distinct present weights than one-byte
    # codes can name, so the passes read the weights themselves; beside the coded corpora
    # above, a pass that took a code for a weight would rank these wrongly. Under counts most
    # words repeat in the long documents, read beside those weights.
    rng = random.Random(11)
    corpus = [rng.choices([f"w{i}" for i in range(60)], k=length) for length in range(1, 401)]
    rng.shuffle(corpus)
    model = model_cls(term_frequency=term_frequency)
    model.set_model(corpus)
    queries = random_queries(corpus, seed=12)
    for n in (1, 10, 100):
        expected = topk_with(monkeypatch, "exhaustive", model, queries, n)
        for strategy in STRATEGIES:
            assert same(topk_with(monkeypatch, strategy, model, queries, n), expected), (strategy, n)
