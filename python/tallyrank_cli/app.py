"""``tallyrank index``, ``search`` and ``eval``: argument parsing and the commands."""

from __future__ import annotations

import argparse
import os
import shlex
import sys
from typing import Dict, List, Optional, Sequence, Tuple

from . import index as index_dir
from . import models
from .documents import Layout, guess_format
from .errors import CliError, describe
from .progress import status
from .tokenizer import Tokenizer

DATA = os.path.join(os.path.dirname(__file__), "data")
BUILTIN_CORPUS = os.path.join(DATA, "wordnet-glosses.jsonl.gz")
BUILTIN_LICENCE = os.path.join(DATA, "LICENSE-wordnet.txt")
BUILD_OPTIONS = ("model", "tf", "k", "b", "delta", "eps", "max_iter", "w", "idf_form", "stop_words", "stem", "fields")
PARAMETER_OPTIONS = ("k", "b", "delta", "eps", "max_iter", "w", "idf_form")
DEFAULT_DEPTH = 1000


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except CliError as e:
        return fail(str(e))
    except MemoryError:
        return fail("not enough memory for this corpus")
    except KeyboardInterrupt:
        return fail("interrupted", code=130)
    except BrokenPipeError:
        # The reader went away (`tallyrank search ... | head`): nothing left to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as e:  # each step names its file; this is the net under them all
        return fail(describe(e))


def fail(message: str, code: int = 1) -> int:
    print(f"tallyrank: error: {message}", file=sys.stderr)
    return code


def run_index(args: argparse.Namespace) -> int:
    file_format = guess_format(args.file) if args.format == "auto" else args.format
    named = [f"--{o}" for o, v in (("field", args.fields), ("id-field", args.id_field),
                                   ("title-field", args.title_field)) if v]
    if file_format == "text":
        if named:
            verb = "applies" if len(named) == 1 else "apply"
            raise CliError(f"{', '.join(named)} {verb} to JSON Lines; {args.file} is read as plain"
                           " text, one document per line (choose --format jsonl)")
        layout = Layout("text")
    else:
        layout = Layout("jsonl", fields=args.fields or ["text"], id_field=args.id_field or "id",
                        title_field=args.title_field or "title",
                        required=[f for f in (args.id_field, args.title_field) if f])
    name, arguments, term_frequency, tokenizer = model_choice(layout, args)
    built = []

    def check_room(documents: int, corpus: list) -> None:
        # BM25F's corpus is a list of fields, each a list of the documents' tokens.
        token_lists = [d for field in corpus for d in field] if len(layout.fields) > 1 else corpus
        terms = len({t for tokens in token_lists for t in tokens})
        postings = sum(len(set(tokens)) for tokens in token_lists)
        index_dir.check_room(args.output, documents, terms, postings)

    def make(staging: str) -> None:
        from .building import build
        index = build(args.file, layout, name, arguments, term_frequency, tokenizer,
                      os.path.join(staging, index_dir.STORE_FILE), before_building=check_room)
        try:
            index_dir.write_files(index, staging)
        finally:
            index.documents.close()
        built.append(index)

    index_dir.write(args.output, make)
    status(f"indexed {len(built[0].documents)} documents into {args.output} ({name})")
    return 0


def run_search(args: argparse.Namespace) -> int:
    if args.index is not None:
        chosen = [option_name(o) for o in BUILD_OPTIONS if getattr(args, o) is not None]
        if chosen:
            raise CliError(f"{', '.join(chosen)}: chosen when an index is built, not when it is"
                           f" searched; rebuild {args.index} with `tallyrank index` to change them")
        built = index_dir.load(args.index)
    else:
        if args.stop_words is None:  # the reverse dictionary drops stop words unless told not to
            args.stop_words = True
        from .builtin import builtin_index
        layout = Layout("jsonl", fields=args.fields or ["text"])
        built = builtin_index(BUILTIN_CORPUS, layout, *model_choice(layout, args))
    from .output import json_text, table_text
    from .search import search
    query = " ".join(args.query)
    tokens = built.tokenizer(query)
    try:
        hits = search(built, tokens, args.n)
    except Exception as e:  # a store's row that is missing or not text (DamagedIndex), or the model's own error
        raise CliError(f"cannot search {args.index or 'the built-in corpus'}: {describe(e)}") from None
    print(json_text(query, tokens, hits) if args.json else table_text(hits))
    return 0


