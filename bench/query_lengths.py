"""Top-n rates on real query shapes and lengths, tallyrank beside bm25s.

    python -m bench.query_lengths --sizes 100000 1000000 --output results.json
    python -m bench.query_lengths --corpora --sizes --synthetic 1000000 --output results.json
    python -m bench.query_lengths --table results.json [before.json]
    python -m bench.query_lengths --table results.json --by-threads

Corpora: the four judged collections (their documents, lower-cased runs of letters, a small
stop list), the GCIDE entries split into sentences at . ; ! ? (the first --sizes of
them), and the synthetic Zipf corpora of bench/run.py (--synthetic sizes, its seed 0).
Workloads on each corpus:
  - eval: the collections' queries (a collection's own queries over its documents, all four
    collections' queries over the GCIDE sentences);
  - harness: on a synthetic corpus, bench/run.py's batch of 2-6-term queries (the same
    1,000 queries, from the same seed);
  - mlt-L: "more like this" queries, a document's tokens cut before its (L+1)-th distinct
    term, for L in 1, 2, 4, ..., 64 (documents with fewer distinct terms are skipped; on the
    GCIDE sentences the source documents are whole GCIDE entries, as its sentences are short);
  - mlt-32tok: 32 tokens of a document (repeats kept).
Both libraries get the same tokens, cut to the corpus's vocabulary. Each batch is repeated
for at least --seconds and the fastest repetition counts: on one thread its processor time
(both libraries then rank in the calling thread; the wall time of the same repetitions is
kept beside it), on two the time on the wall. The libraries and thread counts take turns
batch by batch. tallyrank is BM25 (k = 1.5, b = 0.75; term frequency --tf, presence by
default, or count, which ranks as bm25s does); bm25s is method="lucene", backend numba,
retrieve(backend_selection="numba").
`ns/posting`: the batch's time over the postings its query tokens hold (one per token
occurrence and document holding it). The engine measured is the tallyrank module found first
on sys.path (PYTHONPATH selects another build).
"""

import argparse
import gzip
import json
import os
import pickle
import random
import re
import sys
import time
from pathlib import Path

from bench import corpus as synthetic_corpus
from bench import queries as harness_queries

DATA = Path(__file__).resolve().parent.parent.parent / "shared" / "data"  # --data-dir
EVAL = ("cranfield", "cisi", "cacm", "npl")
SYNTHETIC_SEED = 0  # bench/run.py's default --seed: the same corpus and queries as its table
HARNESS_QUERIES = 1000  # bench/run.py's default --queries
LENGTHS = (1, 2, 4, 8, 16, 32, 64)
STOP = frozenset(
    "a an and are as at be by for from has he in is it its of on or that the to was were will with "
    "this which not but his her they their there i you we our your".split()
)
_LETTERS = re.compile(r"[a-z]+")
_SENTENCE = re.compile(r"[.;!?]")


def tokens(text):
    return [t for t in _LETTERS.findall(text.lower()) if t not in STOP]


def records(path):
    with gzip.open(path, "rt", encoding="utf-8") as file:
        for line in file:
            yield json.loads(line)


def eval_queries(name):
    with open(DATA / "eval" / name / "queries.jsonl", encoding="utf-8") as file:
        return [tokens(json.loads(line)["text"]) for line in file]


def eval_docs(name):
    return [tokens(r["title"] + " " + r["text"]) for r in records(DATA / "eval" / name / "docs.jsonl.gz")]


