"""Sharded models on a Dask cluster: every model's answers equal the one-machine model's bit
for bit, through the tree reduction, the shard chain and the merge; a saved directory
reopens; a worker lost in the middle of a batch costs nothing but time."""

import json
import os
import random
import signal

import pytest

distributed = pytest.importorskip("distributed")
dask_bag = pytest.importorskip("dask.bag")

import tallyrank  # noqa: E402
from exact import same  # noqa: E402
from tallyrank.dask import SPECS, ShardedModel, open_sharded  # noqa: E402
from tallyrank.dask import files  # noqa: E402

PARAMS = {
    "TFIDF": {},
    "BM25": {"k": 1.2, "b": 0.75},
    "BM11": {"k": 0.9},
    "BM15": {"k": 2.0},
    "BM25L": {"k": 1.5, "b": 1.0, "delta": 0.5},  # b = 1 with an empty document: NaN weights
    "BM25Plus": {"k": 1.5, "b": 0.75, "delta": 1.0},
    "BM25T": {"k": 1.5, "b": 0.6, "eps": 1e-9, "max_iter": 50},
    "BM25F": {"k": 1.5, "b": [0.75, 1.0], "w": [3.0, 1.0]},
}
QUERIES = [["w0"], ["w1", "w7", "w1"], ["w30", "absent"], [], ["w2", "w3", "w4", "w5"]]
# The keyword-only choices beyond the defaults: counts for every model, and IDF forms on some
# of the models that take one (BM25T's with counts, whose log sums then run over counts).
CHOICES = [(name, {"term_frequency": "count"}) for name in SPECS] + [
    ("BM25", {"idf_form": "rsj"}),
    ("BM25Plus", {"term_frequency": "count", "idf_form": "plus_one"}),
    ("BM25T", {"term_frequency": "count", "idf_form": "plain"}),
]


@pytest.fixture(scope="module")
def documents():
    rng = random.Random(2025)
    words = [f"w{r}" for r in range(40)]
    weights = [1 / (r + 1) for r in range(40)]
    docs = [rng.choices(words, weights, k=rng.randrange(0, 14)) for _ in range(400)]
    docs[17] = []
    return docs


def corpus_of(name, documents):
    """The model's corpus layout: BM25F takes a title (the first three tokens) and a body."""
    if SPECS[name].fielded:
        return [[d[:3] for d in documents], documents]
    return documents


def partitions_of(name, documents, bounds):
    return [corpus_of(name, documents[a:b]) for a, b in zip(bounds, bounds[1:])]


def one_machine(name, documents, chosen=None):
    model = getattr(tallyrank, name)(**(chosen or {}))
    params = PARAMS[name]
    model.set_model(corpus_of(name, documents), *[params[p] for p in SPECS[name].params])
    return model


def assert_same_answers(sharded, whole):
    assert sharded.doc_n == whole.doc_n
    assert same(sharded.get_scores(QUERIES), whole.get_scores(QUERIES))
    for n in [0, 1, 7, whole.doc_n]:
        scores, indices = sharded.get_topk(QUERIES, n)
        expected = whole.get_topk(QUERIES, n)
        assert indices == expected[1]
        assert same(scores, expected[0])
    with pytest.raises(IndexError, match="exceeds"):
        sharded.get_topk(QUERIES, whole.doc_n + 1)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.mark.parametrize("name, chosen", [(name, {}) for name in SPECS] + CHOICES,
                         ids=lambda v: ",".join(v.values()) if isinstance(v, dict) else v)
@pytest.mark.parametrize("bounds", [[0, 400], [0, 0, 150, 151, 400]], ids=["one shard", "four shards"])
def test_sharded_answers_equal_the_one_machine_model(client, documents, name, chosen, bounds):
    sharded = ShardedModel.build(client, name, partitions_of(name, documents, bounds), PARAMS[name], split_every=2,
                                 **chosen)
    assert sharded.sizes == [b - a for a, b in zip(bounds, bounds[1:])]
    whole = one_machine(name, documents, chosen)
    assert (sharded.term_frequency, sharded.idf_form) == (whole.term_frequency, getattr(whole, "idf_form", None))
    assert_same_answers(sharded, whole)
    sharded.close()


@pytest.mark.parametrize("name, params, chosen, error", [
    ("BM25", {}, {"term_frequency": "counts"}, ValueError),
    ("BM25", {}, {"term_frequency": 1}, TypeError),
    ("BM25T", {}, {"idf_form": "log"}, ValueError),
    ("TFIDF", {}, {"idf_form": "plain"}, TypeError),
    ("BM25F", {}, {"idf_form": "smoothed"}, TypeError),
    ("BM25", {"term_frequency": "count"}, {}, ValueError),
])
def test_a_choice_the_class_refuses_is_refused_before_any_work(client, name, params, chosen, error):
    read = []

    class Partitions:
        def __iter__(self):
            read.append(True)
            return iter([])

    with pytest.raises(error, match="term_frequency|idf_form"):
        ShardedModel.build(client, name, Partitions(), params, **chosen)
    assert not read


