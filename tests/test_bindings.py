import pytest

import tallyrank


def test_classes_and_their_rows():
    assert tallyrank.__doc__ is None
    base_rows = ["init", "set_idf", "get_scores", "get_topk", "get_topk_docs", "save_corpus",
                 "load_corpus", "set_tf", "set_model", "save_model", "load_model",
                 "doc_n", "avgdl", "dl", "df", "idf", "tf", "freq"]
    own = [name for name in vars(tallyrank.Base) if name in base_rows]
    assert own == base_rows
    assert tallyrank.Base.__doc__ is None
    for name, doc in [("init", "Initialize the corpus"), ("set_idf", "Calculate the IDF values"),
                      ("get_scores", "Get scores for queries"), ("get_topk", "Get top-k scores and indices"),
                      ("get_topk_docs", "Get top-k documents"), ("save_corpus", "Save a corpus"),
                      ("set_tf", "Set term frequency values"), ("set_model", "Set a model"),
                      ("save_model", "Save a model"), ("load_model", "Load a model")]:
        assert getattr(tallyrank.Base, name).__doc__ == doc


def test_every_model_derives_from_base():
    for name in ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]:
        cls = getattr(tallyrank, name, None)
        if cls is not None:
            assert cls.__bases__ == (tallyrank.Base,)
            assert isinstance(cls(), tallyrank.Base)


def test_no_instance_dictionary():
    base = tallyrank.Base()
    with pytest.raises(AttributeError):
        base.unknown = 1
    with pytest.raises(AttributeError):
        base.__dict__


def test_attributes_cross_by_copy():
    base = tallyrank.Base()
    base.init([["a", "b"], ["b"]])
    df = base.df
    df["a"] = 7.0
    assert base.df["a"] == 1.0
    base.df = df
    assert base.df["a"] == 7.0
    dl = base.dl
    dl.append(9)
    assert base.dl == [2, 1]


@pytest.mark.parametrize("value", [-1, 2.0, "3", 2**64])
def test_counts_refuse_what_is_not_a_non_negative_int(value):
    base = tallyrank.Base()
    base.doc_n = 3
    with pytest.raises(TypeError):
        base.doc_n = value
    assert base.doc_n == 3


def test_floats_accept_ints_and_refuse_strings():
    base = tallyrank.Base()
    base.avgdl = 2
    assert base.avgdl == 2.0 and isinstance(base.avgdl, float)
    with pytest.raises(TypeError):
        base.avgdl = "2"
    assert base.avgdl == 2.0


@pytest.mark.parametrize("corpus", ["ab", ["ab"], [[1]], [["a"], None]])
def test_corpus_must_be_a_sequence_of_sequences_of_str(corpus):
    base = tallyrank.Base()
    with pytest.raises(TypeError):
        base.init(corpus)
    assert base.doc_n == 0


def test_tuples_and_bytes_are_accepted_as_sequences_and_tokens():
    base = tallyrank.Base()
    base.init((("a", b"b"), (bytearray(b"a"),)))
    assert base.df == {"a": 2.0, "b": 1.0}
    base.init([[b"\xff"]])
    with pytest.raises(UnicodeDecodeError):
        base.df


def test_arguments_by_keyword_and_defaults():
    base = tallyrank.Base()
    base.init(corpus=[["a"]] * 5)
    base.tf = {"a": [1.0] * 5}
    base.set_idf()
    assert len(base.get_topk(queries=[["a"]])[1][0]) == 5
    with pytest.raises(TypeError):
        base.get_topk([["a"]], m=3)


def test_base_model_hooks_do_nothing(tmp_path):
    base = tallyrank.Base()
    assert base.set_model([["a"]], 1.5, 0.75) is None
    assert base.set_tf(1.5, 0.75) is None
    assert base.doc_n == 0 and base.df == {} and base.tf == {}
    path = tmp_path / "model.pkl"
    base.save_model(str(path))
    base.load_model(str(path))
    assert list(tmp_path.iterdir()) == []
