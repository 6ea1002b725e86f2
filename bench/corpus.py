"""Tokenised corpora: a seeded synthetic one and real English text read offline.

A document is a list of token strings. Every distinct token is one shared ``str``
object, as an interning tokeniser would give, so a corpus of 10^6 documents fits in
about a gigabyte of Python lists.
"""

import gzip
import json
import math
import random
import re
import string

# Letters and digits, Unicode-aware, after lower-casing: "Don't stop-gap 3.5" gives
# ["don", "t", "stop", "gap", "3", "5"].
_WORD = re.compile(r"[^\W_]+")


def tokenise(text):
    """Lower-cases `text` and splits it into runs of letters and digits."""
    return _WORD.findall(text.lower())


def pseudo_words(count, rng):
    """`count` distinct lower-case words; rank r gets about 2 + log4(r + 1) letters,
    so frequent words are short as in natural language."""
    words, seen = [], set()
    while len(words) < count:
        length = 2 + int(math.log(len(words) + 1, 4))
        word = "".join(rng.choice(string.ascii_lowercase) for _ in range(length))
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


class ZipfSampler:
    """Draws vocabulary ranks 0..V-1 from a Zipf law by inverting the continuous power
    law x^-s over [1, V + 1) and flooring: P(rank r) is close to (r + 1.5)^-s. One power
    per draw, several times faster than a search over cumulative weights."""

    def __init__(self, vocab_size, exponent, rng):
        self.size = vocab_size
        self.exponent = exponent
        self.random = rng.random
        if exponent == 1.0:
            self._top = vocab_size + 1.0
        else:
            self._span = (vocab_size + 1.0) ** (1.0 - exponent) - 1.0

    def rank(self):
        u = self.random()
        if self.exponent == 1.0:
            x = self._top**u
        else:
            x = (1.0 + u * self._span) ** (1.0 / (1.0 - self.exponent))
        return min(int(x) - 1, self.size - 1)


VOCABULARY_SIZE = 100_000


def synthetic(doc_count, seed, vocab_size=VOCABULARY_SIZE, exponent=1.0, median_length=70, spread=0.45):
    """`doc_count` documents of Zipf-distributed words. Lengths are log-normal around
    `median_length` (half the documents between 52 and 95 tokens for the defaults, 1% above
    200: a long tail). Returns (documents, vocabulary ordered by rank)."""
    rng = random.Random(seed)
    vocab = pseudo_words(vocab_size, rng)
    sampler = ZipfSampler(vocab_size, exponent, rng)
    rank = sampler.rank
    docs = []
    for _ in range(doc_count):
        length = max(1, round(rng.lognormvariate(math.log(median_length), spread)))
        docs.append([vocab[rank()] for _ in range(length)])
    return docs, vocab


def _records(path):
    with gzip.open(path, "rt", encoding="utf-8") as lines:
        for line in lines:
            yield json.loads(line)


def wordnet_glosses(path):
    """One document per synset: its words (the title) followed by its gloss."""
    docs = (tokenise(r["title"] + " " + r["text"]) for r in _records(path))
    return [doc for doc in docs if doc]


# A sentence ends at '.' or ';' followed by white space.
_SENTENCE_END = re.compile(r"(?<=[.;])\s+")


def dictionary_sentences(path):
    """Dictionary entries split into sentences: about 1.2 million short documents."""
    docs = []
    for record in _records(path):
        for sentence in _SENTENCE_END.split(record["text"]):
            tokens = tokenise(sentence)
            if tokens:
                docs.append(tokens)
    return docs


def intern_tokens(docs):
    """Makes equal tokens one shared object, as the synthetic corpus has them."""
    table = {}
    return [[table.setdefault(token, token) for token in doc] for doc in docs]
