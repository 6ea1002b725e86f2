"""Saves under stress: two processes writing one path at once, a writer killed in the
middle, and a write that the file system refuses part way."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import tallyrank

# Each writer saves its own corpus, large enough that a save takes a while.
WRITER = textwrap.dedent("""
    import sys, tallyrank
    path, tag, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    corpus = [f"{tag} {i} " * 5 for i in range(20000)]
    base = tallyrank.Base()
    print("ready", flush=True)
    for _ in range(rounds):
        base.save_corpus(path, corpus)
""")


def writer(path, tag, rounds):
    process = subprocess.Popen([sys.executable, "-c", WRITER, str(path), tag, str(rounds)],
                               stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline() == "ready\n"
    return process


def corpus_of(tag):
    return [f"{tag} {i} " * 5 for i in range(20000)]


def test_two_processes_saving_one_path_leave_a_whole_file(tmp_path):
    path = tmp_path / "corpus.pkl"
    base = tallyrank.Base()
    base.save_corpus(str(path), corpus_of("o"))
    writers = [writer(path, "a", 15), writer(path, "b", 15)]
    seen = set()
    while any(w.poll() is None for w in writers):
        seen.add(base.load_corpus(str(path))[0][0])  # every read finds a whole file
    assert [w.wait() for w in writers] == [0, 0]
    assert base.load_corpus(str(path)) in (corpus_of("a"), corpus_of("b"))
    assert seen <= {"o", "a", "b"}
    assert os.listdir(tmp_path) == ["corpus.pkl"]


def test_a_writer_killed_mid_save_leaves_the_old_or_the_new_file(tmp_path):
    path = tmp_path / "corpus.pkl"
    base = tallyrank.Base()
    base.save_corpus(str(path), corpus_of("o"))
    for delay in (0.0, 0.05, 0.1, 0.2):
        process = writer(path, "k", 1000)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait()
        assert base.load_corpus(str(path)) in (corpus_of("o"), corpus_of("k"))
    # A killed writer may leave its temporary file behind, never a partial target.
    assert all(name == "corpus.pkl" or name.startswith(".tallyrank-") for name in os.listdir(tmp_path))


@pytest.mark.skipif(not hasattr(signal, "SIGXFSZ"), reason="needs RLIMIT_FSIZE")
def test_a_write_refused_part_way_leaves_the_old_file(tmp_path):
    # The file size limit makes the write fail with EFBIG after the first 64 KiB, as a
    # full disk would.
    path = tmp_path / "corpus.pkl"
    tallyrank.Base().save_corpus(str(path), ["old"])
    before = path.read_bytes()
    script = textwrap.dedent("""
        import resource, signal, sys, tallyrank
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
        try:
            tallyrank.Base().save_corpus(sys.argv[1], ["new" * 100] * 10000)
        except OSError as e:
            print(type(e).__name__, e.errno)
    """)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True)
    assert done.stdout.split()[0] == "OSError" or done.stdout.startswith("OSError")
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["corpus.pkl"]
