"""The results as a table for the terminal, as JSON, or as a Markdown report."""

from __future__ import annotations

import json
import platform
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

from .run import Evaluation, Result
from ..models import IDF_FORMULAS
from .systems import version

# What each system weighs a term by, and its IDF (N documents, df of them hold the term). A
# model run with other parameters ("BM25L (count), delta 0.5 as the peers") weighs as its model.
SAME_IDF = "ln(N + 1) − ln(df + 0.5)"
WEIGHTING: Dict[Tuple[str, str], Tuple[str, str]] = {
    ("tallyrank", "TFIDF"): ("presence / length", "ln N − ln(df + 1)"),
    ("tallyrank", "BM25"): ("presence", SAME_IDF),
    ("tallyrank", "BM11"): ("presence", SAME_IDF),
    ("tallyrank", "BM15"): ("presence", SAME_IDF),
    ("tallyrank", "BM25L"): ("presence; absent: (k + 1)δ / (k + δ)", SAME_IDF),
    ("tallyrank", "BM25Plus"): ("presence; absent: δ", SAME_IDF),
    ("tallyrank", "BM25T"): ("presence, k fitted per term", SAME_IDF),
    ("tallyrank", "BM25F"): ("presence per field", "ln(N + 1) − ln(fields holding the term + 0.5)"),
    ("tallyrank", "TFIDF (count)"): ("count / length", "ln N − ln(df + 1)"),
    ("tallyrank", "BM25 (count)"): ("count", SAME_IDF),
    ("tallyrank", "BM11 (count)"): ("count", SAME_IDF),
    ("tallyrank", "BM15 (count)"): ("count", SAME_IDF),
    ("tallyrank", "BM25L (count)"): ("count; absent: (k + 1)δ / (k + δ)", SAME_IDF),
    ("tallyrank", "BM25Plus (count)"): ("count; absent: δ", SAME_IDF),
    ("tallyrank", "BM25T (count)"): ("count, k fitted per term from the counts", SAME_IDF),
    ("tallyrank", "BM25F (count)"): ("count per field", "ln(N + 1) − ln(fields holding the term + 0.5)"),
    ("rank_bm25", "BM25Okapi"): ("count", "ln(N − df + 0.5) − ln(df + 0.5); below 0: epsilon × mean IDF"),
    ("rank_bm25", "BM25L"): ("count × BM25L weight of the count; absent: 0", SAME_IDF),
    ("rank_bm25", "BM25Plus"): ("count; absent: δ", "ln((N + 1) / df)"),
    ("bm25s", "lucene (default)"): ("count", "ln(1 + (N − df + 0.5) / (df + 0.5)) = " + SAME_IDF),
    ("bm25s", "bm25l"): ("count; absent: (k + 1)δ / (k + δ)", "ln((N + 1) / (df + 0.5)) = " + SAME_IDF),
    ("bm25s", "bm25+"): ("count; absent: δ", "ln((N + 1) / df)"),
}


def weighting(results: Sequence[Result], library: str, model: str) -> Tuple[str, str]:
    """What the system weighs a term by and its IDF: its model's, or the IDF form it ran with."""
    weighs, idf = WEIGHTING.get((library, model.split(", ", 1)[0]), ("", ""))
    forms = {r.parameters.get("idf_form") for r in results if (r.library, r.model) == (library, model)}
    if len(forms) == 1 and None not in forms:
        idf = IDF_FORMULAS[forms.pop()]
    return weighs, idf


def systems_of(results: Sequence[Result]) -> List[Tuple[str, str]]:
    return list(dict.fromkeys((r.library, r.model) for r in results))


def collections_of(results: Sequence[Result]) -> List[str]:
    return list(dict.fromkeys(r.collection for r in results))


def score_rows(results: Sequence[Result]) -> Tuple[List[str], List[List[str]]]:
    """Header and rows: library, model, then MAP and nDCG@10 of each collection."""
    collections = collections_of(results)
    found = {(r.library, r.model, r.collection): r.scores for r in results}
    header = ["library", "model"] + [f"{c} {m}" for c in collections for m in ("MAP", "nDCG@10")]
    rows = []
    for library, model in systems_of(results):
        row = [library, model]
        for c in collections:
            scores = found.get((library, model, c))
            row += [f"{scores.map:.4f}", f"{scores.ndcg:.4f}"] if scores else ["", ""]
        rows.append(row)
    return header, rows


