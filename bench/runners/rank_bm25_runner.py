"""rank_bm25: plain Python and numpy, one query at a time (it has no batch API)."""

from importlib import metadata

import rank_bm25

from bench.runners import B, DELTA, K1

LIBRARY = "rank_bm25"
FAMILIES = {"BM25Okapi": "BM25", "BM25L": "BM25L", "BM25Plus": "BM25Plus"}


def version():
    return metadata.version("rank_bm25")


def variants():
    return list(FAMILIES)


def family(variant):
    return FAMILIES[variant]


class Runner:
    can_save = False  # no file format of its own

    def __init__(self, variant, threads):
        self.variant = variant
        self.model = None
        self.doc_ids = None

    def build(self, docs):
        model_class = getattr(rank_bm25, self.variant)
        if self.variant == "BM25Okapi":
            self.model = model_class(docs, k1=K1, b=B)
        else:
            self.model = model_class(docs, k1=K1, b=B, delta=DELTA)
        # get_top_n returns entries of a list aligned with the corpus: give it the indices.
        self.doc_ids = list(range(len(docs)))

    def topk(self, queries, n):
        for query in queries:
            self.model.get_top_n(query, self.doc_ids, n)

    def scores(self, queries):
        for query in queries:
            self.model.get_scores(query)
