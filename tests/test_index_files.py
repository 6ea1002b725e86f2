"""Index files: paths, atomic saves, models opened from a mapping that change or whose file
is replaced, caller-assigned tables, pickling, and damaged or crafted files (checksums
recomputed after each change, so that the structural checks are what refuses them)."""

import copy
import os
import pathlib
import pickle
import struct
import zlib

import pytest

import tallyrank
from exact import same
from helpers import assert_index_keeps
from index_layout import IndexFile

CORPUS = [["a", "b"], ["b", "c", "c"], ["d"], ["a", "a", "e"]] * 20 + [["b"] * 3]
QUERIES = [["a", "c"], ["b"], ["e", "unknown", "a"]]


@pytest.fixture
def bm25():
    model = tallyrank.BM25()
    model.set_model(CORPUS)
    return model


def index_file(model, tmp_path, name="model.idx"):
    path = tmp_path / name
    model.save_index(str(path))
    return path


@pytest.mark.parametrize("as_path", [str, os.fsencode, pathlib.Path])
def test_paths_as_str_bytes_and_pathlike(bm25, tmp_path, as_path):
    path = as_path(str(tmp_path / "model.idx"))
    bm25.save_index(path)
    assert same(tallyrank.load_index(path).get_scores(QUERIES), bm25.get_scores(QUERIES))


def test_a_missing_directory_or_file_raises_oserror_and_leaves_nothing(bm25, tmp_path):
    with pytest.raises(FileNotFoundError):
        bm25.save_index(str(tmp_path / "missing" / "model.idx"))
    with pytest.raises(FileNotFoundError):
        tallyrank.load_index(str(tmp_path / "missing.idx"))
    with pytest.raises(IsADirectoryError):
        tallyrank.load_index(str(tmp_path))
    assert os.listdir(tmp_path) == []


def test_caller_assigned_tables_are_kept(tmp_path):
    model = tallyrank.BM25T()
    model.set_model(CORPUS)
    model.tf = {"a": [float(i) for i in range(model.doc_n)], "zz": [0.5] * model.doc_n}
    model.idf = {"zz": -1.0, "a": float("nan")}
    model.freq = [{"x": 3}] * model.doc_n
    model.optk_set = {"q": 2.0}
    model.dl = [7] * 3
    assert_index_keeps(model, QUERIES + [["zz"]])


def test_unused_terms_and_an_empty_model_are_kept():
    model = tallyrank.BM25()
    model.tf = {"only": [1.0, 2.0]}
    model.tf = {}  # the term stays in the vocabulary, tf is empty
    assert_index_keeps(model, [["only"]])
    assert_index_keeps(tallyrank.Base(), [["a"]])


@pytest.mark.parametrize("mmap", [True, False])
def test_a_model_opened_from_a_file_changes_without_touching_it(bm25, tmp_path, mmap):
    path = index_file(bm25, tmp_path)
    saved = path.read_bytes()
    opened = tallyrank.load_index(str(path), mmap=mmap)
    opened.k = 0.5
    opened.set_tf(1.2, 0.5)
    opened.idf = {"a": 1.0}
    rebuilt = tallyrank.BM25()
    rebuilt.set_model(CORPUS)
    rebuilt.k = 0.5
    rebuilt.set_tf(1.2, 0.5)
    rebuilt.idf = {"a": 1.0}
    assert same(opened.get_scores(QUERIES), rebuilt.get_scores(QUERIES))
    opened.set_model([["x", "y"]])
    opened.init([["z"]] * 4)
    assert opened.doc_n == 4
    assert path.read_bytes() == saved


def test_a_file_replaced_while_mapped_leaves_the_open_model_as_it_was(bm25, tmp_path):
    path = index_file(bm25, tmp_path)
    opened = tallyrank.load_index(str(path))
    expected = bm25.get_topk(QUERIES, 5)
    other = tallyrank.BM25()
    other.set_model([["q"]] * 500)
    other.save_index(str(path))  # a new file moved over the old name
    assert same(opened.get_topk(QUERIES, 5), expected)
    assert tallyrank.load_index(str(path)).doc_n == 500


