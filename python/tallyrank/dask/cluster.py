"""A model sharded by documents over the workers of a Dask cluster.

Build: each partition is counted on a worker; the counts are merged by a tree reduction
(split_every partitions per merge); each shard is then built on its worker against the
merged statistics (BM25T first carries its log sums from shard to shard in document order).
Query: a batch goes to every shard at once, each answers with global document numbers, and
the answers are merged here. Shards stay resident on their workers between batches, held by
the futures of this object.

Faults: a shard opened from a saved directory is the result of a task that reads its file,
so when its worker is lost Dask reruns that task and the batch's task of that shard on a
remaining worker; the answer is the same, bit for bit.
"""

import os
from typing import Any, Callable, List, Optional

import dask.bag
from dask.sizeof import sizeof
from distributed import Client, Future, wait

from . import files, shards, statistics

# Each query of a batch goes to every shard; the answers are small next to a shard.
SHARD_BYTES_PER_DOCUMENT = 64


class Shard:
    """A shard's model and its first global document number, resident on a worker. Moved
    to another worker (which the scheduler avoids, for its declared size) it travels as the
    name of its file when it has one, otherwise pickled (as the bytes of its index file)."""

    def __init__(self, name: str, model, offset: int, path: Optional[str] = None):
        self.name = name
        self.model = model
        self.offset = offset
        self.path = path

    def __reduce__(self):
        if self.path is not None:
            chosen = shards.choices_of(self.model)
            return (open_shard, (self.name, self.path, self.offset, self.model.doc_n, chosen))
        return (Shard, (self.name, self.model, self.offset))


@sizeof.register(Shard)
def _sizeof_shard(shard: Shard) -> int:
    return (1 + shard.model.doc_n) * SHARD_BYTES_PER_DOCUMENT


class HeldDocuments:
    """A partition's list sent as one pickled object: Dask serializes a bare list item by
    item, which for 10^5 documents takes tens of seconds instead of a fraction of one."""

    def __init__(self, documents: list):
        self.documents = documents


# Tasks, run on the workers.

def load_partition(source, fielded: bool):
    """A partition's documents: the list itself, what a callable returns, or the lines of a
    JSON Lines file (one document a line: a list of tokens, or for BM25F a list of fields)."""
    if isinstance(source, HeldDocuments):
        return source.documents
    if callable(source):
        source = source()
    elif isinstance(source, (str, os.PathLike)):
        import json

        with open(source, encoding="utf-8") as f:
            source = [json.loads(line) for line in f if line.strip()]
        if fielded:  # documents of fields, one a line, turned field first
            source = [list(field) for field in zip(*source)] if source else []
    return source if isinstance(source, list) else list(source)


def _bag_partition_fields(documents):
    """A bag partition of BM25F documents (each a list of fields) turned field first."""
    documents = list(documents)
    return [list(field) for field in zip(*documents)] if documents else []


def count_partition(partition, fielded: bool) -> statistics.Statistics:
    return statistics.count_fields(partition) if fielded else statistics.count_documents(partition)


def merge_statistics(*parts: statistics.Statistics) -> statistics.Statistics:
    return statistics.merge(parts)


def partition_doc_n(stats: statistics.Statistics) -> int:
    return stats.doc_n


def start_shard(name, partition, stats, offset, chosen) -> Shard:
    return Shard(name, shards.start_shard(name, partition, stats, chosen), offset)


def continue_log_c_sums(shard: Shard, sums: dict, b: float) -> dict:
    return shards.continue_log_c_sums(shard.model, sums, b)


def finish_shard(shard: Shard, partition, stats, params, log_c_sums=None) -> Shard:
    shards.finish_shard(shard.name, shard.model, partition, stats, params, log_c_sums)
    return shard


def open_shard(name: str, path: str, offset: int, doc_n: int, chosen: Optional[dict] = None) -> Shard:
    model = files.open_shard_file(name, path)
    if model.doc_n != doc_n:
        raise ValueError(f"{path} holds {model.doc_n} documents; the manifest lists {doc_n}")
    for choice, value in (chosen or {}).items():
        held = getattr(model, choice)
        if held != value:
            raise ValueError(f"{path} holds a model of {choice} {held!r}; the manifest lists {value!r}")
    return Shard(name, model, offset, path)


def save_shard(shard: Shard, path: str) -> int:
    files.save_shard_file(shard.model, path)
    return shard.model.doc_n


def shard_topk(shard: Shard, queries, n: int):
    return shards.shard_topk(shard.model, shard.offset, queries, n)


def shard_scores(shard: Shard, queries):
    return shard.model.get_scores(queries)


