"""Fuzzes call sequences with atheris: each input drives a short sequence of calls on an
object of one class, from a fresh or a built model: set_model, init, set_tf, set_idf,
compute_optimal_k, the three queries, the files (a saved model file must be byte for byte what
pickling the model's values writes), the functions that build a shard against a
collection's statistics (tallyrank._core._shards), the constructors of every class
(on an object made by any of them, or by __new__ alone), and assignments of any value to any
attribute (tables that disagree: doc_n beyond dl, weight vectors of other lengths, field
tables of other shapes; NaN and infinite parameters; huge counts; empty, huge and
non-UTF-8 tokens). Every call either works or raises an expected exception with a
message; a call that raises leaves the object exactly as it was; a query never changes it.

Re-entrant changes: an input may hold a meddler, whose __float__, __index__, __len__ or
__getitem__ changes the model under test (rebuilds it, counts a corpus into it, assigns
to an attribute); and a call may run with the collector at work on every allocation and a
cycle of garbage whose finalizer does the same. Such a call may also raise RuntimeError
(its input converted against a model that kept changing), and the object may change under
any call; it must still never crash, and the object must stay readable.

Sizes stay either small or beyond what any vector can hold (2^61 and up): a call that
rightly allocates what it is asked for (get_scores with doc_n = 2^32 returns 2^32 scores)
must not be mistaken for a fault, and a size in between fails with MemoryError in a plain
build but is an out-of-memory report under AddressSanitizer, whose operator new never
throws std::bad_alloc.

  python tools/fuzz/calls.py [libFuzzer flags] [corpus directory]
(run it under tools/fuzz.sh, which builds the instrumented module and sets the runtime up)."""

import gc
import os
import pickle
import sys
import tempfile

import atheris

with atheris.instrument_imports():
    import common
    import models
    import values

import tallyrank

ALLOWED = (TypeError, ValueError, IndexError, OverflowError, UnicodeError, MemoryError)
ALLOWED_LOADING = ALLOWED + (KeyError, RuntimeError, EOFError, pickle.UnpicklingError)

WORKDIR = tempfile.mkdtemp(prefix="tallyrank-fuzz-calls-")
PATH = os.path.join(WORKDIR, "model.pkl")
HUGE = [2**61, 2**62, 2**63 - 1, 2**63, 2**64 - 1]


MEDDLED = [0]  # changes made by meddlers during the current call


class Meddler:
    """Converted to a number, read as a sequence or finalized, it changes `model`."""

    def __init__(self, fdp, model):
        self.model = model
        self.kind = fdp.ConsumeIntInRange(0, 2)
        self.name = fdp.PickValueInList(common.ATTRIBUTES[type(model)])

    def meddle(self):
        MEDDLED[0] += 1
        model, cls = self.model, type(self.model)
        try:
            if self.kind == 0:
                if cls is tallyrank.Base:
                    model.init(models.CORPUS)
                elif cls is tallyrank.BM25F:
                    model.set_model(models.FIELDS)
                else:
                    model.set_model(models.CORPUS)
            elif self.kind == 1:
                model.init(models.CORPUS[:2])
            else:
                setattr(model, self.name, getattr(model, self.name))
        except Exception:  # noqa: BLE001 - a change from within a change may be refused
            pass

    def __float__(self):
        self.meddle()
        return 1.0

    def __index__(self):
        self.meddle()
        return 1

    def __len__(self):
        self.meddle()
        return 1

    def __getitem__(self, i):
        self.meddle()
        if i:
            raise IndexError(i)
        return "x"

    def __del__(self):
        if getattr(self, "armed", False):
            self.meddle()


class FinalizerAtWork:
    """For one call: the collector runs on every allocation of a container and finds a
    cycle whose finalizer meddles with the model."""

    def __init__(self, fdp, model):
        self.meddler = Meddler(fdp, model)

    def __enter__(self):
        self.threshold = gc.get_threshold()
        self.meddler.armed = True
        self.meddler.cycle = self.meddler
        self.meddler = None
        gc.set_threshold(1)

    def __exit__(self, *exc):
        gc.set_threshold(*self.threshold)
        gc.collect()
        return False


def size(fdp):
    """A document count, result size or field count: small, or far beyond memory."""
    if fdp.ConsumeProbability() < 0.9:
        return fdp.ConsumeIntInRange(0, 10)
    return fdp.PickValueInList(HUGE + [-1, 2**64])


def parameter(fdp):
    if fdp.ConsumeProbability() < 0.95:
        return values.number(fdp)
    return values.meddler(fdp) if fdp.ConsumeProbability() < 0.2 else values.anything(fdp, 0)


