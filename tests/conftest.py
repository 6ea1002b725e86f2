"""Fixtures shared by every test module."""

import pytest


@pytest.fixture(scope="session")
def cache_root(tmp_path_factory):
    """A cache directory for the whole run, so the built-in corpus is indexed once."""
    return tmp_path_factory.mktemp("cache")


@pytest.fixture(autouse=True)
def private_cache(cache_root, monkeypatch):
    """Keeps every test, and every process it starts, out of the user's cache directory."""
    monkeypatch.setenv("TALLYRANK_CACHE_DIR", str(cache_root / "tallyrank"))
    monkeypatch.setenv("XDG_CACHE_HOME", str(cache_root))
    return cache_root / "tallyrank"
