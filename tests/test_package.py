"""The installed distribution: its version, type markers and public names."""

import importlib.metadata
import os
import pickle

import pytest

import tallyrank
import tallyrank_cli

MODEL_CLASSES = ["Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]


def test_the_version_is_the_distributions():
    assert tallyrank.__version__ == importlib.metadata.version("tallyrank")


@pytest.mark.parametrize("package", [tallyrank, tallyrank_cli])
def test_every_python_package_is_marked_typed(package):
    assert os.path.isfile(os.path.join(os.path.dirname(package.__file__), "py.typed"))


@pytest.mark.parametrize("name", MODEL_CLASSES)
def test_classes_are_public_under_the_package_name(name):
    # Pickles and reprs name tallyrank.<class>, not the extension inside the package.
    cls = getattr(tallyrank, name)
    assert cls.__module__ == "tallyrank"
    assert pickle.loads(pickle.dumps(cls)) is cls