class ShardedModel:
    """A model of `name` over shards held on the workers of `client`; its get_scores and
    get_topk equal the one-machine model's of all the documents, bit for bit.

    `term_frequency` and `idf_form` are the one-machine classes' keyword-only choices, read
    as attributes as there (idf_form is None for TFIDF and BM25F, which take none)."""

    def __init__(self, client: Client, name: str, params: tuple, shard_futures: List[Future], sizes: List[int],
                 chosen: Optional[dict] = None):
        self.client = client
        self.name = name
        self.params = params
        self.shards = shard_futures
        self.sizes = sizes
        #: the keyword arguments every shard is made with (shards.choices)
        self.chosen = dict(chosen) if chosen is not None else shards.choices(name)

    @property
    def term_frequency(self) -> str:
        return self.chosen["term_frequency"]

    @property
    def idf_form(self) -> Optional[str]:
        return self.chosen.get("idf_form")

    @property
    def doc_n(self) -> int:
        return sum(self.sizes)

    @classmethod
    def build(cls, client: Client, name: str, partitions, params: Optional[dict] = None,
              split_every: int = 8, *, term_frequency: str = shards.DEFAULT_TERM_FREQUENCY,
              idf_form: Optional[str] = None) -> "ShardedModel":
        """Builds from `partitions`: a dask.bag of documents (for BM25F each a list of
        fields), or a sequence of partitions, each a list of documents in the model's
        corpus layout (for BM25F field first), a callable returning one, or the path of a
        JSON Lines file. Partition i is shard i; document numbers follow partition order.

        `params` are the model's parameters by name (set_model's); `term_frequency` and
        `idf_form` are chosen as for the one-machine class (`tallyrank.BM25(term_frequency=
        "count", idf_form="plain")`): None for idf_form is "smoothed" where the model takes
        one. Every value is checked before any task is sent."""
        spec = shards.spec_of(name)
        values = shards.parameters(name, params)
        chosen = shards.choices(name, term_frequency, idf_form)
        if split_every < 2:
            raise ValueError("split_every must be at least 2")
        fielded = spec.fielded
        if isinstance(partitions, dask.bag.Bag):
            pieces = partitions.map_partitions(_bag_partition_fields) if fielded else partitions
            parts = client.compute(pieces.to_delayed())
        else:
            partitions = list(partitions)
            # Lists in this process are sent once each; the others are read on the workers.
            sources = [HeldDocuments(p) if isinstance(p, list) else p for p in partitions]
            held = [i for i, p in enumerate(sources) if isinstance(p, HeldDocuments)]
            scattered = dict(zip(held, client.scatter([sources[i] for i in held], hash=False))) if held else {}
            parts = [client.submit(load_partition, scattered.get(i, p), fielded, pure=False)
                     for i, p in enumerate(sources)]
        if not parts:
            raise ValueError("no partitions")
        counted = [client.submit(count_partition, p, fielded, pure=False) for p in parts]
        level = counted
        while len(level) > 1:  # the tree reduction
            level = [client.submit(merge_statistics, *level[i:i + split_every], pure=False)
                     for i in range(0, len(level), split_every)]
        stats = level[0]
        sizes = client.gather([client.submit(partition_doc_n, c, pure=False) for c in counted])
        offsets = [sum(sizes[:i]) for i in range(len(sizes))]
        started = [client.submit(start_shard, name, p, stats, o, chosen, pure=False)
                   for p, o in zip(parts, offsets)]
        sums: Any = None
        if name == "BM25T":  # one chain in document order, from shard to shard
            sums = {}
            for shard in started:
                sums = client.submit(continue_log_c_sums, shard, sums, values[1], pure=False)
        built = [client.submit(finish_shard, s, p, stats, values, sums, pure=False) for s, p in zip(started, parts)]
        wait(built)
        for future in built:
            if future.status == "error":
                future.result()  # raises the task's exception
        return cls(client, name, values, built, sizes, chosen)

    def submit_topk(self, queries, n: int = 5) -> "Batch":
        """Sends a batch to every shard and returns at once; the Batch's result() is
        get_topk's. Batches may overlap."""
        queries = [list(q) for q in queries]
        shards.require_rankable(n, self.doc_n)
        futures = [self.client.submit(shard_topk, s, queries, n, pure=False) for s in self.shards]
        return Batch(self.client, futures, lambda answers: shards.merge_topk(answers, len(queries), n))

    def submit_scores(self, queries) -> "Batch":
        queries = [list(q) for q in queries]
        futures = [self.client.submit(shard_scores, s, queries, pure=False) for s in self.shards]
        return Batch(self.client, futures, lambda answers: shards.merge_scores(answers, len(queries)))

    def get_topk(self, queries, n: int = 5):
        """(scores, indices) of the best n documents of each query, as the one-machine
        model's get_topk: higher score first, NaN last, equal scores by ascending number."""
        return self.submit_topk(queries, n).result()

    def get_scores(self, queries):
        """Each query's score of every document, in document order."""
        return self.submit_scores(queries).result()

    def save(self, directory: str) -> None:
        """Writes every shard's file from its worker into `directory` (which the workers
        and this process must see alike), then the manifest."""
        directory = os.path.abspath(directory)
        os.makedirs(directory, exist_ok=True)
        paths = [os.path.join(directory, files.shard_file_name(i)) for i in range(len(self.shards))]
        self.client.gather([self.client.submit(save_shard, s, p, pure=False) for s, p in zip(self.shards, paths)])
        files.write_manifest(directory, self.name, self.params, self.sizes, self.chosen)

    def close(self) -> None:
        """Lets the workers drop the shards."""
        self.client.cancel(self.shards)
        self.shards = []


class Batch:
    """A batch of queries on its way through the shards."""

    def __init__(self, client: Client, futures: List[Future], merge: Callable):
        self.client = client
        self.futures = futures
        self.merge = merge

    def result(self):
        return self.merge(self.client.gather(self.futures))


def open_sharded(client: Client, directory: str) -> ShardedModel:
    """The sharded model saved in `directory`, each shard read by a worker from its file and
    kept there; shard i goes to worker i modulo their number (any worker when it is lost)."""
    directory = os.path.abspath(directory)
    manifest = files.read_manifest(directory)
    chosen = files.manifest_choices(manifest)
    workers = sorted(client.scheduler_info()["workers"])
    futures = []
    for i, entry in enumerate(manifest["shards"]):
        path = os.path.join(directory, entry["file"])
        futures.append(client.submit(open_shard, manifest["model"], path, entry["offset"], entry["doc_n"], chosen,
                                     workers=[workers[i % len(workers)]] if workers else None,
                                     allow_other_workers=True, pure=False))
    wait(futures)
    for future in futures:
        if future.status == "error":
            future.result()
    return ShardedModel(client, manifest["model"], tuple(manifest["params"]), futures,
                        [entry["doc_n"] for entry in manifest["shards"]], chosen)
