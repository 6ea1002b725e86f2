"""Array results: get_scores_array and get_topk_arrays give the list methods' values bit for
bit, as 2-D buffers that numpy wraps in place."""

import gc
import math
import random

import pytest

import tallyrank
from exact import same

N_ERROR = "Parameter 'n' exceeds the document length."

CORPUS = [["a", "b", "a"], ["b", "c"], ["c"], [], ["a", "d", "d", "e"], ["e", "b"]]
QUERIES = [["a"], ["b", "c", "b"], [], ["unknown"], ["e", "a", "d"]]


def built(cls):
    model = cls()
    if cls is tallyrank.BM25F:
        model.set_model([CORPUS, [list(reversed(d)) for d in CORPUS]])
    elif cls is tallyrank.Base:
        # Weights set by hand: NaN, -0.0 and infinities pass through as they are.
        model.doc_n = 4
        model.tf = {"a": [1.0, -0.0, math.nan, 2.0], "b": [math.inf, 0.5, -1.0, -0.0]}
        model.idf = {"a": 0.5, "b": -2.0}
    else:
        model.set_model(CORPUS)
    return model


CLASSES = [tallyrank.Base, tallyrank.TFIDF, tallyrank.BM25, tallyrank.BM11, tallyrank.BM15, tallyrank.BM25L,
           tallyrank.BM25Plus, tallyrank.BM25T, tallyrank.BM25F]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_arrays_hold_the_lists_values_bit_for_bit(cls):
    model = built(cls)
    queries = QUERIES + [["a", "b"], ["b", "a", "a"]]
    scores = model.get_scores_array(queries)
    assert (scores.format, scores.ndim, scores.shape) == ("d", 2, (len(queries), model.doc_n))
    assert same(scores.tolist(), model.get_scores(queries))
    for n in sorted({0, 1, 3, model.doc_n}):
        top_scores, top_indices = model.get_topk_arrays(queries, n)
        assert (top_scores.format, top_indices.format) == ("d", "q")
        assert top_scores.shape == top_indices.shape == (len(queries), n)
        listed_scores, listed_indices = model.get_topk(queries, n)
        assert same(top_scores.tolist(), listed_scores)
        assert top_indices.tolist() == listed_indices
    if model.doc_n >= 5:
        assert model.get_topk_arrays(queries=queries)[1].shape == (len(queries), 5)  # n = 5 by default


def test_a_batch_ranked_on_several_threads_fills_every_row():
    # doc_n * queries beyond a million: the queries are spread over threads.
    rng = random.Random(7)
    corpus = [[f"t{rng.randrange(300)}" for _ in range(6)] for _ in range(20_000)]
    model = tallyrank.BM25()
    model.set_model(corpus)
    queries = [[f"t{rng.randrange(320)}" for _ in range(rng.randrange(4))] for _ in range(64)]
    assert same(model.get_scores_array(queries).tolist(), model.get_scores(queries))
    scores, indices = model.get_topk_arrays(queries, 10)
    assert (same(scores.tolist(), model.get_topk(queries, 10)[0])
            and indices.tolist() == model.get_topk(queries, 10)[1])


def test_empty_batches_and_models_give_empty_rows():
    model = built(tallyrank.BM25)
    assert model.get_scores_array([]).shape == (0, len(CORPUS))
    assert model.get_topk_arrays([], 2)[0].shape == (0, 2)
    empty = tallyrank.Base()
    assert empty.get_scores_array([["a"], []]).tolist() == [[], []]
    assert [a.shape for a in empty.get_topk_arrays([["a"]], 0)] == [(1, 0), (1, 0)]


@pytest.mark.parametrize("call", [
    lambda m: m.get_topk_arrays([["a"]], len(CORPUS) + 1),
    lambda m: m.get_topk_arrays([["a"]], -1),
    lambda m: m.get_scores_array("a"),
    lambda m: m.get_scores_array([["a", 1]]),
    lambda m: m.get_topk_arrays([[None]], 1),
], ids=["n beyond doc_n", "negative n", "a str for queries", "an int token", "a None token"])
def test_bad_input_raises_as_the_list_methods_do_and_changes_nothing(call):
    model = built(tallyrank.BM25)
    before = (model.tf, model.idf, model.get_scores(QUERIES))
    with pytest.raises((IndexError, TypeError)) as raised:
        call(model)
    if raised.type is IndexError:
        assert str(raised.value) == N_ERROR
    assert same((model.tf, model.idf, model.get_scores(QUERIES)), before)


def test_a_short_weight_vector_is_refused():
    model = built(tallyrank.BM25)
    model.doc_n = len(CORPUS) + 1
    with pytest.raises(ValueError, match=r'tf\["a"\] holds 6 entries, fewer than doc_n \(7\)'):
        model.get_scores_array([["a"]])
    with pytest.raises(ValueError, match="fewer than doc_n"):
        model.get_topk_arrays([["a"]], 1)


def test_an_array_outlives_its_model_and_is_the_callers_to_change():
    model = built(tallyrank.BM25)
    expected = model.get_scores([["a"]])
    scores = model.get_scores_array([["a"]])
    del model
    gc.collect()
    assert same(scores.tolist(), expected)
    scores[0, 0] = -1.0  # writable, and owned by the result alone
    assert scores[0, 0] == -1.0


def test_numpy_wraps_the_arrays_without_a_copy():
    np = pytest.importorskip("numpy")
    model = built(tallyrank.BM25)
    view = model.get_scores_array(QUERIES)
    scores = np.asarray(view)
    assert scores.dtype == np.float64 and scores.flags.c_contiguous
    scores[1, 2] = 42.0  # the view sees the write: one buffer
    assert view[1, 2] == 42.0
    top_scores, top_indices = map(np.asarray, model.get_topk_arrays(QUERIES, 3))
    assert top_indices.dtype == np.int64
    listed = model.get_scores(QUERIES)
    assert all(top_scores[q, j] == listed[q][top_indices[q, j]] for q in range(len(QUERIES)) for j in range(3))
