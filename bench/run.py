"""Benchmark tallyrank against rank_bm25 and bm25s on the same tokenised corpora.

    pip install '.[bench]' && python bench/run.py [--output bench/RESULTS.md]

Each (library, model, corpus) is measured in a process of its own under a time, memory and
disk bound; the Markdown table goes to stdout, progress to stderr. Options: --help.
"""

import argparse
import datetime
import os
import platform
import shlex
import sys
import tempfile
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent
if __package__ in (None, ""):  # run as a script: make the package importable
    sys.path.insert(0, str(REPO_ROOT))

from bench import datasets, report, runners, supervise  # noqa: E402
from bench.process import release_free_memory  # noqa: E402

GIB = 1 << 30


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add = parser.add_argument
    add("--sizes", nargs="*", type=lambda s: int(float(s)), default=[10**4, 10**5, 10**6],
        help="document counts of the synthetic corpora (default: 1e4 1e5 1e6)")
    add("--real", nargs="*", choices=sorted(datasets.REAL), default=["wordnet"],
        help="real corpora to add (default: wordnet; none with an empty list)")
    add("--libraries", nargs="*", choices=list(runners.LIBRARIES), default=list(runners.LIBRARIES))
    add("--models", nargs="*", default=["BM25", "BM25L", "BM25Plus"],
        help="model families to run (tallyrank class names; default: BM25 BM25L BM25Plus)")
    add("--queries", type=int, default=1000, help="queries in the batch (default: 1000)")
    add("--top-n", nargs="+", type=int, default=[10, 1000], help="n of the top-n figures")
    add("--time-limit", type=float, default=600, help="seconds per run (default: 600)")
    add("--memory-limit", type=float, default=16, help="GiB resident per run (default: 16)")
    add("--disk-limit", type=float, default=20, help="GiB of saved files per run (default: 20)")
    add("--threads", type=int, default=1, help="threads the libraries may use (default: 1)")
    add("--no-save", action="store_true",
        help="skip saving and loading (tallyrank's pickled model file grows with terms x documents)")
    add("--seed", type=int, default=0)
    add("--data-dir", type=Path, default=REPO_ROOT.parent / "shared" / "data",
        help="where corpora/ is found (default: ../shared/data from the repository root)")
    add("--work-dir", type=Path, help="keep corpora and worker logs here (default: a temporary directory)")
    add("--output", type=Path, help="also write the report, with date, CPU and command, to this file")
    add("--note", action="append", default=[], help="a line to add to the report's header")
    return parser.parse_args(argv)


def progress(message):
    print(message, file=sys.stderr, flush=True)


def plan_variants(libraries, families):
    """(library, variant, family) for every model to run; libraries that are not installed
    are reported and left out."""
    plan = []
    for library in libraries:
        try:
            module = runners.load(library)
        except ImportError as error:
            progress(f"{library}: not installed ({error}); left out")
            continue
        plan += [(library, v, module.family(v)) for v in module.variants() if module.family(v) in families]
    return plan


def versions(libraries):
    found = [f"Python {platform.python_version()}"]
    for library in libraries:
        try:
            found.append(f"{library} {runners.load(library).version()}")
        except ImportError:
            pass
    return found


def cpu_model():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def memory_total():
    try:
        kib = int(Path("/proc/meminfo").read_text().split()[1])
        return f"{kib * 1024 / GIB:.1f} GiB memory"
    except (OSError, ValueError, IndexError):
        return "memory unknown"


def row_order(plan, families):
    """Within a corpus: family by family in the order asked for, tallyrank first."""
    def key(item):
        library, _, family = item
        return (families.index(family), library != "tallyrank")
    return sorted(plan, key=key)


