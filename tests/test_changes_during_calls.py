"""Python code that changes a model in the middle of a call on it: a finalizer run by the
collector, a __float__ or __getitem__ of the call's input, another thread. The call works on
the state the model held when it started: a read returns that state whole, a change is
made on the state it converted its input against (converted again if the vocabulary
changed meanwhile), and nothing frees what a call reads."""

import gc
import os
import threading
import time

import pytest

import tallyrank

CORPUS_A = [[f"a{i % 7}", f"s{i % 3}", "both"] for i in range(60)]
CORPUS_B = [[f"b{i % 5}", "both"] for i in range(40)]

# Per class: the attributes keyed by terms (their conversions walk the model's tables).
TABLES = {
    tallyrank.BM25: ["tf", "freq", "df", "idf"],
    tallyrank.TFIDF: ["tf", "freq", "df", "idf"],
    tallyrank.BM25T: ["tf", "optk_set", "df"],
    tallyrank.BM25F: ["tf", "field_freq", "total_df", "idf"],
}


def build(cls, corpus):
    model = cls()
    model.set_model([corpus, corpus] if cls is tallyrank.BM25F else corpus)
    return model


def rebuild(model, corpus):
    if type(model) is tallyrank.Base:
        model.init(corpus)  # counts anew, over a vocabulary it extends
    else:
        model.set_model([corpus, corpus] if type(model) is tallyrank.BM25F else corpus)


def read(model, what, tmp_path):
    """What a reading entry point returns (a save: the file's content)."""
    if what == "save_model":
        path = tmp_path / "model.pkl"
        model.save_model(str(path))
        return path.read_bytes()
    if what == "get_scores":
        return model.get_scores([["a1", "both"], ["b2"]])
    if what == "get_topk":
        return model.get_topk([["a1", "both"], ["b2"]], 5)
    return getattr(model, what)


class Finalizers:
    """While active, the collector runs on every allocation of a container, and each run
    finds a cycle whose finalizer calls `action` and leaves a new such cycle behind."""

    def __init__(self, action):
        self.action = action
        self.runs = 0

    def arm(self):
        cycle = Cycle(self)
        cycle.me = cycle

    def __enter__(self):
        self.threshold = gc.get_threshold()
        self.arm()
        gc.set_threshold(1)
        return self

    def __exit__(self, *exc):
        gc.set_threshold(*self.threshold)
        gc.collect()


class Cycle:
    def __init__(self, owner):
        self.owner = owner

    def __del__(self):
        owner = self.owner
        if owner.runs < 50:
            owner.runs += 1
            owner.action()
            owner.arm()


READERS = [(cls, what) for cls, names in TABLES.items()
           for what in names + ["save_model", "get_scores", "get_topk"]]


@pytest.mark.parametrize("cls, what", READERS, ids=lambda v: getattr(v, "__name__", v))
def test_a_finalizer_that_rebuilds_the_model_during_a_read(cls, what, tmp_path):
    model = build(cls, CORPUS_A)
    before = read(model, what, tmp_path)
    after = read(build(cls, CORPUS_B), what, tmp_path)
    with Finalizers(lambda: rebuild(model, CORPUS_B)) as finalizers:
        got = read(model, what, tmp_path)
    assert finalizers.runs > 0
    assert got in (before, after)  # one state whole, never a mix
    assert read(model, what, tmp_path) == after


class Rebuilding:
    """A number, an index or a sequence of one token whose conversion rebuilds `model`
    (on its first conversion only, or on every one)."""

    def __init__(self, model, every_time):
        self.model = model
        self.every_time = every_time
        self.done = False

    def trigger(self):
        if self.every_time or not self.done:
            self.done = True
            rebuild(self.model, CORPUS_B)

    def __float__(self):
        self.trigger()
        return 2.5

    def __index__(self):
        self.trigger()
        return 3

    def __len__(self):
        return 1

    def __getitem__(self, i):
        self.trigger()
        if i:
            raise IndexError(i)
        return "new"


ASSIGNMENTS = {
    "idf": lambda r: {"new": r, "a1": 1.0},
    "df": lambda r: {"a1": 1.0, "new": r},
    "tf": lambda r: {"new": [r] * 3},
    "freq": lambda r: [{"new": r}, {"a1": 1}],
    "k": lambda r: r,
    "doc_n": lambda r: r,
}


