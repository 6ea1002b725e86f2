"""Small built models of every class, the starting points of both harnesses."""

import tallyrank

CORPUS = [["the", "quick", "fox"], ["the", "lazy", "dog", "dog"], [], ["fox", "\u00e9t\u00e9"]]
FIELDS = [[["a", "title"], ["dog"], [], ["x"]], CORPUS]


def built(cls, term_frequency="presence"):
    """A `cls` object holding a model of the small corpus (a plain Base: its counts), whose
    weights take the term-frequency input `term_frequency`."""
    model = cls(term_frequency=term_frequency)
    if cls is tallyrank.Base:
        model.init(CORPUS)
        model.set_idf()
    elif cls is tallyrank.BM25F:
        model.set_model(FIELDS)
    else:
        model.set_model(CORPUS)
    return model
