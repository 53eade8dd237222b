"""The one check that a korvel function has the signature of a plain def.

    assert_same_signature(Brevan.__dict__["execute"], "self, timeout: int = 25 -> None",
                          qualname="Brevan.execute", module="korvel.external.brevan")
    assert_same_signature(ours.walk, twins.walk)

The expected function is a plain def, or the text of its signature in one of two forms: as a
declaration writes it ("self, key: str, *, flag: bool = False -> Optional[File]", annotations kept
as text, as `from __future__ import annotations` keeps them) or as inspect prints it
("(self, key: 'str', *, flag: 'bool' = False) -> 'Optional[File]'").
"""

import __future__
import inspect
import sys

import pytest

_P = inspect.Parameter
_UNSET = object()

# From 3.13 a class statement records its first line and the attributes its methods assign;
# a declared class has no source to take them from.
CLASS_STATEMENT_ONLY = frozenset({"__firstlineno__", "__static_attributes__"} if sys.version_info >= (3, 13) else ())


# Before 3.11 the enum module gives an enumeration declared without a docstring one of its own.
UNDOCUMENTED_ENUM_DOC = None if sys.version_info >= (3, 11) else "An enumeration."


def class_namespace(cls):
    """The names of the namespace of `cls` in order, without those only a class statement makes."""
    return [name for name in vars(cls) if name not in CLASS_STATEMENT_ONLY]


def compiled_doc(doc):
    """`doc` as the compiler keeps a docstring written in source: from 3.13 it removes the
    indentation (a declared docstring is kept as written)."""
    if doc is None or sys.version_info < (3, 13):
        return doc
    namespace = {}
    exec(compile(repr(doc), "<docstring>", "exec", dont_inherit=True, optimize=0), namespace)
    return namespace["__doc__"]


def _split_arrow(text):
    """'params -> returns' split at the arrow outside brackets and strings."""
    depth, quote, i = 0, None, 0
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and text.startswith("->", i):
            return text[:i], text[i + 2:]
        i += 1
    return text, None


def plain_def(signature, qualname, *, globals=None, doc=None):
    """A pure-Python function with this signature, qualname and docstring; defaults are evaluated
    in `globals`."""
    name = qualname.rsplit(".", 1)[-1]
    if signature.lstrip().startswith("("):
        source, flags = f"def {name}{signature}: pass", 0  # inspect's form: annotations are quoted
    else:
        params, returns = _split_arrow(signature)
        arrow = f" -> {returns}" if returns is not None else ""
        source, flags = f"def {name}({params}){arrow}: pass", __future__.annotations.compiler_flag
    namespace = {}
    exec(compile(source, "<plain def>", "exec", flags=flags, dont_inherit=True),
         {} if globals is None else globals, namespace)
    function = namespace[name]
    function.__qualname__ = qualname
    function.__doc__ = doc
    return function


def raw(cls, name):
    """The function under a class attribute: unwrapped from staticmethod and classmethod, the
    getter of a property."""
    member = vars(cls)[name]
    if isinstance(member, property):
        return member.fget
    return member.__func__ if isinstance(member, (staticmethod, classmethod)) else member


def bad_calls(signature):
    """Calls that fail to bind to `signature`, one of each kind of argument error."""
    params = list(signature.parameters.values())
    positional = [p for p in params if p.kind in (_P.POSITIONAL_ONLY, _P.POSITIONAL_OR_KEYWORD)]
    required = [p for p in positional if p.default is _P.empty]
    keyword_only = {p.name: 0 for p in params if p.kind is _P.KEYWORD_ONLY and p.default is _P.empty}
    varargs = any(p.kind is _P.VAR_POSITIONAL for p in params)
    varkw = any(p.kind is _P.VAR_KEYWORD for p in params)
    filled = tuple(range(len(required)))

    calls = [((), {})]
    if not varargs:
        calls.append((tuple(range(len(positional) + 1)), keyword_only))
    if not varkw:
        calls.append((filled, {**keyword_only, "no_such_parameter": 0}))
    for i, p in enumerate(positional):
        if p.kind is _P.POSITIONAL_OR_KEYWORD:
            calls.append((tuple(range(i + 1)), {**keyword_only, p.name: 0}))
            break
    calls += [((), {p.name: 0}) for p in positional if p.kind is _P.POSITIONAL_ONLY]
    if required:
        calls.append((filled[:-1], keyword_only))
    if keyword_only:
        calls.append((filled, {}))
    return calls


def _refuses(plain, call):
    """Whether the plain def refuses the call with a TypeError (its body does nothing)."""
    args, kwargs = call
    try:
        plain(*args, **kwargs)
    except TypeError:
        return True
    return False


def assert_same_binding_errors(ours, plain, calls):
    """Each call, which the plain def must refuse with a TypeError, ours refuses with the same text."""
    for args, kwargs in calls:
        with pytest.raises(TypeError) as expected:
            plain(*args, **kwargs)
        with pytest.raises(TypeError) as refused:
            ours(*args, **kwargs)
        assert str(refused.value) == str(expected.value), (args, kwargs)


def assert_same_signature(ours, expected, *, qualname=None, module=None, doc=_UNSET, globals=None, calls=()):
    """`ours` has the signature of the plain def `expected` (or of its signature text): parameters,
    kinds, defaults, annotations as text, code object counts and names, name and qualname, the
    docstring (of a given def, or `doc` when given), the module when given, and the interpreter's
    TypeError for calls that fail to bind (one of each kind, and those of `calls` that the plain
    def refuses)."""
    if callable(expected):
        plain = expected
        qualname = qualname or plain.__qualname__
        if doc is _UNSET:
            doc = plain.__doc__
    else:
        assert qualname, "a signature text needs the qualname"
        plain = plain_def(expected, qualname, globals=globals)
    assert ours.__qualname__ == qualname
    assert ours.__name__ == plain.__name__
    if module is not None:
        assert ours.__module__ == module
    if doc is not _UNSET:
        assert ours.__doc__ == doc

    theirs = inspect.signature(plain)
    assert inspect.signature(ours) == theirs
    assert str(inspect.signature(ours)) == str(theirs)  # default reprs too: 1 is not True
    if isinstance(expected, str) and expected.lstrip().startswith("("):
        assert str(inspect.signature(ours)) == expected
    assert ours.__annotations__ == plain.__annotations__
    assert ours.__defaults__ == plain.__defaults__
    assert ours.__kwdefaults__ == plain.__kwdefaults__
    code, plain_code = ours.__code__, plain.__code__
    flags = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS
    nparams = len(theirs.parameters)
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount, code.co_flags & flags,
            code.co_varnames[:nparams]) == (plain_code.co_argcount, plain_code.co_posonlyargcount,
                                            plain_code.co_kwonlyargcount, plain_code.co_flags & flags,
                                            plain_code.co_varnames[:nparams])

    # Only calls the plain def refuses: one that binds would run our body.
    assert_same_binding_errors(ours, plain, [c for c in bad_calls(theirs) + list(calls) if _refuses(plain, c)])
