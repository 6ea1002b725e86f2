"""The ranking systems under evaluation: tallyrank's models and the peer libraries.

Every system indexes the same token lists and ranks the same token queries. A system's
``build`` returns a ranker: queries in, for each query the indices of its best ``depth``
documents, best first, ties in ascending index order. The peers are imported only when
asked for (they belong to the ``bench`` extra).
"""

from __future__ import annotations

from dataclasses import dataclass
from importlib import metadata
from typing import Callable, Dict, List, Optional, Sequence

from .. import models
from ..errors import CliError

Tokens = List[str]
Ranking = List[List[int]]
Ranker = Callable[[List[Tokens], int], Ranking]
PEER_DISTRIBUTIONS = {"rank_bm25": "rank-bm25", "bm25s": "bm25s"}


@dataclass
class Corpus:
    documents: List[Tokens]  # one token list per document: its title, then its body
    fields: List[List[Tokens]]  # BM25F's corpus: per field, one token list per document
    field_names: List[str]


@dataclass
class Built:
    rank: Ranker
    parameters: Dict[str, object]  # as the built model reports them


@dataclass(frozen=True)
class System:
    library: str
    model: str
    build: Callable[[Corpus], Built]


COUNT_SUFFIX = " (count)"
PEER_BM25L_DELTA = 0.5
PEER_BM25PLUS_DELTA = 0.5


def tallyrank_systems(term_frequencies: Sequence[str] = models.TERM_FREQUENCIES,
                      idf_form: Optional[str] = None) -> List[System]:
    """Each model of the installed module with its own default parameters, under each
    term-frequency input asked for: every model weighing presence, then every model weighing
    counts (named with " (count)"). An IDF form other than the default is given to the models
    that take one, named with ", IDF <form>"; then the rows with the peers' own parameters and
    IDFs follow the counted models."""
    def row(name: str, tf: str) -> System:
        suffix = "" if tf == "presence" else COUNT_SUFFIX
        if idf_form and idf_form != models.DEFAULT_IDF_FORM and name in models.TAKES_IDF_FORM:
            return System("tallyrank", f"{name}{suffix}, IDF {idf_form}",
                          tallyrank_builder(name, tf, {"idf_form": idf_form}))
        return System("tallyrank", name + suffix, tallyrank_builder(name, tf))
    systems = [row(name, tf) for tf in term_frequencies for name in models.available()]
    if "count" in term_frequencies and "BM25L" in models.available():
        # BM25L's own default delta is 1; the peers' BM25L takes 0.5. This row is the same
        # formula with the peers' value, so the two rows compare the models, not the defaults.
        systems.append(System("tallyrank", f"BM25L{COUNT_SUFFIX}, delta {PEER_BM25L_DELTA:g} as the peers",
                              tallyrank_builder("BM25L", "count", {"delta": PEER_BM25L_DELTA})))
    if "count" in term_frequencies and "BM25Plus" in models.available():
        # bm25s's bm25+ (delta 0.5) and rank_bm25's BM25Plus (delta 1, the same ranking: the
        # weight of every document is shifted by delta, present or absent) with their IDF.
        systems.append(System("tallyrank", f"BM25Plus{COUNT_SUFFIX}, delta {PEER_BM25PLUS_DELTA:g}, IDF"
                                           f" {models.IDF_FORMULAS['plus_one'].replace(' ', '')} as the peers",
                              tallyrank_builder("BM25Plus", "count",
                                                {"delta": PEER_BM25PLUS_DELTA, "idf_form": "plus_one"})))
    if "count" in term_frequencies and "BM25" in models.available():
        # rank_bm25's BM25Okapi's IDF, the Robertson-Sparck Jones form, without its floor of
        # negative values (epsilon times the mean IDF).
        systems.append(System("tallyrank", f"BM25{COUNT_SUFFIX}, IDF rsj as rank_bm25's BM25Okapi (no floor)",
                              tallyrank_builder("BM25", "count", {"idf_form": "rsj"})))
    return systems


def tallyrank_builder(name: str, term_frequency: str = "presence",
                      arguments: Optional[Dict[str, object]] = None) -> Callable[[Corpus], Built]:
    def build(corpus: Corpus) -> Built:
        model = models.build(name, corpus.fields if name == models.FIELDED else corpus.documents,
                             dict(arguments or {}), term_frequency)

        def rank(queries: List[Tokens], depth: int) -> Ranking:
            return model.get_topk(queries, min(depth, model.doc_n))[1]
        return Built(rank, models.parameters_of(name, model))
    return build


def peer_systems() -> List[System]:
    """rank_bm25's BM25Okapi, BM25L and BM25Plus and bm25s's default method, bm25l and bm25+,
    each with its library's default parameters."""
    try:
        import bm25s
        import numpy
        import rank_bm25
    except ImportError as e:
        raise CliError(f"--peers needs rank_bm25, bm25s and numpy ({e}): pip install 'tallyrank[bench]'") from None

    def best(scores: "numpy.ndarray", depth: int) -> List[int]:
        # Stable sort of the negated scores: descending score, ties by ascending index.
        return numpy.argsort(-scores, kind="stable")[:depth].tolist()

    def rank_bm25_builder(cls: type, names: Dict[str, str]) -> Callable[[Corpus], Built]:
        def build(corpus: Corpus) -> Built:
            model = cls(corpus.documents)

            def rank(queries: List[Tokens], depth: int) -> Ranking:
                return [best(model.get_scores(q), depth) for q in queries]
            return Built(rank, {shown: getattr(model, attribute) for shown, attribute in names.items()})
        return build

    def bm25s_builder(method: Optional[str]) -> Callable[[Corpus], Built]:
        def build(corpus: Corpus) -> Built:
            model = bm25s.BM25() if method is None else bm25s.BM25(method=method)
            model.index(corpus.documents, show_progress=False)

            def rank(queries: List[Tokens], depth: int) -> Ranking:
                return [best(model.get_scores_from_ids(model.get_tokens_ids(q)), depth) for q in queries]
            parameters = {"k": model.k1, "b": model.b}
            if model.method in model.methods_requiring_nonoccurrence:
                parameters["delta"] = model.delta
            return Built(rank, parameters)
        return build

    return [
        System("rank_bm25", "BM25Okapi", rank_bm25_builder(rank_bm25.BM25Okapi, {"k": "k1", "b": "b", "epsilon": "epsilon"})),
        System("rank_bm25", "BM25L", rank_bm25_builder(rank_bm25.BM25L, {"k": "k1", "b": "b", "delta": "delta"})),
        System("rank_bm25", "BM25Plus", rank_bm25_builder(rank_bm25.BM25Plus, {"k": "k1", "b": "b", "delta": "delta"})),
        System("bm25s", f"{bm25s.BM25().method} (default)", bm25s_builder(None)),
        System("bm25s", "bm25l", bm25s_builder("bm25l")),
        System("bm25s", "bm25+", bm25s_builder("bm25+")),
    ]


def version(library: str) -> str:
    try:
        return metadata.version(PEER_DISTRIBUTIONS.get(library, library))
    except Exception:  # not installed as a distribution, e.g. run from a source tree
        return "unknown"
