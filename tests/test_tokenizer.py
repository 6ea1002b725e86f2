import sys
import unicodedata

import pytest

from tallyrank_cli.errors import CliError
from tallyrank_cli.tokenizer import Tokenizer, english_stop_words

plain = Tokenizer()


@pytest.mark.parametrize("text, tokens", [
    ("The Giraffe's NECK!", ["the", "giraffe", "s", "neck"]),
    ("Straße STRASSE strasse", ["strasse"] * 3),          # full case folding, not lower()
    ("ΣΊΣΥΦΟΣ σίσυφος", ["σίσυφοσ"] * 2),                  # final sigma folds too
    ("ﬁne Ｆｕｌｌ ①", ["fine", "full", "1"]),               # compatibility forms (NFKC)
    ("snake_case 3.14 x-ray", ["snake_case", "3", "14", "x", "ray"]),
    ("हिन्दी भाषा", ["हिन्दी", "भाषा"]),                        # vowel signs and virama stay inside
    ("", []),
    (" ... --- !? ", []),
])
def test_folds_case_and_splits_on_non_word_characters(text, tokens):
    assert plain(text) == tokens


def test_composed_and_decomposed_accents_give_one_token():
    composed = "café naïve"
    decomposed = unicodedata.normalize("NFD", composed)
    assert decomposed != composed
    assert plain(decomposed) == plain(composed) == ["café", "naïve"]


def test_stop_words_are_dropped_after_case_folding():
    text = "The giraffe is an animal WITH a long neck, not a short one"
    assert Tokenizer(stop_words=True)(text) == ["giraffe", "animal", "long", "neck", "not", "short", "one"]


def test_every_stop_word_is_one_folded_token():
    # An entry that the tokenizer can never produce would never be dropped.
    words = english_stop_words()
    assert len(words) > 100
    assert all(plain(word) == [word] for word in words)


def test_stemming_joins_word_forms_and_runs_after_stop_words():
    pytest.importorskip("snowballstemmer")
    stem = Tokenizer(stem=True)
    assert stem("running runs run") == ["run", "run", "run"]
    assert stem("Giraffes") == stem("giraffe")
    # "this" is a stop word, and its stem "thi" is not: stop words go first.
    assert Tokenizer(stop_words=True, stem=True)("this neck") == ["neck"]


def test_stemming_without_the_stemmer_package_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "snowballstemmer", None)  # import now fails
    with pytest.raises(CliError, match=r"pip install 'tallyrank\[stem\]'"):
        Tokenizer(stem=True)
    assert Tokenizer()("still works") == ["still", "works"]


@pytest.mark.parametrize("stop_words, stem", [(False, False), (True, False), (True, True)])
def test_settings_rebuild_the_same_tokenizer(stop_words, stem):
    if stem:
        pytest.importorskip("snowballstemmer")
    tokenizer = Tokenizer(stop_words=stop_words, stem=stem)
    again = Tokenizer.from_settings(tokenizer.settings())
    assert again.settings() == tokenizer.settings()
    text = "The Running Giraffes of Africa"
    assert again(text) == tokenizer(text)


@pytest.mark.parametrize("change", [{"case": "lower"}, {"stemmer": "french"}, {"stop_words": "german"}])
def test_unknown_settings_are_refused(change):
    settings = {**Tokenizer().settings(), **change}
    with pytest.raises(CliError, match="unknown tokenizer settings"):
        Tokenizer.from_settings(settings)