def run_eval(args: argparse.Namespace) -> int:
    from .evaluation import report
    from .evaluation.collection import read_collection
    from .evaluation.run import evaluate
    from .evaluation.systems import peer_systems, tallyrank_systems
    tokenizer = Tokenizer(stop_words=args.stop_words, stem=args.stem)
    systems = tallyrank_systems([args.tf] if args.tf else models.TERM_FREQUENCIES, args.idf_form)
    systems += peer_systems() if args.peers else []
    evaluations = [evaluate(read_collection(directory), tokenizer, systems, args.depth)
                   for directory in args.directories]
    results = [r for e in evaluations for r in e.results]
    print(report.json_text(results) if args.json else report.text_table(results))
    if args.report:
        import datetime
        facts = report.Facts(datetime.date.today().isoformat(), eval_command(args),
                             tokenizer.settings(), args.depth)
        try:
            with open(args.report, "w", encoding="utf-8") as f:
                f.write(report.markdown_report(evaluations, facts))
        except OSError as e:
            raise CliError(f"cannot write {args.report}: {e.strerror or e}") from None
    return 0


def eval_command(args: argparse.Namespace) -> str:
    """The command line that reproduces the run, for the report."""
    words = ["tallyrank", "eval", *args.directories]
    words += [flag for flag, on in (("--stop-words", args.stop_words), ("--stem", args.stem),
                                    ("--peers", args.peers)) if on]
    if args.tf:
        words += ["--tf", args.tf]
    if args.idf_form:
        words += ["--idf-form", args.idf_form]
    if args.depth != DEFAULT_DEPTH:
        words += ["--depth", str(args.depth)]
    if args.report:
        words += ["--report", args.report]
    return " ".join(shlex.quote(w) for w in words)


def model_choice(layout: Layout, args: argparse.Namespace) -> Tuple[str, Dict[str, object], str, Tokenizer]:
    """The model's name, its set_model arguments, its term frequency and the tokenizer that
    the options choose for a corpus of `layout`'s fields."""
    fields = list(layout.fields)
    name = args.model or models.default_model(len(fields))
    given = {p: getattr(args, p) for p in PARAMETER_OPTIONS if getattr(args, p) is not None}
    arguments = models.check_choice(name, fields, given)
    tokenizer = Tokenizer(stop_words=bool(args.stop_words), stem=bool(args.stem))
    return name, arguments, args.tf or models.DEFAULT_TERM_FREQUENCY, tokenizer


def option_name(dest: str) -> str:
    return "--field" if dest == "fields" else "--" + dest.replace("_", "-")


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog="tallyrank",
        description="Rank documents against keyword queries with TF-IDF and the BM25 family.")
    top.add_argument("--version", action=VersionAction, nargs=0, help="show program's version number and exit")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    index = commands.add_parser(
        "index", help="build an index from a corpus file",
        description="Build a model from FILE and save it, with the documents, into DIR.")
    index.add_argument("file", metavar="FILE",
                       help="JSON Lines (.jsonl, .ndjson or .json, optionally .gz), one object per"
                            " line; anything else is plain text, one document per line")
    index.add_argument("-o", "--output", metavar="DIR", required=True,
                       help="directory for the index (created if needed)")
    index.add_argument("--format", choices=("auto", "jsonl", "text"), default="auto",
                       help="how to read FILE (default: by its name)")
    index.add_argument("--id-field", metavar="NAME",
                       help="JSON field with the document's id (default: id, else the line number)")
    index.add_argument("--title-field", metavar="NAME",
                       help="JSON field with the document's title (default: title, if present)")
    add_build_options(index, "JSON field to index; repeat it for several fields, which BM25F"
                             " weighs separately (default: text)")
    index.set_defaults(run=run_index)

    search_command = commands.add_parser(
        "search", help="search the built-in corpus or an index",
        description="Search an index built by `tallyrank index`, or with no --index the"
                    " built-in corpus: the WordNet 3.0 glosses (a reverse dictionary).",
        epilog=f"WordNet 3.0 Copyright 2006 by Princeton University; licence: {BUILTIN_LICENCE}")
    search_command.add_argument("query", nargs="+", metavar="QUERY",
                                help="the query; several words are joined with spaces")
    search_command.add_argument("--index", metavar="DIR", help="an index built by `tallyrank index`")
    search_command.add_argument("-n", type=positive_int, default=10, metavar="N",
                                help="how many documents to show (default: 10)")
    search_command.add_argument("--json", action="store_true", help="print the results as JSON")
    add_build_options(search_command, "field of the built-in corpus to search: text (the"
                                      " default) or title; both together use BM25F",
                      " (built-in corpus only: an index keeps its own)")
    search_command.set_defaults(run=run_search)

    evaluation = commands.add_parser(
        "eval", help="measure MAP and nDCG@10 on judged test collections",
        description="Rank the judged queries of each collection DIR (docs.jsonl.gz, queries.jsonl,"
                    " qrels.tsv) with every model, each with its default parameters, and print"
                    " MAP and nDCG@10 over the judged queries.")
    evaluation.add_argument("directories", nargs="+", metavar="DIR", help="a judged test collection")
    evaluation.add_argument("--peers", action="store_true",
                            help="also rank with rank_bm25 and bm25s on the same tokens"
                                 " (needs: pip install 'tallyrank[bench]')")
    evaluation.add_argument("--tf", choices=models.TERM_FREQUENCIES,
                            help="the term-frequency input of tallyrank's models: presence or count"
                                 " (default: both, a row for each)")
    evaluation.add_argument("--idf-form", choices=models.IDF_FORMS,
                            help="the IDF of tallyrank's " + ", ".join(models.TAKES_IDF_FORM) + ": "
                                 + "; ".join(f"{f} {models.IDF_FORMULAS[f]}" for f in models.IDF_FORMS)
                                 + f" (default: {models.DEFAULT_IDF_FORM})")
    evaluation.add_argument("--depth", type=positive_int, default=DEFAULT_DEPTH, metavar="N",
                            help=f"documents retrieved per query (default: {DEFAULT_DEPTH})")
    evaluation.add_argument("--json", action="store_true", help="print the results as JSON")
    evaluation.add_argument("--report", metavar="FILE",
                            help="also write a Markdown report with the date, command and settings")
    tokens = evaluation.add_argument_group("tokenizer")
    tokens.add_argument("--stop-words", action="store_true", help="drop common English words")
    tokens.add_argument("--stem", action="store_true",
                        help="stem English words (needs: pip install 'tallyrank[stem]')")
    evaluation.set_defaults(run=run_eval)
    return top


