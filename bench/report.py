"""The Markdown report: one table of figures with ratios against tallyrank, and its legend."""

from dataclasses import dataclass

from bench.worker import MAX_REPEATS, REPEAT_SECONDS

MIB = 1 << 20
GIB = 1 << 30


@dataclass
class Row:
    dataset: str
    library: str
    variant: str
    family: str
    outcome: object  # bench.supervise.Outcome


@dataclass(frozen=True)
class Column:
    title: str
    figure: str  # the worker's figure this column reads
    value: object  # (figure, corpus statistics) -> number
    better: str = ""  # "lower" or "higher": how its ratio against tallyrank is formed; "": none


def columns(top_n):
    rates = [Column(f"top-{n} q/s", f"top{n}", lambda f, s: f["qps"], "higher") for n in top_n]
    return [
        Column("build s", "build", lambda f, s: f["seconds"], "lower"),
        *rates,
        Column("get_scores q/s", "scores", lambda f, s: f["qps"], "higher"),
        Column("model MiB", "build", lambda f, s: f["model_bytes"] / MIB, "lower"),
        Column("peak MiB", "build", lambda f, s: f["peak_bytes"] / MIB, "lower"),
        Column("B/posting", "build", lambda f, s: f["model_bytes"] / max(1, s["postings"])),
        Column("save s", "save", lambda f, s: f["save_seconds"], "lower"),
        Column("load s", "save", lambda f, s: f["load_seconds"], "lower"),
        Column("file MiB", "save", lambda f, s: f["file_bytes"] / MIB, "lower"),
        Column(
            f"ns/posting (top-{top_n[0]})",
            f"top{top_n[0]}",
            lambda f, s: f["seconds"] * 1e9 / max(1, s["touched_postings"]),
        ),
    ]


def number(x):
    return f"{x:,.0f}" if abs(x) >= 100 else f"{x:.3g}"


# The figure that a worker step produces: loading the corpus ("") and the probe come before
# the build, and the load belongs to the save figure.
_STEP_FIGURE = {"": "build", "probe": "build", "load": "save"}


class Table:
    def __init__(self, top_n, bounds, stats):
        self.columns = columns(top_n)
        self.bounds = bounds
        self.stats = stats  # dataset name -> bench.stats.describe() figures
        self.first_column = {}
        for column in self.columns:
            self.first_column.setdefault(column.figure, column)

    def status(self, row, figure_name):
        """Why a figure has no value, or None when it has one."""
        outcome = row.outcome
        figure = outcome.figures.get(figure_name)
        bounds = self.bounds
        if figure is None:
            if outcome.stopped and _STEP_FIGURE.get(outcome.step, outcome.step) == figure_name:
                return {
                    "time": f"> {number(bounds.seconds)} s",
                    "memory": f"> {number(bounds.memory_bytes / GIB)} GiB",
                    "disk": f"> {number(bounds.disk_bytes / GIB)} GiB of files",
                    "error": "error",
                }[outcome.stopped]
            return "—"
        if figure.get("unsupported"):
            return "n/a"
        skipped = figure.get("skipped")
        if skipped == "time":
            return f"too slow (est. {number(figure['estimate_qps'])})"
        if skipped == "memory":
            return f"needs ≈{number(figure['need_bytes'] / GIB)} GiB"
        if skipped == "disk":
            return f"file ≈{number(figure['need_bytes'] / GIB)} GiB"
        return None

    def value(self, row, column):
        if row is None or self.status(row, column.figure) is not None:
            return None
        return column.value(row.outcome.figures[column.figure], self.stats[row.dataset])

    def cell(self, row, column, reference):
        status = self.status(row, column.figure)
        if status is not None:
            # A figure's status stands in its first column; its other columns stay quiet.
            return status if status == "n/a" or self.first_column[column.figure] is column else "—"
        value = self.value(row, column)
        mine = self.value(reference, column) if column.better else None
        if not mine or not value:
            return number(value)
        ratio = mine / value if column.better == "higher" else value / mine
        return f"{number(value)} (×{number(ratio)})"

    def render(self, rows):
        """Rows in the given order; a peer row's ratios are against the first tallyrank row of
        the same corpus and family (its default: list methods, presence; the array and count rows
        follow it)."""
        tallyrank = {}
        for r in rows:
            if r.library == "tallyrank":
                tallyrank.setdefault((r.dataset, r.family), r)
        titles = ["corpus", "library", "model"] + [c.title for c in self.columns]
        lines = ["| " + " | ".join(titles) + " |", "|" + "---|" * 3 + "---:|" * len(self.columns)]
        for row in rows:
            reference = None if row.library == "tallyrank" else tallyrank.get((row.dataset, row.family))
            cells = [row.dataset, row.library, row.variant]
            cells += [self.cell(row, column, reference) for column in self.columns]
            lines.append("| " + " | ".join(cells) + " |")
        return "\n".join(lines)


