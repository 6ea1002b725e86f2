"""One shard of a collection: its documents built against the collection's statistics, so
that every weight and IDF equals the one-machine model's, and its answers carry global
document numbers (the shard's offset plus its own number)."""

import heapq
import itertools
import math
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

import tallyrank
from tallyrank._core import _shards

from .statistics import Statistics


@dataclass(frozen=True)
class ModelSpec:
    name: str
    params: Tuple[str, ...]
    defaults: Tuple
    fielded: bool = False
    #: whether the model's IDF is Base's, whose form `idf_form` chooses
    idf_form: bool = True


SPECS: Dict[str, ModelSpec] = {spec.name: spec for spec in [
    ModelSpec("TFIDF", (), (), idf_form=False),
    ModelSpec("BM25", ("k", "b"), (1.5, 0.75)),
    ModelSpec("BM11", ("k",), (1.5,)),
    ModelSpec("BM15", ("k",), (1.5,)),
    ModelSpec("BM25L", ("k", "b", "delta"), (1.5, 0.75, 1.0)),
    ModelSpec("BM25Plus", ("k", "b", "delta"), (1.5, 0.75, 1.0)),
    ModelSpec("BM25T", ("k", "b", "eps", "max_iter"), (1.5, 0.75, 0.05, 100)),
    ModelSpec("BM25F", ("k", "b", "w"), (1.5, [0.75, 0.75], [3.0, 1.0]), fielded=True, idf_form=False),
]}


def spec_of(name: str) -> ModelSpec:
    try:
        return SPECS[name]
    except KeyError:
        raise ValueError(f"unknown model {name!r}; one of {', '.join(SPECS)}") from None


def parameters(name: str, params: Optional[dict]) -> tuple:
    """The model's parameters in set_model's order, defaults filled in."""
    spec = spec_of(name)
    params = dict(params or {})
    unknown = set(params) - set(spec.params)
    if unknown:
        chosen = sorted(unknown & set(CHOICES))
        verb = "are" if len(chosen) > 1 else "is"
        hint = f" ({' and '.join(chosen)} {verb} chosen by keyword, not in params)" if chosen else ""
        raise ValueError(f"{name} takes no parameter {', '.join(sorted(unknown))}{hint}")
    return tuple(params.get(p, d) for p, d in zip(spec.params, spec.defaults))


#: The keyword-only choices of the one-machine classes that a sharded model takes too: every
#: shard is made with them, so every weight and IDF is the one-machine model's of that choice.
CHOICES = ("term_frequency", "idf_form")
DEFAULT_TERM_FREQUENCY = "presence"
DEFAULT_IDF_FORM = "smoothed"


def choices(name: str, term_frequency: str = DEFAULT_TERM_FREQUENCY, idf_form: Optional[str] = None) -> Dict[str, str]:
    """The keyword arguments that make a shard of `name` (term_frequency always, idf_form for
    the models that take it; None stands for "smoothed" there), checked by the model's own
    constructor so that a bad value raises its TypeError or ValueError before any work. TFIDF
    and BM25F compute IDFs of their own and refuse any idf_form, as their classes do."""
    spec = spec_of(name)
    chosen = {"term_frequency": term_frequency}
    if spec.idf_form:
        chosen["idf_form"] = DEFAULT_IDF_FORM if idf_form is None else idf_form
    elif idf_form is not None:
        raise TypeError(f"{name} takes no idf_form: it computes an IDF of its own")
    getattr(tallyrank, name)(**chosen)
    return chosen


def choices_of(model) -> Dict[str, str]:
    """The choices a model was made with, as choices() gives them."""
    return {c: getattr(model, c) for c in CHOICES if hasattr(model, c)}


