import re
import sys
import unicodedata

import pytest

from tallyrank import Tokenizer, tokenize
from tallyrank.tokenizer import english_stop_words
from tallyrank_cli.errors import CliError
from tallyrank_cli.tokenizer import Tokenizer as CliTokenizer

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


def test_marks_met_one_text_at_a_time_split_as_every_mark_in_unicode_would():
    # The tokenizer learns combining marks from the texts it meets; each text must split as
    # with a pattern listing all of Unicode's marks, whatever came before it.
    from tallyrank.tokenizer import _TokenPattern
    marks = "".join(chr(c) for c in range(sys.maxunicode + 1)
                    if unicodedata.category(chr(c)).startswith("M") and not chr(c).isalnum())
    every_mark = re.compile("[\\w" + re.escape(marks) + "]+")
    learner = _TokenPattern()
    texts = ["naïve café", "हिन्दी भाषा", "ไทย ภาษาไทย", "a\u0301b c\u20dd d", "z\u0336a\u0489l",
             "עִבְרִית", "हिन्दी a\u20dd", "!?", "\U0001d165x\U000e0100y"]
    for text in texts:
        text = unicodedata.normalize("NFKC", text).casefold()
        assert learner.for_text(text).findall(text) == every_mark.findall(text), text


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


@pytest.mark.parametrize("make, error", [(Tokenizer, ImportError), (CliTokenizer, CliError)])
def test_stemming_without_the_stemmer_package_says_what_to_install(monkeypatch, make, error):
    monkeypatch.setitem(sys.modules, "snowballstemmer", None)  # import now fails
    with pytest.raises(error, match=r"pip install 'tallyrank\[stem\]'"):
        make(stem=True)
    assert make()("still works") == ["still", "works"]


@pytest.mark.parametrize("stop_words, stem", [(False, False), (True, False), (True, True)])
def test_settings_rebuild_the_same_tokenizer(stop_words, stem):
    if stem:
        pytest.importorskip("snowballstemmer")
    tokenizer = CliTokenizer(stop_words=stop_words, stem=stem)
    again = CliTokenizer.from_settings(tokenizer.settings())
    assert again.settings() == tokenizer.settings()
    text = "The Running Giraffes of Africa"
    assert again(text) == tokenizer(text)


@pytest.mark.parametrize("change", [{"case": "lower"}, {"stemmer": "french"}, {"stop_words": "german"}])
def test_unknown_settings_are_refused(change):
    settings = {**CliTokenizer().settings(), **change}
    with pytest.raises(CliError, match="unknown tokenizer settings"):
        CliTokenizer.from_settings(settings)


def test_tokenize_takes_one_text_or_a_collection():
    texts = ["The Giraffe", "a HORSE runs"]
    assert tokenize(texts[0]) == ["the", "giraffe"]
    assert tokenize(texts, stop_words=True) == [["giraffe"], ["horse", "runs"]]
    assert tokenize(iter(texts)) == [plain(t) for t in texts]  # any iterable, read once
    assert tokenize([]) == []


def test_own_stop_words_are_compared_folded():
    # "Ｎeck" (full width) and "HORSE" fold to tokens the text produces.
    drop = Tokenizer(stop_words=["Ｎeck", "HORSE"])
    assert drop("the horse has a NECK") == ["the", "has", "a"]
    assert Tokenizer(stop_words=[])("the neck") == ["the", "neck"]


@pytest.mark.parametrize("stop_words", ["the", b"the"])
def test_one_word_is_not_taken_for_a_collection_of_letters(stop_words):
    with pytest.raises(TypeError, match="stop_words must be a bool or a collection of str"):
        Tokenizer(stop_words=stop_words)


def test_the_tool_tokenizes_as_the_public_tokenizer():
    text = "The Running Giraffes of Africa, ﬁne!"
    assert CliTokenizer(stop_words=True)(text) == Tokenizer(stop_words=True)(text)
    assert isinstance(CliTokenizer(), Tokenizer)


@pytest.mark.parametrize("texts", [[["already", "tokens"]], [b"bytes"], [1]])
def test_tokenize_names_the_text_it_cannot_read(texts):
    with pytest.raises(TypeError, match="text to tokenize must be a str, not"):
        tokenize(texts)
