"""Runs each measurement in a worker process of its own, under a time, memory and disk bound.

The bounds are watched from outside: every POLL_SECONDS the worker's resident memory and
the size of its scratch files are read, and a worker past a bound is killed. The figures it
wrote before that are kept; the step it was in is reported as stopped by that bound.
"""

import json
import os
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from bench.process import rss_bytes, tree_bytes

POLL_SECONDS = 0.1


@dataclass(frozen=True)
class Bounds:
    seconds: float
    memory_bytes: int
    disk_bytes: int


@dataclass
class Outcome:
    figures: dict  # figure name -> what the worker wrote for it
    stopped: str = ""  # "time", "memory", "disk" or "error", when the worker did not finish
    step: str = ""  # the step it was in then
    message: str = ""  # for an error: the last line the worker printed


def worker_environment(threads):
    """Thread pools of the numeric libraries are held to `threads`."""
    env = dict(os.environ)
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
        env[name] = str(threads)
    return env


def _watch(process, bounds, files):
    start = time.monotonic()
    while process.poll() is None:
        if time.monotonic() - start > bounds.seconds:
            verdict = "time"
        elif rss_bytes(process.pid) > bounds.memory_bytes:
            verdict = "memory"
        elif tree_bytes(files) > bounds.disk_bytes:
            verdict = "disk"
        else:
            time.sleep(POLL_SECONDS)
            continue
        process.kill()
        process.wait()
        return verdict
    return ""


def _read_events(path):
    if not path.exists():
        return []
    with open(path) as lines:
        return [json.loads(line) for line in lines if line.endswith("\n")]


def run(job, bounds, scratch, repo_root):
    """Runs bench.worker on `job` (see bench.worker.main) inside the directory `scratch`."""
    scratch = Path(scratch)
    files = scratch / "files"
    files.mkdir(parents=True, exist_ok=True)
    job = dict(
        job,
        results=str(scratch / "results.jsonl"),
        files=str(files),
        time_limit=bounds.seconds,
        memory_limit=bounds.memory_bytes,
        disk_limit=bounds.disk_bytes,
    )
    job_path = scratch / "job.json"
    job_path.write_text(json.dumps(job))
    log_path = scratch / "log.txt"
    with open(log_path, "wb") as log:
        process = subprocess.Popen(
            [sys.executable, "-m", "bench.worker", str(job_path)],
            cwd=repo_root,
            env=worker_environment(job["threads"]),
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
        )
        stopped = _watch(process, bounds, files)

    outcome = Outcome(figures={})
    for event in _read_events(Path(job["results"])):
        if "step" in event:
            outcome.step = event["step"]
        else:
            outcome.figures[event.pop("figure")] = event
    if stopped:
        outcome.stopped = stopped
    elif process.returncode != 0:
        outcome.stopped = "error"
        lines = log_path.read_text(errors="replace").strip().splitlines()
        outcome.message = lines[-1] if lines else f"exit status {process.returncode}"
    return outcome
