"""The installed type stubs against the built module."""

import ast
import os
import subprocess
import sys

import pytest

import tallyrank

STUB = os.path.join(os.path.dirname(tallyrank.__file__), "_core.pyi")


def stub_classes():
    with open(STUB, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return {node.name: node for node in tree.body
            if isinstance(node, ast.ClassDef) and not node.name.startswith("_")}


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    # The optional dependencies of tallyrank.dask may be absent: their types are then unknown.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-dask.*]\nignore_missing_imports = True\n"
                      "[mypy-distributed.*]\nignore_missing_imports = True\n")
    options = ["--mypy-config-file", str(config)]
    try:
        import distributed  # noqa: F401
    except ImportError:  # then tallyrank.dask cannot be imported to be compared
        allowlist = tmp_path / "allowlist.txt"
        allowlist.write_text("tallyrank\\.dask(\\..*)?\n")
        options += ["--allowlist", str(allowlist)]
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", *options, "tallyrank"],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def runtime_signature(function, instance):
    """(argument names, defaults) from the binding library's own account of the row: its
    documentation strings carry no signature, but a refused call lists it."""
    with pytest.raises(TypeError) as refused:
        function(instance, __no_such_argument__=None)
    lines = [line.strip() for line in str(refused.value).splitlines()]
    overloads = [line for line in lines if line[:2] == "1." or line[:2] == "2."]
    assert len(overloads) == 1, lines
    inside = overloads[0][len("1. ("):overloads[0].rindex(") ->")]
    names, defaults = [], {}
    for parameter in split_top_level(inside)[1:]:  # after self
        name, _, rest = parameter.partition(":")
        names.append(name.strip())
        parts = split_top_level(rest, " = ")
        if len(parts) == 2:
            defaults[name.strip()] = ast.literal_eval(parts[1].strip())
    return names, defaults


def split_top_level(text, separator=","):
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        if text[i] in "[(":
            depth += 1
        elif text[i] in "])":
            depth -= 1
        elif depth == 0 and text.startswith(separator, i):
            parts.append(text[start:i])
            start = i = i + len(separator)
            continue
        i += 1
    return parts + [text[start:]]


def stub_signature(function):
    """As the binding library lists a row: keyword-only arguments after a "*"."""
    arguments = function.args.args[1:]
    defaults = function.args.defaults
    named = arguments[len(arguments) - len(defaults):]
    names = [a.arg for a in arguments]
    found = {a.arg: ast.literal_eval(d) for a, d in zip(named, defaults)}
    if function.args.kwonlyargs:
        names.append("*")
        for a, d in zip(function.args.kwonlyargs, function.args.kw_defaults):
            names.append(a.arg)
            if d is not None:
                found[a.arg] = ast.literal_eval(d)
    return names, found


@pytest.mark.parametrize("name", list(stub_classes()))
def test_every_row_has_the_stubbed_argument_names_and_defaults(name):
    cls = getattr(tallyrank, name)
    methods = [node for node in stub_classes()[name].body  # rows, not the pickling protocol
               if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")]
    # Each class stubs exactly the rows it registers itself.
    assert sorted(m.name for m in methods) == sorted(
        attr for attr, value in vars(cls).items()
        if callable(value) and not attr.startswith("_"))
    for method in methods:
        assert runtime_signature(getattr(cls, method.name), cls()) == stub_signature(method), method.name
