"""Stored model files of every class: a build still writes exactly them, and they still load."""

import pathlib
import pickle
import sys

import pytest

import tallyrank
from exact import same

DATA = pathlib.Path(__file__).parent / "data"
sys.path.insert(0, str(DATA))
from make_golden import BUILDS, build  # noqa: E402

QUERIES = [["dog"], ["fox", "the", "fox"], ["unknown"]]


def golden(name):
    with open(DATA / f"{name.lower()}.pkl", "rb") as f:
        return pickle.load(f)


@pytest.mark.parametrize("name", BUILDS)
def test_a_build_writes_the_golden_file(name, tmp_path):
    path = tmp_path / "model.pkl"
    build(name).save_model(str(path))
    with open(path, "rb") as f:
        written = pickle.load(f)
    stored = golden(name)
    assert list(written) == list(stored)
    assert same(written, stored)


@pytest.mark.parametrize("name", BUILDS)
def test_the_golden_file_loads(name):
    model = getattr(tallyrank, name)()
    model.load_model(str(DATA / f"{name.lower()}.pkl"))
    built = build(name)
    for key, value in golden(name).items():
        if key != "field_df":  # saved, but not an attribute
            assert same(getattr(model, key), value), key
    assert same(model.get_scores(QUERIES), built.get_scores(QUERIES))
