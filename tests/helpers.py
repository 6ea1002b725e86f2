"""Model files in a test's temporary directory."""


def model_file(model, tmp_path, name="model.pkl"):
    """Saves `model` under tmp_path and returns the file's path as a str."""
    path = str(tmp_path / name)
    model.save_model(path)
    return path


def reloaded(model, cls, tmp_path):
    """A new `cls` object loaded from the file that `model` saves."""
    loaded = cls()
    loaded.load_model(model_file(model, tmp_path))
    return loaded
