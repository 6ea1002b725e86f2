"""What both harnesses share: the classes, a fingerprint of an object's whole state, the
exceptions a bad input may raise, and a watch on what a call does besides its own work."""

import pickle
import sys

import tallyrank

CLASSES = [tallyrank.Base, tallyrank.TFIDF, tallyrank.BM25, tallyrank.BM11, tallyrank.BM15,
           tallyrank.BM25L, tallyrank.BM25Plus, tallyrank.BM25T, tallyrank.BM25F]


def attributes(cls):
    """The read-write attributes of `cls`, Base's included, in a fixed order."""
    return sorted(name for name in dir(cls) if isinstance(getattr(cls, name), property))


ATTRIBUTES = {cls: attributes(cls) for cls in CLASSES}


def state(obj):
    """Every attribute of `obj` as bytes that compare bit for bit (NaN equal to itself,
    0.0 unlike -0.0); an attribute that cannot be read is kept as its error."""
    values = []
    for name in ATTRIBUTES[type(obj)]:
        try:
            values.append(getattr(obj, name))
        except Exception as e:  # a term that is not UTF-8 cannot become a str key
            values.append(f"{type(e).__name__}: {e}")
    return pickle.dumps(values)


class Unexpected(AssertionError):
    """A call did something a bad input must never make it do."""


def check_refusal(error, allowed, what):
    """A refused call must raise one of `allowed` with a message."""
    if not isinstance(error, allowed):
        raise Unexpected(f"{what} raised {type(error).__name__}: {error}") from error
    if isinstance(error, KeyError):
        return
    if not str(error).strip():
        raise Unexpected(f"{what} raised {type(error).__name__} without a message") from error


# Audit events that running code from a file would cause. "open" is watched separately:
# a load may open its own file and nothing else.
FORBIDDEN_EVENTS = ("os.system", "os.exec", "os.posix_spawn", "os.spawn", "os.fork",
                    "subprocess.Popen", "ctypes.", "socket.", "exec", "compile", "import",
                    "pickle.find_class", "os.remove", "os.rename", "os.unlink", "shutil.",
                    "builtins.input", "code.", "sys.settrace", "sys.setprofile")


class Watch:
    """Records forbidden audit events while active (an audit hook cannot be removed, so
    one hook is installed and switched on and off)."""

    def __init__(self):
        self.active = False
        self.allowed_path = None
        self.seen = []
        sys.addaudithook(self._hook)

    def _hook(self, event, args):
        if not self.active:
            return
        if event == "open":
            if args and args[0] != self.allowed_path:
                self.seen.append((event, args[0]))
            return
        if event.startswith(FORBIDDEN_EVENTS):
            self.seen.append((event, args[:1]))

    def __call__(self, allowed_path=None):
        self.allowed_path = allowed_path
        return self

    def __enter__(self):
        self.seen = []
        self.active = True

    def __exit__(self, *exc):
        self.active = False
        if self.seen:
            raise Unexpected(f"the call caused {self.seen}")
        return False
