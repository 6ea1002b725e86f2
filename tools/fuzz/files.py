"""Fuzzes the file loaders with atheris: each input becomes a file that every class's
load_model and Base.load_corpus read. A load either succeeds or raises an expected
exception with a message; a refused load leaves the object exactly as it was; no load runs
code, imports a module or opens another file (an audit hook watches); and none allocates
far more than the file's size (the fuzzer's memory limit stops one that does).

The first byte of an input picks how the rest becomes a file:
  0  the bytes themselves (the seeds are real model and corpus files of every class);
  1  a model or corpus dict with keys removed or values replaced by values of other
     types and shapes, pickled at a chosen protocol and possibly cut short;
  2  a stream of raw opcodes, refused ones included, with arbitrary lengths and memo
     indices.

  python tools/fuzz/files.py [libFuzzer flags] [corpus directory]
(run it under tools/fuzz.sh, which builds the instrumented module and sets the runtime up)."""

import os
import pickle
import struct
import sys
import tempfile

import atheris

with atheris.instrument_imports():
    import common
    import models
    import values

import tallyrank

ALLOWED = (pickle.UnpicklingError, EOFError, ValueError, TypeError, KeyError, RuntimeError,
           AttributeError, IndexError, OverflowError)

WORKDIR = tempfile.mkdtemp(prefix="tallyrank-fuzz-files-")
PATH = os.path.join(WORKDIR, "input.pkl")
WATCH = common.Watch()


def file_dicts():
    """The content of each class's model file, and of a corpus file."""
    contents = []
    for cls in common.CLASSES[1:]:
        models.built(cls).save_model(PATH)
        with open(PATH, "rb") as f:
            contents.append(pickle.load(f))
    contents.append({"corpus": [" ".join(doc) for doc in models.CORPUS]})
    return contents


DICTS = file_dicts()
TARGETS = [models.built(cls) for cls in common.CLASSES]
STATES = [common.state(obj) for obj in TARGETS]


def mutated_dict(fdp):
    content = dict(fdp.PickValueInList(DICTS))
    for _ in range(fdp.ConsumeIntInRange(0, 4)):
        key = fdp.PickValueInList(sorted(content)) if content else "corpus"
        action = fdp.ConsumeIntInRange(0, 3)
        if action == 0:
            content.pop(key, None)
        elif action == 1:
            content[key] = values.anything(fdp, depth=3)
        elif action == 2:
            content[key] = values.reshaped(fdp, content.get(key))
        else:
            content[values.key(fdp)] = values.anything(fdp, depth=2)
    data = pickle.dumps(content, protocol=fdp.ConsumeIntInRange(0, pickle.HIGHEST_PROTOCOL))
    if fdp.ConsumeBool():
        data = data[:fdp.ConsumeIntInRange(0, len(data))]
    return data


def opcode_stream(fdp):
    """Opcodes with arguments of arbitrary values: lengths beyond the file, memo indices
    far beyond the memo, globals of any name."""
    out = bytearray()
    for _ in range(fdp.ConsumeIntInRange(0, 40)):
        code = fdp.ConsumeIntInRange(0, 255) if fdp.ConsumeProbability() < 0.1 else \
            fdp.PickValueInList(values.OPCODES)
        out.append(code)
        kind = fdp.ConsumeIntInRange(0, 4)
        if kind == 1:
            out += struct.pack("<I", fdp.PickValueInList([0, 1, 7, 2**31 - 1, 2**31, 2**32 - 1]))
        elif kind == 2:
            out += struct.pack("<Q", fdp.PickValueInList([0, 3, 2**32, 2**62, 2**64 - 1]))
        elif kind == 3:
            out += fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 12)) + b"\n"
        elif kind == 4:
            out.append(fdp.ConsumeIntInRange(0, 255))
    return bytes(out) + (b"." if fdp.ConsumeBool() else b"")


def file_bytes(data):
    if not data:
        return b""
    fdp = atheris.FuzzedDataProvider(data[1:])
    mode = data[0] % 3
    if mode == 0:
        return data[1:]
    if mode == 1:
        return mutated_dict(fdp)
    return opcode_stream(fdp)


def load(i, method, what):
    target = TARGETS[i]
    try:
        with WATCH(PATH):
            getattr(target, method)(PATH)
    except common.Unexpected:
        raise
    except Exception as e:  # noqa: BLE001 - every refusal is checked
        common.check_refusal(e, ALLOWED, what)
        if common.state(target) != STATES[i]:
            raise common.Unexpected(f"{what} failed and changed the object: {e!r}")
        return
    STATES[i] = common.state(target)


def test_one_input(data):
    with open(PATH, "wb") as f:
        f.write(file_bytes(data))
    for i, cls in enumerate(common.CLASSES):
        if cls is not tallyrank.Base:
            load(i, "load_model", f"{cls.__name__}.load_model")
    load(0, "load_corpus", "Base.load_corpus")


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
