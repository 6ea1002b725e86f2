"""The tool's tokenizer: tallyrank.Tokenizer with the English stop words or none, and the
settings that every index saves, so that a query is tokenised exactly as the documents were.
"""

from __future__ import annotations

from typing import Dict

import tallyrank

from .errors import CliError

STEMMER_LANGUAGE = "english"


class Tokenizer(tallyrank.Tokenizer):
    """``Tokenizer(stop_words=True, stem=True)("Running dogs")``; a missing stemmer package
    is a CliError."""

    def __init__(self, stop_words: bool = False, stem: bool = False) -> None:
        try:
            super().__init__(stop_words=bool(stop_words), stem=stem)
        except ImportError as missing:
            raise CliError(str(missing)) from None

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