def corpus_lines(datasets, stats):
    lines = []
    for dataset in datasets:
        s = stats[dataset.name]
        queries = max(1, s["queries"])
        lines.append(
            f"- **{dataset.name}**: {dataset.description}. {s['documents']:,} documents, "
            f"{s['tokens']:,} tokens ({s['tokens'] / max(1, s['documents']):.1f} a document), "
            f"vocabulary {s['vocabulary']:,}, {s['postings']:,} postings (distinct term-document "
            f"pairs); {s['queries']:,} queries of {s['query_tokens'] / queries:.2f} tokens on "
            f"average, touching {s['touched_postings'] / queries:,.0f} postings a query "
            f"({s['dense_pairs'] / queries:,.0f} term-document pairs a query when every document "
            f"is scored for every known token)."
        )
    return lines


def legend(bounds, top_n):
    seconds, gib = number(bounds.seconds), number(bounds.memory_bytes / GIB)
    return [
        "- **build s**: from the token lists in memory to a model ready to query (tallyrank "
        "`set_model`, rank_bm25 the model's constructor, bm25s `index`).",
        f"- **top-n q/s**: queries per second over the whole batch for n = {', '.join(map(str, top_n))}, "
        f"after a warm-up; the fastest of repeated batches while they take under {REPEAT_SECONDS:g} s in all (at "
        f"most {MAX_REPEATS}; the machine may be shared): tallyrank `get_topk(queries, n)` and bm25s `retrieve(queries, k=n)` in "
        "one call, rank_bm25 `get_top_n` query by query. n is capped at the number of documents.",
        "- **get_scores q/s**: every document's score for each query (tallyrank `get_scores` on "
        "as many queries a call as make at most 2^24 scores; the peers' `get_scores` query by query).",
        "- **model MiB**: resident memory that the built model adds, after garbage collection and "
        "`malloc_trim`, above the worker's size with the corpus and queries loaded; **peak MiB**: "
        "the highest resident memory during the build above the same baseline; **B/posting**: "
        "model bytes per distinct term-document pair of the corpus.",
        "- **save s, load s, file MiB**: tallyrank `save_model`/`load_model`, bm25s "
        "`save`/`BM25.load`; n/a: rank_bm25 has no file format.",
        f"- **ns/posting**: the top-{top_n[0]} batch time divided by the postings the queries "
        "touch (each query token's document frequency, summed).",
        "- **(×r)** in a peer's row: how many times better tallyrank's model of the same family "
        "is on that corpus (the peer's time or memory divided by tallyrank's, or tallyrank's "
        "queries per second divided by the peer's); above 1 tallyrank is ahead. Families: BM25 "
        "(rank_bm25 BM25Okapi, bm25s robertson and atire), BM25L (bm25l), BM25Plus (bm25+). "
        "A tallyrank model named with **count** weighs occurrence counts (`term_frequency=\"count\"`); "
        "the peers' ratios are against the row above it, the default (presence).",
        f"- **> {seconds} s**, **> {gib} GiB**: the bound stopped the run in that step; later "
        "steps show —. **too slow (est. q)**: the first 20 queries foretold that the batch would "
        "take more than its share of the time left under the bound (shared equally with the "
        "query figures after it), so only that estimate of queries per second was taken. "
        "**needs ≈G GiB**: "
        "a build of the first 500 documents showed that the engine keeps a value for every "
        "(term, document) pair, and that cost over the whole vocabulary and corpus would pass "
        "the memory bound, so the step was not started.",
    ]
