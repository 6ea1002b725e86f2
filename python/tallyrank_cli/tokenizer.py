"""The one tokenizer that indexes documents and reads queries.

Steps, in order:
1. Unicode NFKC normalisation, so that composed and decomposed accents, full-width
   letters and ligatures spell a word one way;
2. ``str.casefold`` (full Unicode case folding: "Straße" and "STRASSE" both give
   "strasse"), which is more thorough than ``str.lower``;
3. splitting into tokens: maximal runs of word characters (``\\w`` in Python's Unicode
   sense: letters, digits and the underscore) and combining marks, so that a vowel sign
   or a virama inside an Indic word does not cut the word apart;
4. optionally dropping English stop words (the list in ``stopwords_en.txt``), compared
   after case folding;
5. optionally stemming with the Snowball English stemmer from the ``snowballstemmer``
   package (``pip install tallyrank[stem]``).

The settings are saved with every index, so that a query is tokenised exactly as the
documents were.
"""

from __future__ import annotations

import functools
import os
import re
import sys
import unicodedata
from typing import Callable, Dict, List, Optional

from .errors import CliError

STOP_WORDS_FILE = os.path.join(os.path.dirname(__file__), "stopwords_en.txt")
STEMMER_LANGUAGE = "english"
ASCII_TOKEN = re.compile(r"\w+")  # ASCII text has no combining marks


@functools.lru_cache(maxsize=None)
def token_pattern() -> "re.Pattern[str]":
    """Word characters plus every combining mark that ``\\w`` leaves out."""
    marks = [c for c in range(sys.maxunicode + 1)
             if unicodedata.category(chr(c)).startswith("M") and not chr(c).isalnum()]
    runs: List[List[int]] = []  # consecutive code points as ranges keep the character class short
    for c in marks:
        if runs and runs[-1][1] == c - 1:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    ranges = "".join(f"{re.escape(chr(a))}-{re.escape(chr(b))}" for a, b in runs)
    return re.compile(r"[\w" + ranges + "]+")


@functools.lru_cache(maxsize=None)
def english_stop_words() -> frozenset:
    with open(STOP_WORDS_FILE, encoding="utf-8") as f:
        return frozenset(w for line in f for w in line.split("#", 1)[0].split())


def english_stemmer() -> Callable[[str], str]:
    try:
        import snowballstemmer
    except ImportError:
        raise CliError(
            "stemming needs the snowballstemmer package: pip install 'tallyrank[stem]'"
        ) from None
    stem_word = snowballstemmer.stemmer(STEMMER_LANGUAGE).stemWord
    # A corpus repeats few distinct words many times: stem each only once.
    return functools.lru_cache(maxsize=1 << 16)(stem_word)


class Tokenizer:
    """Text to tokens; ``Tokenizer(stop_words=True, stem=True)("Running dogs")``."""

    def __init__(self, stop_words: bool = False, stem: bool = False) -> None:
        self.stop_words = stop_words
        self.stem = stem
        self._stop = english_stop_words() if stop_words else frozenset()
        self._stemmer: Optional[Callable[[str], str]] = english_stemmer() if stem else None

    def __call__(self, text: str) -> List[str]:
        text = unicodedata.normalize("NFKC", text).casefold()
        tokens = ASCII_TOKEN.findall(text) if text.isascii() else token_pattern().findall(text)
        if self._stop:
            tokens = [t for t in tokens if t not in self._stop]
        if self._stemmer is not None:
            tokens = [self._stemmer(t) for t in tokens]
        return tokens

    def settings(self) -> Dict[str, object]:
        """What an index records so that its queries are tokenised the same way."""
        return {
            "normalisation": "NFKC",
            "case": "casefold",
            "stop_words": "english" if self.stop_words else None,
            "stemmer": STEMMER_LANGUAGE if self.stem else None,
        }

    @classmethod
    def from_settings(cls, settings: Dict[str, object]) -> "Tokenizer":
        if settings.get("normalisation") != "NFKC" or settings.get("case") != "casefold":
            raise CliError(f"unknown tokenizer settings {settings}")
        stop_words, stemmer = settings.get("stop_words"), settings.get("stemmer")
        if stop_words not in (None, "english") or stemmer not in (None, STEMMER_LANGUAGE):
            raise CliError(f"unknown tokenizer settings {settings}")
        return cls(stop_words=stop_words is not None, stem=stemmer is not None)