def text_table(results: Sequence[Result]) -> str:
    header, rows = score_rows(results)
    widths = [max(len(row[i]) for row in [header] + rows) for i in range(len(header))]
    lines = ["  ".join(cell.ljust(w) if i < 2 else cell.rjust(w)
                       for i, (cell, w) in enumerate(zip(row, widths))).rstrip()
             for row in [header] + rows]
    return "\n".join(lines)


def json_text(results: Sequence[Result]) -> str:
    records = [{"collection": r.collection, "library": r.library, "model": r.model,
                "parameters": r.parameters, "map": r.scores.map, "ndcg@10": r.scores.ndcg,
                "queries": r.scores.queries} for r in results]
    return json.dumps(records, indent=2)


def markdown_table(header: Sequence[str], rows: Sequence[Sequence[str]],
                   numeric: Optional[Sequence[int]] = None) -> List[str]:
    """Numeric columns are right-aligned: by default all but the first two."""
    right = range(2, len(header)) if numeric is None else numeric
    rule = ["---:" if i in right else "---" for i in range(len(header))]
    return ["| " + " | ".join(row) + " |" for row in [list(header), rule, *rows]]


def parameter_text(results: Sequence[Result], library: str, model: str) -> str:
    """The parameters a system ran with; where they differ by collection, each with its collections."""
    by_text: Dict[str, List[str]] = {}
    for r in results:
        if (r.library, r.model) == (library, model):
            text = ", ".join(f"{k}={format_value(v)}" for k, v in r.parameters.items())
            by_text.setdefault(text, []).append(r.collection)
    if len(by_text) == 1:
        return next(iter(by_text)) or "none"
    return "; ".join(f"{', '.join(cs)}: {text or 'none'}" for text, cs in by_text.items())


def format_value(value: object) -> str:
    if isinstance(value, list):
        return "[" + ", ".join(format_value(v) for v in value) + "]"
    return f"{value:g}" if isinstance(value, float) else str(value)


@dataclass
class Facts:
    """What the report says about the run besides the scores."""
    date: str
    command: str
    tokenizer: Dict[str, object]  # Tokenizer.settings()
    depth: int


def markdown_report(evaluations: Sequence[Evaluation], facts: Facts) -> str:
    results = [r for e in evaluations for r in e.results]
    libraries = list(dict.fromkeys(r.library for r in results))
    versions = [f"Python {platform.python_version()}"] + [f"{lib} {version(lib)}" for lib in libraries]
    settings = ", ".join(f"{k} {'off' if v is None else v}" for k, v in facts.tokenizer.items())
    lines = [
        "# Effectiveness on judged test collections",
        "",
        f"- Date: {facts.date}",
        f"- Command: `{facts.command}`",
        f"- Tokenizer, the same tokens for every system: {settings}",
        f"- Versions: {', '.join(versions)}",
        f"- Runs: the best {facts.depth} documents of each judged query, less those that hold"
        " none of the query's tokens; equal scores in file order.",
        "- MAP: grade ≥ 1 is relevant. nDCG@10: the grade is the gain (linear), log2 discount."
        " Both are means over the judged queries.",
        "",
        "## Collections",
        "",
        *markdown_table(["collection", "documents", "judged queries", "BM25F fields"],
                        [[e.collection, str(e.documents), str(e.queries), ", ".join(e.fields)]
                         for e in evaluations], numeric=(1, 2)),
        "",
        "## MAP and nDCG@10",
        "",
        *markdown_table(*score_rows(results)),
        "",
        "## Systems",
        "",
        *markdown_table(["library", "model", "parameters", "term weighs by", "IDF"],
                        [[lib, model, parameter_text(results, lib, model), *weighting(results, lib, model)]
                         for lib, model in systems_of(results)], numeric=()),
    ]
    return "\n".join(lines) + "\n"
