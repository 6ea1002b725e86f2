"""Fuzzes the index files with atheris: each input becomes an index file that load_index
opens (with and without a mapping) and that __setstate__ reads. A file is either opened as
a model that then answers every attribute read, query and save like any other, or refused
with IndexFileError naming a section; nothing crashes, reads outside the file or allocates
far beyond its size (the fuzzer's memory limit stops one that does).

The harness makes its own files from the input's bytes (no coverage feedback under GCC's
sanitizers, see tools/fuzz.sh). Seeds: the index file of a built model of every class, and
of models with assigned tables. The first byte picks how a seed is changed:
  0  raw bytes: flipped, cut short, ranges dropped or repeated, edge values written
     (mostly caught by the checksums);
  1  sections: an element of a section set to an edge value or a random one, a section
     dropped, emptied, cut or repeated, its element type changed; checksums recomputed so
     that the structural checks are what is exercised;
  2  both, the raw change after the structural one.

  python tools/fuzz/index_files.py [libFuzzer flags] [corpus directory]"""

import os
import random
import struct
import sys
import tempfile

import atheris

# The reader of the file's layout is the one the tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tests"))

with atheris.instrument_imports():
    import common
    import index_layout
    import models

import tallyrank

WORKDIR = tempfile.mkdtemp(prefix="tallyrank-fuzz-index-")
PATH = os.path.join(WORKDIR, "input.idx")
SAVED = os.path.join(WORKDIR, "saved.pkl")
QUERIES = [["the", "fox"], ["dog", "unknown"], ["a", "title", "x", "\u00e9t\u00e9"]]


def seeds():
    built = [models.built(cls) for cls in common.CLASSES]
    assigned = models.built(tallyrank.BM25T)
    assigned.tf = {"fox": [0.5, 1.0, 2.0, 0.0], "new": [1.0] * 4}
    assigned.freq = [{"x": 300}, {}, {"y": 1}, {}]
    wide = tallyrank.BM25()
    wide.set_model([["w%d" % (i % 7), "all"] for i in range(300)])  # lists of several blocks, bit maps
    return [m.__getstate__() for m in built + [assigned, wide]]


SEEDS = seeds()
EDGES = [0, 1, 2, 7, 63, 64, 255, 256, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63, 2**64 - 1]


def raw_change(fdp, data):
    data = bytearray(data)
    for _ in range(fdp.ConsumeIntInRange(1, 3)):
        at = fdp.ConsumeIntInRange(0, max(0, len(data) - 1))
        action = fdp.ConsumeIntInRange(0, 3)
        if action == 0:
            data[at:at + 1] = bytes([fdp.ConsumeIntInRange(0, 255)])
        elif action == 1:
            del data[at:]
        elif action == 2:
            del data[at:at + fdp.ConsumeIntInRange(1, 64)]
        else:
            data[at:at + 8] = struct.pack("<Q", fdp.PickValueInList(EDGES))
    return bytes(data)


def fit(value, element):
    code = index_layout.ELEMENTS[element]
    if code in "fd":
        return float(value) if value < 2**63 else float("inf")
    return value % (1 << (8 * struct.calcsize(code)))


def section_change(fdp, data):
    f = index_layout.IndexFile(data)
    for _ in range(fdp.ConsumeIntInRange(1, 3)):
        name = fdp.PickValueInList(list(f.sections))
        element, raw = f.sections[name]
        action = fdp.ConsumeIntInRange(0, 6)
        values = f.values(name)
        if action <= 2 and values:  # an element set to an edge, a neighbour or anything
            i = fdp.ConsumeIntInRange(0, len(values) - 1)
            choice = fdp.ConsumeIntInRange(0, 2)
            if choice == 0:
                values[i] = fit(fdp.PickValueInList(EDGES), element)
            elif choice == 1 and isinstance(values[i], int):
                values[i] = fit(values[i] + fdp.ConsumeIntInRange(-2, 2), element)
            else:
                values[i] = fit(fdp.ConsumeIntInRange(0, 2**64 - 1), element)
            f.set_values(name, values)
        elif action == 3:
            f.sections.pop(name)
        elif action == 4:
            f.sections[name][1] = raw[:fdp.ConsumeIntInRange(0, len(raw))]
        elif action == 5:
            f.sections[name][1] = raw * fdp.ConsumeIntInRange(2, 4)
        else:
            f.sections[name][0] = fdp.ConsumeIntInRange(1, 5)
    return f.to_bytes()


def index_bytes(data):
    if not data:
        return b""
    fdp = atheris.FuzzedDataProvider(data[1:])
    seed = fdp.PickValueInList(SEEDS)
    mode = data[0] % 3
    if mode == 0:
        return raw_change(fdp, seed)
    changed = section_change(fdp, seed)
    return raw_change(fdp, changed) if mode == 2 else changed


def lazily_refused(step):
    """Runs step(); a list found damaged when first read raises IndexFileError naming its
    section, at this read and at every later one. Returns whether it was refused."""
    try:
        step()
    except tallyrank.IndexFileError as e:
        if "section '" not in str(e):
            raise common.Unexpected(f"a refusal that names no section: {e}") from e
        try:
            step()
        except tallyrank.IndexFileError:
            return True
        raise common.Unexpected(f"a list refused once, then read: {e}") from e
    return False


def queries(model):
    for call in (lambda: model.get_scores(QUERIES), lambda: model.get_topk(QUERIES, 3)):
        try:
            call()
        except tallyrank.IndexFileError:
            raise
        except (ValueError, IndexError) as e:
            common.check_refusal(e, (ValueError, IndexError), "a query")


def save_model(model):
    try:
        model.save_model(SAVED)
    except UnicodeDecodeError:
        pass  # model files key terms by str: a term that is not UTF-8 has no such key


def exercise(model):
    """What any model answers: every attribute, queries, a save. Lists are checked when
    first read, so each step may be refused for a damaged one."""
    lazily_refused(lambda: common.state(model))
    if model.doc_n <= 10**6:  # a query allocates doc_n scores, as the saved model's would
        lazily_refused(lambda: queries(model))
    if type(model) is not tallyrank.Base:
        lazily_refused(lambda: save_model(model))
    if not lazily_refused(lambda: model.save_index(SAVED)):
        assert common.state(tallyrank.load_index(SAVED)) == common.state(model)


def TestOneInput(data):
    content = index_bytes(data)
    with open(PATH, "wb") as f:
        f.write(content)
    for opened in (lambda: tallyrank.load_index(PATH), lambda: tallyrank.load_index(PATH, mmap=False)):
        try:
            model = opened()
        except tallyrank.IndexFileError as e:
            if "section '" not in str(e):
                raise common.Unexpected(f"a refusal that names no section: {e}") from e
            continue
        exercise(model)
    target = models.built(tallyrank.BM25)
    before = common.state(target)
    try:
        target.__setstate__(content)
    except tallyrank.IndexFileError:
        if common.state(target) != before:
            raise common.Unexpected("a refused __setstate__ changed the object")


def main():
    corpus_dir = [a for a in sys.argv[1:] if not a.startswith("-")]
    if corpus_dir and not os.listdir(corpus_dir[0]):  # seed the corpus: each seed unchanged
        for i in range(len(SEEDS)):
            with open(os.path.join(corpus_dir[0], f"seed-{i}"), "wb") as f:
                f.write(bytes([1]) + bytes(random.Random(i).randrange(256) for _ in range(64)))
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
