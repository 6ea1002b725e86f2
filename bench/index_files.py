"""Index files against bm25s's saved directories, on one synthetic corpus: save, open with
and without a mapping, the first batch of top-10 queries after opening (against the same
batch on the built model), the size on disk, and the memory of four processes that serve
one file (proportional set size, /proc/PID/smaps_rollup).

  python -m bench.index_files --docs 1000000 --work /tmp/index-bench

Timings are the best of a few runs with a warm page cache; compare ratios of one run."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import tallyrank
from bench import corpus, queries, stats
from bench.process import tree_bytes


def best_of(runs, f):
    times = []
    result = None
    for _ in range(runs):
        started = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - started)
    return min(times), result


SERVE = """
import sys, json, tallyrank
model = tallyrank.load_index(sys.argv[1])
batch = json.load(open(sys.argv[2]))
model.get_topk(batch, 10)
print("ready", flush=True)
sys.stdin.read()
"""


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def serving_pss(index_path, batch_path, processes):
    """The summed PSS of `processes` processes that each opened the file and answered the batch."""
    children = [subprocess.Popen([sys.executable, "-c", SERVE, str(index_path), str(batch_path)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                for _ in range(processes)]
    for child in children:
        assert child.stdout.readline().strip() == "ready"
    total = sum(pss_kib(child.pid) for child in children)
    for child in children:
        child.stdin.close()
        child.wait()
    return total


def fsync_seconds(path):
    """What flushing a file of this size to disk costs, as save_index does before its rename:
    the file's bytes written afresh, then the fsync alone timed (best of three)."""
    data = Path(path).read_bytes()
    copy = Path(str(path) + ".fsync")
    times = []
    for _ in range(3):
        fd = os.open(copy, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(fd, data)
            started = time.perf_counter()
            os.fsync(fd)
            times.append(time.perf_counter() - started)
        finally:
            os.close(fd)
    copy.unlink()
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", type=int, default=1_000_000)
    parser.add_argument("--work", default="/tmp/tallyrank-index-bench")
    parser.add_argument("--no-peer", action="store_true")
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    docs, vocab = corpus.synthetic(args.docs, 1)
    df = stats.document_frequencies(docs)
    batch = queries.synthetic_queries(1000, 2, vocab, df)
    batch_path = work / "batch.json"
    batch_path.write_text(json.dumps(batch))
    figures = {"documents": args.docs}

    built = tallyrank.BM25()
    figures["tallyrank build s"], _ = best_of(1, lambda: built.set_model(docs))
    index_path = work / "model.idx"
    figures["tallyrank save_index s"], _ = best_of(3, lambda: built.save_index(str(index_path)))
    figures["tallyrank file MiB"] = index_path.stat().st_size / 2**20
    figures["fsync of a file that size s"] = fsync_seconds(index_path)
    figures["tallyrank load_index(mmap=True) s"], _ = best_of(5, lambda: tallyrank.load_index(str(index_path)))
    figures["tallyrank load_index(mmap=False) s"], _ = best_of(3, lambda: tallyrank.load_index(str(index_path), mmap=False))
    built.get_topk(batch, 10)
    figures["tallyrank batch on the built model s"], _ = best_of(3, lambda: built.get_topk(batch, 10))
    firsts = []
    for _ in range(3):
        opened = tallyrank.load_index(str(index_path))
        firsts.append(best_of(1, lambda: opened.get_topk(batch, 10))[0])
        del opened
    figures["tallyrank first batch after load_index s"] = min(firsts)
    del built
    one = serving_pss(index_path, batch_path, 1)
    four = serving_pss(index_path, batch_path, 4)
    figures["tallyrank PSS 1 process MiB"] = one / 1024
    figures["tallyrank PSS 4 processes MiB"] = four / 1024

    if not args.no_peer:
        import bm25s

        retriever = bm25s.BM25()
        figures["bm25s build s"], _ = best_of(1, lambda: retriever.index(docs, show_progress=False))
        peer_dir = work / "bm25s"
        figures["bm25s save s"], _ = best_of(3, lambda: retriever.save(str(peer_dir)))
        figures["bm25s directory MiB"] = tree_bytes(peer_dir) / 2**20
        figures["bm25s load(mmap=True) s"], _ = best_of(5, lambda: bm25s.BM25.load(str(peer_dir), mmap=True))
        figures["bm25s load(mmap=False) s"], _ = best_of(3, lambda: bm25s.BM25.load(str(peer_dir), mmap=False))
    figures["load average (1, 5, 15 min)"] = " ".join(f"{x:.2f}" for x in os.getloadavg())
    for name, value in figures.items():
        print(f"{name:45} {value:12.4f}" if isinstance(value, float) else f"{name:45} {value:12}")


if __name__ == "__main__":
    main()