def add_build_options(command: argparse.ArgumentParser, field_help: str, note: str = "") -> None:
    command.add_argument("--field", action="append", dest="fields", metavar="NAME", help=field_help)
    model = command.add_argument_group(
        "model" + note, "Parameters left out take the model's defaults.")
    model.add_argument("--model", choices=models.available(),
                       help="ranking model (default: BM25, or BM25F for several fields)")
    model.add_argument("--tf", choices=models.TERM_FREQUENCIES,
                       help="what a term weighs by: its occurrence count in the document, or its"
                            f" presence (default: {models.DEFAULT_TERM_FREQUENCY}, which ranks better"
                            " on judged collections)")
    model.add_argument("--idf-form", choices=models.IDF_FORMS,
                       help="the IDF of " + ", ".join(models.TAKES_IDF_FORM) + ": "
                            + "; ".join(f"{f} {models.IDF_FORMULAS[f]}" for f in models.IDF_FORMS)
                            + f" (default: {models.DEFAULT_IDF_FORM})")
    model.add_argument("--k", type=float, help="term saturation (all but TFIDF)")
    model.add_argument("--b", type=float_list, metavar="B[,B...]",
                       help="length normalisation; for BM25F one value per field")
    model.add_argument("--delta", type=float, help="BM25L, BM25Plus: shift of every weight")
    model.add_argument("--eps", type=float, help="BM25T: tolerance of the search for k")
    model.add_argument("--max-iter", type=uint32, help="BM25T: most steps of the search for k")
    model.add_argument("--w", type=float_list, metavar="W[,W...]",
                       help="BM25F: weight of each field, one value per field")
    tokens = command.add_argument_group("tokenizer" + note)
    tokens.add_argument("--stop-words", action=argparse.BooleanOptionalAction, default=None,
                        help="drop common English words (default: dropped from the built-in"
                             " corpus, kept in an index)")
    tokens.add_argument("--stem", action="store_true", default=None,
                        help="stem English words (needs: pip install 'tallyrank[stem]')")


def float_list(text: str) -> List[float]:
    try:
        return [float(part) for part in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a comma-separated list of numbers: {text!r}") from None


def positive_int(text: str) -> int:
    value = int_value(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text!r}")
    return value


def uint32(text: str) -> int:
    value = int_value(text)
    if not 0 <= value < 1 << 32:
        raise argparse.ArgumentTypeError(f"must be a whole number from 0 to {(1 << 32) - 1}: {text!r}")
    return value


def int_value(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None


class VersionAction(argparse.Action):
    """--version, which looks the version up only when asked: reading the distribution's
    metadata costs more than the rest of a search's start."""

    def __call__(self, parser, namespace, values, option_string=None) -> None:  # type: ignore[override]
        print(f"{parser.prog} {version()}")
        parser.exit()


def version() -> str:
    try:
        from importlib.metadata import version as installed_version
        return installed_version("tallyrank")
    except Exception:  # not installed as a distribution, e.g. run from a source tree
        return "unknown"
