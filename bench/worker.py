"""One library's model measured on one corpus, in a process of its own.

Usage (by bench.supervise): python -m bench.worker JOB.json

Each step is announced, and each figure written, to the results file (one JSON object a
line) as soon as it is known, so what was measured before a bound stopped the process
survives it. Memory figures are resident bytes above the process's size with the corpus
and the queries loaded.
"""

import json
import shutil
import sys
import time
from pathlib import Path

from bench import datasets, runners
from bench.process import peak_rss_bytes, release_free_memory, reset_peak, rss_bytes, tree_bytes

PROBE_DOCS = 500  # documents of the probe build, which also warms up lazy set-up and JIT code
DENSE_BYTES_PER_CELL = 4  # probe growth per (term, document) cell that marks a dense engine
WARM_UP_QUERIES = 2
PROBE_QUERIES = 20  # timed first, to foresee whether the whole batch fits the time bound
# The machine may be shared: a batch is repeated while the repetitions take less than
# REPEAT_SECONDS in all (at most MAX_REPEATS times), and the fastest one counts.
REPEAT_SECONDS = 5.0
MAX_REPEATS = 20


class Log:
    def __init__(self, path):
        self.file = open(path, "a")

    def write(self, **event):
        self.file.write(json.dumps(event) + "\n")
        self.file.flush()


def timed(call, *args):
    start = time.perf_counter()
    result = call(*args)
    return max(time.perf_counter() - start, 1e-9), result


def probe_dense(make, docs, scratch):
    """Builds (and saves) a model of the first PROBE_DOCS documents. An engine that grows by
    DENSE_BYTES_PER_CELL or more per (term, document) cell keeps something for every cell,
    so its full-size costs are these per-cell costs times vocabulary x documents; they are
    returned. For any other engine the result is None and only the bounds watch it."""
    sample = docs[:PROBE_DOCS]
    cells = len(set().union(*sample)) * len(sample)
    make().build(sample[:50])  # first-use costs: imports, caches, JIT compilation
    release_free_memory()
    before = rss_bytes()
    runner = make()
    runner.build(sample)
    release_free_memory()
    grown = rss_bytes() - before
    if grown < DENSE_BYTES_PER_CELL * cells:
        return None
    costs = {"build": grown / cells}
    if runner.can_save:
        path = scratch / "probe"
        reset_peak()
        base = rss_bytes()
        runner.save(path)
        costs["save"] = (peak_rss_bytes() - base) / cells
        costs["file"] = tree_bytes(path) / cells
        path.unlink()
    return costs


def fastest(call, batch):
    """The shortest of repeated timings of call(batch), and how many were taken."""
    best, spent, runs = float("inf"), 0.0, 0
    while runs == 0 or (spent < REPEAT_SECONDS and runs < MAX_REPEATS):
        seconds, _ = timed(call, batch)
        best, spent, runs = min(best, seconds), spent + seconds, runs + 1
    return best, runs


def measure_queries(log, name, call, queries, deadline, figures_left):
    """Queries per second over the whole batch, unless the first PROBE_QUERIES foretell
    that the batch would take more than its share of the time left before the deadline
    (shared with the `figures_left` - 1 query figures after it): then only that estimate
    of queries per second is written, and the later figures keep their time."""
    log.write(step=name)
    call(queries[:WARM_UP_QUERIES])
    probe = queries[:PROBE_QUERIES]
    seconds, _ = timed(call, probe)
    share = (deadline - time.monotonic()) / figures_left
    if seconds * len(queries) / len(probe) > share:
        log.write(figure=name, skipped="time", estimate_qps=len(probe) / seconds)
        return
    seconds, runs = fastest(call, queries)
    log.write(figure=name, seconds=seconds, runs=runs, queries=len(queries), qps=len(queries) / seconds)


def save_and_load(log, runner, files, dense, cells, memory_limit, disk_limit):
    if not runner.can_save:
        log.write(figure="save", unsupported=True)
        return
    if dense and "save" in dense:
        need, size = dense["save"] * cells, dense["file"] * cells
        if rss_bytes() + need > memory_limit:
            log.write(figure="save", skipped="memory", need_bytes=need)
            return
        if size > disk_limit:
            log.write(figure="save", skipped="disk", need_bytes=size)
            return
    path = files / "model"
    log.write(step="save")
    save_seconds, _ = timed(runner.save, path)
    file_bytes = tree_bytes(path)
    runner.model = None  # the loaded copy replaces it, so memory holds one model
    release_free_memory()
    log.write(step="load")
    load_seconds, _ = timed(runner.load, path)
    log.write(figure="save", save_seconds=save_seconds, load_seconds=load_seconds, file_bytes=file_bytes)
    if path.is_dir():
        shutil.rmtree(path)
    else:
        path.unlink()


def main(job_path):
    job = json.loads(Path(job_path).read_text())
    deadline = time.monotonic() + job["time_limit"]
    log = Log(job["results"])
    module = runners.load(job["library"])

    def make():
        return module.Runner(job["variant"], job["threads"])

    docs, queries = datasets.load(job["corpus"])
    files = Path(job["files"])
    cells = job["vocabulary"] * len(docs)

    log.write(step="probe")
    dense = probe_dense(make, docs, files)
    if dense and rss_bytes() + dense["build"] * cells > job["memory_limit"]:
        log.write(figure="build", skipped="memory", need_bytes=dense["build"] * cells)
        return

    runner = make()
    release_free_memory()
    base = rss_bytes()
    reset_peak()
    log.write(step="build")
    seconds, _ = timed(runner.build, docs)
    release_free_memory()
    log.write(figure="build", seconds=seconds, model_bytes=rss_bytes() - base, peak_bytes=peak_rss_bytes() - base)

    calls = [(f"top{n}", lambda batch, n=min(n, len(docs)): runner.topk(batch, n)) for n in job["top_n"]]
    calls.append(("scores", runner.scores))
    for done, (name, call) in enumerate(calls):
        measure_queries(log, name, call, queries, deadline, len(calls) - done)
    if job.get("save", True):
        save_and_load(log, runner, files, dense, cells, job["memory_limit"], job["disk_limit"])


if __name__ == "__main__":
    main(sys.argv[1])
