"""Peak memory of save_model on a synthetic corpus, in a fresh process.

  python -m bench.save_model_memory --docs 100000 --vocabulary 1000 --work /tmp/save-model-bench

The pickled model file holds a weight for every (term, document) pair, so it grows with
terms x documents (about 9 bytes each): the vocabulary sets the file's size. The model is
built first; then the process's peak resident set (VmHWM) is reset (/proc/self/clear_refs)
and save_model runs: the figure is the peak during the save above the resident set before
it, which is what the save itself costs."""

import argparse
import gc
import json
import os
import time
from pathlib import Path

import tallyrank
from bench import corpus


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise LookupError(field)


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", type=int, default=100_000)
    parser.add_argument("--vocabulary", type=int, default=1000)
    parser.add_argument("--work", default="/tmp/tallyrank-save-model-bench")
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    path = work / "model.pkl"

    docs, _ = corpus.synthetic(args.docs, 1, vocab_size=args.vocabulary)
    model = tallyrank.BM25()
    model.set_model(docs)
    del docs
    gc.collect()

    before = status_kib("VmRSS")
    reset_peak()
    started = time.perf_counter()
    model.save_model(str(path))
    seconds = time.perf_counter() - started
    peak = status_kib("VmHWM")
    figures = {
        "documents": args.docs,
        "terms": len(model.idf),
        "file MiB": round(path.stat().st_size / 2**20, 1),
        "save_model s": round(seconds, 2),
        "resident before MiB": round(before / 1024, 1),
        "peak during save MiB": round(peak / 1024, 1),
        "peak above before MiB": round((peak - before) / 1024, 1),
    }
    os.unlink(path)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
