"""Query batches of 2-6 distinct terms: some frequent, most rare, as in real queries."""

import random

from bench.corpus import ZipfSampler

LENGTHS = (2, 3, 4, 5, 6)
LENGTH_WEIGHTS = (30, 30, 20, 12, 8)  # short queries are the common ones
FREQUENT_SHARE = 0.3  # share of terms drawn by corpus frequency; the rest uniformly


def synthetic_queries(count, seed, vocab, df, exponent=1.0):
    """Each term is, with probability FREQUENT_SHARE, drawn by the corpus's Zipf law (so
    mostly a frequent word), else uniformly from the words the corpus holds (mostly rare
    ones). Terms are distinct within a query and always occur in the corpus."""
    rng = random.Random(seed)
    sampler = ZipfSampler(len(vocab), exponent, rng)
    present = [word for word in vocab if word in df]
    queries = []
    for _ in range(count):
        length = rng.choices(LENGTHS, LENGTH_WEIGHTS)[0]
        terms = []
        while len(terms) < length:
            if rng.random() < FREQUENT_SHARE:
                term = vocab[sampler.rank()]
            else:
                term = rng.choice(present)
            if term in df and term not in terms:
                terms.append(term)
        queries.append(terms)
    return queries


def text_queries(count, seed, docs):
    """Each query takes 2-6 distinct words of a random document (fewer if the document
    has fewer): frequent function words come along with the document's rarer words."""
    rng = random.Random(seed)
    queries = []
    while len(queries) < count:
        words = list(dict.fromkeys(rng.choice(docs)))
        if len(words) < 2:
            continue
        length = min(rng.choices(LENGTHS, LENGTH_WEIGHTS)[0], len(words))
        queries.append(rng.sample(words, length))
    return queries
