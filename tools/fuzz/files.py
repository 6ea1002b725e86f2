"""Fuzzes the file loaders with atheris: each input becomes a file that every class's
load_model and Base.load_corpus read. A load either succeeds or raises an expected
exception with a message; a refused load leaves the object exactly as it was; no load runs
code, imports a module or opens another file (an audit hook watches); and none allocates
far more than the file's size (the fuzzer's memory limit stops one that does).

The harness makes its own files from the input's bytes (the fuzzer gets no coverage
feedback under GCC's sanitizers, see tools/fuzz.sh). The first byte picks how:
  0  a real file mutated: a model file of every class (written now, and the stored golden
     files) or a corpus file, at every protocol, or one of the known attacks (ATTACKS),
     with bytes flipped, cut short, ranges repeated or dropped, and lengths overwritten
     with huge values;
  1  a model or corpus dict with keys removed or values replaced by values of other
     types and shapes, pickled at a chosen protocol and possibly cut short;
  2  a stream of raw opcodes, forbidden ones included, with arbitrary lengths and memo
     indices.

  python tools/fuzz/files.py [libFuzzer flags] [corpus directory]
(run it under tools/fuzz.sh, which builds the instrumented module and sets the runtime up)."""

import glob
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
        for term_frequency in ("presence", "count"):  # the second with the key of counting models
            models.built(cls, term_frequency).save_model(PATH)
            with open(PATH, "rb") as f:
                contents.append(pickle.load(f))
    contents.append({"corpus": [" ".join(doc) for doc in models.CORPUS]})
    return contents


DICTS = file_dicts()
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data", "*.pkl")
REAL_FILES = [pickle.dumps(content, protocol) for content in DICTS
              for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
for golden in sorted(glob.glob(GOLDEN)):
    with open(golden, "rb") as f:
        REAL_FILES.append(f.read())


def codecs_copies(text_bytes, copies):
    """A str in the memo turned into new bytes by _codecs.encode again and again, each
    copy left on the stack."""
    return (b"\x80\x02}X\x06\x00\x00\x00corpusc_codecs\nencode\nq\x000X" + struct.pack("<I", text_bytes)
            + b"a" * text_bytes + b"q\x010X\x06\x00\x00\x00latin1q\x020" + b"h\x00h\x01h\x02\x86R" * copies + b"s.")


# Files that once made the loader do far more than their size warrants: bytes made by
# REDUCE from one memoised str, and dict keys, set members or pairs that all hash to 0.
COLLIDING = [i * (2**61 - 1) for i in range(1, 1001)]
ATTACKS = [codecs_copies(1 << 16, 500),
           pickle.dumps({"corpus": dict.fromkeys(COLLIDING, 1)}, 2),
           pickle.dumps({"tf": {float(k): [1.0] for k in COLLIDING}}, 4),
           pickle.dumps({"corpus": set(COLLIDING)}, 4),
           pickle.dumps([(k, 1) for k in COLLIDING] + [("corpus", ["x"])], 3)]
REAL_FILES += ATTACKS
EDGES = [struct.pack("<I", 2**32 - 1), struct.pack("<I", 2**31), struct.pack("<Q", 2**63),
         struct.pack("<Q", 2**64 - 1), b"\x00" * 4, b"\x7f\xff\xff\xff"]
TARGETS = [models.built(cls) for cls in common.CLASSES]
STATES = [common.state(obj) for obj in TARGETS]


def mutated_file(fdp):
    data = bytearray(fdp.PickValueInList(REAL_FILES))
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        at = fdp.ConsumeIntInRange(0, len(data))
        action = fdp.ConsumeIntInRange(0, 5)
        if action == 0:  # one byte changed
            data[at:at + 1] = bytes([fdp.ConsumeIntInRange(0, 255)])
        elif action == 1:  # cut short
            del data[at:]
        elif action == 2:  # a range dropped
            del data[at:at + fdp.ConsumeIntInRange(1, 16)]
        elif action == 3:  # a range repeated
            data[at:at] = data[at:at + fdp.ConsumeIntInRange(1, 32)] * fdp.ConsumeIntInRange(1, 8)
        elif action == 4:  # a length or index replaced by an edge value
            edge = fdp.PickValueInList(EDGES)
            data[at:at + len(edge)] = edge
        else:  # bytes inserted
            data[at:at] = fdp.ConsumeBytes(fdp.ConsumeIntInRange(1, 8))
    return bytes(data)


def mutated_dict(fdp):
    content = dict(fdp.PickValueInList(DICTS))
    for _ in range(fdp.ConsumeIntInRange(0, 4)):
        key = fdp.PickValueInList(list(content)) if content else "corpus"
        action = fdp.ConsumeIntInRange(0, 3)
        if action == 0:
            content.pop(key, None)
        elif action == 1:
            content[key] = values.anything(fdp, depth=3)
        elif action == 2:
            content[key] = values.reshaped(fdp, content.get(key))
        else:
            content[values.dict_key(fdp)] = values.anything(fdp, depth=2)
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
        return mutated_file(fdp)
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