def start_shard(name: str, partition, stats: Statistics, chosen: Optional[Dict[str, str]] = None):
    """The shard's model, made with the `chosen` keyword arguments (choices(); the defaults
    when None) and counted against the collection: every statistic set but the IDF and the
    weights (finish_shard). BM25F is only made here: finish_shard builds it whole, having no
    collection-wide pass between counting and weighting."""
    spec = spec_of(name)
    model = getattr(tallyrank, name)(**(chosen or {}))
    if spec.fielded:
        return model  # built by finish_shard, which needs the parameters
    df = stats.dfs[0] if stats.dfs else {}
    total = stats.totals[0] if stats.totals else 0
    _shards.init_shard(model, partition, stats.doc_n, total, df)
    return model


def continue_log_c_sums(model, sums: dict, b: float) -> dict:
    """BM25T: the per-term log sums carried on over this shard's documents. The shards are
    fed in document order, each from the previous one's result, so that the last result
    is summed in exactly the one-machine model's order."""
    return _shards.continue_log_c_sums(model, sums, b)


def finish_shard(name: str, model, partition, stats: Statistics, params: tuple, log_c_sums: Optional[dict] = None):
    """Sets the IDF and the weights of a started shard from the collection's statistics and
    stores the parameters as set_model does; returns the model."""
    if name == "BM25F":
        k, b, w = params
        _shards.set_bm25f_shard_model(model, partition, stats.doc_n, stats.totals, stats.dfs, k, b, w)
        return model
    _shards.set_collection_idf(model, stats.doc_n)
    if name == "BM25T":
        k, b, eps, max_iter = params
        _shards.set_tf_with_sums(model, k, b, eps, max_iter, log_c_sums or {})
    else:
        model.set_tf(*params)
    for attribute, value in zip(spec_of(name).params, params):
        setattr(model, attribute, value)
    return model


def partition_size(partition, fielded: bool) -> int:
    if fielded:
        return len(partition[0]) if len(partition) else 0
    return len(partition)


def build_shards(name: str, partitions: Sequence, stats: Statistics, params: tuple,
                 chosen: Optional[Dict[str, str]] = None) -> list:
    """Every shard of a collection, built in this process in partition order."""
    models = [start_shard(name, p, stats, chosen) for p in partitions]
    sums: Optional[Dict[str, float]] = None
    if name == "BM25T":
        chained: Dict[str, float] = {}
        for model in models:
            chained = continue_log_c_sums(model, chained, params[1])
        sums = chained
    return [finish_shard(name, m, p, stats, params, sums) for m, p in zip(models, partitions)]


# Merging the answers of the shards.

def rank_key(entry):
    """The total order of every ranking: higher score first, NaN after every number, equal
    scores (0.0 and -0.0 among them) by ascending document number."""
    score, doc = entry
    return (1, 0.0, doc) if math.isnan(score) else (0, -score, doc)


def shard_topk(model, offset: int, queries, n: int):
    """The shard's best min(n, doc_n) of each query, with global document numbers."""
    scores, indices = model.get_topk(queries, min(n, model.doc_n))
    return scores, [[offset + i for i in row] for row in indices]


def merge_topk(answers: List[tuple], query_n: int, n: int):
    """The best n of each query among the shards' answers, in the order of rank_key. Each
    shard's answer is already in that order, so the lists are merged, and only the first n
    entries are taken."""
    scores: List[List[float]] = []
    indices: List[List[int]] = []
    for q in range(query_n):
        runs = [zip(shard_scores[q], shard_indices[q]) for shard_scores, shard_indices in answers]
        best = list(itertools.islice(heapq.merge(*runs, key=rank_key), n))
        scores.append([s for s, _ in best])
        indices.append([d for _, d in best])
    return scores, indices


def merge_scores(answers: List[List[List[float]]], query_n: int) -> List[List[float]]:
    """Each query's scores of every shard, concatenated in shard (document) order."""
    return [[s for answer in answers for s in answer[q]] for q in range(query_n)]


def require_rankable(n: int, doc_n: int):
    if n > doc_n:
        raise IndexError("Parameter 'n' exceeds the document length.")
