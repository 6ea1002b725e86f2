"""Inputs whose conversion runs Python code that changes the very container being
converted: a __float__ or __index__ of an item, or a document read as a sequence. These
used to read freed memory (a crash, or an AddressSanitizer report). The walk now reads
the size again at every step, like a for loop, and holds each item while converting it."""

import pytest

import tallyrank


class Emptying:
    """Empties `holder` when converted to a number or read as a sequence."""

    def __init__(self, holder):
        self.holder = holder

    def __float__(self):
        self.holder.clear()
        return 1.0

    def __index__(self):
        self.holder.clear()
        return 1

    def __len__(self):
        return 1

    def __getitem__(self, i):
        self.holder.clear()
        if i:
            raise IndexError(i)
        return "x"


def first_of(container, tail):
    """`container` with an Emptying first item (or entry "e"), then `tail`."""
    if isinstance(container, dict):
        container["e"] = Emptying(container)
        container.update(tail)
    else:
        container.append(Emptying(container))
        container.extend(tail)
    return container


def test_a_weight_that_empties_its_vector():
    model = tallyrank.BM25()
    model.tf = {"a": first_of([], [2.0] * 100)}
    assert model.tf == {"a": [1.0]}


def test_a_value_that_empties_its_table():
    model = tallyrank.BM25()
    model.df = first_of({}, {f"t{i}": 2.0 for i in range(100)})
    assert model.df == {"e": 1.0}
    model.freq = [first_of({}, {f"t{i}": 2 for i in range(100)})]
    assert model.freq == [{"e": 1}]


@pytest.mark.parametrize("cls", [tallyrank.Base, tallyrank.BM25, tallyrank.BM25T])
def test_a_document_that_empties_the_corpus(cls):
    corpus = first_of([], [[f"w{i}"] for i in range(100)])
    model = cls()
    if cls is tallyrank.Base:
        model.init(corpus)
    else:
        model.set_model(corpus)
    assert model.doc_n == 1 and model.df == {"x": 1.0}


def test_a_field_and_a_query_that_empty_their_lists():
    fields = first_of([], [[["a"]]] * 50)
    model = tallyrank.BM25F()
    with pytest.raises(TypeError):  # the field read as a sequence of documents holds a str
        model.set_model(fields)
    model.set_model([[["x"]]])
    queries = first_of([], [["x"]] * 100)
    assert len(model.get_scores(queries)) == 1
