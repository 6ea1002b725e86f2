"""The engine's work and other threads, signals and limits: other Python threads run while a
batch ranks; Ctrl-C stops a long call with KeyboardInterrupt and leaves the object as it
was; a batch whose worker threads cannot start runs on those it has; memory that cannot be
had raises MemoryError."""

import gc
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import tallyrank

from helpers import UNDER_ASAN
needs_limits = pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's runtime reserves more address space than a limit allows")


@pytest.fixture(scope="module")
def wide_model():
    """20,000 documents; its query batches take a while."""
    model = tallyrank.BM25()
    model.set_model([[f"w{(d * 7 + j) % 500}" for j in range(8)] for d in range(20_000)])
    return model


def batch(size):
    return [[f"w{(q * 13 + j) % 500}" for j in range(3)] for q in range(size)]


def count_for(seconds):
    """How far a Python loop counts in `seconds`."""
    n, stop = 0, time.perf_counter() + seconds
    while time.perf_counter() < stop:
        n += 1
    return n


@pytest.mark.parametrize("call", ["get_scores", "get_topk"])
def test_another_thread_keeps_running_during_a_batch(wide_model, call, monkeypatch):
    monkeypatch.setenv("TALLYRANK_THREADS", "1")  # a core left for the counting thread
    queries = batch(400 if call == "get_scores" else 3000)
    run = (lambda: wide_model.get_scores(queries)) if call == "get_scores" else \
        (lambda: wide_model.get_topk(queries, 10))
    started = time.perf_counter()
    run()
    seconds = time.perf_counter() - started
    alone = count_for(seconds)
    counted = []
    counter = threading.Thread(target=lambda: counted.append(count_for(seconds)))
    counter.start()
    run()
    counter.join()
    # With the interpreter lock held for the batch the counter would make next to no progress;
    # a shared, loaded machine (or the sanitizer's run) leaves it a smaller share than alone.
    assert counted[0] >= alone / 8, (counted[0], alone)


def interrupted(call, seconds=0.3):
    """Runs `call` with SIGINT sent after `seconds`: the time from the signal to the
    KeyboardInterrupt. The collector is off meanwhile: a signal handled in Python code that
    a collection runs (a callback of gc.callbacks) is reported as unraisable, not raised.
    Another process sends the signal, as a terminal would: a Python thread would need the
    interpreter lock, which the call holds while it turns results into Python objects."""
    gc.disable()
    sender = subprocess.Popen(["sh", "-c", f"sleep {seconds} && kill -INT {os.getpid()}"])
    started = time.perf_counter()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        if sender.poll() is None:
            sender.kill()
        sender.wait()
        gc.enable()
    return time.perf_counter() - started - seconds


# Each would run for seconds; get_scores's batch, run to its end, would hold 1 GB of scores.
LONG_CALLS = {
    "get_scores": (6_000, lambda m, b: m.get_scores(b)),
    "get_topk": (400_000, lambda m, b: m.get_topk(b, 10)),
    "set_tf": (0, lambda m, b: [m.set_tf(1.2, 0.75) for _ in range(10_000)]),
}


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_sigint_stops_a_long_batch(wide_model, name):
    before = wide_model.get_topk(batch(3), 5)
    idf = wide_model.idf
    size, call = LONG_CALLS[name]
    queries = batch(size)
    # Well within 5 s even on a crowded machine; bench/concurrency.py measures the delay.
    assert interrupted(lambda: call(wide_model, queries)) < 5.0
    assert wide_model.get_topk(batch(3), 5) == before and wide_model.idf == idf


def test_sigint_stops_a_search_that_never_ends():
    model = tallyrank.BM25T()
    model.set_model([["a", "b"], ["b"]])
    before = model.optk_set
    # A NaN tolerance never stops the search: 2^32 - 1 iterations for each term.
    assert interrupted(lambda: model.set_model([["a", "b"], ["c"]], eps=float("nan"), max_iter=2**32 - 1)) < 5.0
    assert model.optk_set == before
    assert interrupted(lambda: model.compute_optimal_k("a", 1.5, 0.0, float("nan"), 2**32 - 1)) < 5.0


def test_a_change_started_by_a_signal_handler_during_a_change_raises():
    model = tallyrank.BM25T()
    model.set_model([["a", "b"], ["b"]])
    before = model.df

    def handler(signum, frame):
        model.set_model([["x"]])

    previous = signal.signal(signal.SIGUSR1, handler)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1))
    timer.start()
    try:
        with pytest.raises(RuntimeError, match="in the middle of another change"):
            model.set_model([["a", "b"], ["c"]], eps=float("nan"), max_iter=2**32 - 1)
    finally:
        timer.cancel()
        signal.signal(signal.SIGUSR1, previous)
    assert model.df == before


def run_limited(script, limits, env=None):
    """Runs `script` in a new interpreter under resource limits {resource: soft and hard}."""
    def limit():
        import resource
        for which, value in limits.items():
            resource.setrlimit(which, (value, value))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          preexec_fn=limit, env={**os.environ, **(env or {})}, timeout=300)


@needs_limits
def test_a_batch_whose_worker_threads_cannot_start():
    import resource
    script = """
        import hashlib, threading
        import tallyrank
        try:  # the interpreter's threads cannot start either
            threading.Thread(target=int).start()
        except RuntimeError:
            print("no threads")
        m = tallyrank.BM25()
        m.set_model([[f"w{(d * 7 + j) % 50}" for j in range(4)] for d in range(2000)])
        queries = [[f"w{q % 50}", f"w{(q * 3) % 50}"] for q in range(1000)]
        print(hashlib.sha256(repr((m.get_scores(queries), m.get_topk(queries, 3))).encode()).hexdigest())
    """
    one = run_limited(script, {}, {"TALLYRANK_THREADS": "1"})
    # Each thread's stack would take 64 GiB of the 16 GiB of address space allowed.
    many = run_limited(script, {resource.RLIMIT_STACK: 64 << 30, resource.RLIMIT_AS: 16 << 30},
                       {"TALLYRANK_THREADS": "16"})
    assert many.returncode == 0, many.stderr
    assert many.stdout == "no threads\n" + one.stdout


@needs_limits
def test_a_result_that_cannot_be_allocated_raises_memory_error():
    import resource
    script = """
        import tallyrank
        m = tallyrank.BM25()
        m.doc_n = 200_000_000  # 1.6 GB of scores, and as much again for their list
        try:
            m.get_scores([["a"]])
        except MemoryError:
            print("MemoryError")
    """
    done = run_limited(script, {resource.RLIMIT_AS: 5 << 29})
    assert done.stdout.strip() == "MemoryError", done.stderr