def test_saving_replaces_the_file_atomically_keeping_its_mode(bm25, tmp_path):
    path = index_file(bm25, tmp_path)
    os.chmod(path, 0o640)
    bm25.save_index(str(path))
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert os.listdir(tmp_path) == ["model.idx"]


def test_pickle_and_copies_of_every_class_keep_their_class(bm25):
    for cls in [tallyrank.Base, tallyrank.TFIDF, tallyrank.BM11, tallyrank.BM25Plus, tallyrank.BM25T]:
        model = cls()
        if cls is not tallyrank.Base:
            model.set_model(CORPUS)
        for duplicate in (copy.copy(model), copy.deepcopy(model), pickle.loads(pickle.dumps(model, 2))):
            assert type(duplicate) is cls
            assert pickle.dumps(duplicate.get_scores(QUERIES)) == pickle.dumps(model.get_scores(QUERIES))


def test_setstate_of_another_class_or_bad_bytes_leaves_the_object_as_it_was(bm25):
    bm11 = tallyrank.BM11()
    bm11.set_model(CORPUS, 0.9)
    before = pickle.dumps(bm11.tf)
    with pytest.raises(tallyrank.IndexFileError, match="holds a BM25, not a BM11"):
        bm11.__setstate__(bm25.__getstate__())
    with pytest.raises(tallyrank.IndexFileError, match="header"):
        bm11.__setstate__(b"not an index")
    assert pickle.dumps(bm11.tf) == before and bm11.k == 0.9


def test_the_error_is_a_value_error_named_in_the_module():
    assert issubclass(tallyrank.IndexFileError, ValueError)
    assert tallyrank.IndexFileError.__module__ == "tallyrank"


# ---- damaged and crafted files -------------------------------------------------------

def bm25f_bytes():
    """Sparse vectors (BM25F's), several postings objects."""
    model = tallyrank.BM25F()
    model.set_model([[["a", "b"], ["c"]] * 3 + [["x"]] * 5, [["a"], ["b", "b"]] * 3 + [["y"]] * 5])
    return model.__getstate__()


def bm25t_bytes():
    """A dense vector assigned to a BM25T, and max_iter."""
    model = tallyrank.BM25T()
    model.set_model(CORPUS)
    model.tf = {"a": [float(d) for d in range(model.doc_n)]}
    return model.__getstate__()


def bm25_bytes():
    model = tallyrank.BM25()
    model.set_model(CORPUS + [["w"] * 2] * 200)  # a list of several blocks, and bit maps
    return model.__getstate__()


def rewrite(data, change, list_checksums=True):
    f = IndexFile(data)
    change(f)
    return f.to_bytes(list_checksums)


def set_at(name, index, value):
    def change(f):
        values = f.values(name)
        values[index] = value
        f.set_values(name, values)
    return change


def set_raw(name, raw):
    def change(f):
        f.sections[name][1] = raw
    return change


def drop(name):
    return lambda f: f.sections.pop(name)


def header_field(offset, fmt, value, fix_checksum=True):
    def damage(data):
        out = bytearray(data)
        struct.pack_into(fmt, out, offset, value)
        if fix_checksum:
            struct.pack_into("<I", out, 60, zlib.crc32(bytes(out[:60])))
        return bytes(out)
    return damage


def flip(offset):
    def damage(data):
        out = bytearray(data)
        out[offset % len(out)] ^= 0x40
        return bytes(out)
    return damage


def first_width_byte(f):
    """Where the width of the first list's first block lies (a list of one block, fewer
    than 128 ids: after its length and its directory's one entry)."""
    return f.values("postings.0.starts")[0] + 1 + 4


