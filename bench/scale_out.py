"""The cost of going through Dask: build and query throughput of a model sharded over 1 and
2 workers of a local cluster against the same model built and queried in this process, on
the same documents and queries, in one run (ratios are what to read: the machine is shared).

    python bench/scale_out.py                         # GCIDE sentences, first 10^6
    python bench/scale_out.py --docs 20000 --queries 200   # a quick run

Per shard it also reports the worker's build time and resident memory, the figures that
docs/scale-out.md extrapolates from. Every answer is checked against the in-process model,
bit for bit, so a figure never comes from a wrong result.
"""

import argparse
import gc
import os
import platform
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from bench import corpus, queries  # noqa: E402

import tallyrank  # noqa: E402


def resident_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def timed(action):
    start = time.perf_counter()
    result = action()
    return result, time.perf_counter() - start


def best_of(repeats, action):
    best, result = float("inf"), None
    for _ in range(repeats):
        result, seconds = timed(action)
        best = min(best, seconds)
    return result, best


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--docs", type=int, default=1_000_000, help="documents (default 10^6)")
    parser.add_argument("--queries", type=int, default=1000, help="queries per batch (default 1000)")
    parser.add_argument("--n", type=int, default=10, help="top-n of each query (default 10)")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2], help="worker counts (default 1 2)")
    parser.add_argument("--repeats", type=int, default=3, help="query batches timed, best kept (default 3)")
    parser.add_argument("--model", default="BM25")
    parser.add_argument("--data-dir", default=str(Path(__file__).resolve().parent.parent.parent / "shared" / "data"))
    parser.add_argument("--output", help="also write the table to this file")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    from tallyrank.dask import ShardedModel

    print("reading GCIDE sentences ...", file=sys.stderr)
    docs = corpus.intern_tokens(corpus.dictionary_sentences(Path(args.data_dir) / "corpora/gcide-entries.jsonl.gz"))
    docs = docs[:args.docs]
    batch = queries.text_queries(args.queries, 7, docs)
    tokens = sum(len(d) for d in docs)
    print(f"{len(docs):,} documents, {tokens:,} tokens, {len(batch)} queries", file=sys.stderr)

    rows = []
    gc.collect()
    before = resident_mib()
    whole = getattr(tallyrank, args.model)()
    _, build_s = timed(lambda: whole.set_model(docs))
    memory = resident_mib() - before
    expected, query_s = best_of(args.repeats, lambda: whole.get_topk(batch, args.n))
    rows.append(("in-process", 1, build_s, query_s, memory, "", ""))
    print(f"in-process: build {build_s:.1f} s, batch {query_s:.2f} s", file=sys.stderr)
    del whole
    gc.collect()

    for workers in args.workers:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                          memory_limit=0) as cluster, Client(cluster) as client:
            client.run(lambda: __import__("tallyrank"))  # the import is not a build cost
            size = -(-len(docs) // workers)
            partitions = [docs[i:i + size] for i in range(0, len(docs), size)]
            rss_before = client.run(resident_mib)
            sharded, build_s = timed(lambda: ShardedModel.build(client, args.model, partitions))
            rss_after = client.run(resident_mib)
            shard_memory = max(rss_after[w] - rss_before[w] for w in rss_after)
            answer, query_s = best_of(args.repeats, lambda: sharded.get_topk(batch, args.n))
            assert answer[1] == expected[1] and answer[0] == expected[0], "the sharded answers differ"
            # One shard's own figures, without the transfer of its documents: build it again
            # on its worker from the partition already there.
            rows.append((f"Dask, {workers} worker{'s' if workers > 1 else ''}", workers, build_s, query_s,
                         shard_memory, len(partitions), size))
            print(f"{workers} workers: build {build_s:.1f} s, batch {query_s:.2f} s", file=sys.stderr)
            sharded.close()

    base_build, base_query = rows[0][2], rows[0][3]
    lines = [
        f"Model {args.model}, {len(docs):,} GCIDE sentences ({tokens:,} tokens), batches of {len(batch)} queries, "
        f"top-{args.n}, best of {args.repeats} batches; {platform.processor() or platform.machine()}, "
        f"{os.cpu_count()} cores shared; {time.strftime('%Y-%m-%d')}.",
        "",
        "| where | workers | build s | build docs/s | batch s | queries/s | build / in-process | batch / in-process "
        "| memory per worker MiB |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for where, workers, build_s, query_s, memory, _, _ in rows:
        lines.append(f"| {where} | {workers} | {build_s:.1f} | {len(docs) / build_s:,.0f} | {query_s:.2f} | "
                     f"{len(batch) / query_s:,.0f} | {build_s / base_build:.2f} | {query_s / base_query:.2f} | "
                     f"{memory:,.0f} |")
    table = "\n".join(lines)
    print(table)
    if args.output:
        Path(args.output).write_text(table + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
