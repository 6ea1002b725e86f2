"""Writes the golden model files of tests/data, one per model class.

Run it only when the file format changes on purpose: the golden files pin the format, and
test_golden_files.py fails when a build writes or reads anything else.
"""

import pathlib

import tallyrank

HERE = pathlib.Path(__file__).parent
CORPUS = [["the", "quick", "fox"], ["the", "lazy", "dog", "dog"], [], ["fox", "and", "dog"]]
FIELDS = [[["quick", "fox"], ["lazy", "dog"], [], ["fox"]], CORPUS]

BUILDS = {
    "TFIDF": lambda m: m.set_model(CORPUS),
    "BM25": lambda m: m.set_model(CORPUS, 1.2, 0.6),
    "BM11": lambda m: m.set_model(CORPUS, 1.2),
    "BM15": lambda m: m.set_model(CORPUS, 1.2),
    "BM25L": lambda m: m.set_model(CORPUS, 1.2, 0.6, 0.5),
    "BM25Plus": lambda m: m.set_model(CORPUS, 1.2, 0.6, 0.5),
    "BM25T": lambda m: m.set_model(CORPUS, 1.6, 0.6, 0.01, 50),
    "BM25F": lambda m: m.set_model(FIELDS, 1.2, [0.6, 0.7], [2.0, 1.0]),
}


def build(name):
    model = getattr(tallyrank, name)()
    BUILDS[name](model)
    return model


if __name__ == "__main__":
    for name in BUILDS:
        build(name).save_model(str(HERE / f"{name.lower()}.pkl"))
