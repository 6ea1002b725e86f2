"""`tallyrank eval`: the metric arithmetic on hand-made runs, and the whole command on a small
hand-made collection whose runs do not depend on any model's scores."""

import gzip
import json
import math
import sys

import pytest

from tallyrank_cli.app import main
from tallyrank_cli.evaluation.collection import read_collection
from tallyrank_cli.evaluation.metrics import average_precision, mean_scores, ndcg
from tallyrank_cli.evaluation.run import prepare
from tallyrank_cli.tokenizer import Tokenizer

EXACT = 1e-12  # far below any change of a gain, a discount or a denominator


def log2(x):
    return math.log(x) / math.log(2)


# (run, grades, average precision, nDCG@10), each value worked out by hand.
RUNS = [
    pytest.param(["d3", "d2", "d1", "d4"], {"d1": 1, "d3": 2, "d5": 1},
                 (1 / 1 + 2 / 3) / 3,
                 (2 / log2(2) + 1 / log2(4)) / (2 / log2(2) + 1 / log2(3) + 1 / log2(4)),
                 id="graded, one relevant never retrieved"),
    pytest.param(["d1", "d2"], {"d2": 3, "d1": 1}, (1 / 1 + 2 / 2) / 2,
                 (1 / log2(2) + 3 / log2(3)) / (3 / log2(2) + 1 / log2(3)),
                 id="all found, not in ideal order"),
    pytest.param(["d2", "d1"], {"d2": 3, "d1": 1}, 1.0, 1.0, id="ideal order"),
    pytest.param([f"n{i}" for i in range(10)] + ["d1"], {"d1": 1, "d2": 1}, (1 / 11) / 2, 0.0,
                 id="relevant only below rank 10"),
    pytest.param(["d1", "d2", "d3"], {"d1": 0, "d2": -1, "d3": 1}, (1 / 3) / 1, (1 / log2(4)) / 1,
                 id="grades 0 and -1 are judged, not relevant, and gain nothing"),
    pytest.param([], {"d1": 1}, 0.0, 0.0, id="empty run"),
    pytest.param(["d1"], {"d1": 0}, 0.0, 0.0, id="no relevant document"),
]


@pytest.mark.parametrize("run, grades, expected_ap, expected_ndcg", RUNS)
def test_average_precision_and_ndcg_of_hand_made_runs(run, grades, expected_ap, expected_ndcg):
    assert average_precision(run, grades) == pytest.approx(expected_ap, abs=EXACT)
    assert ndcg(run, grades, 10) == pytest.approx(expected_ndcg, abs=EXACT)


def test_ndcg_cuts_at_its_depth():
    grades = {"d1": 1, "d2": 2}
    assert ndcg(["x", "d2", "d1"], grades, 1) == 0.0
    assert ndcg(["x", "d2", "d1"], grades, 2) == pytest.approx((2 / log2(3)) / (2 + 1 / log2(3)), abs=EXACT)
    eleven = {f"d{i}": 1 for i in range(11)}  # the ideal run is cut at the depth as well
    assert ndcg([f"d{i}" for i in range(10)], eleven, 10) == pytest.approx(1.0, abs=EXACT)


def test_means_are_over_judged_queries_only():
    runs = {"a": ["d1"], "b": ["d9", "d2"], "unjudged": ["d1"]}
    judgements = {"a": {"d1": 1}, "b": {"d2": 1}, "no run": {"d3": 1}}
    scores = mean_scores(runs, judgements)
    assert scores.queries == 3
    assert scores.map == pytest.approx((1 + 1 / 2 + 0) / 3, abs=EXACT)
    assert scores.ndcg == pytest.approx((1 + 1 / log2(3) + 0) / 3, abs=EXACT)


# A collection on which every system retrieves the same documents in the same order: each
# query's word is held by one document, or by two identical ones (equal scores, file order).
DOCUMENTS = [
    {"id": "d1", "title": "", "text": "Lift and drag of wings"},
    {"id": "d2", "title": "Gamma rays", "text": "Gamma rays. Detectors in orbit"},
    {"id": "d3", "title": "", "text": "boundary layer over a plate"},
    {"id": "d4", "title": "", "text": "delta echo"},
    {"id": "d5", "title": "", "text": "delta echo"},
    {"id": "d6", "title": "", "text": "unrelated words only"},
]
QUERIES = [{"id": "q1", "text": "GAMMA"}, {"id": "q2", "text": "boundary"}, {"id": "q3", "text": "delta"},
           {"id": "q4", "text": "zebra"}, {"id": "q5", "text": "lift"}]
