"""The check of a file before anything is built from it: forbidden opcodes, memo indices,
lengths beyond the file, and values that memo references would repeat beyond the file's
size."""

import os
import pickle
import struct
import threading

import pytest

import tallyrank


@pytest.fixture
def base():
    return tallyrank.Base()


def write(tmp_path, data, name="f.pkl"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def corpus_pickle(body):
    """Protocol 2: {"corpus": <body>}; `body` leaves one value on the stack."""
    return b"\x80\x02}X\x06\x00\x00\x00corpus" + body + b"s."


@pytest.mark.parametrize("data, message", [
    # The interpreter sizes its memo by the largest index: 2^31 slots would take 16 GiB.
    (corpus_pickle(b"]r\xff\xff\xff\x7f"), "memo index 2147483647 skips free slots"),
    (corpus_pickle(b"]p99999999\n"), "memo index 99999999 skips free slots"),
    (corpus_pickle(b"]h\x05"), "memo index 5 was never stored"),
    (corpus_pickle(b"]p1e3\n"), "memo index is not a small decimal number"),
    # A length far beyond the file ends the data before the value does.
    (b"\x80\x04\x8d" + struct.pack("<Q", 2**62) + b"x.", r"the data ends inside it \(BINUNICODE8 at byte 2\)"),
    (b"\x80\x02X\xff\xff\xff\xffab.", r"the data ends inside it \(BINUNICODE at byte 2\)"),
    (b"\x80\x02T\xff\xff\xff\xffab.", "negative length"),
    (b"\x80\x04\x95" + struct.pack("<Q", 2**40) + b"N.", r"the data ends inside it \(FRAME at byte 2\)"),
    (b"", "the data ends at byte 0, before STOP"),
    (b"\x80\x02]", "the data ends at byte 3, before STOP"),
    (b"\x00", r"opcode 0x00 at byte 0\)"),
    (b"\x80\x02a.", r"no value to work on \(APPEND at byte 2\)"),
    (b"\x80\x02N\x85u.", r"no mark \(SETITEMS at byte 4\)"),
    (b"\x80\x02X\x01\x00\x00\x00a(Ne.", r"only a list, dict or set takes items \(APPENDS at byte 10\)"),
])
def test_malformed_streams_are_refused_before_anything_is_built(base, tmp_path, data, message):
    with pytest.raises(pickle.UnpicklingError, match=message):
        base.load_corpus(write(tmp_path, data))


class Instance:
    pass


@pytest.mark.parametrize("value, opcode", [
    (Instance(), "STACK_GLOBAL"),
    (bytearray(b"x"), None),  # protocol 5 writes a bytearray without a global: allowed
])
def test_opcodes_that_make_other_objects_are_forbidden(base, tmp_path, value, opcode):
    path = write(tmp_path, pickle.dumps({"corpus": [value]}, protocol=5))
    if opcode is None:
        assert base.load_corpus(path) == [value]
    else:
        with pytest.raises(pickle.UnpicklingError, match=f"{opcode} at byte .*forbidden|forbidden.*{opcode}"):
            base.load_corpus(path)


@pytest.mark.parametrize("opcode", [b"2", b"P", b"Q", b"b", b"i", b"o", b"\x81", b"\x82", b"\x83", b"\x84",
                                    b"\x92", b"\x93", b"\x97", b"\x98"])
def test_every_forbidden_opcode(base, tmp_path, opcode):
    with pytest.raises(pickle.UnpicklingError, match="forbidden"):
        base.load_corpus(write(tmp_path, b"\x80\x02N" + opcode + b"."))


def test_repeated_references_are_counted_every_time(base, tmp_path):
    # The pickler writes each repeat of a shared list as one memo reference of 2 to 5 bytes;
    # every loader would copy the whole list each time.
    shared = [0.5] * 1000
    small = write(tmp_path, pickle.dumps({"corpus": [shared] * 20}), "small.pkl")
    assert base.load_corpus(small) == [shared] * 20
    huge = write(tmp_path, pickle.dumps({"corpus": [shared] * 5000}), "huge.pkl")
    assert os.path.getsize(huge) < 40_000
    with pytest.raises(pickle.UnpicklingError, match="would hold more than"):
        base.load_corpus(huge)
    model = tallyrank.BM25()
    model.set_model([["a"]])
    before = model.tf
    tf_path = write(tmp_path, pickle.dumps({"tf": dict.fromkeys(map(str, range(5000)), shared)}), "tf.pkl")
    with pytest.raises(pickle.UnpicklingError, match="would hold more than"):
        model.load_model(tf_path)
    assert model.tf == before


def test_a_value_filled_after_it_is_shared_is_counted_too(base, tmp_path):
    # An empty list placed many times and filled afterwards: counting it when placed would
    # see one element each time.
    many_refs = b"(" + b"h\x00" * 4000 + b"l"
    fill = b"h\x00(" + (b"G" + struct.pack(">d", 1.0)) * 2000 + b"e0"
    data = b"\x80\x02}X\x06\x00\x00\x00corpus]q\x00" + b"0" + many_refs + fill + b"s."
    with pytest.raises(pickle.UnpicklingError, match="changes after it was placed"):
        base.load_corpus(write(tmp_path, data))


def test_a_value_that_holds_itself_is_refused(base, tmp_path):
    loop = []
    loop.append(loop)
    with pytest.raises(pickle.UnpicklingError, match="changes after it was placed"):
        base.load_corpus(write(tmp_path, pickle.dumps({"corpus": loop})))


def test_reading_stops_at_the_end_of_the_pickle(base, tmp_path):
    data = pickle.dumps({"corpus": ["x" * 100] * 3000}) + b"trailing bytes are never read"
    assert base.load_corpus(write(tmp_path, data)) == ["x" * 100] * 3000
    if os.path.exists("/dev/zero"):  # an endless stream is refused at its first byte
        with pytest.raises(pickle.UnpicklingError, match="opcode 0x00"):
            base.load_corpus("/dev/zero")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs a named pipe")
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_a_stream_is_read_in_pieces(base, tmp_path, protocol):
    # A pipe has no size: it is read and checked in pieces of 64 KiB, 128 KiB, ...
    corpus = [f"document {i} " + "w" * (i % 300) for i in range(3000)]
    data = pickle.dumps({"corpus": corpus, "other": [b"\x00" * 70_000]}, protocol)
    assert len(data) > 2**18
    path = tmp_path / "pipe"
    os.mkfifo(path)
    writer = threading.Thread(target=path.write_bytes, args=(data,))
    writer.start()
    try:
        assert base.load_corpus(str(path)) == corpus
    finally:
        writer.join()


def codecs_copies(text_bytes, copies, through_tuple):
    """Protocol 2: _codecs.encode(s, "latin1") of one memoised str `s`, `copies` times, each
    copy left on the stack; the last is the value of "corpus" (the others would make the
    SETITEM fail, if anything got that far). With `through_tuple` the
    argument tuple is memoised once and repeated, else built anew from memo references."""
    data = b"\x80\x02}X\x06\x00\x00\x00corpus" + b"c_codecs\nencode\nq\x000"
    data += b"X" + struct.pack("<I", text_bytes) + b"a" * text_bytes + b"q\x010X\x06\x00\x00\x00latin1q\x020"
    if through_tuple:
        data += b"h\x01h\x02\x86q\x030" + b"h\x00h\x03R" * copies
    else:
        data += b"h\x00h\x01h\x02\x86R" * copies
    return data + b"s."


@pytest.mark.parametrize("through_tuple", [False, True])
def test_reduce_cannot_copy_one_str_again_and_again(base, tmp_path, through_tuple):
    # Each copy costs the file 6 to 8 bytes and the loader a new bytes of the str's size;
    # at 8 MiB and a thousand copies that was 8 GiB.
    assert base.load_corpus(write(tmp_path, codecs_copies(1 << 20, 1, through_tuple))) == list(b"a" * (1 << 20))  # a list of its bytes
    with pytest.raises(pickle.UnpicklingError, match=r"REDUCE would make 2097164 bytes in all, more than the 10486\d\d bytes read"):
        base.load_corpus(write(tmp_path, codecs_copies(1 << 20, 1000, through_tuple)))


# Multiples of 2^61 - 1 all hash to 0 in every process.
COLLIDING = [i * (2**61 - 1) for i in range(1, 2001)]


@pytest.mark.parametrize("value, protocol", [
    ({"corpus": dict.fromkeys(COLLIDING, 1)}, 2),                      # SETITEMS
    ({"corpus": dict.fromkeys(COLLIDING, 1)}, 0),                      # SETITEM
    ({"corpus": {float(k): 1 for k in COLLIDING}}, 4),
    ({"corpus": {(k,): 1 for k in COLLIDING}}, 4),                     # a tuple hashes its items
    ({"corpus": set(COLLIDING)}, 4),                                    # ADDITEMS
    ({"corpus": frozenset(COLLIDING)}, 4),                              # FROZENSET
    ({frozenset(["corpus"]): 1}, 4),
])
def test_keys_whose_hashes_a_file_chooses_are_refused(base, tmp_path, value, protocol):
    with pytest.raises(pickle.UnpicklingError, match="not a str or bytes"):
        base.load_corpus(write(tmp_path, pickle.dumps(value, protocol)))


def test_pairs_that_make_the_dict_need_str_or_bytes_keys(base, tmp_path):
    # A list of pairs becomes the file's dict through dict(), which hashes the keys.
    pairs = [(k, 1) for k in COLLIDING] + [("corpus", ["x"])]
    with pytest.raises(pickle.UnpicklingError, match="a key of type int in the pairs"):
        base.load_corpus(write(tmp_path, pickle.dumps(pairs)))
    assert base.load_corpus(write(tmp_path, pickle.dumps([("corpus", ["x"]), (b"k", 1), "ab"]))) == ["x"]


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_str_and_bytes_keys_load_at_every_protocol(base, tmp_path, protocol):
    # Protocols 0 to 2 write a bytes key through REDUCE of _codecs.encode; sets and
    # frozensets have opcodes of their own from protocol 4 (before, a global makes them).
    value = {"corpus": [{"k": 1, b"b": 2, b"": 3}] + ([{"s", b"t"}, frozenset({"u"})] if protocol >= 4 else [])}
    assert base.load_corpus(write(tmp_path, pickle.dumps(value, protocol))) == value["corpus"]
