"""Writes the seed inputs of both harnesses into a directory: for files.py, every class's
model file and a corpus file at every protocol, cut short, and with a value of the wrong
type under each key (first byte 0: the bytes are the file), and a few inputs of its other
two modes; for calls.py, a few byte strings.

  python tools/fuzz/seeds.py FILES_DIR CALLS_DIR"""

import os
import pickle
import sys
import tempfile

import models
import common

import tallyrank


def file_contents():
    path = os.path.join(tempfile.mkdtemp(), "model.pkl")
    contents = []
    for cls in common.CLASSES[1:]:
        models.built(cls).save_model(path)
        with open(path, "rb") as f:
            contents.append(pickle.load(f))
    contents.append({"corpus": [" ".join(doc) for doc in models.CORPUS]})
    return contents


def file_seeds():
    for content in file_contents():
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            data = pickle.dumps(content, protocol)
            yield data
            yield data[:len(data) // 2]
        for key in content:
            for wrong in (None, "text", -1, 2**64, float("nan"), [None], {"x": None}, [[1.5]]):
                yield pickle.dumps({**content, key: wrong})


def main(files_dir, calls_dir):
    os.makedirs(files_dir, exist_ok=True)
    os.makedirs(calls_dir, exist_ok=True)
    seeds = [b"\x00" + data for data in file_seeds()]
    seeds += [bytes([mode]) + os.urandom(64) for mode in (1, 2) for _ in range(8)]
    for i, seed in enumerate(seeds):
        with open(os.path.join(files_dir, f"seed-{i:04d}"), "wb") as f:
            f.write(seed)
    for i in range(16):
        with open(os.path.join(calls_dir, f"seed-{i:04d}"), "wb") as f:
            f.write(os.urandom(256))
    print(f"{len(seeds)} file seeds, 16 call seeds")


if __name__ == "__main__":
    main(*sys.argv[1:3])