JUDGEMENTS = ["q1\td2\t2", "q2\td3\t1", "q2\td1\t2", "q3\td5\t1", "q4\td6\t1"]  # q5 is not judged
# q1: found at rank 1; q2: d3 at rank 1, d1 (grade 2) never; q3: d5 second, after its twin d4;
# q4: nothing retrieved.
EXPECTED_MAP = (1 + (1 / 1) / 2 + (1 / 2) / 1 + 0) / 4
EXPECTED_NDCG = (1 + (1 / log2(2)) / (2 / log2(2) + 1 / log2(3)) + (1 / log2(3)) / 1 + 0) / 4


def write_collection(directory, documents=DOCUMENTS, queries=QUERIES, judgements=JUDGEMENTS):
    directory.mkdir()
    lines = "".join(json.dumps(d) + "\n" for d in documents).encode("utf-8")
    (directory / "docs.jsonl.gz").write_bytes(gzip.compress(lines))
    (directory / "queries.jsonl").write_text("".join(json.dumps(q) + "\n" for q in queries), encoding="utf-8")
    (directory / "qrels.tsv").write_text("".join(j + "\n" for j in judgements), encoding="utf-8")
    return str(directory)


@pytest.fixture
def collection(tmp_path):
    return write_collection(tmp_path / "tiny")


@pytest.fixture
def cli(capsys):
    def run(*args):
        code = main([str(a) for a in args])
        out, err = capsys.readouterr()
        return code, out, err
    return run


def evaluated(cli, *args):
    code, out, err = cli("eval", "--json", *args)
    assert (code, err) == (0, "")
    return json.loads(out)


MODELS = ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]
# Every model with counts, then the models with counts and the peers' parameters and IDFs.
AS_THE_PEERS = ["BM25L (count), delta 0.5 as the peers", "BM25Plus (count), delta 0.5, IDF ln((N+1)/df) as the peers",
                "BM25 (count), IDF rsj as rank_bm25's BM25Okapi (no floor)"]
COUNTED = [m + " (count)" for m in MODELS] + AS_THE_PEERS
# With another IDF form, the models that take one are named with it.
PLAIN = ["TFIDF"] + [m + ", IDF plain" for m in MODELS[1:-1]] + ["BM25F"]


@pytest.mark.parametrize("options, models", [
    ([], MODELS + COUNTED),  # both inputs by default
    (["--tf", "presence"], MODELS),
    (["--tf", "count"], COUNTED),
    (["--tf", "presence", "--idf-form", "plain"], PLAIN),
    (["--tf", "presence", "--idf-form", "smoothed"], MODELS),
])
def test_every_model_scores_the_hand_worked_means(cli, collection, options, models):
    results = evaluated(cli, collection, *options)
    assert [r["model"] for r in results] == models
    for r in results:
        assert (r["collection"], r["library"], r["queries"]) == ("tiny", "tallyrank", 4)
        assert r["map"] == pytest.approx(EXPECTED_MAP, abs=EXACT), r["model"]
        assert r["ndcg@10"] == pytest.approx(EXPECTED_NDCG, abs=EXACT), r["model"]
    assert results[1]["parameters"] == {"k": 1.5, "b": 0.75, **({"idf_form": "plain"} if models == PLAIN else {})}
    assert results[len(MODELS) - 1]["parameters"] == {"k": 1.5, "b": [0.75, 0.75], "w": [3.0, 1.0]}
    if models == COUNTED:
        assert [r["parameters"] for r in results[-3:]] == [
            {"k": 1.5, "b": 0.75, "delta": 0.5}, {"k": 1.5, "b": 0.75, "delta": 0.5, "idf_form": "plus_one"},
            {"k": 1.5, "b": 0.75, "idf_form": "rsj"}]


def test_depth_limits_each_run(cli, collection):
    # At depth 1 query q3 keeps only d4, the twin that comes first, which is not relevant.
    result = evaluated(cli, collection, "--depth", "1")[1]
    assert result["map"] == pytest.approx((1 + 1 / 2 + 0 + 0) / 4, abs=EXACT)


def test_peers_score_the_same_means(cli, collection):
    pytest.importorskip("rank_bm25")
    pytest.importorskip("bm25s")
    peers = [r for r in evaluated(cli, collection, "--peers") if r["library"] != "tallyrank"]
    assert [(r["library"], r["model"]) for r in peers] == [
        ("rank_bm25", "BM25Okapi"), ("rank_bm25", "BM25L"), ("rank_bm25", "BM25Plus"),
        ("bm25s", "lucene (default)"), ("bm25s", "bm25l"), ("bm25s", "bm25+")]
    for r in peers:
        assert r["map"] == pytest.approx(EXPECTED_MAP, abs=EXACT), r["model"]
        assert r["ndcg@10"] == pytest.approx(EXPECTED_NDCG, abs=EXACT), r["model"]


