"""tallyrank: each model class that builds from a plain corpus, with set_model's defaults,
under both term-frequency inputs: "BM25" weighs presence (the default), "BM25 count" the
occurrence counts."""

import os
from importlib import metadata

import tallyrank

LIBRARY = "tallyrank"
# BM25F is left out: it takes documents divided into fields.
CLASSES = ("BM25", "BM25L", "BM25Plus", "TFIDF", "BM11", "BM15", "BM25T")

# get_scores returns every document's score for every query of the call; a call gets as
# many queries as keep that many Python floats within about half a gigabyte.
SCORES_PER_CALL = 1 << 24


def version():
    return metadata.version("tallyrank")


COUNT = " count"


def variants():
    """The classes this build of tallyrank has, each under presence and under counts."""
    present = [name for name in CLASSES if hasattr(tallyrank, name)]
    return [v for name in present for v in (name, name + COUNT)]


def family(variant):
    return variant.removesuffix(COUNT)


def term_frequency(variant):
    return "count" if variant.endswith(COUNT) else "presence"


class Runner:
    can_save = True

    def __init__(self, variant, threads):
        os.environ["TALLYRANK_THREADS"] = str(threads)  # read by every query batch
        self.model_class = getattr(tallyrank, family(variant))
        self.term_frequency = term_frequency(variant)
        self.model = None

    def build(self, docs):
        model = self.model_class(term_frequency=self.term_frequency)
        model.set_model(docs)
        self.model = model

    def topk(self, queries, n):
        self.model.get_topk(queries, n)

    def scores(self, queries):
        step = max(1, SCORES_PER_CALL // max(1, self.model.doc_n))
        for start in range(0, len(queries), step):
            self.model.get_scores(queries[start : start + step])

    def save(self, path):
        self.model.save_model(str(path))

    def load(self, path):
        model = self.model_class()
        model.load_model(str(path))
        return model