BM25_DAMAGE = {
    "empty file": (lambda d: b"", "header", "fewer than a header"),
    "cut short": (lambda d: d[:-5], "header", "truncated"),
    "extended": (lambda d: d + b"\0", "header", "truncated or extended"),
    "wrong magic": (lambda d: b"\x80PNG" + d[4:], "header", "magic"),
    "flipped header byte": (flip(13), "header", "checksum"),
    "flipped table byte": (flip(70), "table", "checksum"),
    "flipped section byte": (flip(-3), "postings.documents", "checksum"),
    "newer version": (header_field(8, "<I", 3), "header", "version 3"),
    "older version": (header_field(8, "<I", 1), "header", "version 1"),
    "unknown class": (header_field(12, "<I", 99), "header", "unknown class"),
    "class name mismatch": (header_field(32, "<4s", b"BM11"), "header", "the name says BM11"),
    "too many sections": (header_field(16, "<I", 1 << 30), "table", "do not fit"),
    "missing section": (lambda d: rewrite(d, drop("idf")), "idf", "missing"),
    "wrong element type": (lambda d: rewrite(d, lambda f: f.sections["k"].__setitem__(0, 3)), "k", "expected f64"),
    "term offsets decrease": (lambda d: rewrite(d, set_at("terms.offsets", 1, 0xFFFF)), "terms.offsets", "decreases"),
    "duplicate term": (lambda d: rewrite(d, lambda f: f.set_values("terms.bytes", list(b"a" * len(f.values("terms.bytes"))))),
                       "terms.bytes", "twice"),
    "table beyond the vocabulary": (lambda d: rewrite(d, lambda f: (f.set_values("idf", f.values("idf") * 9),
                                                                    f.set_values("idf.present", [0] * len(f.values("idf"))))),
                                    "idf", "vocabulary"),
    "present byte not 0 or 1": (lambda d: rewrite(d, set_at("df.present", 0, 2)), "df.present", "neither"),
    "freq names missing postings": (lambda d: rewrite(d, set_at("freq", 0, 7)), "freq", "postings 7"),
    "fewer documents than a pass covers": (lambda d: rewrite(d, lambda f: (
        f.set_values("postings.0.bit_terms", []), f.set_values("postings.0.bit_words", []),
        f.set_values("postings.documents", [3]))), "tf.pass.size", "covers"),
    "list start out of range": (lambda d: rewrite(d, set_at("postings.0.starts", 1, 1 << 40)), "postings.0.starts", "outside"),
    "lists overlap": (lambda d: rewrite(d, set_at("postings.0.starts", 1, 0)), "postings.0.starts", "within the list"),
    "bytes between the lists and the padding": (lambda d: rewrite(d, lambda f: f.sections["postings.0.bytes"].__setitem__(
        1, f.sections["postings.0.bytes"][1] + b"\0" * 5)), "postings.0.starts", "the lists end at"),
    "no list checksums": (lambda d: rewrite(d, set_raw("postings.0.crc", b"")), "postings.0.crc", "expected"),
    "no padding": (lambda d: rewrite(d, set_raw("postings.0.bytes", b"\0" * 3)), "postings.0.bytes", "padding"),
    "bit map of a term without a list": (lambda d: rewrite(d, set_at("postings.0.bit_terms", 0, 10 ** 6)),
                                         "postings.0.bit_terms", "no list"),
    "bit maps of the wrong size": (lambda d: rewrite(d, lambda f: f.set_values("postings.0.bit_words", f.values(
        "postings.0.bit_words")[1:])), "postings.0.bit_words", "for each of"),
    "slot naming no vector": (lambda d: rewrite(d, set_at("tf.slots", 0, (1 << 31) | 5)), "tf.slots", "does not exist"),
    "pass longer than its postings": (lambda d: rewrite(d, set_at("tf.pass.size", 0, 10 ** 6)), "tf.pass.size", "covers"),
    "level without an edge": (lambda d: rewrite(d, set_at("tf.pass.0.levels", 0, 255)), "tf.pass.0.levels", "no edge"),
    "edges that fall": (lambda d: rewrite(d, set_at("tf.pass.0.edges", 0, 1e300)), "tf.pass.0.edges", "does not rise"),
    "best level without an edge": (lambda d: rewrite(d, set_at("tf.pass.0.best_levels", 0, 255)),
                                   "tf.pass.0.best_levels", "no edge"),
    "best terms out of order": (lambda d: rewrite(d, set_at("tf.pass.0.best_terms", 0, 1 << 31)),
                                "tf.pass.0.best_terms", "out of order"),
    "bound missing for a term": (lambda d: rewrite(d, lambda f: (f.set_values("tf.pass.0.max_listed", []),
                                                                f.set_values("tf.pass.0.finite", []))),
                                 "tf.pass.0.max_listed", "no bound"),
}

