"""bm25s: precomputed sparse scores, with its numba backend when numba is installed."""

from importlib import metadata

import bm25s

from bench.runners import B, DELTA, K1

try:
    import numba  # noqa: F401  (only its presence matters)

    BACKEND = "numba"
except ImportError:
    BACKEND = "numpy"

LIBRARY = "bm25s"
FAMILIES = {"robertson": "BM25", "atire": "BM25", "bm25l": "BM25L", "bm25+": "BM25Plus"}


def version():
    return f"{metadata.version('bm25s')}, {BACKEND} backend"


def variants():
    return list(FAMILIES)


def family(variant):
    return FAMILIES[variant]


class Runner:
    can_save = True

    def __init__(self, variant, threads):
        self.method = variant
        self.n_threads = threads if threads > 1 else 0  # 0: in the calling thread
        self.model = None

    def build(self, docs):
        model = bm25s.BM25(method=self.method, k1=K1, b=B, delta=DELTA, backend=BACKEND)
        model.index(docs, show_progress=False)
        self.model = model

    def topk(self, queries, n):
        self.model.retrieve(queries, k=n, show_progress=False, n_threads=self.n_threads)

    def scores(self, queries):
        for query in queries:
            self.model.get_scores(query)

    def save(self, path):
        self.model.save(str(path), show_progress=False)

    def load(self, path):
        return bm25s.BM25.load(str(path), show_progress=False)
