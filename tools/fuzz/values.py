"""Values drawn from a fuzzer's bytes: tokens and numbers at their edges, and values of
every shape a table may be given, right or wrong."""

import pickletools

WORDS = ["the", "fox", "dog", "quick", "a", "title", "\u00e9t\u00e9", "x"]
HUGE_TOKEN = "z" * 100_000
# A token of every awkward kind: empty, huge, bytes that are not UTF-8, a lone surrogate
# (no UTF-8 form), bytes and bytearray, and values that are not tokens at all.
ODD_TOKENS = ["", HUGE_TOKEN, b"\xff\xfe", b"dog", bytearray(b"fox"), "\ud800", "\x00", 3, None, 1.5]
FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 1e308, -1e308, 5e-324, float("inf"), float("-inf"),
          float("nan"), 2.0**53]
INTS = [0, 1, 2, 3, 5, 8, -1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -2**70]
OPCODES = sorted({op.code.encode("latin-1")[0] for op in pickletools.opcodes})


class Emptying:
    """Converted to a number, or read as a sequence, it empties the container that holds
    it: a conversion must not keep pointers into a container while Python code runs."""

    def __init__(self):
        self.holder = []

    def __float__(self):
        self.holder.clear()
        return 1.0

    def __index__(self):
        self.holder.clear()
        return 1

    def __len__(self):
        self.holder.clear()
        return 1

    def __getitem__(self, i):
        self.holder.clear()
        if i:
            raise IndexError(i)
        return "x"


# A callable (fdp) -> an object whose conversion changes the model under test (see
# tools/fuzz/calls.py), or None: emptying() places one now and then in place of an Emptying.
meddler = None


def emptying(fdp, items):
    """`items` (a list or dict) holding an Emptying object (or a meddler) now and then."""
    if fdp.ConsumeProbability() < 0.95:
        return items
    if meddler is not None and fdp.ConsumeBool():
        item = meddler(fdp)
    else:
        item = Emptying()
        item.holder = items
    if isinstance(items, dict):
        items[dict_key(fdp)] = item
    else:
        items.insert(fdp.ConsumeIntInRange(0, len(items)), item)
    return items


def token(fdp):
    if fdp.ConsumeProbability() < 0.8:
        return fdp.PickValueInList(WORDS)
    if fdp.ConsumeBool():
        return fdp.PickValueInList(ODD_TOKENS)
    return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 6))


def dict_key(fdp):
    """A token that can be a dict key (a bytearray becomes bytes)."""
    t = token(fdp)
    return bytes(t) if isinstance(t, bytearray) else t


def number(fdp):
    return fdp.PickValueInList(FLOATS) if fdp.ConsumeBool() else fdp.ConsumeRegularFloat()


def count(fdp, small=8):
    """Mostly a small count, sometimes one at an edge of the integer types."""
    if fdp.ConsumeProbability() < 0.85:
        return fdp.ConsumeIntInRange(0, small)
    return fdp.PickValueInList(INTS)


def length(fdp):
    return fdp.ConsumeIntInRange(0, 8)


def documents(fdp):
    return emptying(fdp, [[token(fdp) for _ in range(length(fdp))] for _ in range(length(fdp))])


def weights(fdp):
    return emptying(fdp, [number(fdp) for _ in range(length(fdp))])


def anything(fdp, depth):
    """A value of any shape: a leaf, or a container of values of one smaller depth."""
    kind = fdp.ConsumeIntInRange(0, 9 if depth > 0 else 4)
    if kind == 0:
        return None
    if kind == 1:
        return count(fdp)
    if kind == 2:
        return number(fdp)
    if kind == 3:
        return token(fdp)
    if kind == 4:
        return fdp.ConsumeBool()
    if kind == 5:
        return emptying(fdp, [anything(fdp, depth - 1) for _ in range(length(fdp))])
    if kind == 6:
        return tuple(anything(fdp, depth - 1) for _ in range(length(fdp)))
    if kind == 7:
        return emptying(fdp, {dict_key(fdp): anything(fdp, depth - 1) for _ in range(length(fdp))})
    if kind == 8:
        return {dict_key(fdp): weights(fdp) for _ in range(length(fdp))}
    return [emptying(fdp, {dict_key(fdp): count(fdp) for _ in range(length(fdp))}) for _ in range(length(fdp))]


def reshaped(fdp, value):
    """`value` with its shape changed a little: items dropped or added, one item replaced,
    or a number at an edge."""
    if isinstance(value, list):
        value = list(value)
        action = fdp.ConsumeIntInRange(0, 2)
        if action == 0 and value:
            del value[fdp.ConsumeIntInRange(0, len(value) - 1):]
        elif action == 1:
            value += [reshaped(fdp, value[0]) if value else anything(fdp, 1) for _ in range(length(fdp))]
        elif value:
            value[fdp.ConsumeIntInRange(0, len(value) - 1)] = reshaped(fdp, value[0])
        return value
    if isinstance(value, dict):
        value = dict(value)
        if value and fdp.ConsumeBool():
            key = fdp.PickValueInList(list(value))
            value[key] = reshaped(fdp, value[key])
        else:
            value[dict_key(fdp)] = anything(fdp, 1)
        return value
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return anything(fdp, 1)
    return count(fdp) if isinstance(value, int) else number(fdp)

