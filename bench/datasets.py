"""The corpora of a run: their names, how each is made, and the file a worker loads."""

import pickle
from dataclasses import dataclass
from pathlib import Path

from bench import corpus, queries, stats

REAL = {
    # name: (file below the data directory, reader, description)
    "wordnet": (
        "corpora/wordnet-glosses.jsonl.gz",
        corpus.wordnet_glosses,
        "WordNet 3.0 glosses, one document per synset (its words, then its gloss)",
    ),
    "gcide": (
        "corpora/gcide-entries.jsonl.gz",
        corpus.dictionary_sentences,
        "GCIDE dictionary entries split into sentences",
    ),
}


def size_label(count):
    for unit, suffix in ((1_000_000, "M"), (1_000, "k")):
        if count >= unit and count % unit == 0:
            return f"{count // unit}{suffix}"
    return str(count)


@dataclass(frozen=True)
class Dataset:
    name: str
    description: str
    build: object  # () -> (documents, queries, document frequencies)


def synthetic(doc_count, seed, query_count):
    def build():
        docs, vocab = corpus.synthetic(doc_count, seed)
        df = stats.document_frequencies(docs)
        return docs, queries.synthetic_queries(query_count, seed + 1, vocab, df), df

    return Dataset(
        f"synthetic-{size_label(doc_count)}",
        f"synthetic, {doc_count:,} documents, Zipf words over a {corpus.VOCABULARY_SIZE:,}-word "
        f"vocabulary, seed {seed}",
        build,
    )


def real(name, data_dir, seed, query_count):
    relative, reader, description = REAL[name]

    def build():
        docs = corpus.intern_tokens(reader(Path(data_dir) / relative))
        return docs, queries.text_queries(query_count, seed + 1, docs), stats.document_frequencies(docs)

    return Dataset(name, f"{description} ({relative}), queries drawn from its documents", build)


def prepare(dataset, work_dir):
    """Makes the corpus and its queries, writes them for the workers, and returns the path
    and the statistics. Nothing of the corpus stays in this process."""
    docs, batch, df = dataset.build()
    figures = stats.describe(docs, df, batch)
    path = Path(work_dir) / f"{dataset.name}.pickle"
    with open(path, "wb") as file:
        pickle.dump((docs, batch), file, protocol=pickle.HIGHEST_PROTOCOL)
    return path, figures


def load(path):
    """(documents, queries) as written by prepare(); equal tokens stay shared objects."""
    with open(path, "rb") as file:
        return pickle.load(file)
