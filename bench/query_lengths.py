"""Top-n rates on real query shapes and lengths, tallyrank beside bm25s.

    python -m bench.query_lengths --sizes 100000 1000000 --output results.json
    python -m bench.query_lengths --corpora --sizes --synthetic 1000000 --output results.json
    python -m bench.query_lengths --table results.json [before.json]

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
(both libraries then rank in the calling thread), on two the time on the wall. tallyrank is BM25 (k = 1.5,
b = 0.75); bm25s is method="lucene", backend numba, retrieve(backend_selection="numba").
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
        with open(path, "wb") as file:
            pickle.dump((sentences, entries), file, protocol=pickle.HIGHEST_PROTOCOL)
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
    best, spent = float("inf"), 0.0
    while spent < seconds or best == float("inf"):
        start = clock()
        run()
        took = clock() - start
        best, spent = min(best, took), spent + took
    return best


def measure(library, docs, work, ns, thread_counts, seconds):
    """{workload/threads/n: queries a second}, one model built for every thread count."""
    if library == "tallyrank":
        import tallyrank

        model = tallyrank.BM25()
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

    out = {}
    for threads in thread_counts:
        for name, batch in work.items():
            for n in ns:
                if not batch or n > len(docs):
                    continue
                top(batch[:2], n, threads)  # compiles and warms
                # One thread: the calling thread's processor time, which the other processes of
                # a shared machine do not inflate; more threads: the time on the wall.
                clock = time.thread_time if threads == 1 else time.perf_counter
                out[f"{name}/{threads}/{n}"] = len(batch) / fastest(lambda: top(batch, n, threads), seconds, clock)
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
    results = {"engine": None, "rows": {}}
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
        for library in args.libraries:
            print(f"{corpus}: {library}", file=sys.stderr, flush=True)
            for key, rate in measure(library, docs, work, args.n, args.threads, args.seconds).items():
                name, threads, n = key.split("/")
                results["rows"][f"{corpus}:{name}"][f"{library}/{threads}/{n}"] = rate
    import tallyrank

    results["engine"] = tallyrank.__file__
    return results


def long_queries(args):
    """get_topk (n = 10) beside get_scores, one query at a time, one thread, of thousands of
    distinct tokens (the corpus's words in a random order) or of one common token repeated."""
    import tallyrank

    os.environ["TALLYRANK_THREADS"] = "1"
    docs, _ = gcide(args.long, args.cache)
    model = tallyrank.BM25()
    model.set_model(docs)
    df = document_frequencies(docs)
    words = sorted(df)
    random.Random(args.seed).shuffle(words)
    common = max(df, key=df.get)
    lines = ["| query | tokens | get_topk s | get_scores s |", "|---|---|---|---|"]
    for kind, length in [("distinct", 1_000), ("distinct", 4_000), ("distinct", 16_000), ("distinct", 100_000),
                         ("repeated", 1_000), ("repeated", 10_000), ("repeated", 100_000)]:
        query = words[:length] if kind == "distinct" else [common] * length
        top = fastest(lambda: model.get_topk([query], n=10), 0.0, time.thread_time)
        scores = fastest(lambda: model.get_scores([query]), 0.0, time.thread_time)
        lines.append(f"| {kind} | {len(query):,} | {top:.4f} | {scores:.4f} |")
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
    parser.add_argument("--n", nargs="*", type=int, default=[10, 1000])
    parser.add_argument("--queries", type=int, default=200, help="more-like-this queries per length")
    parser.add_argument("--seconds", type=float, default=1.0, help="least time per batch")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--data-dir", default=str(DATA), help="the shared data directory")
    parser.add_argument("--cache", default="/tmp", help="where the tokenised GCIDE sentences are kept")
    parser.add_argument("--output", help="results as JSON")
    parser.add_argument("--long", type=int, help="time queries of thousands of tokens on this many sentences")
    parser.add_argument("--table", nargs="+", help="print the table of a results file (and of a 'before' one)")
    args = parser.parse_args()
    if args.table:
        load = lambda p: json.loads(Path(p).read_text())  # noqa: E731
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
