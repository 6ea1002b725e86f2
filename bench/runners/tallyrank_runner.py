"""tallyrank: each model class that builds from a plain corpus, with set_model's defaults,
under both term-frequency inputs: "BM25" weighs presence (the default), "BM25 count" the
occurrence counts; "BM25 arrays" answers with the array methods (get_topk_arrays,
get_scores_array) instead of the lists."""

import os
from importlib import metadata

import tallyrank

LIBRARY = "tallyrank"
# BM25F is left out: it takes documents divided into fields.
CLASSES = ("BM25", "BM25L", "BM25Plus", "TFIDF", "BM11", "BM15", "BM25T")
ARRAYS = " arrays"

# get_scores returns every document's score for every query of the call; a call gets as
# many queries as keep that many Python floats within about half a gigabyte.
SCORES_PER_CALL = 1 << 24


def version():
    return metadata.version("tallyrank")


COUNT = " count"


def variants():
    """The classes this build of tallyrank has, each with lists, then with arrays, then under
    counts."""
    names = [name for name in CLASSES if hasattr(tallyrank, name)]
    arrays = hasattr(tallyrank.Base, "get_scores_array")
    return [v for name in names for v in ([name, name + ARRAYS, name + COUNT] if arrays else [name, name + COUNT])]


def family(variant):
    return variant.removesuffix(ARRAYS).removesuffix(COUNT)


def term_frequency(variant):
    return "count" if variant.endswith(COUNT) else "presence"


class Runner:
    can_save = True

    def __init__(self, variant, threads):
        os.environ["TALLYRANK_THREADS"] = str(threads)  # read by every query batch
        self.model_class = getattr(tallyrank, family(variant))
        self.arrays = variant.endswith(ARRAYS)
        self.term_frequency = term_frequency(variant)
        self.model = None

    def build(self, docs):
        model = self.model_class(term_frequency=self.term_frequency)
        model.set_model(docs)
        self.model = model

    def topk(self, queries, n):
        (self.model.get_topk_arrays if self.arrays else self.model.get_topk)(queries, n)

    def scores(self, queries):
        step = max(1, SCORES_PER_CALL // max(1, self.model.doc_n))
        get_scores = self.model.get_scores_array if self.arrays else self.model.get_scores
        for start in range(0, len(queries), step):
            get_scores(queries[start : start + step])

    def save(self, path):
        self.model.save_model(str(path))

    def load(self, path):
        model = self.model_class()
        model.load_model(str(path))
        return model
