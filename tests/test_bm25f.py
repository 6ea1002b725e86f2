"""BM25F: fielded documents, per-field length normalisation and weights, field-count IDF."""

import math
import pickle
import re

import pytest

import tallyrank
from exact import same
from reference import div

N_ERROR = "Parameter 'n' exceeds the document length."

# Two fields of two documents: a title and a body.
EXAMPLE = [[["a"], ["b"]],
           [["a", "b", "c"], ["c"]]]
DEFAULTS = dict(k=1.5, b=[0.75, 0.75], w=[3.0, 1.0])
FILE_KEYS = ["k", "b", "w", "doc_n", "field_dl", "field_avgdl", "field_freq", "field_df",
             "total_df", "tf", "idf"]
ATTRIBUTES = ["doc_n", "avgdl", "dl", "df", "idf", "tf", "freq",
              "k", "b", "w", "field_avgdl", "field_dl", "total_df", "field_freq"]


def expected_tf(fields, k, b, w, tf=None):
    """The weights of set_tf over the statistics of `fields`, starting from `tf`:
    per field, v = (w * p) / ((L * b) / A + (1 - b)) added into tf as v + tf, then
    every entry saturated as ((k + 1) * x) / (k + x)."""
    tf = {token: list(v) for token, v in (tf or {}).items()}
    for f, field in enumerate(fields):
        lengths = [len(doc) for doc in field]
        avgdl = div(float(sum(lengths)), float(len(field)))
        for token in {t for doc in field for t in doc}:
            v = [div(w[f] * (1.0 if token in doc else 0.0), div(float(L) * b[f], avgdl) + (1 - b[f]))
                 for doc, L in zip(field, lengths)]
            tf[token] = [x + y for x, y in zip(v, tf[token])] if token in tf else v
    k1 = k + 1
    return {token: [div(k1 * x, k + x) for x in v] for token, v in tf.items()}


def expected_idf(doc_n, total_df):
    return {token: math.log(float(doc_n + 1)) - math.log(n + 0.5) for token, n in total_df.items()}


def expected_scores(tf, idf, query):
    scores = [0.0] * len(next(iter(tf.values())))
    for token in query:
        scores = [idf[token] * x + s for x, s in zip(tf[token], scores)]
    return scores


def built(fields=EXAMPLE, **params):
    model = tallyrank.BM25F()
    model.set_model(fields, **params)
    return model


def snapshot(model, tmp_path):
    """Every attribute, plus field_df as the model file holds it."""
    path = tmp_path / "snapshot.pkl"
    model.save_model(str(path))
    with open(path, "rb") as f:
        field_df = pickle.load(f)["field_df"]
    path.unlink()
    return {**{name: getattr(model, name) for name in ATTRIBUTES}, "field_df": field_df}


def test_rows_docstrings_and_attributes():
    cls = tallyrank.BM25F
    assert cls.__bases__ == (tallyrank.Base,)
    rows = [("set_tf", "Set term frequency values"), ("set_idf", "Calculate the IDF values"),
            ("set_model", "Set a BM25F model"), ("save_model", "Save a BM25F model"),
            ("load_model", "Load a BM25F model")]
    attributes = ["k", "b", "w", "field_avgdl", "field_dl", "total_df", "field_freq"]
    assert [name for name in vars(cls) if not name.startswith("_")] == [r[0] for r in rows] + attributes
    for name, doc in rows:
        assert getattr(cls, name).__doc__ == doc
    model = cls()
    assert not hasattr(model, "field_df")
    assert (model.k, model.b, model.w, model.field_avgdl, model.field_dl, model.total_df,
            model.field_freq) == (0.0, [], [], [], [], {}, [])
    with pytest.raises(TypeError):
        model.set_tf(2)  # set_tf has no defaults
    with pytest.raises(TypeError):
        model.set_model([["a"], ["b"]])  # documents where fields are expected


