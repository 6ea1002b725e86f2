"""Queries from several Python threads on one model, and how soon Ctrl-C stops each long call.

  python -m bench.concurrency [--data ../shared/data] [--queries 20000]

Throughput: one WordNet BM25 model; the same batch of top-10 and top-1000 queries split
among 1, 2 and 4 Python threads (each calling get_topk on its share, the engine's own
threads off: TALLYRANK_THREADS=1), beside one call on the whole batch with the engine's
batch threads (TALLYRANK_THREADS = 1 and 2). Latency: each long call is started on the
main thread and SIGINT is sent 0.5 s later; the figure is the time from the signal to
KeyboardInterrupt, the best and worst of three."""

import argparse
import os
import signal
import threading
import time
from pathlib import Path

import tallyrank
from bench import corpus, queries as query_sets


def timed(function):
    started = time.perf_counter()
    function()
    return time.perf_counter() - started


def best_of(repeats, function):
    return min(timed(function) for _ in range(repeats))


def split_among(threads, batch, call):
    shares = [batch[i::threads] for i in range(threads)]
    workers = [threading.Thread(target=call, args=(share,)) for share in shares]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def throughput(model, batch, repeats):
    rows = []
    for n in (10, 1000):
        os.environ["TALLYRANK_THREADS"] = "1"
        row = {"n": n}
        for threads in (1, 2, 4):
            seconds = best_of(repeats, lambda: split_among(threads, batch, lambda share: model.get_topk(share, n)))
            row[f"{threads} Python threads"] = len(batch) / seconds
        for engine in ("1", "2"):
            os.environ["TALLYRANK_THREADS"] = engine
            seconds = best_of(repeats, lambda: model.get_topk(batch, n))
            row[f"one call, {engine} engine thread{'s' if engine != '1' else ''}"] = len(batch) / seconds
        rows.append(row)
    os.environ.pop("TALLYRANK_THREADS", None)
    return rows


def latency(call, delay=0.5):
    """Seconds from SIGINT to KeyboardInterrupt, or None if the call ended first."""
    sent = []
    timer = threading.Timer(delay, lambda: (sent.append(time.perf_counter()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        return time.perf_counter() - sent[0]
    finally:
        timer.cancel()
    return None


def long_calls(docs, batch):
    model = tallyrank.BM25()
    model.set_model(docs)
    big = docs * 10
    bm25t = tallyrank.BM25T()
    return {
        "get_scores (WordNet, 5,000 queries)": lambda: model.get_scores(batch[:5000]),
        "get_topk (WordNet x 60 batch, n = 10)": lambda: model.get_topk(batch * 60, 10),
        "get_topk_docs (WordNet x 60 batch)": lambda: model.get_topk_docs(batch * 60, [""] * len(docs), 10),
        "set_model BM25 (WordNet x 10)": lambda: model.set_model(big),
        "set_tf BM25 (WordNet, repeated)": lambda: [model.set_tf(1.2, 0.75) for _ in range(1000)],
        "init (WordNet x 10)": lambda: model.init(big),
        "BM25T set_model(eps=nan, max_iter=2**32-1)": lambda: bm25t.set_model(docs[:100], eps=float("nan"),
                                                                            max_iter=2**32 - 1),
        "BM25T compute_optimal_k(eps=nan, max_iter=2**32-1)": lambda: bm25t.compute_optimal_k(
            "a", 1.5, 0.0, float("nan"), 2**32 - 1),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=str(Path(__file__).resolve().parents[1].parent / "shared" / "data"))
    parser.add_argument("--queries", type=int, default=20000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    docs = corpus.intern_tokens(corpus.wordnet_glosses(Path(args.data) / "corpora" / "wordnet-glosses.jsonl.gz"))
    batch = query_sets.text_queries(args.queries, 1, docs)
    model = tallyrank.BM25()
    model.set_model(docs)
    print(f"WordNet: {len(docs):,} documents, {len(batch):,} queries; queries a second:")
    for row in throughput(model, batch, args.repeats):
        print("  " + ", ".join(f"{k}: {v:,.0f}" if k != "n" else f"n = {v}" for k, v in row.items()))
    print("Seconds from SIGINT to KeyboardInterrupt (best, worst of 3):")
    for name, call in long_calls(docs, batch).items():
        figures = [latency(call) for _ in range(3)]
        shown = [f for f in figures if f is not None]
        text = f"{min(shown):.4f}, {max(shown):.4f}" if shown else "ended before the signal"
        print(f"  {name}: {text}" + (f" ({len(figures) - len(shown)} ended first)" if len(shown) < 3 and shown else ""))


if __name__ == "__main__":
    main()
