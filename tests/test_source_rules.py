"""Rules of the C++ sources that hold by construction, read from cpp/.

A list or tuple made with a size holds empty slots until it is filled, and any Python code that runs
meanwhile (a signal handler or another thread at a check site, a hook, a collection's callbacks)
reaches it through `gc.get_objects()` and crashes on them. So no code makes one but the runtime's
helpers, which take items already held and fill the container before anything else can run:
rt::list_of, rt::tuple_of, Args::slice (and rt::list / rt::tuple convert an iterable). pybind11's
`py::list(x)` / `py::tuple(x)` are refused whatever `x` is: a size and an object read alike."""

import functools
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


@functools.cache  # each file's, for each rule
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


# ---- Functions handed to the interpreter -----------------------------------------------------------
#
# Every function of korvel's that the interpreter calls is an rt::entry (rt.h), which makes the
# thread known to the runtime first, so that it parks if the exiting interpreter ends it there.
# tests/runtime/test_entries.py reads what the modules hand over from the interpreter's structs;
# what is handed at run time alone (a pending call, a capsule's destructor, a function object's
# vectorcall, a method definition made into a builtin function) it may not meet, so the sources
# hand each as `entry<...>` or nullptr (or a function of the interpreter's own, `Py...`).

# The calls that hand a function over, by the position of its argument.
HANDING_CALLS = {"Py_AddPendingCall": 0, "PyCapsule_New": 2, "PyCapsule_SetDestructor": 1}
# The tables of functions, by the positions of the functions in each record.
HANDING_TABLES = {"PyMethodDef": (1,), "PyGetSetDef": (1, 2)}
CALL = re.compile(r"\b(" + "|".join(HANDING_CALLS) + r")\s*\(")
TABLE = re.compile(r"\b(" + "|".join(HANDING_TABLES) + r")\s+\w+\s*(\[\s*\])?\s*=\s*\{")
VECTORCALL = re.compile(r"\bvectorcall\s*=(?!=)\s*([^;]+);")
CAST = re.compile(r"(?:reinterpret_cast|static_cast)\s*<.*?>\s*\((.*)\)", re.S)
HANDED_WELL = re.compile(r"(rt::)?entry\s*<.+>|nullptr|_?Py[A-Z]\w*", re.S)


def items(text, start):
    """[(offset, text)] of the items inside the bracket at `start`, split at its own commas."""
    end, found, depth, begin = closing(text, start), [], 0, start + 1
    for j in range(start + 1, end + 1):
        if text[j] in "({[" and j < end:
            depth += 1
        elif text[j] in ")}]" and j < end:
            depth -= 1
        elif depth == 0 and (text[j] == "," or j == end):
            if text[begin:j].strip():
                found.append((begin + len(text[begin:j]) - len(text[begin:j].lstrip()), text[begin:j].strip()))
            begin = j + 1
    return found


def handed_functions(source):
    """(offset, how, expression) of each function that `source` hands the interpreter at run time."""
    text = code_only(source)
    found = []
    for match in CALL.finditer(text):
        arguments = items(text, match.end() - 1)
        position = HANDING_CALLS[match.group(1)]
        if position < len(arguments):
            found.append((match.start(), match.group(1), arguments[position][1]))
    for match in VECTORCALL.finditer(text):
        found.append((match.start(), "vectorcall", match.group(1).strip()))
    for match in TABLE.finditer(text):
        records = items(text, match.end() - 1)
        if not match.group(2):  # one record, not an array of them
            records = [(match.end() - 1, "{")]
        for offset, record in records:
            if record.startswith("{"):
                fields = items(text, offset)
                found.extend((offset, match.group(1), fields[k][1]) for k in HANDING_TABLES[match.group(1)]
                             if k < len(fields))
    return sorted(found)


def handed_well(expression):
    while cast := CAST.fullmatch(expression.strip()):
        expression = cast.group(1)
    return bool(HANDED_WELL.fullmatch(re.sub(r"\s+", " ", expression.strip())))


@pytest.mark.parametrize("source, expected", [
    ("Py_AddPendingCall(rt::entry<sweep>, nullptr);", [("Py_AddPendingCall", "rt::entry<sweep>", True)]),
    ("if (Py_AddPendingCall(sweep, nullptr) < 0) return;", [("Py_AddPendingCall", "sweep", False)]),
    ("PyCapsule_New(&r, name, entry<forget>); PyCapsule_New(s, f(a, b), nullptr);",
     [("PyCapsule_New", "entry<forget>", True), ("PyCapsule_New", "nullptr", True)]),
    ("PyCapsule_SetDestructor(c, forget);", [("PyCapsule_SetDestructor", "forget", False)]),
    ("f->vectorcall = entry<func_vectorcall>; g->vectorcall = call_it; if (h->vectorcall == x) {}",
     [("vectorcall", "entry<func_vectorcall>", True), ("vectorcall", "call_it", False)]),
    ("PyMethodDef d = {\"close\", rt::entry<close>, METH_NOARGS, nullptr};",
     [("PyMethodDef", "rt::entry<close>", True)]),
    ("PyMethodDef ms[] = {\n  {\"a\", entry<a>, METH_O, \"a, b\"},\n"
     "  {\"t\", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<t>)), METH_FASTCALL, nullptr},\n"
     "  {\"u\", u, METH_O, nullptr},\n  {nullptr, nullptr, 0, nullptr},\n};",
     [("PyMethodDef", "entry<a>", True),
      ("PyMethodDef", "reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<t>))", True),
      ("PyMethodDef", "u", False), ("PyMethodDef", "nullptr", True)]),
    ("PyGetSetDef gs[] = {{\"x\", entry<get_x>, set_x, nullptr, nullptr}, {\"__dict__\", PyObject_GenericGetDict, "
     "PyObject_GenericSetDict, nullptr, nullptr}};",
     [("PyGetSetDef", "entry<get_x>", True), ("PyGetSetDef", "set_x", False),
      ("PyGetSetDef", "PyObject_GenericGetDict", True), ("PyGetSetDef", "PyObject_GenericSetDict", True)]),
    ("// Py_AddPendingCall(sweep, nullptr)\nconst char* t = \"f->vectorcall = g;\";", []),
], ids=["pending-entry", "pending-bare", "capsule-new", "capsule-destructor", "vectorcall", "method",
        "method-table", "getset-table", "comments-and-texts"])
def test_the_handing_rule_finds_every_spelling(source, expected):
    assert [(how, expression, handed_well(expression)) for _, how, expression in handed_functions(source)] == expected


def test_functions_are_handed_to_the_interpreter_as_entries():
    refused = []
    for path in sorted(CPP.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        source = path.read_text(encoding="utf-8")
        for offset, how, expression in handed_functions(source):
            if not handed_well(expression):
                line = source.count("\n", 0, offset) + 1
                refused.append(f"cpp/{path.relative_to(CPP).as_posix()}:{line}: {how}: {expression}")
    assert not refused, ("functions handed to the interpreter that are no rt::entry: hand each as rt::entry<fn> "
                         "(or nullptr):\n  " + "\n  ".join(refused))