def test_worked_example_bit_for_bit():
    model = built()
    assert model.doc_n == 2
    assert model.field_dl == [[1, 1], [3, 1]]
    assert same(model.field_avgdl, [1.0, 2.0])
    assert same(model.total_df, {"a": 2.0, "b": 2.0, "c": 1.0})
    assert model.field_freq == [[{"a": 1}, {"b": 1}], [{"a": 1, "b": 1, "c": 1}, {"c": 1}]]
    tf = expected_tf(EXAMPLE, **DEFAULTS)
    idf = expected_idf(2, {"a": 2.0, "b": 2.0, "c": 1.0})
    assert same(model.tf, tf) and same(model.idf, idf)
    # Base's statistics were scratch space only.
    assert (model.dl, model.df, model.freq) == ([], {}, [])
    assert same(model.avgdl, 0.0)

    queries = [["c"], ["a", "c"]]
    scores = model.get_scores(queries)
    assert same(scores, [expected_scores(tf, idf, q) for q in queries])
    # Cross-check against independently rounded figures.
    approx = lambda values: pytest.approx(values, rel=5e-6, abs=0.0)
    assert model.tf == {"a": approx([1.78261, 0.0]), "b": approx([0.816327, 1.66667]),
                        "c": approx([0.816327, 1.29032])}
    assert model.idf == {"a": approx(0.182322), "b": approx(0.182322), "c": approx(0.693147)}
    assert scores == [approx([0.565834, 0.894383]), approx([0.890842, 0.894383])]
    assert model.get_topk(queries, 2)[1] == [[1, 0], [1, 0]]


THIRD_FIELD = [["c", "c"], ["d"]]
# Average field lengths 5/3 and 2, where every regrouping of the formulas changes bits.
THREE_DOCUMENTS = [[["a", "b", "a"], ["b"], ["c"]],
                   [["c", "a"], ["a"], ["b", "c", "d", "e", "f"]]]


@pytest.mark.parametrize("fields, params, b, w", [
    (EXAMPLE, {}, [0.75, 0.75], [3.0, 1.0]),
    (EXAMPLE[:1], {}, [0.75], [3.0]),
    (EXAMPLE + [THIRD_FIELD], {}, [0.75, 0.75, 0.75], [3.0, 1.0, 1.0]),
    (EXAMPLE, dict(b=[0.5], w=[2.0, 2.0, 2.0]), [0.5, 0.75], [2.0, 2.0]),
    (EXAMPLE, dict(k=0.9, b=[0.2, 0.4, 0.6], w=[]), [0.2, 0.4], [1.0, 1.0]),
    (THREE_DOCUMENTS, dict(k=1.2, b=[0.3, 0.6], w=[3.0, 0.7]), [0.3, 0.6], [3.0, 0.7]),
], ids=["defaults", "one field", "three fields", "pad b, truncate w", "truncate b, pad w",
        "evaluation order"])
def test_b_and_w_are_fitted_to_the_fields_and_used(fields, params, b, w):
    model = built(fields, **params)
    k = params.get("k", 1.5)
    assert (model.k, model.b, model.w) == (k, b, w)
    assert same(model.tf, expected_tf(fields, k, b, w))


def test_token_in_every_field_gets_the_lowest_idf():
    fields = [[["x"], ["y", "z"], ["y", "q"]],
              [["x"], ["z"], ["y"]]]
    model = built(fields)
    lowest = math.log(4.0) - math.log(2.5)
    # x lies in one document, y in two: both in every field, both the lowest IDF.
    assert same(model.idf["x"], lowest) and same(model.idf["y"], lowest)
    assert same(model.idf["q"], math.log(4.0) - math.log(1.5))
    assert min(model.idf.values()) == lowest


def test_occurrence_counts_do_not_weigh():
    model = built([[["x", "x"], ["x", "y"]]])
    assert model.field_freq == [[{"x": 2}, {"x": 1, "y": 1}]]
    assert same(model.tf["x"][0], model.tf["x"][1])


def test_b_one_with_an_empty_field_gives_nan_that_ranks_last():
    fields = [[[], ["a"]],
              [["a", "b"], ["b"]]]
    model = built(fields, b=[1.0, 0.75])
    tf = expected_tf(fields, 1.5, [1.0, 0.75], [3.0, 1.0])
    assert math.isnan(tf["a"][0]) and not math.isnan(tf["b"][0])
    assert same(model.tf, tf)
    assert same(model.get_scores([["a", "b"]]), [expected_scores(tf, model.idf, ["a", "b"])])
    scores, indices = model.get_topk([["a", "b"]], 2)
    assert math.isnan(scores[0][1]) and indices == [[1, 0]]


DOCS = [{"title": "a", "body": "a b c"}, {"title": "b", "body": "c", "id": "7"}]