def add_section(name, element, values):
    def change(f):
        f.sections[name] = [element, b""]
        f.set_values(name, values)
    return change


BM25_DAMAGE["IDF form out of range"] = (lambda d: rewrite(d, add_section("idf_form", 1, [4])), "idf_form", "none of")
BM25_DAMAGE["IDF form of two bytes"] = (lambda d: rewrite(d, add_section("idf_form", 1, [1, 1])), "idf_form", "expected")

OWNED_DAMAGE = {
    "dense vector of the wrong length": (lambda d: rewrite(d, set_at("tf.owned.size", -1, 10 ** 9)), "tf.owned.weights", "dense"),
    "max_iter above 32 bits": (lambda d: rewrite(d, set_at("max_iter", 0, 1 << 40)), "max_iter", "above"),
}

SPARSE_DAMAGE = {
    "IDF form of a model with its own IDF": (lambda d: rewrite(d, add_section("idf_form", 1, [1])), "idf_form",
                                             "no choice of IDF form"),
    "sparse document out of range": (lambda d: rewrite(d, lambda f: f.set_values(
        "tf.owned.docs", [10 ** 9] * len(f.values("tf.owned.docs")))), "tf.owned.docs", "does not rise"),
    "unknown vector kind": (lambda d: rewrite(d, set_at("tf.owned.kind", 0, 9)), "tf.owned.kind", "unknown kind"),
    "dense vector with documents": (lambda d: rewrite(d, set_at("tf.owned.kind", 0, 0)), "tf.owned.weights", "dense"),
    "field postings missing": (lambda d: rewrite(d, set_at("field_freq", 1, 9)), "field_freq", "postings 9"),
    "field table index past its values": (lambda d: rewrite(d, set_at("field_df.index", 1, 10 ** 6)),
                                          "field_df.index", "decreases"),
    "index that does not end at its total": (lambda d: rewrite(d, set_at("tf.owned.weight_index", -1, 10 ** 9)),
                                             "tf.owned.weight_index", "ends at"),
}

SOURCES = [(BM25_DAMAGE, bm25_bytes), (OWNED_DAMAGE, bm25t_bytes), (SPARSE_DAMAGE, bm25f_bytes)]
DAMAGE = {case: (source, *entry) for table, source in SOURCES for case, entry in table.items()}


@pytest.mark.parametrize("case", list(DAMAGE))
@pytest.mark.parametrize("mmap", [True, False])
def test_damaged_and_crafted_files_are_refused_naming_the_section(case, mmap, tmp_path):
    source, damage, section, problem = DAMAGE[case]
    data = damage(source())
    path = tmp_path / "damaged.idx"
    path.write_bytes(data)
    with pytest.raises(tallyrank.IndexFileError) as refused:
        tallyrank.load_index(str(path), mmap=mmap)
    message = str(refused.value)
    assert f"section '{section}'" in message and problem in message, message
    assert str(path) in message


def with_stream(change):
    """The stream of postings 0 with change(f, stream) applied (a bytearray)."""
    def changed(f):
        stream = bytearray(f.sections["postings.0.bytes"][1])
        change(f, stream)
        f.sections["postings.0.bytes"][1] = bytes(stream)
    return changed


