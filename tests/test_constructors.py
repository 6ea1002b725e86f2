"""__init__ of every class, called again or on an object of another class."""

import pytest

import tallyrank

CLASSES = [tallyrank.Base, tallyrank.TFIDF, tallyrank.BM25, tallyrank.BM11, tallyrank.BM15,
           tallyrank.BM25L, tallyrank.BM25Plus, tallyrank.BM25T, tallyrank.BM25F]
PAIRS = [(a, b) for a in CLASSES for b in CLASSES if a is not b]


@pytest.mark.parametrize("cls", CLASSES)
def test_init_again_keeps_the_model(cls):
    model = cls()
    model.init([["a", "b"], ["b"]])
    cls.__init__(model)
    model.__init__()
    assert model.doc_n == 2 and model.dl == [2, 1]


@pytest.mark.parametrize("own, other", PAIRS, ids=lambda c: c.__name__)
def test_init_of_another_class_raises(own, other):
    # Base.__init__(BM25()) used to abort the interpreter.
    model = other()
    model.init([["a"]])
    with pytest.raises(TypeError):
        own.__init__(model)
    assert model.doc_n == 1
    with pytest.raises(TypeError):
        own.__init__(other.__new__(other))
    with pytest.raises(TypeError):
        own.__new__(other)


@pytest.mark.parametrize("cls", CLASSES[1:])
def test_python_subclasses(cls):
    class Mine(cls):
        def __init__(self):
            super().__init__()

    class Skipping(cls):
        def __init__(self):
            tallyrank.Base.__init__(self)

    assert isinstance(Mine(), cls)
    with pytest.raises(TypeError, match=r"Base.__init__\(\) cannot initialise a Skipping object"):
        Skipping()


@pytest.mark.parametrize("cls", CLASSES)
def test_new_alone_makes_a_usable_object(cls):
    # Methods used to run on uninitialised memory, and an assignment corrupted the heap.
    model = cls.__new__(cls)
    model.doc_n = 2
    model.dl = [1, 1]
    assert model.doc_n == 2 and model.tf == {} and model.get_scores([["a"]]) == [[0.0, 0.0]]
    with pytest.raises(TypeError):
        cls.__new__(cls, 1)


@pytest.mark.parametrize("value", [None, 3, "text", object()])
def test_init_of_a_foreign_object_raises(value):
    with pytest.raises(TypeError):
        tallyrank.Base.__init__(value)
