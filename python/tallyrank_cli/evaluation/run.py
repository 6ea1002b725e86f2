"""Evaluating every system on one collection: tokenise, build, rank, score.

Documents: a one-field model indexes a document's title followed by its text. Where the
text already begins with the title (as in Cranfield), the title's tokens are taken off the
front of the text first, so that the title is counted once. BM25F indexes the same tokens
as two fields, the title and the rest of the text, when some document of the collection has
a title; otherwise it indexes one field, the text.

Runs: each system's best `depth` documents per judged query, less the documents that hold
none of the query's tokens (they would otherwise follow in an order that only reflects
their position in the file, for the models that give them a nonzero score).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, List, Sequence, Set

from ..progress import status
from ..tokenizer import Tokenizer
from .collection import Collection
from .metrics import Scores, mean_scores
from .systems import Corpus, System, Tokens

NDCG_DEPTH = 10


@dataclass
class Result:
    collection: str
    library: str
    model: str
    parameters: Dict[str, object]
    scores: Scores


@dataclass
class Evaluation:
    """One collection's results, with what the report says about the collection."""
    collection: str
    documents: int
    queries: int  # judged ones: the queries that are run
    fields: List[str]  # the fields BM25F indexes
    results: List[Result]


def prepare(collection: Collection, tokenizer: Tokenizer) -> Corpus:
    titles = [tokenizer(d.title) for d in collection.documents]
    bodies = [without_prefix(tokenizer(d.text), title) for d, title in zip(collection.documents, titles)]
    documents = [title + body for title, body in zip(titles, bodies)]
    if any(titles):
        return Corpus(documents, [titles, bodies], ["title", "text"])
    return Corpus(documents, [documents], ["text"])


def without_prefix(tokens: Tokens, prefix: Tokens) -> Tokens:
    return tokens[len(prefix):] if prefix and tokens[:len(prefix)] == prefix else tokens


def evaluate(collection: Collection, tokenizer: Tokenizer, systems: Sequence[System],
             depth: int) -> Evaluation:
    corpus = prepare(collection, tokenizer)
    query_ids = list(collection.queries)
    queries = [tokenizer(collection.queries[q]) for q in query_ids]
    holders = token_holders(corpus.documents)
    candidates = [set().union(*(holders.get(t, set()) for t in q)) for q in queries]
    document_ids = [d.id for d in collection.documents]
    results = []
    for system in systems:
        status(f"{collection.name}: {system.library} {system.model}")
        built = system.build(corpus)
        ranking = built.rank(queries, depth)
        runs = {q: [document_ids[i] for i in ranked if i in held]
                for q, ranked, held in zip(query_ids, ranking, candidates)}
        scores = mean_scores(runs, collection.judgements, NDCG_DEPTH)
        results.append(Result(collection.name, system.library, system.model, built.parameters, scores))
    return Evaluation(collection.name, len(document_ids), len(query_ids), corpus.field_names, results)


def token_holders(documents: Sequence[Tokens]) -> Dict[str, Set[int]]:
    """Token -> the indices of the documents that hold it."""
    holders: Dict[str, Set[int]] = {}
    for index, tokens in enumerate(documents):
        for token in set(tokens):
            holders.setdefault(token, set()).add(index)
    return holders