def gcide(size, cache):
    """(the first `size` sentences, whole entries as sources of more-like-this queries)."""
    path = Path(cache) / "gcide-sentences.pickle"
    if path.exists():
        with open(path, "rb") as file:
            sentences, entries = pickle.load(file)
    else:
        sentences, entries = [], []
        for r in records(DATA / "corpora" / "gcide-entries.jsonl.gz"):
            entries.append(tokens(r["text"]))
            for s in _SENTENCE.split(r["text"]):
                t = tokens(s)
                if t:
                    sentences.append(t)
        # Written aside, then renamed: a cache shared between processes is never seen half-written.
        path.parent.mkdir(parents=True, exist_ok=True)
        partial = path.with_name(f"{path.name}.{os.getpid()}.partial")
        with open(partial, "wb") as file:
            pickle.dump((sentences, entries), file, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(partial, path)
    return sentences[:size], entries


def cut_to_distinct(doc, length):
    seen, out = set(), []
    for t in doc:
        if t not in seen:
            if len(seen) == length:
                break
            seen.add(t)
        out.append(t)
    return out if len(seen) == length else None


def more_like_this(sources, length, count, rng):
    picked = []
    order = list(range(len(sources)))
    rng.shuffle(order)
    for i in order:
        q = cut_to_distinct(sources[i], length)
        if q is not None:
            picked.append(q)
            if len(picked) == count:
                break
    return picked


def synthetic(size):
    """(documents, bench/run.py's query batch) of its synthetic corpus of `size` documents."""
    docs, vocab = synthetic_corpus.synthetic(size, SYNTHETIC_SEED)
    df = document_frequencies(docs)
    return docs, harness_queries.synthetic_queries(HARNESS_QUERIES, SYNTHETIC_SEED + 1, vocab, df)


def document_frequencies(docs):
    df = {}
    for d in docs:
        for t in set(d):
            df[t] = df.get(t, 0) + 1
    return df


def workloads(first, sources, count, seed):
    """{workload: queries}: `first` = (name, queries), then the more-like-this ones."""
    rng = random.Random(seed)
    work = dict([first])
    for length in LENGTHS:
        work[f"mlt-{length}"] = more_like_this(sources, length, count, rng)
    work["mlt-32tok"] = [s[:32] for s in rng.sample([s for s in sources if len(s) >= 32], count)]
    return work


def fastest(run, seconds, clock=time.perf_counter):
    return fastest_by(run, seconds, (clock,))[0]


def fastest_by(run, seconds, clocks):
    """The fastest of repeated runs by each of `clocks`, repeated until the first clock has
    counted at least `seconds`."""
    best, spent = [float("inf")] * len(clocks), 0.0
    while spent < seconds or best[0] == float("inf"):
        starts = [clock() for clock in clocks]
        run()
        took = [clock() - start for clock, start in zip(clocks, starts)]
        best, spent = [min(b, t) for b, t in zip(best, took)], spent + took[0]
    return best


def ranker(library, docs, term_frequency="presence"):
    """top(batch, n, threads) of `library`'s model of `docs`."""
    if library == "tallyrank":
        import tallyrank

        model = tallyrank.BM25(term_frequency=term_frequency)
        model.set_model(docs)

        def top(batch, n, threads):
            os.environ["TALLYRANK_THREADS"] = str(threads)
            model.get_topk(batch, n=n)
    else:
        import bm25s

        model = bm25s.BM25(method="lucene", backend="numba")
        model.index(docs, show_progress=False)

        def top(batch, n, threads):
            model.retrieve(batch, k=n, show_progress=False, n_threads=threads, backend_selection="numba")

    return top


def measure(libraries, docs, work, ns, thread_counts, seconds, term_frequency="presence"):
    """{library/workload/threads/n: queries a second}, and also by the wall on one thread
    ({library/workload/1/n/wall}) and by the process's processor time on more
    ({library/workload/threads/n/cpu}). The libraries and thread counts take turns batch by
    batch, so that a shared machine's changing load falls on all of them alike."""
    tops = {library: ranker(library, docs, term_frequency) for library in libraries}
    out = {}
    for name, batch in work.items():
        for n in ns:
            if not batch or n > len(docs):
                continue
            for threads in thread_counts:
                for library, top in tops.items():
                    top(batch[:2], n, threads)  # compiles and warms
                    # One thread: the calling thread's processor time, which the other processes
                    # of a shared machine do not inflate, and the wall time beside it; more
                    # threads: the time on the wall, and the processor time of the whole process
                    # beside it (all its threads: what the batch cost in processor time).
                    if threads == 1:
                        clocks, kinds = (time.thread_time, time.perf_counter), ("", "/wall")
                    else:
                        clocks, kinds = (time.perf_counter, time.process_time), ("", "/cpu")
                    for kind, best in zip(kinds, fastest_by(lambda: top(batch, n, threads), seconds, clocks)):
                        out[f"{library}/{name}/{threads}/{n}{kind}"] = len(batch) / best
    return out


def vocabulary_cut(batch, df):
    return [q for q in ([t for t in q if t in df] for q in batch) if q]


def postings(batch, df):
    return sum(df[t] for q in batch for t in q)


def corpora(args):
    """(corpus, documents, (first workload, its queries), sources of more-like-this queries)."""
    for name in EVAL:
        if name in args.corpora:
            docs = eval_docs(name)
            yield name, docs, ("eval", eval_queries(name)), docs
    for size in args.sizes:
        docs, entries = gcide(size, args.cache)
        yield f"gcide-{size}", docs, ("eval", [q for c in EVAL for q in eval_queries(c)]), entries
    for size in args.synthetic:
        docs, batch = synthetic(size)
        yield f"synthetic-{size}", docs, ("harness", batch), docs


def run(args):
    results = {"engine": None, "term_frequency": args.tf, "rows": {}}
    for corpus, docs, first, sources in corpora(args):
        df = document_frequencies(docs)
        work = {k: vocabulary_cut(v, df) for k, v in workloads(first, sources, args.queries, args.seed).items()}
        if args.workloads:
            work = {k: v for k, v in work.items() if k in args.workloads}
        for name, batch in work.items():
            row = results["rows"].setdefault(f"{corpus}:{name}", {})
            row["docs"], row["queries"] = len(docs), len(batch)
            row["distinct"] = sum(len(set(q)) for q in batch) / max(1, len(batch))
            row["postings"] = postings(batch, df) / max(1, len(batch))
        print(f"{corpus}: {', '.join(args.libraries)}; load average {os.getloadavg()}", file=sys.stderr, flush=True)
        load = {"start": os.getloadavg()}
        for key, rate in measure(args.libraries, docs, work, args.n, args.threads, args.seconds, args.tf).items():
            library, name, rest = key.split("/", 2)
            results["rows"][f"{corpus}:{name}"][f"{library}/{rest}"] = rate
        load["end"] = os.getloadavg()
        results.setdefault("load", {})[corpus] = load
        print(f"{corpus}: done; load average {load['end']}", file=sys.stderr, flush=True)
    import tallyrank

    results["engine"] = tallyrank.__file__
    return results


def long_queries(args):
    """get_topk (n = 10) beside get_scores, one query at a time, one thread, of thousands of
    distinct tokens (the corpus's words in a random order) or of one common token repeated;
    `select`: numpy's choice of the best 10 of get_scores_array's row (argpartition, then a
    sort of the 10), what get_topk may add to the scores' pass; then get_topk forced to the
    floor (term_at_a_time) and to every document at once (exhaustive) through
    TALLYRANK_STRATEGY. With --long-synthetic the corpus is bench/run.py's synthetic one (a
    vocabulary of about 10^5 words at 2 * 10^5 documents, where the GCIDE sentences have
    about 6.5 * 10^4)."""
    import numpy
    import tallyrank

    os.environ["TALLYRANK_THREADS"] = "1"
    if args.long_synthetic:
        docs = synthetic_corpus.synthetic(args.long, SYNTHETIC_SEED)[0]
    else:
        docs, _ = gcide(args.long, args.cache)
    model = tallyrank.BM25()
    model.set_model(docs)
    df = document_frequencies(docs)
    words = sorted(df)
    random.Random(args.seed).shuffle(words)
    common = max(df, key=df.get)

    def select(query):
        row = numpy.asarray(model.get_scores_array([query]))[0]
        start = time.thread_time()
        best = numpy.argpartition(-row, 10)[:10]
        best[numpy.argsort(-row[best], kind="stable")]
        return time.thread_time() - start

    def forced(strategy, query):
        os.environ["TALLYRANK_STRATEGY"] = strategy
        try:
            return fastest(lambda: model.get_topk([query], n=10), args.seconds, time.thread_time)
        finally:
            del os.environ["TALLYRANK_STRATEGY"]

    lines = [f"{len(docs):,} documents, vocabulary {len(df):,}; the most common token is in {df[common]:,}",
             "", "| query | tokens | postings | get_topk s | get_scores s | get_scores_array s | select s "
             "| get_topk / (get_scores_array + select) | get_topk ns/posting | term_at_a_time s | exhaustive s |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for kind, length in [(kind, length) for kind in args.long_kinds for length in (1_000, 10_000, 100_000)]:
        query = words[:length] if kind == "distinct" else [common] * length
        top = fastest(lambda: model.get_topk([query], n=10), args.seconds, time.thread_time)
        scores = fastest(lambda: model.get_scores([query]), args.seconds, time.thread_time)
        array = fastest(lambda: model.get_scores_array([query]), args.seconds, time.thread_time)
        chosen = min(select(query) for _ in range(3))
        touched = sum(df[t] for t in query)
        lines.append(f"| {kind} | {len(query):,} | {touched:,} | {top:.4f} | {scores:.4f} | {array:.4f} | "
                     f"{chosen:.4f} | {top / (array + chosen):.2f} | {1e9 * top / touched:.2f} | "
                     f"{forced('term_at_a_time', query):.4f} | {forced('exhaustive', query):.4f} |")
        print(lines[-1], file=sys.stderr, flush=True)
    return "\n".join(lines)


def table(after, before=None):
    lines = [
        "| corpus | queries | terms | postings | n | threads | tallyrank q/s | bm25s q/s | ratio | ns/posting"
        + (" | before q/s | before ratio | after/before" if before else "")
        + " |",
        "|---|---|---|---|---|---|---|---|---|---" + ("|---|---|---" if before else "") + "|",
    ]
    for key, row in after["rows"].items():
        corpus, name = key.split(":")
        for threads in (1, 2):
            for n in (10, 1000):
                ours, peer = row.get(f"tallyrank/{threads}/{n}"), row.get(f"bm25s/{threads}/{n}")
                if ours is None:
                    continue
                ratio = f"{ours / peer:.2f}x" if peer else ""
                ns_posting = 1e9 / ours / row["postings"] if row["postings"] else 0.0
                cells = [corpus, name, f"{row['distinct']:.1f}", f"{row['postings']:,.0f}", str(n), str(threads),
                         f"{ours:,.0f}", f"{peer:,.0f}" if peer else "", ratio, f"{ns_posting:.2f}"]
                if before:
                    old = before["rows"].get(key, {}).get(f"tallyrank/{threads}/{n}")
                    cells += [f"{old:,.0f}" if old else "", f"{old / peer:.2f}x" if old and peer else "",
                              f"{ours / old:.2f}x" if old else ""]
                lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def threads_table(results):
    """One row a workload and n: each library's one-thread rate (processor time, and wall time
    measured in the same repetitions) and two-thread rate (wall time, and queries per second of
    the process's processor time, all threads counted), tallyrank over bm25s, and each
    library's two threads over its one thread on the wall."""
    rate = lambda x: f"{x:,.0f}" if x else ""  # noqa: E731
    ratio = lambda a, b: f"{a / b:.2f}x" if a and b else ""  # noqa: E731
    kinds = ("1/{n}", "1/{n}/wall", "2/{n}", "2/{n}/cpu")
    lines = [
        "| corpus | queries | terms | n | tallyrank 1 thread | tallyrank 1 thread wall | tallyrank 2 threads wall "
        "| tallyrank 2 threads processor | bm25s 1 thread | bm25s 1 thread wall | bm25s 2 threads wall "
        "| bm25s 2 threads processor | ratio 1 thread | ratio 2 threads wall | tallyrank 2/1 wall | bm25s 2/1 wall |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for key, row in results["rows"].items():
        corpus, name = key.split(":")
        for n in (10, 1000):
            t1, t1w, t2, t2c = (row.get(f"tallyrank/{k.format(n=n)}") for k in kinds)
            b1, b1w, b2, b2c = (row.get(f"bm25s/{k.format(n=n)}") for k in kinds)
            if t1 is None and t2 is None:
                continue
            lines.append("| " + " | ".join([
                corpus, name, f"{row['distinct']:.1f}", str(n), rate(t1), rate(t1w), rate(t2), rate(t2c), rate(b1),
                rate(b1w), rate(b2), rate(b2c), ratio(t1, b1), ratio(t2, b2), ratio(t2, t1w), ratio(b2, b1w)]) + " |")
    if results.get("load"):
        lines.append("")
    for corpus, load in results.get("load", {}).items():
        lines.append(f"- {corpus}: load average {' '.join(f'{x:.2f}' for x in load['start'])} at the start, "
                     f"{' '.join(f'{x:.2f}' for x in load['end'])} at the end")
    return "\n".join(lines)


def main():
    global DATA
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpora", nargs="*", default=list(EVAL), help="judged collections to run")
    parser.add_argument("--sizes", nargs="*", type=int, default=[100_000, 1_000_000], help="GCIDE sentence counts")
    parser.add_argument("--synthetic", nargs="*", type=int, default=[],
                        help="document counts of bench/run.py's synthetic corpora (none by default)")
    parser.add_argument("--workloads", nargs="*", help="run only these workloads (eval, harness, mlt-8, ...)")
    parser.add_argument("--libraries", nargs="*", default=["tallyrank", "bm25s"])
    parser.add_argument("--threads", nargs="*", type=int, default=[1, 2])
    parser.add_argument("--tf", choices=["presence", "count"], default="presence",
                        help="tallyrank's term frequency: presence (its default) or count (ranks as bm25s does)")
    parser.add_argument("--n", nargs="*", type=int, default=[10, 1000])
    parser.add_argument("--queries", type=int, default=200, help="more-like-this queries per length")
    parser.add_argument("--seconds", type=float, default=1.0, help="least time per batch")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--data-dir", default=str(DATA), help="the shared data directory")
    parser.add_argument("--cache", default="/tmp", help="where the tokenised GCIDE sentences are kept")
    parser.add_argument("--output", help="results as JSON")
    parser.add_argument("--long", type=int, help="time queries of thousands of tokens on this many sentences")
    parser.add_argument("--long-synthetic", action="store_true",
                        help="with --long: on bench/run.py's synthetic corpus of that many documents")
    parser.add_argument("--long-kinds", nargs="+", choices=["distinct", "repeated"], default=["distinct", "repeated"],
                        help="with --long: queries of distinct tokens, of one token repeated, or both")
    parser.add_argument("--table", nargs="+", help="print the table of a results file (and of a 'before' one)")
    parser.add_argument("--by-threads", action="store_true",
                        help="with --table: one row a workload and n, one thread and two side by side")
    args = parser.parse_args()
    if args.table:
        load = lambda p: json.loads(Path(p).read_text())  # noqa: E731
        if args.by_threads:
            print(threads_table(load(args.table[0])))
            return
        print(table(load(args.table[0]), load(args.table[1]) if len(args.table) > 1 else None))
        return
    DATA = Path(args.data_dir)
    if args.long:
        print(long_queries(args))
        return
    results = run(args)
    if args.output:
        Path(args.output).write_text(json.dumps(results, indent=1))
    print(table(results))


if __name__ == "__main__":
    main()
