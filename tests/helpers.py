"""Model files in a test's temporary directory, and what the test run's build is."""

import os

# The sanitizer run preloads AddressSanitizer's runtime, whose shadow memory and reserved
# address space make resident sizes and address-space limits mean something else.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")


def model_file(model, tmp_path, name="model.pkl"):
    """Saves `model` under tmp_path and returns the file's path as a str."""
    path = str(tmp_path / name)
    model.save_model(path)
    return path


def reloaded(model, cls, tmp_path):
    """A new `cls` object loaded from the file that `model` saves."""
    loaded = cls()
    loaded.load_model(model_file(model, tmp_path))
    return loaded


def scratch_directory():
    """A temporary directory, in memory where the system has one: a save waits for the disk."""
    import os
    import tempfile

    return tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)


def index_copies(model):
    """Copies of `model` through its index file, opened with and without a mapping (the file
    is removed while the first stays mapped), and through pickle."""
    import os
    import pickle
    import tempfile

    import tallyrank

    with scratch_directory() as directory:
        path = os.path.join(directory, "model.idx")
        model.save_index(path)
        copies = [tallyrank.load_index(path), tallyrank.load_index(path, mmap=False)]
    return copies + [pickle.loads(pickle.dumps(model))]


def properties(cls):
    return sorted(name for name in dir(cls) if isinstance(getattr(cls, name), property))


def assert_index_keeps(model, queries):
    """Every copy of `model` through an index file is of its class and agrees with it bit
    for bit: every attribute (dict keys in the same order), the pickled model file (which
    holds the tables that are not attributes), every score and every ranking."""
    import os
    import pickle

    from exact import same

    doc_n = model.doc_n
    scores = model.get_scores(queries)
    for i, copy in enumerate(index_copies(model)):
        assert type(copy) is type(model)
        for name in properties(type(model)):
            original, copied = getattr(model, name), getattr(copy, name)
            # Pickled floats are their bits, dicts their keys in order: equal bytes say it all
            # (and fast); `same` explains a difference.
            if pickle.dumps(copied) != pickle.dumps(original):
                assert same(copied, original), name
                assert list(copied) == list(original), name
        if i == 0 and type(model).__name__ != "Base":
            with scratch_directory() as directory:
                files = []
                for m in (model, copy):
                    path = os.path.join(directory, f"{len(files)}.pkl")
                    m.save_model(path)
                    with open(path, "rb") as f:
                        files.append(f.read())
            assert files[0] == files[1]
        results = [(copy.get_scores(queries), scores)]
        results += [(copy.get_topk(queries, n), model.get_topk(queries, n))
                    for n in {n for n in (1, 3, doc_n) if 0 < n <= doc_n}]
        for copied, original in results:
            assert pickle.dumps(copied) == pickle.dumps(original) or same(copied, original)