@pytest.mark.parametrize("name", list(ASSIGNMENTS))
@pytest.mark.parametrize("every_time", [False, True])
def test_an_assignment_whose_conversion_rebuilds_the_model(name, every_time):
    model = build(tallyrank.BM25, CORPUS_A)
    rebuilt = build(tallyrank.BM25, CORPUS_B)
    value = ASSIGNMENTS[name](Rebuilding(model, every_time))
    if every_time and name not in ("k", "doc_n"):
        # Converted against a vocabulary that every conversion replaces: refused.
        with pytest.raises(RuntimeError, match="changed"):
            setattr(model, name, value)
        assert model.df == rebuilt.df
        return
    setattr(model, name, value)
    # The assignment is made on the rebuilt model, its terms labelled as they were given.
    expected = ASSIGNMENTS[name](2.5 if name not in ("freq", "doc_n") else 3)
    assert getattr(model, name) == expected
    for other in ("df", "idf", "tf", "freq", "k", "dl"):
        if other != name:
            assert getattr(model, other) == getattr(rebuilt, other), other


@pytest.mark.parametrize("cls", [tallyrank.Base, tallyrank.BM25])
def test_init_whose_corpus_rebuilds_the_model(cls):
    model = cls()
    rebuild(model, CORPUS_A)
    corpus = [["x", "t0"], Rebuilding(model, every_time=False), ["t0"]]
    model.init(corpus)
    # Counted again over the rebuilt model's vocabulary: every count under its own term.
    assert model.freq == [{"x": 1, "t0": 1}, {"new": 1}, {"t0": 1}]
    assert model.df == {"x": 1.0, "t0": 2.0, "new": 1.0}
    assert model.dl == [2, 1, 1]
    with pytest.raises(RuntimeError, match="changed"):
        model.init([["y"], Rebuilding(model, every_time=True)])
    assert model.dl == [len(d) for d in CORPUS_B]


def test_a_load_during_which_a_finalizer_rebuilds_the_model(tmp_path):
    path = str(tmp_path / "a.pkl")
    build(tallyrank.BM25, CORPUS_A).save_model(path)
    model = build(tallyrank.BM25, CORPUS_B)
    reference = tallyrank.BM25()
    reference.load_model(path)
    runs = 0

    def once():
        nonlocal runs
        if runs == 0:
            rebuild(model, CORPUS_B)
        runs += 1

    with Finalizers(once):
        model.load_model(path)
    assert runs > 0
    for name in ("tf", "freq", "df", "idf", "dl", "k", "b"):
        assert getattr(model, name) == getattr(reference, name)


def test_threads_that_query_read_save_and_rebuild_one_model(tmp_path):
    model = build(tallyrank.BM25, CORPUS_A)
    states = [build(tallyrank.BM25, c) for c in (CORPUS_A, CORPUS_B)]
    queries = [["a1", "both"], ["b2", "s1"]]
    valid_scores = [m.get_scores(queries) for m in states]
    valid_tf = [m.tf for m in states]
    valid_topk = [m.get_topk(queries, 3) for m in states]
    stop = time.monotonic() + float(os.environ.get("TALLYRANK_STRESS_SECONDS", "3"))
    failures = []

    def run(step):
        try:
            while time.monotonic() < stop:
                step()
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)

    def rebuilding():
        rebuild(model, CORPUS_B)
        rebuild(model, CORPUS_A)
        model.idf = dict(model.idf)  # a change converted against the vocabulary

    def querying():
        assert model.get_scores(queries) in valid_scores
        assert model.get_topk(queries, 3) in valid_topk

    def reading():
        assert model.tf in valid_tf

    def saving():
        path = str(tmp_path / f"{threading.get_ident()}.pkl")
        model.save_model(path)
        loaded = tallyrank.BM25()
        loaded.load_model(path)
        assert loaded.tf in valid_tf

    with Finalizers(lambda: rebuild(model, CORPUS_B)):
        threads = [threading.Thread(target=run, args=(step,))
                   for step in (rebuilding, querying, querying, reading, saving)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not failures, failures
    assert not [p for p in os.listdir(tmp_path) if p.endswith(".tmp")]
