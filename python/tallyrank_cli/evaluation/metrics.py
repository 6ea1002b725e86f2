"""Average precision and nDCG@k of ranked runs against graded judgements.

A run is a list of document ids, best first, each at most once; it is taken in the order
given (no re-sorting by score). Judgements map a document id to its grade.

- Average precision: the mean, over the R documents judged relevant (grade >= 1), of the
  precision at the rank where each is retrieved; a relevant document not retrieved adds 0.
  AP = (sum over ranks r holding a relevant document of (relevant documents in 1..r) / r) / R.
- nDCG@k: DCG@k = sum over ranks r = 1..k of gain(r) / log2(r + 1), with the grade as the
  gain (linear gains; a grade <= 0 gains nothing), divided by the DCG@k of the ideal run,
  which holds the judged documents in descending grade.

A query whose judgements hold no relevant document scores 0 on both.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Mapping, Sequence

Run = Sequence[str]
Grades = Mapping[str, int]


def average_precision(run: Run, grades: Grades) -> float:
    relevant = sum(1 for grade in grades.values() if grade >= 1)
    if relevant == 0:
        return 0.0
    found = 0
    precisions = []
    for rank, document in enumerate(run, 1):
        if grades.get(document, 0) >= 1:
            found += 1
            precisions.append(found / rank)
    return math.fsum(precisions) / relevant


def ndcg(run: Run, grades: Grades, depth: int = 10) -> float:
    ideal = dcg(sorted(grades.values(), reverse=True)[:depth])
    if ideal == 0.0:
        return 0.0
    return dcg([grades.get(document, 0) for document in run[:depth]]) / ideal


def dcg(gains: Sequence[int]) -> float:
    return math.fsum(gain / math.log2(rank + 1) for rank, gain in enumerate(gains, 1) if gain > 0)


@dataclass
class Scores:
    map: float  # mean average precision
    ndcg: float  # mean nDCG at `depth`
    queries: int  # the number of judged queries the means are over


def mean_scores(runs: Mapping[str, Run], judgements: Mapping[str, Grades], depth: int = 10) -> Scores:
    """Means over the judged queries; a judged query with no run counts with an empty one."""
    if not judgements:
        raise ValueError("no judged query to evaluate")
    aps = [average_precision(runs.get(q, ()), grades) for q, grades in judgements.items()]
    gains = [ndcg(runs.get(q, ()), grades, depth) for q, grades in judgements.items()]
    return Scores(math.fsum(aps) / len(aps), math.fsum(gains) / len(gains), len(aps))
