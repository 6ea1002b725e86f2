"""Results as a table for people or as JSON for programs."""

from __future__ import annotations

import math
import os
import sys
from typing import List, Optional, Sequence

from .search import Hit

LIMITS = {"id": 24, "title": 32}
NUMERIC = ("rank", "score")
MIN_TEXT_WIDTH = 20


def json_text(query: str, tokens: Sequence[str], hits: List[Hit]) -> str:
    """One JSON object; a score that is not a finite number becomes null."""
    import json
    results = [{"rank": h.rank, "score": h.score if math.isfinite(h.score) else None,
                "id": h.document.id, "title": h.document.title, "text": h.document.text}
               for h in hits]
    return json.dumps({"query": query, "tokens": list(tokens), "results": results},
                      ensure_ascii=False, indent=2, allow_nan=False)


def table_text(hits: List[Hit], width: Optional[int] = None) -> str:
    """Rank, score, id, title and the start of the text, one line per document."""
    if not hits:
        return "No document matches the query."
    width = width or terminal_width()
    rows = [{"rank": str(h.rank), "score": f"{h.score:.4f}", "id": one_line(h.document.id),
             "title": one_line(h.document.title), "text": one_line(h.document.text)} for h in hits]
    columns = ["rank", "score", "id", "title", "text"]
    if not any(row["title"] for row in rows):
        columns.remove("title")
    widths = {c: min(max(len(c), *(len(row[c]) for row in rows)), LIMITS.get(c, width))
              for c in columns[:-1]}
    widths["text"] = max(MIN_TEXT_WIDTH, width - sum(widths.values()) - 2 * len(widths))
    lines = []
    for row in [{c: c for c in columns}] + rows:
        cells = [fit(row[c], widths[c]).rjust(widths[c]) if c in NUMERIC
                 else fit(row[c], widths[c]).ljust(widths[c]) for c in columns]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines)


def terminal_width() -> int:
    """$COLUMNS, else the width of the terminal on stdout, else 100 (what
    shutil.get_terminal_size does, without importing shutil)."""
    try:
        columns = int(os.environ.get("COLUMNS", "0"))
    except ValueError:
        columns = 0
    if columns <= 0 and sys.__stdout__ is not None:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns or 100


def one_line(text: str) -> str:
    return " ".join(text.split())


def fit(text: str, width: int) -> str:
    return text if len(text) <= width else text[: max(width - 1, 0)] + "…"
