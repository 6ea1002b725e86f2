"""The statistics of a whole collection, counted partition by partition and merged.

A partition of a single-corpus model is a list of documents (each a list of tokens); a
partition of BM25F is a list of fields, each a list of the same documents. Both are held
here as fields: a single corpus is one field. Every count is an integer, so merging in any
order (a tree) gives exactly the counts of one pass over the whole collection.
"""

from dataclasses import dataclass, field
from typing import Dict, List

import tallyrank


@dataclass
class Statistics:
    doc_n: int = 0
    #: per field: the tokens of all documents in it
    totals: List[int] = field(default_factory=list)
    #: per field: the number of documents whose field holds each term
    dfs: List[Dict[str, float]] = field(default_factory=list)


def count_documents(documents) -> Statistics:
    """The statistics of one partition of a single corpus."""
    return count_fields([documents])


def count_fields(fields) -> Statistics:
    """The statistics of one partition given field first (every field lists the same documents)."""
    stats = Statistics()
    for f, documents in enumerate(fields):
        counted = tallyrank.Base()
        counted.init(documents)
        if f > 0 and counted.doc_n != stats.doc_n:
            raise ValueError(f"field {f} lists {counted.doc_n} documents but field 0 lists {stats.doc_n}")
        stats.doc_n = counted.doc_n
        stats.totals.append(sum(counted.dl))
        stats.dfs.append(counted.df)
    return stats


def merge(parts) -> Statistics:
    """The statistics of the partitions together. A partition without fields (no documents)
    fits any number of fields."""
    parts = list(parts)
    field_n = max((len(p.totals) for p in parts), default=0)
    merged = Statistics(totals=[0] * field_n, dfs=[{} for _ in range(field_n)])
    for part in parts:
        if part.totals and len(part.totals) != field_n:
            raise ValueError(f"a partition has {len(part.totals)} fields, another {field_n}")
        merged.doc_n += part.doc_n
        for f in range(len(part.totals)):
            merged.totals[f] += part.totals[f]
            target = merged.dfs[f]
            if not target:
                target.update(part.dfs[f])
                continue
            for term, n in part.dfs[f].items():
                target[term] = target.get(term, 0.0) + n
    return merged