def max_iter(fdp):
    # Each search runs up to max_iter steps by definition; a few hundred keep calls short.
    return fdp.ConsumeIntInRange(0, 300) if fdp.ConsumeProbability() < 0.95 else \
        fdp.PickValueInList([-1, 2**32, "3"])


def float_list(fdp):
    return [parameter(fdp) for _ in range(values.length(fdp))]


def params(fdp, cls):
    """The model parameters after the corpus (set_model) or alone (set_tf)."""
    if cls is tallyrank.TFIDF:
        return []
    if cls in (tallyrank.BM11, tallyrank.BM15):
        return [parameter(fdp)]
    if cls in (tallyrank.BM25L, tallyrank.BM25Plus):
        return [parameter(fdp), parameter(fdp), parameter(fdp)]
    if cls is tallyrank.BM25T:
        return [parameter(fdp), parameter(fdp), parameter(fdp), max_iter(fdp)]
    if cls is tallyrank.BM25F:
        return [parameter(fdp), float_list(fdp), float_list(fdp)]
    return [parameter(fdp), parameter(fdp)]


def corpus(fdp, cls):
    if cls is not tallyrank.BM25F:
        return values.documents(fdp)
    n = values.length(fdp)
    # Fields usually list the same number of documents; sometimes not.
    return values.emptying(fdp, [[[values.token(fdp) for _ in range(values.length(fdp))]
                                  for _ in range(n if fdp.ConsumeProbability() < 0.8 else values.length(fdp))]
                                 for _ in range(fdp.ConsumeIntInRange(0, 3))])


def queries(fdp):
    return values.emptying(fdp, [[values.token(fdp) for _ in range(values.length(fdp))]
                                 for _ in range(fdp.ConsumeIntInRange(0, 3))])


def docs(fdp, cls):
    n = fdp.ConsumeIntInRange(0, 10)
    if cls is tallyrank.BM25F:
        return [{"title": values.WORDS[i % 8], "body": str(i)} for i in range(n)]
    return [values.WORDS[i % 8] for i in range(n)]


def attribute_value(fdp, obj, name):
    """A new value for attribute `name`: its present value reshaped, or anything at all."""
    if name == "doc_n":
        return size(fdp)
    if fdp.ConsumeProbability() < 0.7:
        try:
            return values.reshaped(fdp, getattr(obj, name))
        except UnicodeDecodeError:  # a table holding a non-UTF-8 term cannot be read
            pass
    return values.anything(fdp, 3)


def assign(obj, name, value):
    setattr(obj, name, value)


def round_trip(obj, other_cls):
    meddled = MEDDLED[0]
    if os.path.exists(PATH):  # an earlier input's file must not stand in for this one's
        os.remove(PATH)
    obj.save_model(PATH)
    if type(obj) is tallyrank.Base:  # a plain Base has no model file: its save writes nothing
        if os.path.exists(PATH):
            raise common.Unexpected("a plain Base wrote a model file")
        return
    # The file, written term by term, is what pickling the dict of the model's values writes
    # (keys made as the module makes them; field_df, not an attribute, as the file holds it).
    with open(PATH, "rb") as f:
        written = f.read()
    saved = pickle.loads(written)
    content = {key.encode().decode(): saved[key] if key == "field_df" else getattr(obj, key) for key in saved}
    if MEDDLED[0] == meddled and pickle.dumps(content) != written:
        raise common.Unexpected("the model file is not what pickling the model's values writes")
    loaded = other_cls()
    before = common.state(loaded)
    try:
        loaded.load_model(PATH)
    except Exception as e:  # noqa: BLE001 - another class's file may lack keys
        if other_cls is type(obj):
            raise common.Unexpected(f"a saved model does not load: {e!r}") from e
        common.check_refusal(e, ALLOWED_LOADING, f"{other_cls.__name__}.load_model")
        if common.state(loaded) != before:
            raise common.Unexpected("a failed load changed the object") from e


def corpus_file(obj, texts):
    obj.save_corpus(PATH, texts)
    if all(isinstance(t, str) for t in texts) and obj.load_corpus(PATH) != texts:
        raise common.Unexpected("load_corpus gave back another corpus")


