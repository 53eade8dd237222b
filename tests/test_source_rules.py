"""Rules of the C++ sources that hold by construction, read from cpp/.

A list or tuple made with a size holds empty slots until it is filled, and any Python code that runs
meanwhile (a signal handler or another thread at a check site, a hook, a collection's callbacks)
reaches it through `gc.get_objects()` and crashes on them. So no code makes one but the runtime's
helpers, which take items already held and fill the container before anything else can run:
rt::list_of, rt::tuple_of, Args::slice (and rt::list / rt::tuple convert an iterable). pybind11's
`py::list(x)` / `py::tuple(x)` are refused whatever `x` is: a size and an object read alike."""

import pathlib
import re

import pytest

CPP = pathlib.Path(__file__).resolve().parent.parent / "cpp"

# Where a sized construction stays, each reviewed: (path under cpp/, the text it makes it with, why).
ALLOWED = [
    ("runtime/src/operations.cpp", "PyList_New(n)", "the helpers themselves"),
    ("runtime/src/operations.cpp", "PyTuple_New(n)", "the helpers themselves"),
    ("runtime/src/function.cpp", "PyTuple_New(nargs - npos)",
     "the *args tuple of a call, filled at once from the caller's argument array, on the call path"),
]

WRAPPER = re.compile(r"\bpy::(list|tuple)\b(?!\s*(::|>|&|\*|,|\)|;))")
DECLARATOR = re.compile(r"\s*([A-Za-z_]\w*)?\s*([({])")
C_API = re.compile(r"\b(PyList_New|PyTuple_New)\s*\(")
# A parameter list (`py::list f(py::handle x, const T& y)`): a name after a type.
PARAMETER = re.compile(r"[\w>&*]\s+[&*]*[A-Za-z_]\w*\s*(,|=|$)")


def code_only(text):
    """`text` with comments and the insides of string and character literals blanked, offsets kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif text[i] in "\"'":
            j = i + 1
            while j < n and text[j] != text[i]:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i] + re.sub(r"[^\n]", " ", text[i + 1:j]) + text[i:j + 1][-1:])
            i = j + 1
            continue
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


def closing(text, start):
    """The position of the bracket that closes the one at `start`."""
    depth = 0
    for j in range(start, len(text)):
        if text[j] in "({[":
            depth += 1
        elif text[j] in ")}]":
            depth -= 1
            if depth == 0:
                return j
    return len(text)


def sized_constructions(source):
    """(offset, text) of each list or tuple made with a size or converted by pybind11 in `source`."""
    text = code_only(source)
    found = []

    def add(start, end):
        found.append((start, re.sub(r"\s+", " ", source[start:end + 1])))

    for match in WRAPPER.finditer(text):
        at, first = match.end(), match.start()
        while declarator := DECLARATOR.match(text, at):  # `py::list a(6), b(6);` declares two
            end = closing(text, declarator.start(2))
            inside = text[declarator.start(2) + 1:end].strip()
            if inside and not PARAMETER.search(inside):
                add(first, end)
            more = re.compile(r"\s*,\s*").match(text, end + 1)
            if not more or not declarator.group(1):
                break
            at = first = more.end()
    for match in C_API.finditer(text):
        end = closing(text, match.end() - 1)
        if text[match.end():end].strip() != "0":
            add(match.start(), end)
    return sorted(found)


@pytest.mark.parametrize("source, expected", [
    ("py::list out(n);", ["py::list out(n)"]),
    ("py::list freedom(6), stiffness(6);", ["py::list freedom(6)", "stiffness(6)"]),
    ("py::tuple args{count};", ["py::tuple args{count}"]),
    ("return py::tuple(self.attr(\"_x\"_py));", ["py::tuple(self.attr(\"_x\"_py))"]),
    ("PyObject* t = PyTuple_New(k + 1);", ["PyTuple_New(k + 1)"]),
    ("PyList_New (\n  size);", ["PyList_New ( size)"]),
    ("py::list a; py::tuple b = py::tuple(); PyTuple_New(0); py::list& c = d;", []),
    ("py::list unique(const std::vector<py::object>& layers, Read read);", []),
    ("std::vector<py::list> v; f(py::list(), x); // py::list out(n)\n/* PyList_New(n) */ g(\"py::list(n)\");", []),
], ids=["sized", "two-declarators", "braces", "conversion", "c-api", "c-api-spaced", "empty", "declaration",
        "comments-and-texts"])
def test_the_rule_finds_every_spelling(source, expected):
    assert [text for _, text in sized_constructions(source)] == expected


def test_lists_and_tuples_are_made_whole_by_the_runtime():
    refused = []
    allowed_unused = set(ALLOWED)
    for path in sorted(CPP.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        relative = path.relative_to(CPP).as_posix()
        source = path.read_text(encoding="utf-8")
        for offset, text in sized_constructions(source):
            entry = next((e for e in ALLOWED if e[0] == relative and e[1] == text), None)
            if entry:
                allowed_unused.discard(entry)
            else:
                line = source.count("\n", 0, offset) + 1
                refused.append(f"cpp/{relative}:{line}: {text}")
    assert not refused, (
        "a list or tuple made with a size, or converted by pybind11: gather the items, then make it whole "
        "with rt::list_of / rt::tuple_of / Args::slice (rt::list / rt::tuple convert an iterable):\n  "
        + "\n  ".join(refused))
    assert not allowed_unused, f"allowed sites no longer in the sources: {sorted(allowed_unused)}"