def test_get_topk_docs_returns_the_callers_dicts_best_first():
    model = built()
    docs = [dict(d) for d in DOCS]
    result = model.get_topk_docs([["c"], ["a", "c"], [], ["a"]], docs, 2)
    assert result == [[DOCS[1], DOCS[0]], [DOCS[1], DOCS[0]], [DOCS[0], DOCS[1]], [DOCS[0], DOCS[1]]]
    assert result[0][0] is docs[1] and result[0][1] is docs[0]
    assert model.get_topk_docs(queries=[["b"]], docs=docs, n=1) == [[DOCS[1]]]
    assert model.get_topk_docs([["a"]], docs, 0) == [[]]


@pytest.mark.parametrize("queries, n", [([["c"]], dict(n=3)), ([], dict(n=3)), ([["c"]], {})],
                         ids=["doc_n + 1", "no queries", "default 5"])
def test_get_topk_docs_refuses_n_beyond_doc_n(queries, n):
    with pytest.raises(IndexError, match=re.escape(N_ERROR)):
        built().get_topk_docs(queries, DOCS, **n)


@pytest.mark.parametrize("docs", [["a", "b"], [{"title": 1}, {"title": "b"}]])
def test_get_topk_docs_takes_any_documents(docs):
    assert built().get_topk_docs([["c"]], docs, 2) == [[docs[1], docs[0]]]


def test_save_load_round_trip(tmp_path):
    params = dict(k=1.2, b=[0.5, 0.9], w=[2.0, 1.5])
    source = built(**params)
    path = tmp_path / "model.pkl"
    assert source.save_model(str(path)) is None
    with open(path, "rb") as f:
        content = pickle.load(f)
    assert list(content) == FILE_KEYS
    assert content["field_df"] == [{"a": 1.0, "b": 1.0}, {"a": 1.0, "b": 1.0, "c": 2.0}]

    target = tallyrank.BM25F()
    assert target.load_model(str(path)) is None
    assert (target.k, target.b, target.w) == (1.2, [0.5, 0.9], [2.0, 1.5])
    queries = [["a"], ["b", "c"], ["c", "c", "a"]]
    assert same(target.get_scores(queries), source.get_scores(queries))
    before = snapshot(source, tmp_path)
    assert same(snapshot(target, tmp_path), before)
    assert (target.dl, target.df, target.freq) == ([], {}, [])
    assert same(target.avgdl, 0.0)


def test_load_leaves_base_statistics_alone(tmp_path):
    path = tmp_path / "model.pkl"
    built().save_model(str(path))
    target = tallyrank.BM25F()
    target.init([["x", "y", "y"]])
    target.load_model(str(path))
    assert target.doc_n == 2
    assert (target.dl, target.df, target.freq) == ([3], {"x": 1.0, "y": 1.0}, [{"x": 1, "y": 2}])
    assert same(target.avgdl, 3.0)


@pytest.mark.parametrize("edit, error, match", [
    (dict(drop=["idf"]), KeyError, "idf"),
    # Keys are read in their own order: field_dl before doc_n, total_df before field_df.
    (dict(drop=["doc_n", "field_dl"]), KeyError, "field_dl"),
    (dict(drop=["field_df", "total_df"]), KeyError, "total_df"),
    (dict(set={"doc_n": -1, "field_avgdl": "x"}), RuntimeError, "field_avgdl"),
    (dict(set={"w": 3.0}), RuntimeError, 'key "w": w must be a list of floats'),
])
def test_load_is_all_or_nothing(tmp_path, edit, error, match):
    path = tmp_path / "model.pkl"
    built(k=2.0).save_model(str(path))
    with open(path, "rb") as f:
        content = pickle.load(f)
    for key in edit.get("drop", []):
        del content[key]
    content.update(edit.get("set", {}))
    with open(path, "wb") as f:
        pickle.dump(content, f)
    target = built([[["q"], ["r"], ["q"]]])
    before = snapshot(target, tmp_path)
    with pytest.raises(error, match=match):
        target.load_model(str(path))
    assert same(snapshot(target, tmp_path), before)


@pytest.mark.parametrize("fields", [
    [[["p", "q"], ["q"], ["r"]], [["p"], [], ["s", "s"]]],
    [],
])
def test_set_model_rebuilds_from_scratch(tmp_path, fields):
    model = built(k=0.5, b=[0.1, 0.2], w=[4.0, 5.0])
    model.set_model(fields)
    assert same(snapshot(model, tmp_path), snapshot(built(fields), tmp_path))
    if not fields:
        assert (model.doc_n, model.b, model.w, model.tf, model.idf) == (0, [], [], {}, {})


