# Exact, fast lexical ranking (TF-IDF and the BM25 family) for pre-tokenised documents.
# The models are the classes of the compiled extension tallyrank._core; Tokenizer and
# tokenize turn text into the token lists that they take. The module keeps no documentation
# string, as the extension has none.

from . import _core
from ._core import *  # noqa: F401,F403  (every model class)
from .tokenizer import Tokenizer, tokenize

# The version of the distribution: pyproject.toml reads it from this line.
__version__ = "0.1.0"

# The classes are made in tallyrank._core but are public here: naming this module in their
# __module__ makes reprs, documentation and pickles refer to tallyrank.<class>, which stays
# valid whatever the extension's own name.
for _cls in vars(_core).values():
    if isinstance(_cls, type) and _cls.__module__ == _core.__name__:
        _cls.__module__ = __name__
del _cls
