"""Answering one query from an index."""

from __future__ import annotations

from typing import List, NamedTuple

from .documents import Document
from .index import Index


class Hit(NamedTuple):
    rank: int
    score: float
    document: Document


def search(index: Index, tokens: List[str], n: int) -> List[Hit]:
    """The best `n` documents, best first; documents scoring exactly 0 are left out.

    A document scores 0 when it holds none of the query's terms (under every model but
    BM25L and BM25Plus, which also weigh absent terms), so such a document is no answer.
    """
    scores, indices = index.model.get_topk([tokens], min(n, index.model.doc_n))
    kept = [(s, i) for s, i in zip(scores[0], indices[0]) if s != 0.0]
    shown = index.documents.fetch([i for _, i in kept])
    return [Hit(rank, score, document) for rank, ((score, _), document) in enumerate(zip(kept, shown), 1)]