def measure(args, work_dir, bounds, publish):
    """Runs every (corpus, library, model) in turn and calls publish(corpora, rows, stats)
    after each run, so an interrupted run still leaves what it measured."""
    chosen = [datasets.synthetic(n, args.seed, args.queries) for n in args.sizes]
    chosen += [datasets.real(name, args.data_dir, args.seed, args.queries) for name in args.real]
    plan = row_order(plan_variants(args.libraries, args.models), args.models)
    rows, stats = [], {}
    for done, dataset in enumerate(chosen):
        started = time.monotonic()
        path, stats[dataset.name] = datasets.prepare(dataset, work_dir)
        release_free_memory()  # the corpus is on disk now; the workers load their own copy
        progress(f"[{dataset.name}] corpus ready in {time.monotonic() - started:.0f} s: {stats[dataset.name]}")
        for library, variant, family in plan:
            started = time.monotonic()
            job = {"library": library, "variant": variant, "corpus": str(path),
                    "vocabulary": stats[dataset.name]["vocabulary"], "top_n": args.top_n,
                    "threads": args.threads, "save": not args.no_save}
            scratch = work_dir / dataset.name / f"{library}-{variant}"
            outcome = supervise.run(job, bounds, scratch, REPO_ROOT)
            ending = f"stopped ({outcome.stopped}) in {outcome.step} {outcome.message}" if outcome.stopped else "done"
            progress(f"[{dataset.name}] {library} {variant}: {ending} in {time.monotonic() - started:.0f} s")
            rows.append(report.Row(dataset.name, library, variant, family, outcome))
            publish(chosen[: done + 1], rows, stats)
        path.unlink()
    return chosen, rows, stats


def missing_data(args):
    """Real corpora whose files are not where --data-dir says."""
    return [str(args.data_dir / datasets.REAL[name][0]) for name in args.real
            if not (args.data_dir / datasets.REAL[name][0]).is_file()]


def body(args, chosen, rows, stats, bounds):
    table = report.Table(args.top_n, bounds, stats)
    present = {(r.library, r.variant) for r in rows}
    lines = ["## Corpora", "", *report.corpus_lines(chosen, stats), "", "## Results", "",
             table.render(rows), "", *report.legend(bounds, args.top_n)]
    if "tallyrank" in args.libraries:
        missing = [m for m in args.models if ("tallyrank", m) not in present]
        if missing:
            lines.append(f"- Not in the installed tallyrank, so not run: {', '.join(missing)}.")
    errors = [r for r in rows if r.outcome.stopped == "error"]
    lines += [f"- Error in {r.dataset} {r.library} {r.variant} ({r.outcome.step}): {r.outcome.message}" for r in errors]
    return "\n".join(lines) + "\n"


def header(args, argv, bounds):
    command = "python bench/run.py" + "".join(" " + shlex.quote(a) for a in argv)
    lines = [
        "# Benchmark results",
        "",
        f"- Date: {datetime.date.today().isoformat()}",
        f"- CPU: {cpu_model()}, {os.cpu_count()} cores, {memory_total()}",
        f"- Command: `{command}`",
        f"- Versions: {'; '.join(versions(args.libraries))}",
        f"- Bounds per run: {report.number(bounds.seconds)} s, {report.number(args.memory_limit)} GiB "
        f"resident, {report.number(args.disk_limit)} GiB of files; threads: {args.threads}; "
        f"tokenisation: lower-case runs of letters and digits; seed {args.seed}",
        *[f"- {note}" for note in args.note],
    ]
    return "\n".join(lines) + "\n\n"


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    args = parse_args(argv)
    if missing_data(args):
        sys.exit(f"not found: {', '.join(missing_data(args))} (give the data directory with --data-dir)")
    bounds = supervise.Bounds(args.time_limit, int(args.memory_limit * GIB), int(args.disk_limit * GIB))

    def publish(chosen, rows, stats, partial=True):
        if args.output:
            note = "**Partial: the run is still going, or was interrupted.**\n\n" if partial else ""
            args.output.write_text(header(args, argv, bounds) + note + body(args, chosen, rows, stats, bounds))

    with tempfile.TemporaryDirectory(prefix="tallyrank-bench-") as temporary:
        work_dir = args.work_dir or Path(temporary)
        work_dir.mkdir(parents=True, exist_ok=True)
        chosen, rows, stats = measure(args, work_dir, bounds, publish)
    publish(chosen, rows, stats, partial=False)
    print(body(args, chosen, rows, stats, bounds))


if __name__ == "__main__":
    main()
