"""Survey of the engine's strategy choice: where the automatic choice loses.

    python -m bench.strategy_choice --corpora npl --sizes 100000 --output survey.json
    python -m bench.strategy_choice --table survey.json [before.json]

For every model (the eight), term frequency ("presence", "count"), query shape and n, the
same batch of queries is ranked with the engine's own choice and with each strategy forced
through TALLYRANK_STRATEGY (exhaustive, term_at_a_time, window_scan, max_score, candidates,
essential_ranges, above_absent), one thread, in one process. The strategies' batches are interleaved round by round and the
fastest round of each counts (processor time of the calling thread, which the other
processes of a shared machine do not inflate), so their ratios are comparable within a row.

A forced strategy that does not apply to a query runs the one it falls back to (window_scan
and max_score: max_score or the floor; candidates: the floor), so its column then times
that one. term_at_a_time is the floor: one accumulation over the query's postings.

Shapes: `short` (1 to 3 tokens of a random document, so drawn by document frequency),
`eval` (the judged collections' queries), `mlt-L` ("more like this": a document's tokens cut
before its (L+1)-th distinct term, L in 4, 8, 16, 32, 64; GCIDE's sources are whole entries).
Corpora and tokens are those of bench/query_lengths.py; BM25F takes a judged collection's
title and text as its two fields, and a GCIDE sentence's first three tokens and the rest.

The report lists every row where the automatic choice is slower than the floor (beyond
--noise) or more than --slack times the best strategy, naming the strategy the automatic
time matches most closely ("chosen", inferred from the times) and the fastest one.
"""

import argparse
import json
import math
import os
import random
import sys
import time
from pathlib import Path

from bench import query_lengths as ql

MODELS = ("TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F")
STRATEGIES = ("exhaustive", "term_at_a_time", "window_scan", "max_score", "candidates", "essential_ranges", "above_absent")
FLOOR = "term_at_a_time"
LENGTHS = (4, 8, 16, 32, 64)


def short_queries(docs, count, rng):
    picked = []
    while len(picked) < count:
        doc = docs[rng.randrange(len(docs))]
        if doc:
            picked.append([doc[rng.randrange(len(doc))] for _ in range(rng.randint(1, 3))])
    return picked


def shapes(docs, queries_eval, sources, count, seed):
    rng = random.Random(seed)
    work = {"short": short_queries(docs, count, rng), "eval": queries_eval[:count]}
    for length in LENGTHS:
        work[f"mlt-{length}"] = ql.more_like_this(sources, length, count, rng)
    return work


def corpora(args):
    """(name, documents, BM25F's two fields, the eval queries, more-like-this sources)."""
    for name in args.corpora:
        recs = list(ql.records(ql.DATA / "eval" / name / "docs.jsonl.gz"))
        titles = [ql.tokens(r["title"]) for r in recs]
        texts = [ql.tokens(r["text"]) for r in recs]
        docs = [a + b for a, b in zip(titles, texts)]
        yield name, docs, [titles, texts], ql.eval_queries(name), docs
    for size in args.sizes:
        docs, entries = ql.gcide(size, args.cache)
        queries = [q for c in ql.EVAL for q in ql.eval_queries(c)]
        random.Random(args.seed).shuffle(queries)
        yield f"gcide-{size}", docs, [[d[:3] for d in docs], [d[3:] for d in docs]], queries, entries


def timed(model, batch, n, strategy, least):
    """Seconds a batch takes (processor time), the batch repeated for at least `least` s."""
    if strategy is None:
        os.environ.pop("TALLYRANK_STRATEGY", None)
    else:
        os.environ["TALLYRANK_STRATEGY"] = strategy
    repeats, spent = 0, 0.0
    while spent < least or repeats == 0:
        start = time.thread_time()
        model.get_topk(batch, n=n)
        spent += time.thread_time() - start
        repeats += 1
    return spent / repeats


def survey_row(model, batch, n, rounds, least):
    """{strategy or "auto": seconds per query}, the fastest of `rounds` interleaved rounds."""
    names = [None, *STRATEGIES]
    best = {name: math.inf for name in names}
    for r in range(rounds):
        order = names[r % len(names):] + names[: r % len(names)]  # each takes each turn
        for name in order:
            best[name] = min(best[name], timed(model, batch, n, name, least))
    return {("auto" if k is None else k): v / len(batch) for k, v in best.items()}