@pytest.mark.parametrize("name", ["BM25T", "BM25F"])
def test_partitions_from_a_bag_and_from_files(client, documents, name, tmp_path):
    if SPECS[name].fielded:
        bag = dask_bag.from_sequence([[d[:3], d] for d in documents], npartitions=3)
    else:
        bag = dask_bag.from_sequence(documents, npartitions=3)
    whole = one_machine(name, documents)
    assert_same_answers(ShardedModel.build(client, name, bag, PARAMS[name]), whole)
    paths = []
    for i, (a, b) in enumerate([(0, 250), (250, 400)]):
        paths.append(str(tmp_path / f"part{i}.jsonl"))
        with open(paths[-1], "w", encoding="utf-8") as f:
            for d in documents[a:b]:
                f.write(json.dumps([d[:3], d] if SPECS[name].fielded else d) + "\n")
    assert_same_answers(ShardedModel.build(client, name, paths, PARAMS[name]), whole)


@pytest.mark.parametrize("name, chosen", [
    ("BM25L", {}),
    ("BM25T", {"term_frequency": "count", "idf_form": "rsj"}),
    ("BM25F", {"term_frequency": "count"}),
])
def test_a_saved_directory_reopens(client, documents, tmp_path, name, chosen):
    partitions = partitions_of(name, documents, [0, 100, 400])
    sharded = ShardedModel.build(client, name, partitions, PARAMS[name], **chosen)
    sharded.save(str(tmp_path))
    manifest = json.loads((tmp_path / files.MANIFEST).read_text())
    assert {c: manifest[c] for c in ("term_frequency", "idf_form") if c in manifest} == chosen
    reopened = open_sharded(client, str(tmp_path))
    params = tuple(PARAMS[name][p] for p in SPECS[name].params)
    assert (reopened.name, reopened.params, reopened.sizes) == (name, params, [100, 300])
    assert reopened.chosen == sharded.chosen
    assert_same_answers(reopened, one_machine(name, documents, chosen))


# The manifest of a model of the defaults, byte for byte: it names no choice.
DEFAULT_MANIFEST = """{
 "format": "tallyrank-shards/1",
 "model": "BM25",
 "params": [
  1.5,
  0.75
 ],
 "doc_n": 3,
 "shards": [
  {
   "file": "shard-00000.idx",
   "offset": 0,
   "doc_n": 1
  },
  {
   "file": "shard-00001.idx",
   "offset": 1,
   "doc_n": 2
  }
 ]
}"""


def test_a_manifest_of_the_defaults_is_unchanged(tmp_path):
    files.write_manifest(str(tmp_path), "BM25", (1.5, 0.75), [1, 2], {"term_frequency": "presence",
                                                                     "idf_form": "smoothed"})
    assert (tmp_path / files.MANIFEST).read_text() == DEFAULT_MANIFEST
    assert files.manifest_choices(files.read_manifest(str(tmp_path))) == {"term_frequency": "presence",
                                                                          "idf_form": "smoothed"}


def test_shard_files_of_other_choices_than_the_manifest_are_refused(client, documents, tmp_path):
    partitions = partitions_of("BM25", documents, [0, 100, 400])
    ShardedModel.build(client, "BM25", partitions, PARAMS["BM25"]).save(str(tmp_path))
    path = tmp_path / files.MANIFEST
    path.write_text(path.read_text().replace('"doc_n": 400', '"term_frequency": "count", "doc_n": 400'))
    with pytest.raises(ValueError, match="term_frequency 'presence'; the manifest lists 'count'"):
        open_sharded(client, str(tmp_path))


@pytest.mark.parametrize("change, error", [
    (lambda m: m.update(format="other/1"), "format"),
    (lambda m: m.update(model="BM99"), "unknown model"),
    (lambda m: m["shards"][1].update(file="../shard-00001.idx"), "not the file"),
    (lambda m: m["shards"][1].update(offset=99), "does not follow"),
    (lambda m: m.update(doc_n=401), "doc_n"),
    (lambda m: m.update(term_frequency="counts"), "term_frequency"),
    (lambda m: m.update(idf_form="log"), "idf_form"),
    (lambda m: m.update(model="TFIDF", params=[], idf_form="plain"), "TFIDF takes no idf_form"),
])
def test_a_manifest_that_does_not_describe_its_shards_is_refused(tmp_path, change, error):
    files.write_manifest(str(tmp_path), "BM25", (1.5, 0.75), [100, 300])
    path = tmp_path / files.MANIFEST
    manifest = json.loads(path.read_text())
    change(manifest)
    path.write_text(json.dumps(manifest))
    with pytest.raises(ValueError, match=error):
        files.read_manifest(str(tmp_path))


def test_a_worker_lost_during_a_batch(documents, tmp_path):
    name = "BM25T"
    built_here = ShardedModel.build  # built on an in-process cluster, saved, reopened on processes
    with distributed.LocalCluster(n_workers=1, processes=False, dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as c:
        built_here(c, name, partitions_of(name, documents, [0, 100, 200, 300, 400]), PARAMS[name]).save(str(tmp_path))
    whole = one_machine(name, documents)
    expected = whole.get_topk(QUERIES, 10)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as c:
        sharded = open_sharded(c, str(tmp_path))
        holders = c.who_has(sharded.shards)
        assert len({w for ws in holders.values() for w in ws}) == 2  # both workers hold shards
        victim = holders[sharded.shards[0].key][0]
        pid = c.run(os.getpid, workers=[victim])[victim]
        batch = sharded.submit_topk(QUERIES, 10)
        os.kill(pid, signal.SIGKILL)
        scores, indices = batch.result()
        assert indices == expected[1]
        assert same(scores, expected[0])
        assert_same_answers(sharded, whole)