def test_peers_missing_is_one_line(cli, collection, monkeypatch):
    monkeypatch.setitem(sys.modules, "rank_bm25", None)  # import fails as if not installed
    code, out, err = cli("eval", collection, "--peers")
    assert (code, out) == (1, "")
    assert err.startswith("tallyrank: error: --peers needs rank_bm25, bm25s and numpy")
    assert err.endswith("pip install 'tallyrank[bench]'\n") and err.count("\n") == 1


def test_title_is_counted_once_and_is_bm25f_first_field(collection):
    corpus = prepare(read_collection(collection), Tokenizer())
    assert corpus.documents[1] == ["gamma", "rays", "detectors", "in", "orbit"]
    assert corpus.field_names == ["title", "text"]
    assert [field[1] for field in corpus.fields] == [["gamma", "rays"], ["detectors", "in", "orbit"]]
    assert [field[0] for field in corpus.fields] == [[], ["lift", "and", "drag", "of", "wings"]]


def test_without_titles_bm25f_indexes_the_text(tmp_path):
    untitled = [dict(d, title="") for d in DOCUMENTS]
    corpus = prepare(read_collection(write_collection(tmp_path / "c", untitled)), Tokenizer())
    assert corpus.field_names == ["text"] and corpus.fields == [corpus.documents]
    assert corpus.documents[1] == ["gamma", "rays", "detectors", "in", "orbit"]


def test_report_holds_date_command_tokenizer_and_table(cli, collection, tmp_path):
    path = tmp_path / "EFFECTIVENESS.md"
    code, out, err = cli("eval", collection, "--stop-words", "--report", path)
    assert (code, err) == (0, "")
    assert "tiny MAP" in out.splitlines()[0]
    text = path.read_text(encoding="utf-8")
    assert f"- Command: `tallyrank eval {collection} --stop-words --report {path}`" in text
    assert "stop_words english, stemmer off" in text
    assert "| tiny | 6 | 4 | title, text |" in text
    assert f"| tallyrank | BM25 | {EXPECTED_MAP:.4f} | {EXPECTED_NDCG:.4f} |" in text
    assert "| tallyrank | BM25 | k=1.5, b=0.75 | presence | ln(N + 1) − ln(df + 0.5) |" in text
    assert ("| tallyrank | BM25Plus (count), delta 0.5, IDF ln((N+1)/df) as the peers | k=1.5, b=0.75, delta=0.5,"
            " idf_form=plus_one | count; absent: δ | ln((N + 1) / df) |") in text


@pytest.mark.parametrize("change, message", [
    ({"judgements": ["q1\td2"]}, "qrels.tsv:1: expected query id, document id and grade separated by tabs, found 2 field(s)"),
    ({"judgements": ["q1\td2\thigh"]}, "qrels.tsv:1: grade 'high' is not a whole number"),
    ({"judgements": ["q1\td2\t1", "q1\td2\t2"]}, "qrels.tsv:2: query 'q1' judges document 'd2' a second time"),
    ({"judgements": ["q9\td2\t1"]}, "qrels.tsv: query 'q9' is judged but not in queries.jsonl"),
    ({"judgements": []}, "qrels.tsv: no judgements"),
    ({"documents": DOCUMENTS + [DOCUMENTS[0]]}, "docs.jsonl.gz: document id 'd1' occurs twice"),
    ({"queries": QUERIES + [QUERIES[0]]}, "queries.jsonl: query id 'q1' occurs twice"),
])
def test_a_broken_collection_is_one_line(cli, tmp_path, change, message):
    directory = write_collection(tmp_path / "broken", **change)
    code, out, err = cli("eval", directory)
    assert (code, out) == (1, "")
    assert err == f"tallyrank: error: {directory}/{message}\n"


@pytest.mark.parametrize("remove, message", [
    (None, "{d}: no such directory"),
    ("qrels.tsv", "{d}/qrels.tsv: no such file"),
    ("docs.jsonl.gz", "{d}/docs.jsonl.gz: no such file"),
])
def test_a_missing_collection_or_file_is_one_line(cli, tmp_path, remove, message):
    directory = tmp_path / "c"
    if remove:
        write_collection(directory)
        (directory / remove).unlink()
    code, out, err = cli("eval", directory)
    assert (code, out, err) == (1, "", f"tallyrank: error: {message.format(d=directory)}\n")
