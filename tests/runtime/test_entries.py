"""Every function of korvel's that the interpreter calls is an entry (rt::entry, or a module slot of
the module frame), in every module's copy of the runtime: read from the interpreter's structs and
checked against each module's table of entries (rt.h, detail::list_entry), which the stripped
modules of an installed build keep. tests/runtime/test_edges.py shows what an entry does at exit."""

import ctypes
import gc
import importlib
import importlib.util
import os
import platform
import shutil
import subprocess
import sys

import pytest

from korvel import _rt_test

from . import entries, fresh

pytestmark = pytest.mark.skipif(os.uname().machine != "x86_64", reason="the table of entries is written on x86-64")

# The runtime's own types, which every copy readies at its module's exec.
RUNTIME_TYPES = {"korvel_function", "korvel_generator", "korvel_holder", "korvel_class_body_locals"}


def handed_functions(modules):
    """[(where, address)] of every korvel function the interpreter may call that these modules and
    the objects alive hand it: the slots, tables, methods and getsets of every type it holds, the
    functions of each module's definition, and each object's own (a function's vectorcall, a
    builtin function's C function, a capsule's destructor)."""
    found = []

    def add(where, functions):
        found.extend((f"{where}: {name}", address) for name, address in functions.items()
                     if entries.korvels(address))

    for cls in entries.all_types():
        add(cls.__qualname__, entries.c_functions(cls))
    for module in modules:
        add(f"the definition of {module.__name__}", entries.module_functions(module))
    # Every object the collector tracks (function objects wherever they are held), the modules'
    # namespaces and the dicts where the runtime keeps its capsules.
    kept = {**borrowed("PyInterpreterState_GetDict", call("PyInterpreterState_Get")),
            **borrowed("PyThreadState_GetDict")}
    objects = {id(o): o for o in gc.get_objects()}
    for module in modules:
        objects.update((id(o), o) for o in entries.objects_of(module))
    objects.update((id(o), o) for o in kept.values())
    for o in objects.values():
        add(f"a {type(o).__qualname__} object", entries.object_functions(o))
    return found


def call(name, *arguments):
    """The pointer the interpreter's function `name` returns."""
    function = ctypes.pythonapi[name]
    function.argtypes, function.restype = [ctypes.c_void_p] * len(arguments), ctypes.c_void_p
    return function(*arguments)


def borrowed(name, *arguments):
    """The object the interpreter's function `name` returns borrowed (a py_object result would be
    taken as a new reference, and dropped once too often)."""
    return ctypes.cast(call(name, *arguments), ctypes.py_object).value


def not_entries(found):
    """The places of those of `found` (as handed_functions gives them) that are not entries."""
    return sorted(f"{entries.file_of(address)}: {where}" for where, address in found if not entries.is_entry(address))


def test_every_function_handed_to_the_interpreter_is_an_entry():
    modules = [importlib.import_module(name) for name in fresh.korvel_modules()]
    files = {entries.module_file(entries.definition_of(m))[0] for m in modules}
    assert len(files) == len(modules) >= 30
    assert not [f for f in files if not entries.has_table(f)], "modules built without a table of entries"
    _rt_test.make_counter()()  # a body run on this thread: its state holds a marker from 3.12
    found = handed_functions(modules)
    # The walk reaches every copy: its runtime types and its module slots.
    for path in files:
        mine = {where for where, address in found if entries.module_file(address)[0] == path}
        types = {where.split(": ")[0] for where in mine}
        assert RUNTIME_TYPES <= types, (path, RUNTIME_TYPES - types)
        assert {"Py_mod_create", "Py_mod_exec"} <= {where.split(": ")[-1] for where in mine}, path
    # The runtime's capsules: from 3.12, where it knows the interpreter's internals, this thread's
    # state holds the marker of one copy (whichever ran a body on it first; the source rules of
    # tests/test_source_rules.py hold for the others).
    if sys.version_info >= (3, 12) and not _rt_test.internals_path().startswith("none"):
        assert any(where.endswith("capsule destructor") for where, _ in found)
    missed = not_entries(found)
    assert not missed, ("functions handed to the interpreter that are no rt::entry (wrap each as "
                        "rt::entry<fn>):\n  " + "\n  ".join(missed))


def test_a_function_that_is_no_entry_is_found():
    # A module's init function lies in the module and is no entry: the check must say so, where
    # a runtime type's slot of the same module passes.
    loaded = ctypes.CDLL(_rt_test.__file__, os.RTLD_NOLOAD | os.RTLD_LAZY)
    init = ctypes.cast(loaded.PyInit__rt_test, ctypes.c_void_p)
    function_type = type(_rt_test.make_counter())
    repr_slot = entries.c_functions(function_type)["tp_repr"]
    assert entries.module_file(init.value)[0] == entries.module_file(repr_slot)[0]
    found = [("korvel_function: tp_repr", repr_slot), ("korvel_function: tp_call", init.value)]
    assert not_entries(found) == ["_rt_test: korvel_function: tp_call"]


@pytest.mark.skipif(not shutil.which("readelf"), reason="readelf (binutils) is not installed")
@pytest.mark.skipif(platform.libc_ver()[0] != "glibc", reason="the record is kept so on glibc alone")
def test_every_module_meets_a_known_thread_with_a_load():
    # Each entry reads the thread's record from its module's initial-exec thread-local: a module
    # that reads it another way (a definition without the model, say) calls __tls_get_addr at
    # every entry, and may abort where no memory is left for a thread's block.
    files = sorted({importlib.util.find_spec(name).origin for name in fresh.korvel_modules()})
    dynamic = [path for path in files
               if "STATIC_TLS" not in subprocess.run(["readelf", "-dW", path], capture_output=True, text=True,
                                                     check=True).stdout]
    assert not dynamic, dynamic
