"""Two builds of tallyrank side by side on bench/run.py's short queries, interleaved.

    python -m bench.short_queries --before /tmp/old-site [--after DIR] --sizes 10000 100000 1000000

Each build runs in a process of its own (its directory first on PYTHONPATH; --after
defaults to the tallyrank installed here), both holding BM25 (set_model's defaults) of the
same synthetic corpus of bench/run.py (seed 0) and its batch of 1,000 queries of 2-6 terms.
The processes take turns: in each round every (n, build) batch is timed once, the builds'
order alternating from round to round, so that a change of the machine's load falls on
both. A batch is repeated for at least --seconds and its fastest repetition counts, in the
processor time of the ranking thread (one engine thread); a build's figure is its best
round. Prints q/s of each build and after/before, for the whole batch and, with
--by-length, for its queries of each length apart.
"""

import argparse
import os
import pickle
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench.query_lengths import fastest, synthetic

ROOT = Path(__file__).resolve().parent.parent


def batches(batch, by_length):
    """{name: queries}: the whole batch, then (by_length) its queries of each length."""
    out = {"all": batch}
    if by_length:
        for length in sorted({len(q) for q in batch}):
            out[f"{length} terms"] = [q for q in batch if len(q) == length]
    return out


def serve(corpus_path, by_length):
    """Child: builds the model, then answers 'batch n seconds' lines with that batch's
    queries a second."""
    import tallyrank

    os.environ["TALLYRANK_THREADS"] = "1"
    with open(corpus_path, "rb") as file:
        docs, batch = pickle.load(file)
    work = batches(batch, by_length)
    model = tallyrank.BM25()
    model.set_model(docs)
    del docs
    print("ready", tallyrank.__file__, flush=True)
    for line in sys.stdin:
        name, n, seconds = line.rsplit(maxsplit=2)
        queries, n = work[name], int(n)
        model.get_topk(queries[:2], n=n)
        best = fastest(lambda: model.get_topk(queries, n=n), float(seconds), time.thread_time)
        print(len(queries) / best, flush=True)


def start(engine_dir, corpus_path, by_length):
    env = dict(os.environ)
    if engine_dir:
        env["PYTHONPATH"] = os.pathsep.join(p for p in (engine_dir, env.get("PYTHONPATH")) if p)
    child = subprocess.Popen([sys.executable, "-m", "bench.short_queries", "--serve", str(corpus_path)] + ["--by-length"] * by_length, cwd=ROOT,
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = child.stdout.readline().split()
    if not ready or ready[0] != "ready":
        child.kill()
        raise RuntimeError(f"the build in {engine_dir or 'site-packages'} did not start")
    return child, ready[1]


def compare(size, args, scratch):
    docs, batch = synthetic(size)
    corpus_path = Path(scratch) / f"synthetic-{size}.pickle"
    with open(corpus_path, "wb") as file:
        pickle.dump((docs, batch), file, protocol=pickle.HIGHEST_PROTOCOL)
    del docs
    builds = {"before": args.before, "after": args.after}
    children, modules = {}, {}
    try:
        for name, engine_dir in builds.items():
            children[name], modules[name] = start(engine_dir, corpus_path, args.by_length)
        work = batches(batch, args.by_length)
        best = {}
        for round_ in range(args.rounds):
            order = list(builds) if round_ % 2 == 0 else list(builds)[::-1]
            for n in args.n:
                for queries in work:
                    for name in order:
                        children[name].stdin.write(f"{queries} {n} {args.seconds}\n")
                        children[name].stdin.flush()
                        rate = float(children[name].stdout.readline())
                        best[name, queries, n] = max(best.get((name, queries, n), 0.0), rate)
    finally:
        for child in children.values():
            child.stdin.close()
            child.wait()
        corpus_path.unlink()
    return modules, [(size, q, n, best["before", q, n], best["after", q, n]) for n in args.n for q in work]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", help="directory holding the earlier build's tallyrank module")
    parser.add_argument("--after", default="", help="directory holding the later build (default: the installed one)")
    parser.add_argument("--sizes", nargs="+", type=int, default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--n", nargs="+", type=int, default=[10, 1000])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=0.5, help="least time per batch and round")
    parser.add_argument("--by-length", action="store_true", help="also time the queries of each length apart")
    parser.add_argument("--serve", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args.serve, args.by_length)
        return
    if args.before is None:
        parser.error("--before is required")
    lines = ["| docs | queries | n | before q/s | after q/s | after/before |", "|---:|---|---:|---:|---:|---:|"]
    with tempfile.TemporaryDirectory(prefix="tallyrank-short-") as scratch:
        for size in args.sizes:
            modules, rows = compare(size, args, scratch)
            print(f"synthetic-{size}: before {modules['before']}, after {modules['after']}", file=sys.stderr, flush=True)
            lines += [f"| {s:,} | {q} | {n} | {b:,.0f} | {a:,.0f} | {a / b:.3f} |" for s, q, n, b, a in rows]
    print("\n".join(lines))


if __name__ == "__main__":
    main()
