"""The benchmark harness runs end to end on a tiny corpus (tallyrank only; no timings checked)."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
COLUMNS = [
    "corpus", "library", "model", "build s", "top-10 q/s", "top-1000 q/s", "get_scores q/s",
    "model MiB", "peak MiB", "B/posting", "save s", "load s", "file MiB", "ns/posting (top-10)",
]


def run_bench(*options, size=200):
    command = [sys.executable, "bench/run.py", "--sizes", str(size), "--real", "--libraries", "tallyrank",
               "--models", "BM25", "--queries", "50", *options]
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def table(text):
    """The results table as a list of rows of cells, header first."""
    lines = [line for line in text.splitlines() if line.startswith("| ")]
    return [[cell.strip() for cell in line.strip("|").split("|")] for line in lines]


def is_number(cell):
    try:
        float(cell.replace(",", ""))
    except ValueError:
        return False
    return True


def test_table_has_every_figure_and_the_file_its_header(tmp_path):
    output = tmp_path / "RESULTS.md"
    header, *rows = table(run_bench("--output", str(output)))
    assert header == COLUMNS
    # The model with its list methods, then with its array methods, then under counts.
    assert [row[:3] for row in rows] == [["synthetic-200", "tallyrank", "BM25"],
                                         ["synthetic-200", "tallyrank", "BM25 arrays"],
                                         ["synthetic-200", "tallyrank", "BM25 count"]]
    for row in rows:
        assert all(is_number(cell) for cell in row[3:]), row
    written = output.read_text()
    for label in ("- Date:", "- CPU:", "- Command: `python bench/run.py --sizes 200", "| corpus |"):
        assert label in written


def test_a_run_past_the_memory_bound_is_reported_not_awaited():
    # Enough documents that the worker outlives the watcher's first looks (a run on 200 of
    # them can end between two looks 0.1 s apart). The watcher stops the worker wherever it
    # has got to: the bound stands in place of that figure, and the run's last figure is not
    # given.
    _, row, *_ = table(run_bench("--memory-limit", "0.001", size=2000))
    assert "> 0.001 GiB" in row
    assert row[COLUMNS.index("load s")] == "—"


def test_query_length_sweep_on_a_synthetic_corpus(tmp_path):
    # bench/run.py's synthetic corpus with its 2-6-term queries ("harness"), then "more like
    # this" queries of exactly L distinct terms; the results file prints again beside itself.
    results = tmp_path / "lengths.json"
    command = [sys.executable, "-m", "bench.query_lengths", "--corpora", "--sizes", "--synthetic", "400",
               "--libraries", "tallyrank", "--threads", "1", "--n", "10", "--seconds", "0", "--queries", "5",
               "--output", str(results)]
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    header, *rows = table(done.stdout)
    assert header[:7] == ["corpus", "queries", "terms", "postings", "n", "threads", "tallyrank q/s"]
    names = [row[1] for row in rows]
    assert names == ["harness", "mlt-1", "mlt-2", "mlt-4", "mlt-8", "mlt-16", "mlt-32", "mlt-64", "mlt-32tok"]
    assert {row[0] for row in rows} == {"synthetic-400"}
    assert 2 <= float(rows[0][2]) <= 6
    for row in rows[1:-1]:
        assert float(row[2]) == float(row[1].removeprefix("mlt-")), row
    assert all(is_number(row[6]) and float(row[6].replace(",", "")) > 0 for row in rows)

    again = subprocess.run([sys.executable, "-m", "bench.query_lengths", "--table", str(results), str(results)],
                           cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert again.returncode == 0, again.stderr
    header, *rows = table(again.stdout)
    assert header[-1] == "after/before"
    assert all(row[-1] == "1.00x" for row in rows)


def test_query_length_sweep_sets_one_thread_beside_two(tmp_path):
    # Each batch is timed on one thread (processor time, and the wall beside it) and on two
    # (the wall, and the process's processor time); --by-threads prints them side by side,
    # with each library's two threads over its one.
    results = tmp_path / "threads.json"
    command = [sys.executable, "-m", "bench.query_lengths", "--corpora", "--sizes", "--synthetic", "300",
               "--workloads", "harness", "mlt-4", "--libraries", "tallyrank", "--threads", "1", "2",
               "--n", "10", "--seconds", "0", "--queries", "5", "--output", str(results)]
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    rates = json.loads(results.read_text())["rows"]
    again = subprocess.run([sys.executable, "-m", "bench.query_lengths", "--table", str(results), "--by-threads"],
                           cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert again.returncode == 0, again.stderr
    header, *rows = table(again.stdout)
    assert [row[1] for row in rows] == ["harness", "mlt-4"]
    for row in rows:
        cells, rate = dict(zip(header, row)), rates[f"synthetic-300:{row[1]}"]
        ours = [rate[f"tallyrank/{k}"] for k in ("1/10", "1/10/wall", "2/10", "2/10/cpu")]
        assert [cells[f"tallyrank {c}"] for c in ("1 thread", "1 thread wall", "2 threads wall",
                                                  "2 threads processor")] == [f"{x:,.0f}" for x in ours]
        assert cells["tallyrank 2/1 wall"] == f"{ours[2] / ours[1]:.2f}x"
        assert cells["bm25s 1 thread"] == cells["ratio 2 threads wall"] == ""
    assert "load average" in again.stdout


def test_two_builds_take_turns_on_the_short_queries():
    # The installed build stands in for both; every length of the batch gets a row.
    import tallyrank

    installed = str(Path(tallyrank.__file__).resolve().parent.parent)
    command = [sys.executable, "-m", "bench.short_queries", "--before", installed, "--sizes", "400",
               "--n", "10", "--rounds", "2", "--seconds", "0", "--by-length"]
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    header, *rows = table(done.stdout)
    assert header == ["docs", "queries", "n", "before q/s", "after q/s", "after/before"]
    assert [row[1] for row in rows] == ["all", "2 terms", "3 terms", "4 terms", "5 terms", "6 terms"]
    assert all(float(row[3].replace(",", "")) > 0 and float(row[4].replace(",", "")) > 0 for row in rows)
    assert f"before {installed}" in done.stderr
