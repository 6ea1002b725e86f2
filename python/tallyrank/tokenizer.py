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
import threading
import unicodedata
from typing import Any, Callable, Dict, FrozenSet, Iterable, List, Optional, Union, overload

__all__ = ["Tokenizer", "tokenize", "english_stop_words"]

STOP_WORDS_FILE = os.path.join(os.path.dirname(__file__), "stopwords_en.txt")
STEMMER_LANGUAGE = "english"
ASCII_TOKEN = re.compile(r"\w+")  # ASCII text has no combining marks

StopWords = Union[bool, Iterable[str]]

NOT_WORD_OR_SPACE = re.compile(r"[^\w\s]")

# The English stop words, read at their first use.
_made: Dict[str, Any] = {"stop_words": None}


class _TokenPattern:
    """``[\\w<marks>]+`` where <marks> are the combining marks (category M, not alphanumeric)
    met so far: ``\\w`` leaves some of them out. On a text whose marks are all among those
    met, the pattern splits exactly as one listing every mark in Unicode would, since a
    character class's other members never occur in that text. Marks are classified only as
    texts bring them, so no text pays for a scan of every code point; the pattern is made
    again only when a text brings a mark not met before, at most once per mark."""

    def __init__(self) -> None:
        # Both are replaced whole under the lock, never changed in place, so a reader
        # without the lock sees a consistent pair: the pattern covers every mark in seen.
        self.seen: FrozenSet[str] = frozenset()  # characters classified so far
        self.marks: FrozenSet[str] = frozenset()
        self.pattern = re.compile(r"\w+")
        self.lock = threading.Lock()

    def for_text(self, text: str) -> "re.Pattern[str]":
        candidates = set(NOT_WORD_OR_SPACE.findall(text))
        if candidates <= self.seen:
            return self.pattern
        with self.lock:
            unseen = candidates - self.seen
            new_marks = {c for c in unseen if _is_mark_outside_word(c)}
            if new_marks:
                self.marks = self.marks | new_marks
                ranges = "".join(re.escape(c) for c in sorted(self.marks))
                self.pattern = re.compile(r"[\w" + ranges + "]+")
            self.seen = self.seen | unseen
            return self.pattern


def _is_mark_outside_word(c: str) -> bool:
    return unicodedata.category(c).startswith("M") and not c.isalnum()


_token_pattern = _TokenPattern()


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
        if not isinstance(text, str):
            # Token lists are already tokens: they go to the models as they are.
            raise TypeError(f"a text to tokenize must be a str, not {type(text).__name__}")
        text = fold(text)
        tokens = ASCII_TOKEN.findall(text) if text.isascii() else _token_pattern.for_text(text).findall(text)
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