def run(args):
    """The survey's rows; written to --output after each model too, so a long run that is
    stopped keeps what it measured."""
    import tallyrank

    os.environ["TALLYRANK_THREADS"] = "1"
    results = {"engine": tallyrank.__file__, "rows": []}
    started = time.perf_counter()
    for corpus, docs, fields, queries_eval, sources in corpora(args):
        df = {}
        for d in docs:
            for t in set(d):
                df[t] = df.get(t, 0) + 1
        work = {
            k: [q for q in ([t for t in q if t in df] for q in v) if q]
            for k, v in shapes(docs, queries_eval, sources, args.queries, args.seed).items()
        }
        for model_name in args.models:
            for tf in args.tf:
                print(f"{corpus}: {model_name} {tf} ({time.perf_counter() - started:.0f} s)", file=sys.stderr, flush=True)
                model = getattr(tallyrank, model_name)()
                model.set_model(fields if model_name == "BM25F" else docs, term_frequency=tf)
                for shape, batch in work.items():
                    for n in args.n:
                        if not batch or n > len(docs):
                            continue
                        model.get_topk(batch[:2], n=n)  # warms
                        times = survey_row(model, batch, n, args.rounds, args.least)
                        results["rows"].append({"corpus": corpus, "docs": len(docs), "model": model_name, "tf": tf,
                                                "shape": shape, "n": n, "queries": len(batch),
                                                "terms": sum(len(set(q)) for q in batch) / len(batch),
                                                "postings": sum(df[t] for q in batch for t in set(q)) / len(batch),
                                                "us": {k: v * 1e6 for k, v in times.items()}})
                del model
                if args.output:
                    Path(args.output).write_text(json.dumps(results, indent=1))
    return results


def verdict(row, noise, slack):
    """(chosen, best, auto/floor, auto/best, lost): chosen is the strategy whose time is
    nearest the automatic one's (by ratio)."""
    us = row["us"]
    auto = us["auto"]
    chosen = min(STRATEGIES, key=lambda s: abs(math.log(us[s] / auto)))
    best = min(STRATEGIES, key=lambda s: us[s])
    to_floor, to_best = auto / us[FLOOR], auto / us[best]
    return chosen, best, to_floor, to_best, to_floor > noise or to_best > slack


def table(rows, noise, slack, only_losses, before=None):
    key = lambda r: (r["corpus"], r["model"], r["tf"], r["shape"], r["n"])  # noqa: E731
    earlier = {key(r): r for r in before["rows"]} if before else {}
    head = ("| corpus | model | tf | shape | terms | n | chosen~ | best | auto us | best us | floor us "
            "| auto/floor | auto/best |" + (" before auto/floor | before auto/best |" if before else ""))
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    losses = 0
    for row in rows:
        chosen, best, to_floor, to_best, lost = verdict(row, noise, slack)
        losses += lost
        if only_losses and not lost:
            continue
        us = row["us"]
        cells = [row["corpus"], row["model"], row["tf"], row["shape"], f"{row['terms']:.1f}", str(row["n"]),
                 chosen, best, f"{us['auto']:.1f}", f"{us[best]:.1f}", f"{us[FLOOR]:.1f}",
                 f"{to_floor:.2f}" + (" **" if to_floor > noise else ""),
                 f"{to_best:.2f}" + (" **" if to_best > slack else "")]
        if before:
            old = earlier.get(key(row))
            if old:
                _, _, old_floor, old_best, _ = verdict(old, noise, slack)
                cells += [f"{old_floor:.2f}", f"{old_best:.2f}"]
            else:
                cells += ["", ""]
        lines.append("| " + " | ".join(cells) + " |")
    worst_floor = max((verdict(r, noise, slack)[2] for r in rows), default=0)
    worst_best = max((verdict(r, noise, slack)[3] for r in rows), default=0)
    lines.append("")
    lines.append(f"{losses} of {len(rows)} rows lose (auto/floor > {noise} or auto/best > {slack}); "
                 f"worst auto/floor {worst_floor:.2f}, worst auto/best {worst_best:.2f}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpora", nargs="*", default=["npl"], help="judged collections")
    parser.add_argument("--sizes", nargs="*", type=int, default=[100_000], help="GCIDE sentence counts")
    parser.add_argument("--models", nargs="*", default=list(MODELS))
    parser.add_argument("--tf", nargs="*", default=["presence", "count"])
    parser.add_argument("--n", nargs="*", type=int, default=[1, 10, 100, 1000])
    parser.add_argument("--queries", type=int, default=40, help="queries per shape")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds; the fastest counts")
    parser.add_argument("--least", type=float, default=0.01, help="least seconds per timed batch")
    parser.add_argument("--noise", type=float, default=1.05, help="auto/floor above this loses")
    parser.add_argument("--slack", type=float, default=1.25, help="auto/best above this loses")
    parser.add_argument("--all", action="store_true", help="print every row, not only the losing ones")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--data-dir", default=str(ql.DATA), help="the shared data directory")
    parser.add_argument("--cache", default="/tmp", help="where the tokenised GCIDE sentences are kept")
    parser.add_argument("--output", help="results as JSON")
    parser.add_argument("--table", nargs="+", help="print the table of a results file (and of a 'before' one)")
    args = parser.parse_args()
    if args.table:
        load = lambda p: json.loads(Path(p).read_text())  # noqa: E731
        after = load(args.table[0])
        print(table(after["rows"], args.noise, args.slack, not args.all,
                    load(args.table[1]) if len(args.table) > 1 else None))
        return
    ql.DATA = Path(args.data_dir)
    results = run(args)
    if args.output:
        Path(args.output).write_text(json.dumps(results, indent=1))
    print(table(results["rows"], args.noise, args.slack, not args.all))


if __name__ == "__main__":
    main()
