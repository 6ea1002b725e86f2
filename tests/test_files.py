import os
import pathlib
import pickle

import pytest

import tallyrank
from exact import same


@pytest.fixture
def base():
    return tallyrank.Base()


def write_pickle(path, value, protocol=None):
    with open(path, "wb") as f:
        pickle.dump(value, f, protocol=protocol)
    return str(path)


@pytest.mark.parametrize("corpus", [["one text", "zwei", "\u4e09"], []])
def test_corpus_round_trip(base, tmp_path, corpus):
    path = tmp_path / "corpus.pkl"
    assert base.save_corpus(str(path), corpus) is None
    assert base.load_corpus(str(path)) == corpus
    with open(path, "rb") as f:
        assert pickle.load(f) == {"corpus": corpus}
    assert sorted(os.listdir(tmp_path)) == ["corpus.pkl"]


def test_save_replaces_the_whole_file_and_keeps_its_mode(base, tmp_path):
    path = tmp_path / "corpus.pkl"
    base.save_corpus(str(path), ["a much longer first text"] * 50)
    os.chmod(path, 0o640)
    base.save_corpus(str(path), ["short"])
    assert base.load_corpus(str(path)) == ["short"]
    assert os.stat(path).st_mode & 0o777 == 0o640


def test_paths_may_be_path_objects_or_bytes(base, tmp_path):
    path = tmp_path / "corpus.pkl"
    base.save_corpus(path, ["x"])
    assert base.load_corpus(os.fsencode(path)) == ["x"]
    with pytest.raises(TypeError):
        base.load_corpus(3)


@pytest.mark.parametrize("stored, loaded", [
    (("a", "b"), ["a", "b"]),
    ("ab", ["a", "b"]),
    ([["tok", "ens"]], [["tok", "ens"]]),
])
def test_load_corpus_makes_a_list_of_any_sequence(base, tmp_path, stored, loaded):
    assert base.load_corpus(write_pickle(tmp_path / "c.pkl", {"corpus": stored})) == loaded


def test_load_corpus_accepts_key_value_pairs(base, tmp_path):
    assert base.load_corpus(write_pickle(tmp_path / "c.pkl", [("corpus", ["x"])])) == ["x"]


@pytest.mark.parametrize("content, error", [
    ({"corpus": 3}, TypeError),
    ({"other": []}, KeyError),
    (5, TypeError),
])
def test_load_corpus_errors(base, tmp_path, content, error):
    with pytest.raises(error):
        base.load_corpus(write_pickle(tmp_path / "c.pkl", content))


def test_missing_files_and_directories(base, tmp_path):
    with pytest.raises(FileNotFoundError):
        base.load_corpus(str(tmp_path / "absent.pkl"))
    with pytest.raises(FileNotFoundError):
        base.save_corpus(str(tmp_path / "no" / "such" / "dir.pkl"), ["x"])
    assert list(tmp_path.iterdir()) == []


def test_a_save_through_a_symbolic_link_replaces_the_file_it_points_to(base, tmp_path):
    # As editors save: the link stays a link, its target gets the new content, written
    # beside the target (a file system may not rename across directories).
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "corpus.pkl"
    base.save_corpus(str(target), ["old"])
    link = tmp_path / "link.pkl"
    link.symlink_to(target)
    relative = tmp_path / "data" / "relative.pkl"
    relative.symlink_to("corpus.pkl")
    for path, texts in ((link, ["new"]), (relative, ["newer"])):
        base.save_corpus(str(path), texts)
        assert path.is_symlink() and base.load_corpus(str(target)) == texts
    dangling = tmp_path / "dangling.pkl"
    dangling.symlink_to(tmp_path / "data" / "made.pkl")
    base.save_corpus(str(dangling), ["made"])
    assert dangling.is_symlink() and base.load_corpus(str(tmp_path / "data" / "made.pkl")) == ["made"]
    assert sorted(os.listdir(tmp_path / "data")) == ["corpus.pkl", "made.pkl", "relative.pkl"]


def special_file(tmp_path, kind):
    if kind == "directory":
        (tmp_path / "special").mkdir()
    elif kind == "FIFO":
        os.mkfifo(tmp_path / "special")
    elif kind == "socket":
        import socket
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(tmp_path / "special"))
        listener.close()
    else:
        (tmp_path / "special").symlink_to("/dev/null")
    return tmp_path / "special"


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs POSIX special files")
@pytest.mark.parametrize("kind, error, message", [
    ("directory", IsADirectoryError, "Is a directory"),
    ("FIFO", OSError, "is a FIFO; a save replaces only a regular file"),
    ("socket", OSError, "is a socket; a save replaces only a regular file"),
    ("device", OSError, "is a character device; a save replaces only a regular file"),  # a link to /dev/null
])
def test_a_save_replaces_only_a_regular_file(base, tmp_path, kind, error, message):
    path = special_file(tmp_path, kind)
    before = os.lstat(path)
    with pytest.raises(error, match=message) as raised:
        base.save_corpus(str(path), ["x"])
    assert raised.value.filename == str(path)
    model = tallyrank.BM25()
    model.set_model([["a"]])
    with pytest.raises(error, match=message):
        model.save_model(str(path))
    assert os.lstat(path).st_mode == before.st_mode and os.lstat(path).st_ino == before.st_ino
    assert os.listdir(tmp_path) == ["special"]


