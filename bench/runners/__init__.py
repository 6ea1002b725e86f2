"""One runner per library. A runner module provides:

- LIBRARY: its name in the report; version(): the library's version;
- variants(): the model variants it has, and family(variant): "BM25", "BM25L", "BM25Plus"
  or another tallyrank class name, which pairs it with the tallyrank row of its ratios;
- Runner(variant, threads) with build(docs), which keeps the built model in its `model`
  attribute, topk(queries, n), scores(queries), and, when can_save is true, save(path) and
  load(path), which returns a new model.

Runner modules import their library at the top, so loading one raises ImportError when
the library is not installed.
"""

import importlib

LIBRARIES = {
    "tallyrank": "bench.runners.tallyrank_runner",
    "rank_bm25": "bench.runners.rank_bm25_runner",
    "bm25s": "bench.runners.bm25s_runner",
}

# Every library is given the same parameters: set_model's defaults in tallyrank.
K1, B, DELTA = 1.5, 0.75, 1.0


def load(library):
    return importlib.import_module(LIBRARIES[library])