def one_call(fdp, obj):
    """Picks a call: (what, function, arguments, whether it may change the object)."""
    cls = type(obj)
    kind = fdp.ConsumeIntInRange(0, 13)
    if kind == 0:
        return "set_model", obj.set_model, [corpus(fdp, cls)] + params(fdp, cls), True
    if kind == 1:
        return "init", obj.init, [values.documents(fdp)], True
    if kind == 2:
        args = params(fdp, cls)
        if cls is tallyrank.BM25F:
            args = [size(fdp)] + args
        return "set_tf", obj.set_tf, args, True
    if kind == 3:
        return "set_idf", obj.set_idf, [], True
    if kind == 4:
        return "get_scores", obj.get_scores, [queries(fdp)], False
    if kind == 5:
        return "get_topk", obj.get_topk, [queries(fdp), size(fdp)], False
    if kind == 6:
        return "get_topk_docs", obj.get_topk_docs, [queries(fdp), docs(fdp, cls), size(fdp)], False
    if kind in (7, 8):
        name = fdp.PickValueInList(common.ATTRIBUTES[cls])
        return f"{name} =", assign, [obj, name, attribute_value(fdp, obj, name)], True
    if kind == 9 and cls is tallyrank.BM25T:
        return ("compute_optimal_k", obj.compute_optimal_k,
                [values.token(fdp), parameter(fdp), parameter(fdp), parameter(fdp), max_iter(fdp)], False)
    if kind == 10:
        return "save_model/load_model", round_trip, [obj, fdp.PickValueInList(common.CLASSES)], False
    if kind == 11:  # a constructor of any class, on this object or for this class
        other = fdp.PickValueInList(common.CLASSES)
        if fdp.ConsumeBool():
            return f"{other.__name__}.__init__", other.__init__, [obj], False
        return f"{other.__name__}.__new__", other.__new__, [cls], False
    if kind == 13:
        return shard_call(fdp, obj)
    texts = [values.token(fdp) for _ in range(values.length(fdp))]
    return "save_corpus/load_corpus", corpus_file, [obj, texts], False


def term_values(fdp):
    """A dict of terms to numbers (a collection's df, BM25T's log sums), or anything."""
    if fdp.ConsumeProbability() < 0.9:
        return {values.token(fdp): parameter(fdp) for _ in range(values.length(fdp))}
    return values.anything(fdp, 2)


def shard_call(fdp, obj):
    """A function of _shards on this object, whatever its class (the typed ones refuse others)."""
    cls = type(obj)
    shards = tallyrank._core._shards
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind == 0:
        return ("_shards.init_shard", shards.init_shard,
                [obj, values.documents(fdp), size(fdp), size(fdp), term_values(fdp)], True)
    if kind == 1:
        return "_shards.set_collection_idf", shards.set_collection_idf, [obj, size(fdp)], True
    if kind == 2:
        return ("_shards.continue_log_c_sums", shards.continue_log_c_sums,
                [obj, term_values(fdp), parameter(fdp)], False)
    if kind == 3:
        bm25t = [parameter(fdp), parameter(fdp), parameter(fdp), max_iter(fdp)]
        return "_shards.set_tf_with_sums", shards.set_tf_with_sums, [obj] + bm25t + [term_values(fdp)], True
    fields = corpus(fdp, tallyrank.BM25F)
    field_n = len(fields) if fdp.ConsumeProbability() < 0.8 else fdp.ConsumeIntInRange(0, 3)
    args = [obj, fields, size(fdp), [size(fdp) for _ in range(field_n)], [term_values(fdp) for _ in range(field_n)]]
    return "_shards.set_bm25f_shard_model", shards.set_bm25f_shard_model, args + params(fdp, tallyrank.BM25F), True


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    cls = fdp.PickValueInList(common.CLASSES)
    made = fdp.ConsumeIntInRange(0, 2)
    term_frequency = fdp.PickValueInList(["presence", "count"])
    obj = models.built(cls, term_frequency) if made == 0 else cls() if made == 1 else cls.__new__(cls)
    values.meddler = lambda fdp: Meddler(fdp, obj)
    for _ in range(fdp.ConsumeIntInRange(1, 8)):
        if fdp.remaining_bytes() == 0:
            break
        what, function, args, changes = one_call(fdp, obj)
        what = f"{cls.__name__}.{what}"
        finalizer = FinalizerAtWork(fdp, obj) if fdp.ConsumeProbability() < 0.05 else None
        before = common.state(obj)
        MEDDLED[0] = 0
        try:
            if finalizer is None:
                function(*args)
            else:
                with finalizer:
                    function(*args)
        except common.Unexpected:
            raise
        except Exception as e:  # noqa: BLE001 - every refusal is checked
            common.check_refusal(e, ALLOWED + (RuntimeError,) if MEDDLED[0] else ALLOWED, what)
            changes = False
        after = common.state(obj)  # readable whatever Python code did meanwhile
        if not changes and not MEDDLED[0] and after != before:
            raise common.Unexpected(f"{what} changed the object")


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