@pytest.mark.parametrize("fields, message", [
    ([[["a"]], [["a"], ["b"]]], "field 1 lists 2 documents but field 0 lists 1"),
    ([[["a"], ["b"]], [["c"], []], [["d"]]], "field 2 lists 1 documents but field 0 lists 2"),
])
def test_fields_must_list_the_same_documents(tmp_path, fields, message):
    model = built()
    before = snapshot(model, tmp_path)
    with pytest.raises(ValueError, match=re.escape(message)):
        model.set_model(fields, k=9.0, b=[0.1], w=[0.2])
    assert same(snapshot(model, tmp_path), before)


def test_set_tf_uses_its_arguments_and_adds_into_tf():
    model = built()
    model.tf = {}
    model.set_tf(2, 2.0, [0.5, 0.5], [1.0, 1.0])
    assert same(model.tf, expected_tf(EXAMPLE, 2.0, [0.5, 0.5], [1.0, 1.0]))
    assert (model.k, model.b, model.w) == (1.5, [0.75, 0.75], [3.0, 1.0])
    # On a built model phase 1 adds into the stored weights and every entry, also one
    # that no field holds, is saturated again.
    start = {**built().tf, "z": [0.5, 2.0]}
    model.tf = start
    model.set_tf(2, **DEFAULTS)
    assert same(model.tf, expected_tf(EXAMPLE, tf=start, **DEFAULTS))
    # Only the first field_n fields count.
    model.tf = {}
    model.set_tf(1, 1.5, [0.75], [3.0])
    assert same(model.tf, expected_tf(EXAMPLE[:1], 1.5, [0.75], [3.0]))


def test_set_idf_counts_fields_and_keeps_other_entries():
    model = built()
    model.idf = {"stale": 9.0}
    model.total_df = {"a": 2.0, "n": 0.0}
    model.set_idf()
    assert same(model.idf, {"stale": 9.0, **expected_idf(2, {"a": 2.0, "n": 0.0})})


def shorten(name, f=None):
    """Drops the last entry of a table, or of its entry f."""
    def edit(model):
        table = getattr(model, name)
        if f is None:
            table = table[:-1]
        else:
            table[f] = table[f][:-1]
        setattr(model, name, table)
    return edit


def set_attribute(name, value):
    return lambda model: setattr(model, name, value(model))


@pytest.mark.parametrize("edit, args, message", [
    (None, (3, 1.5, [0.75] * 3, [1.0] * 3), "field_df holds 2 entries, fewer than field_n (3)"),
    (shorten("field_freq"), None, "field_freq holds 1 entries, fewer than field_n (2)"),
    (shorten("field_dl"), None, "field_dl holds 1 entries, fewer than field_n (2)"),
    (shorten("field_avgdl"), None, "field_avgdl holds 1 entries, fewer than field_n (2)"),
    (None, (2, 1.5, [0.75], [3.0, 1.0]), "b holds 1 entries, fewer than field_n (2)"),
    (None, (2, 1.5, [0.75, 0.75], [3.0]), "w holds 1 entries, fewer than field_n (2)"),
    (shorten("field_freq", 1), None, "field_freq[1] holds 1 entries, fewer than doc_n (2)"),
    (shorten("field_dl", 0), None, "field_dl[0] holds 1 entries, fewer than doc_n (2)"),
    (set_attribute("doc_n", lambda m: 3), None, "field_freq[0] holds 2 entries, fewer than doc_n (3)"),
    (set_attribute("tf", lambda m: {**m.tf, "a": [1.0]}), None, 'tf["a"] holds 1 entries, fewer than doc_n (2)'),
])
def test_set_tf_refuses_tables_it_would_read_past(tmp_path, edit, args, message):
    model = built()
    if edit:
        edit(model)
    before = snapshot(model, tmp_path)
    with pytest.raises(ValueError, match=re.escape(message)):
        model.set_tf(*(args or (2, 1.5, [0.75, 0.75], [3.0, 1.0])))
    assert same(snapshot(model, tmp_path), before)


def test_base_rows_of_set_tf_and_set_model_do_nothing(tmp_path):
    model = built()
    before = snapshot(model, tmp_path)
    assert tallyrank.Base.set_tf(model, 2.0, 0.5) is None
    assert tallyrank.Base.set_model(model, [["a", "b"], ["c"]], 2.0, 0.5) is None
    assert same(snapshot(model, tmp_path), before)
