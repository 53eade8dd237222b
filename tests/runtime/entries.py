"""The functions of korvel's that the interpreter may call, read from the interpreter's structs, and
each module's table of entries (rt::entry, module.cpp's slots), read from its ELF file: shared by
test_entries.py and the child of the exit test of the entries (entries_at_exit.py).

Every korvel module links its own copy of the runtime; a function pointer lies in the module whose
copy it belongs to, and is an entry where that module's table lists it."""

import ctypes
import functools
import os
import struct

import korvel

# ---- The interpreter's structs, as 3.11 to 3.13 lay them out on a 64-bit build ------------------

WORD = ctypes.sizeof(ctypes.c_void_p)
HAVE_GC, HAVE_VECTORCALL = 1 << 14, 1 << 11
# Function fields of PyTypeObject, by their index in words.
TYPE_SLOTS = {6: "tp_dealloc", 8: "tp_getattr", 9: "tp_setattr", 11: "tp_repr", 15: "tp_hash", 16: "tp_call",
              17: "tp_str", 18: "tp_getattro", 19: "tp_setattro", 23: "tp_traverse", 24: "tp_clear",
              25: "tp_richcompare", 27: "tp_iter", 28: "tp_iternext", 34: "tp_descr_get", 35: "tp_descr_set",
              37: "tp_init", 38: "tp_alloc", 39: "tp_new", 40: "tp_free", 41: "tp_is_gc", 47: "tp_del",
              49: "tp_finalize", 50: "tp_vectorcall"}
# The tables a type points to (field index, entries in words).
TABLES = {10: ("am", 4), 12: ("nb", 36), 13: ("sq", 10), 14: ("mp", 3), 20: ("bf", 2)}
MAPPING = ("mp_length", "mp_subscript", "mp_ass_subscript")
TP_FLAGS, TP_VECTORCALL_OFFSET, TP_METHODS, TP_GETSET = 21, 7, 29, 31
# PyModuleDef: the words of its function fields and of m_methods and m_slots; the slots whose value
# is a function (Py_mod_create, Py_mod_exec).
MODULE_DEF = {10: "m_traverse", 11: "m_clear", 12: "m_free"}
M_METHODS, M_SLOTS = 8, 9
FUNCTION_SLOTS = {1: "Py_mod_create", 2: "Py_mod_exec"}
# PyCFunctionObject's m_ml and PyCapsule's destructor, in words.
CFUNCTION_ML, CAPSULE_DESTRUCTOR = 2, 5


def word(address):
    return ctypes.c_void_p.from_address(address).value or 0


class DlInfo(ctypes.Structure):
    _fields_ = [("fname", ctypes.c_char_p), ("fbase", ctypes.c_void_p), ("sname", ctypes.c_char_p),
                ("saddr", ctypes.c_void_p)]


_dladdr = ctypes.CDLL(None).dladdr
_dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
KORVEL = os.path.realpath(os.path.dirname(korvel.__file__)) + os.sep


@functools.lru_cache(maxsize=None)
def module_file(address):
    """(path, base) of the korvel module `address` lies in, None where it lies in no korvel module."""
    info = DlInfo()
    if not (address and _dladdr(address, ctypes.byref(info)) and info.fname):
        return None
    path = _real_path(info.fname)
    return (path, info.fbase) if path.startswith(KORVEL) else None


@functools.lru_cache(maxsize=None)
def _real_path(name):
    return os.path.realpath(name.decode())


def korvels(address):
    """Whether the C function at `address` lies in a korvel module."""
    return module_file(address) is not None


def file_of(address):
    return os.path.basename(module_file(address)[0]).split(".")[0]


def c_functions(cls):
    """{entry name: address} of the functions the interpreter may call on instances of `cls`."""
    base = id(cls)
    found = {name: word(base + i * WORD) for i, name in TYPE_SLOTS.items()}
    for i, (prefix, size) in TABLES.items():
        table = word(base + i * WORD)
        for k in range(size if table else 0):
            found[MAPPING[k] if prefix == "mp" else f"{prefix}[{k}]"] = word(table + k * WORD)
    found.update(method_functions(word(base + TP_METHODS * WORD)))
    getsets = word(base + TP_GETSET * WORD)
    while getsets and word(getsets):  # PyGetSetDef: name, get, set, doc, closure
        name = ctypes.string_at(word(getsets)).decode()
        found[f"get {name}"], found[f"set {name}"] = word(getsets + WORD), word(getsets + 2 * WORD)
        getsets += 5 * WORD
    return {name: address for name, address in found.items() if korvels(address)}


def method_functions(methods):
    """{"method <name>": address} of a PyMethodDef table (at `methods`, 0 for none)."""
    found = {}
    while methods and word(methods):  # PyMethodDef: name, meth, flags, doc
        found[f"method {ctypes.string_at(word(methods)).decode()}"] = word(methods + WORD)
        methods += 4 * WORD
    return found