def test_a_save_works_wherever_the_name_fits(base, tmp_path):
    # The temporary file's name is short, whatever the target's: a name of 254 bytes
    # (the most most file systems take is 255) saves.
    path = tmp_path / ("n" * 250 + ".pkl")
    base.save_corpus(str(path), ["long name"])
    assert base.load_corpus(str(path)) == ["long name"]
    assert os.listdir(tmp_path) == [path.name]


def test_save_errors_name_the_target(base, tmp_path):
    path = tmp_path / "missing" / "corpus.pkl"
    with pytest.raises(FileNotFoundError) as raised:
        base.save_corpus(str(path), ["x"])
    assert raised.value.filename == str(path)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("content", [b"not a pickle", b"\x80\x04\x95", b""])
def test_corrupt_files_raise_and_change_nothing(tmp_path, content):
    path = tmp_path / "bad.pkl"
    path.write_bytes(content)
    model = tallyrank.BM25()
    model.set_model([["a"]])
    before = model.tf
    with pytest.raises(Exception) as raised:
        model.load_model(str(path))
    assert isinstance(raised.value, (pickle.UnpicklingError, EOFError, ValueError))
    assert model.tf == before


class Boom:
    def __reduce__(self):
        return (os.system, ("touch pwned",))


def test_files_cannot_run_code(base, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    path = write_pickle(tmp_path / "evil.pkl", {"corpus": [Boom()]})
    with pytest.raises(pickle.UnpicklingError, match="forbidden"):
        base.load_corpus(path)
    model = tallyrank.BM25()
    with pytest.raises(pickle.UnpicklingError):
        model.load_model(write_pickle(tmp_path / "evil2.pkl", {"k": Boom()}))
    assert not (tmp_path / "pwned").exists()


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_dicts_of_builtins_load_at_every_protocol(base, tmp_path, protocol):
    value = ["s", b"bytes", b"", 1, -2**70, 1.5, True, None, (1, "t"), {"k": [1.0]}]
    path = write_pickle(tmp_path / "p.pkl", {"corpus": value}, protocol)
    assert base.load_corpus(path) == value


def test_failed_save_leaves_the_old_file(base, tmp_path):
    path = tmp_path / "corpus.pkl"
    base.save_corpus(str(path), ["old"])
    before = path.read_bytes()
    with pytest.raises(UnicodeDecodeError):
        base.save_corpus(str(path), [b"\xff\xfe"])
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["corpus.pkl"]


def test_failed_model_save_leaves_the_old_file(tmp_path):
    path = tmp_path / "model.pkl"
    model = tallyrank.BM25()
    model.set_model([["a", "b"], ["b"]])
    model.save_model(str(path))
    before = path.read_bytes()
    model.set_model([[b"\xff"]])  # a token that is not UTF-8 cannot become a str key
    with pytest.raises(UnicodeDecodeError):
        model.save_model(str(path))
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["model.pkl"]


@pytest.fixture
def saved_bm25(tmp_path):
    model = tallyrank.BM25()
    model.set_model([["a", "b"], ["b", "c", "c"]], 1.2, 0.5)
    path = tmp_path / "bm25.pkl"
    model.save_model(str(path))
    with open(path, "rb") as f:
        return model, pickle.load(f)


def test_model_file_is_a_plain_dict_in_key_order(saved_bm25):
    model, content = saved_bm25
    assert list(content) == ["k", "b", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"]
    assert same(content["tf"], model.tf) and same(content["idf"], model.idf)
    assert content["freq"] == model.freq and content["doc_n"] == 2


def built_state(model):
    return (model.k, model.b, model.doc_n, model.avgdl, model.dl, model.freq, model.df, model.tf, model.idf)


@pytest.mark.parametrize("change, error, message", [
    (lambda c: c.pop("b"), KeyError, "'b'"),
    (lambda c: c.pop("idf"), KeyError, "'idf'"),
    (lambda c: c.update(tf={"a": "xy"}), RuntimeError, 'key "tf": tf must be a dict of str to lists of float, not str'),
    (lambda c: c.update(doc_n=-1), RuntimeError, 'key "doc_n": doc_n must be a non-negative int, not int'),
    (lambda c: c.update(dl=3.0), RuntimeError, 'key "dl": dl must be a list of non-negative ints, not float'),
    (lambda c: c.update(freq=[{"a": 1.5}]), RuntimeError, 'key "freq": freq must be a non-negative int, not float'),
])
def test_model_loads_are_all_or_nothing(saved_bm25, tmp_path, change, error, message):
    _, content = saved_bm25
    change(content)
    path = write_pickle(tmp_path / "broken.pkl", content)
    model = tallyrank.BM25()
    model.set_model([["x"]], 2.0, 0.1)
    before = built_state(model)
    with pytest.raises(error, match=message):
        model.load_model(path)
    assert same(built_state(model), before)


def test_model_round_trip_restores_every_field(saved_bm25, tmp_path):
    original, content = saved_bm25
    content["extra"] = "ignored"
    loaded = tallyrank.BM25()
    loaded.load_model(pathlib.Path(write_pickle(tmp_path / "m.pkl", content)))
    assert same(built_state(loaded), built_state(original))
    queries = [["a"], ["c", "b"], ["zzz"]]
    assert same(loaded.get_scores(queries), original.get_scores(queries))
