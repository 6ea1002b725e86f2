"""Text to the token lists that the models take.

Steps, in order:
1. Unicode NFKC normalisation, so that composed and decomposed accents, full-width
   letters and ligatures spell a word one way;
2. ``str.casefold`` (full Unicode case folding: "Straße" and "STRASSE" both give
   "strasse"), which is more thorough than ``str.lower``;
3. splitting into tokens: maximal runs of word characters (``\\w`` in Python's Unicode
   sense: letters, digits and the underscore) and combining marks, so that a vowel sign
   or a virama inside an Indic word does not cut the word apart;
4. optionally dropping stop words (the English list in ``stopwords_en.txt``, or words
   of the caller's), compared after normalisation and case folding;
5. optionally stemming with the Snowball English stemmer from the ``snowballstemmer``
   package (``pip install tallyrank[stem]``).

Documents and queries must go through the same settings: a query token matches a document
token only when their bytes are equal.
"""

from __future__ import annotations

import functools
import os
import re
import sys
import unicodedata
from typing import Any, Callable, Dict, FrozenSet, Iterable, List, Optional, Union, overload

__all__ = ["Tokenizer", "tokenize", "english_stop_words"]

STOP_WORDS_FILE = os.path.join(os.path.dirname(__file__), "stopwords_en.txt")
STEMMER_LANGUAGE = "english"
ASCII_TOKEN = re.compile(r"\w+")  # ASCII text has no combining marks

StopWords = Union[bool, Iterable[str]]

# What is made at the first use and kept: the token pattern (built from a scan of every code
# point, about 0.3 s) and the English stop words.
_made: Dict[str, Any] = {"pattern": None, "stop_words": None}


def token_pattern() -> "re.Pattern[str]":
    """Word characters plus every combining mark that ``\\w`` leaves out (made once)."""
    if _made["pattern"] is None:
        _made["pattern"] = _make_token_pattern()
    return _made["pattern"]


def _make_token_pattern() -> "re.Pattern[str]":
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


def english_stop_words() -> FrozenSet[str]:
    """The 135 English stop words: articles, pronouns, prepositions, conjunctions and
    auxiliary verbs. Words that carry meaning in a query ("not", "no", "without") are not
    among them. Read once."""
    if _made["stop_words"] is None:
        with open(STOP_WORDS_FILE, encoding="utf-8") as f:
            _made["stop_words"] = frozenset(w for line in f for w in line.split("#", 1)[0].split())
    return _made["stop_words"]


def english_stemmer() -> Callable[[str], str]:
    """The Snowball English stemmer; ImportError, saying what to install, without it."""
    try:
        import snowballstemmer  # type: ignore[import-untyped]
    except ImportError:
        raise ImportError(
            "stemming needs the snowballstemmer package: pip install 'tallyrank[stem]'",
            name="snowballstemmer",
        ) from None
    stem_word: Callable[[str], str] = snowballstemmer.stemmer(STEMMER_LANGUAGE).stemWord
    # A corpus repeats few distinct words many times: stem each only once.
    return functools.lru_cache(maxsize=1 << 16)(stem_word)


def fold(text: str) -> str:
    """NFKC, then full case folding: the form that tokens and stop words are compared in."""
    return unicodedata.normalize("NFKC", text).casefold()


class Tokenizer:
    """Text to tokens, with fixed settings.

    ``Tokenizer()("The Giraffe's NECK")`` gives ``['the', 'giraffe', 's', 'neck']``.
    ``stop_words=True`` drops the English stop words (``english_stop_words()``); a collection
    of words drops those instead (each compared after normalisation and case folding).
    ``stem=True`` reduces each remaining token to its Snowball English stem, and raises
    ImportError here when the ``snowballstemmer`` package is missing.
    """

    stop_words: FrozenSet[str]
    """The words dropped (folded), empty when none are."""
    stem: bool

    def __init__(self, stop_words: StopWords = False, stem: bool = False) -> None:
        if stop_words is True:
            self.stop_words = english_stop_words()
        elif stop_words is False:
            self.stop_words = frozenset()
        elif isinstance(stop_words, (str, bytes)):
            # One str would otherwise be taken as a collection of its letters.
            raise TypeError(f"stop_words must be a bool or a collection of str, not {type(stop_words).__name__}")
        else:
            self.stop_words = frozenset(fold(word) for word in stop_words)
        self.stem = bool(stem)
        self._stemmer: Optional[Callable[[str], str]] = english_stemmer() if stem else None

    def __call__(self, text: str) -> List[str]:
        """The tokens of one text, in order."""
        text = fold(text)
        tokens = ASCII_TOKEN.findall(text) if text.isascii() else token_pattern().findall(text)
        if self.stop_words:
            tokens = [t for t in tokens if t not in self.stop_words]
        if self._stemmer is not None:
            tokens = [self._stemmer(t) for t in tokens]
        return tokens

    def __repr__(self) -> str:
        english = self.stop_words == english_stop_words()
        stop = "True" if english else f"<{len(self.stop_words)} words>" if self.stop_words else "False"
        return f"Tokenizer(stop_words={stop}, stem={self.stem})"


# A str is itself an iterable of str: the first overload that matches wins.
@overload
def tokenize(  # type: ignore[overload-overlap]
    texts: str, stop_words: StopWords = ..., stem: bool = ...
) -> List[str]: ...
@overload
def tokenize(texts: Iterable[str], stop_words: StopWords = ..., stem: bool = ...) -> List[List[str]]: ...


def tokenize(texts: Union[str, Iterable[str]], stop_words: StopWords = False,
             stem: bool = False) -> Union[List[str], List[List[str]]]:
    """The tokens of one text (a str), or a list of token lists for a collection of texts,
    with ``Tokenizer(stop_words, stem)``:

    >>> tokenize(["The giraffe", "A horse"], stop_words=True)
    [['giraffe'], ['horse']]
    """
    tokenizer = Tokenizer(stop_words=stop_words, stem=stem)
    if isinstance(texts, str):
        return tokenizer(texts)
    return [tokenizer(text) for text in texts]