def vectorcall_of(obj):
    """The vectorcall function of `obj`, 0 where its type has none."""
    cls = type(obj)
    if not word(id(cls) + TP_FLAGS * WORD) & HAVE_VECTORCALL:
        return 0
    return word(id(obj) + word(id(cls) + TP_VECTORCALL_OFFSET * WORD))


def objects_of(module):
    """The objects a module's namespace and classes hold, descriptors unwrapped."""
    seen, todo = set(), list(vars(module).values())
    while todo:
        o = todo.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        yield o
        if isinstance(o, type) and o.__module__ == module.__name__:
            todo.extend(vars(o).values())
        elif isinstance(o, (staticmethod, classmethod)):
            todo.append(o.__func__)
        elif isinstance(o, property):
            todo.extend(f for f in (o.fget, o.fset, o.fdel) if f is not None)


# ---- What a module hands the interpreter beyond its types --------------------------------------

_get_def = ctypes.pythonapi.PyModule_GetDef
_get_def.argtypes, _get_def.restype = [ctypes.py_object], ctypes.c_void_p


def definition_of(module):
    """The address of the PyModuleDef of `module`, an extension module."""
    return _get_def(module)


def module_functions(module):
    """{name: address} of the functions of the definition of `module` (an extension module):
    its methods, its slots' functions, its traverse, clear and free."""
    definition = definition_of(module)
    found = {name: word(definition + i * WORD) for i, name in MODULE_DEF.items()}
    found.update(method_functions(word(definition + M_METHODS * WORD)))
    slot = word(definition + M_SLOTS * WORD)
    while slot and ctypes.c_int.from_address(slot).value:  # PyModuleDef_Slot: int slot; void* value
        kind = ctypes.c_int.from_address(slot).value
        if kind in FUNCTION_SLOTS:
            found[FUNCTION_SLOTS[kind]] = word(slot + WORD)
        slot += 2 * WORD
    return found


def object_functions(obj):
    """{name: address} of the functions `obj` holds itself: its vectorcall, a builtin function's
    C function, a capsule's destructor."""
    found = {"vectorcall": vectorcall_of(obj)}
    cls = type(obj)
    if isinstance(obj, type(len)):
        found["builtin function"] = word(word(id(obj) + CFUNCTION_ML * WORD) + WORD)
    elif cls.__name__ == "PyCapsule" and cls.__module__ == "builtins":
        found["capsule destructor"] = word(id(obj) + CAPSULE_DESTRUCTOR * WORD)
    return found


def all_types():
    """Every type the interpreter has readied and still holds: object's subclasses, all the way down."""
    seen, todo = {}, [object]
    while todo:
        cls = todo.pop()
        if id(cls) not in seen:
            seen[id(cls)] = cls
            todo.extend(type.__subclasses__(cls))
    return list(seen.values())


# ---- Each module's table of entries -------------------------------------------------------------

TABLE_SECTION = b"korvel_entries"
PT_LOAD = 1


@functools.lru_cache(maxsize=None)
def _entry_offsets(path):
    """The offsets from its load address of each function a module's table of entries lists, None
    where the file has no table. The table (rt.h, detail::list_entry) holds for each function a
    32-bit offset from its own place to the function."""
    with open(path, "rb") as f:
        head = f.read(64)
        assert head[:4] == b"\x7fELF" and head[4] == 2 and head[5] == 1, f"{path}: not a 64-bit little-endian ELF file"
        phoff, shoff = struct.unpack_from("<QQ", head, 0x20)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", head, 0x36)
        f.seek(phoff)
        programs = [struct.unpack_from("<IIQQ", f.read(phentsize)) for _ in range(phnum)]
        f.seek(shoff)
        headers = [struct.unpack_from("<IIQQQQ", f.read(shentsize)) for _ in range(shnum)]
        f.seek(headers[shstrndx][4])
        names = f.read(headers[shstrndx][5])
        for name, _, _, address, offset, size in headers:
            if names[name:names.index(b"\0", name)] == TABLE_SECTION:
                f.seek(offset)
                table = f.read(size)
                break
        else:
            return None
    # dladdr's base is the start of the mapping: the first loaded segment's page.
    first = min(vaddr for kind, _, _, vaddr in programs if kind == PT_LOAD) & -os.sysconf("SC_PAGESIZE")
    return frozenset(address - first + 4 * k + delta for k, (delta,) in enumerate(struct.iter_unpack("<i", table)))


def has_table(path):
    """Whether the module at `path` has a table of entries."""
    return _entry_offsets(path) is not None


def is_entry(address):
    """Whether the korvel function at `address` is one its module's table of entries lists."""
    path, base = module_file(address)
    return address - base in (_entry_offsets(path) or ())
