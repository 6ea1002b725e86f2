"""The models the tool can build, with the parameters of each one's ``set_model``.

Parameter defaults live in the extension module: an option the user leaves out is not
passed at all.
"""

from __future__ import annotations

from typing import Dict, List, Sequence

import tallyrank

from .errors import CliError

# Parameters after the corpus, in order; every one is also a readable attribute.
PARAMETERS: Dict[str, Sequence[str]] = {
    "TFIDF": (),
    "BM25": ("k", "b"),
    "BM11": ("k",),
    "BM15": ("k",),
    "BM25L": ("k", "b", "delta"),
    "BM25Plus": ("k", "b", "delta"),
    "BM25T": ("k", "b", "eps", "max_iter"),
    "BM25F": ("k", "b", "w"),
}
# Takes a corpus of fields, each a list of documents; `b` and `w` hold one value per field.
FIELDED = "BM25F"
OPTION = {name: "--" + name.replace("_", "-") for name in ("k", "b", "delta", "eps", "max_iter", "w", "idf_form")}
# The forms of the IDF of the models whose IDF is Base's (a keyword of their set_model, kept
# by the model), the module's default first; TFIDF and BM25F have IDFs of their own.
IDF_FORMS = ("smoothed", "plus_one", "plain", "rsj")
DEFAULT_IDF_FORM = "smoothed"
TAKES_IDF_FORM = ("BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T")
# Each form's formula, N documents, df of them holding the term.
IDF_FORMULAS = {
    "smoothed": "ln(N + 1) − ln(df + 0.5)",
    "plus_one": "ln((N + 1) / df)",
    "plain": "ln(N / df)",
    "rsj": "ln(N − df + 0.5) − ln(df + 0.5)",
}


def available() -> List[str]:
    """The models of the installed extension module, in registration order."""
    return [name for name in PARAMETERS if hasattr(tallyrank, name)]


def default_model(field_count: int) -> str:
    return FIELDED if field_count > 1 else "BM25"


def check_choice(name: str, fields: Sequence[str], given: Dict[str, object]) -> Dict[str, object]:
    """The keyword arguments of `name`'s set_model, from the options the user gave."""
    if name not in available():
        raise CliError(f"this tallyrank has no model {name}; it has {', '.join(available())}")
    if len(fields) > 1 and name != FIELDED:
        raise CliError(f"{name} indexes one field; several fields ({', '.join(fields)}) need {FIELDED}")
    accepted = tuple(PARAMETERS[name]) + (("idf_form",) if name in TAKES_IDF_FORM else ())
    for parameter, value in given.items():
        if parameter not in accepted:
            options = ", ".join(OPTION[p] for p in accepted) or "none"
            raise CliError(f"{OPTION[parameter]} does not apply to {name} (its options: {options})")
        if isinstance(value, list):
            if name != FIELDED and len(value) != 1:
                raise CliError(f"{OPTION[parameter]} takes one value for {name}")
            if name == FIELDED and len(value) != len(fields):
                raise CliError(f"{OPTION[parameter]} needs one value per field ({len(fields)}: {', '.join(fields)})")
    return {p: (v[0] if isinstance(v, list) and name != FIELDED else v) for p, v in given.items()}


# The term-frequency inputs of the weights: the module's default first.
TERM_FREQUENCIES = ("presence", "count")
# The tool's own default: counts rank better on every judged collection of
# bench/EFFECTIVENESS.md (BM25's MAP 0.2094 with presence, 0.3461 with counts on cacm).
DEFAULT_TERM_FREQUENCY = "count"


def build(name: str, corpus: list, arguments: Dict[str, object], term_frequency: str = "presence") -> tallyrank.Base:
    """`corpus` is a list of token lists, or for the fielded model a list of fields of them."""
    model = getattr(tallyrank, name)(term_frequency=term_frequency)
    model.set_model(corpus, **arguments)
    return model


def parameters_of(name: str, model: tallyrank.Base) -> Dict[str, object]:
    """The set_model parameters the model holds, and its IDF form when it is not the default."""
    parameters = {p: getattr(model, p) for p in PARAMETERS[name]}
    form = getattr(model, "idf_form", DEFAULT_IDF_FORM)
    if form != DEFAULT_IDF_FORM:
        parameters["idf_form"] = form
    return parameters