def set_list_length(f, stream):
    stream[0:4] = b"\xff\xff\xff\x7f"  # list 0 claims 2^28 - 1 ids, in a length of four bytes


def set_first_width(f, stream):
    stream[first_width_byte(f)] = 33


def flip_list_byte(f, stream):
    stream[first_width_byte(f) + 1] ^= 0x10


def clear_first_bit_map(f):
    set_at("postings.0.bit_words", 0, 0)(f)


def first_mapped_term(f):
    offsets, text = f.values("terms.offsets"), f.sections["terms.bytes"][1]
    term = f.values("postings.0.bit_terms")[0]
    return text[offsets[term]:offsets[term + 1]].decode()


# A list is checked the first time it is read: opening succeeds, each read of the damaged
# list fails, the other lists answer. (case: change, whether list checksums are recomputed,
# the damaged list's term, what the message says)
LIST_DAMAGE = {
    "list longer than its documents": (with_stream(set_list_length), True, "a", "list 0: holds"),
    "block width above 32": (with_stream(set_first_width), True, "a", "list 0: block 0 has width 33"),
    "list bytes that fail their checksum": (with_stream(flip_list_byte), False, "a", "list 0: checksum mismatch"),
    "bit map that differs from its list": (clear_first_bit_map, True, None, "bit map"),
}


@pytest.mark.parametrize("case", list(LIST_DAMAGE))
@pytest.mark.parametrize("mmap", [True, False])
def test_a_damaged_list_is_refused_at_each_read_and_the_others_answer(case, mmap, tmp_path):
    change, list_checksums, term, problem = LIST_DAMAGE[case]
    f = IndexFile(bm25_bytes())
    change(f)
    term = term or first_mapped_term(f)
    path = tmp_path / "damaged.idx"
    path.write_bytes(f.to_bytes(list_checksums))
    opened = tallyrank.load_index(str(path), mmap=mmap)
    healthy = tallyrank.BM25()
    healthy.__setstate__(bm25_bytes())
    other = [["d", "e"]]
    for read in (lambda: opened.get_topk([[term]], 3), lambda: opened.get_scores([["x", term]]), lambda: opened.freq):
        with pytest.raises(tallyrank.IndexFileError) as refused:
            read()
        message = str(refused.value)
        assert "section 'postings.0.bytes'" in message and problem in message and str(path) in message, message
        assert same(opened.get_scores(other), healthy.get_scores(other))
    with pytest.raises(tallyrank.IndexFileError, match="postings.0.bytes"):
        opened.save_index(str(tmp_path / "again.idx"))  # never vouches for a damaged list
    assert not (tmp_path / "again.idx").exists()
    # Unpickling checks every list first, and leaves the object as it was.
    before = healthy.__getstate__()
    with pytest.raises(tallyrank.IndexFileError, match="index bytes: section 'postings.0.bytes'"):
        healthy.__setstate__(path.read_bytes())
    assert healthy.__getstate__() == before


def test_lists_read_by_threads_at_once_are_checked_and_answer_alike(tmp_path):
    """Threads that meet unchecked lists together (each query call reads them first)."""
    import threading
    model = tallyrank.BM25()
    model.set_model([[f"t{(d * 7 + i) % 50}" for i in range(d % 9 + 1)] for d in range(3000)])
    queries = [[f"t{i}", f"t{(i * 3) % 50}"] for i in range(50)]
    expected = model.get_topk(queries, 5)
    opened = tallyrank.load_index(str(index_file(model, tmp_path)))
    results = [None] * 4

    def run(i):
        results[i] = opened.get_topk(queries[i:] + queries[:i], 5)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, got in enumerate(results):
        assert same(got, tuple(x[i:] + x[:i] for x in expected))


def test_a_model_file_is_not_an_index(bm25, tmp_path):
    bm25.save_model(str(tmp_path / "model.pkl"))
    with pytest.raises(tallyrank.IndexFileError, match="magic"):
        tallyrank.load_index(str(tmp_path / "model.pkl"))
