// cpp/runtime/src/module.cpp — the module frame (multi-phase initialisation, the guard against a
// second initialisation, the interpreter version check, the "init <name>" traceback entry) and
// the module-level declarations: imports, names, functions.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace korvel::rt {

namespace {

ModuleFrame* frame_of(PyModuleDef* def) {
    return reinterpret_cast<ModuleFrame*>(reinterpret_cast<char*>(def) - offsetof(ModuleFrame, def));
}

// The slots are no rt::entry (a thread is met only once the shutdown state is attached: enter_slot),
// but are listed with the entries, as functions the interpreter calls.
PyObject* slot_create(PyObject* spec, PyModuleDef* def) {
    detail::list_entry<&slot_create>();
    return frame_create(*frame_of(def), spec);
}

int slot_exec(PyObject* module) {
    detail::list_entry<&slot_exec>();
    PyModuleDef* def = PyModule_GetDef(module);
    if (!def) return -1;
    return frame_exec(*frame_of(def), module);
}

/// Major and minor of the running interpreter, from the leading digits of its version string.
void runtime_version(int& major, int& minor) {
    const char* v = Py_GetVersion();
    char* end = nullptr;
    major = static_cast<int>(std::strtol(v, &end, 10));
    minor = (end && *end == '.') ? static_cast<int>(std::strtol(end + 1, nullptr, 10)) : 0;
}

/// One interpreter per process: a module's state (its classes, the guard against a second
/// initialisation) belongs to the main interpreter. ImportError, with the interpreter's own text,
/// for an import from a subinterpreter (which 3.12 and later refuse by the slot already).
bool refuse_subinterpreter(const ModuleFrame& frame) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) return false;
    PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters", frame.full_name);
    return true;
}

/// What each of a module's slots does first: refuses a subinterpreter, then makes the thread known
/// to the runtime (meet_thread) before anything may let go of the GIL, so that a daemon thread the
/// exiting interpreter ends inside an import (the check of the interpreter's internals, an import
/// the exec makes, the exec's own code) parks rather than unwinds. False with the exception set.
bool enter_slot(const ModuleFrame& frame) {
    if (refuse_subinterpreter(frame) || attach_shutdown() < 0) return false;
    if (meet_thread()) return true;
    PyErr_NoMemory();
    return false;
}

}  // namespace

PyObject* ModuleFrame::init() {
    def = PyModuleDef{PyModuleDef_HEAD_INIT, full_name, doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    slots[0] = {Py_mod_create, reinterpret_cast<void*>(slot_create)};
    slots[1] = {Py_mod_exec, reinterpret_cast<void*>(slot_exec)};
#ifdef Py_mod_multiple_interpreters
    slots[2] = {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED};
    slots[3] = {0, nullptr};
#else
    slots[2] = {0, nullptr};
#endif
    def.m_slots = slots;
    return PyModuleDef_Init(&def);
}

PyObject* frame_create(ModuleFrame& frame, PyObject* spec) {
    if (!enter_slot(frame)) return nullptr;
    // An import after a successful one gets the same module object (and exec does nothing).
    if (frame.initialised) return Py_NewRef(frame.initialised);
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    return module;
}

int frame_exec(ModuleFrame& frame, PyObject* module) {
    if (!enter_slot(frame)) return -1;
    if (frame.initialised) {
        if (frame.initialised == module) return 0;
        PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                     frame.short_name);
        return -1;
    }
    if (ready_types() < 0) return -1;
    frame.initialised = Py_NewRef(module);
    PyObject* dict = PyModule_GetDict(module);
    PyObject* builtins = PyImport_AddModule("builtins");  // borrowed
    if (!dict || !builtins || PyDict_SetItemString(dict, "__builtins__", builtins) < 0) {
        Py_CLEAR(frame.initialised);
        return -1;
    }

    int major = 0, minor = 0;
    runtime_version(major, minor);
    if (major != PY_MAJOR_VERSION || minor != PY_MINOR_VERSION) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d", PY_MAJOR_VERSION,
                      PY_MINOR_VERSION, frame.full_name, "does not match", major, minor);
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0) {
            Py_CLEAR(frame.initialised);
            return -1;
        }
    }

    std::string path, entry;
    int line = 1;
    try {
        path = module_path(frame.full_name);
        entry = std::string("init ") + frame.full_name;
        Module m(py::reinterpret_borrow<py::object>(module), path.c_str());
        try {
            frame.exec(m);
            return 0;
        } catch (...) {
            line = m.line;
            throw;
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
    }
    if (!entry.empty()) interpreter::add_traceback_entry(entry.c_str(), path.c_str(), line);
    Py_CLEAR(frame.initialised);
    return -1;
}

Module::Module(py::object m, const char* source_path)
    : module(std::move(m)), ns(module.attr("__dict__")), path(source_path) {}

void Module::import(const char* name, const char* as) {
    if (as) {
        set(as, rt::import(name));
        return;
    }
    PyObject* top = PyImport_ImportModuleLevel(name, ns.ptr(), nullptr, nullptr, 0);
    if (!top) throw py::error_already_set();
    std::string bound(name);
    bound = bound.substr(0, bound.find('.'));
    set(bound.c_str(), py::reinterpret_steal<py::object>(top));
}

namespace {

/// `from <source> import <name>` for one name, as the module namespace receives it.
py::object import_name(const py::object& source, const char* name) {
    PyObject* value = PyObject_GetAttrString(source.ptr(), name);
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    // A submodule of that name that is already loaded stands in for the attribute.
    const std::string full = std::string(py::str(source.attr("__name__"))) + "." + name;
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* sub = PyDict_GetItemString(modules, full.c_str());
    if (sub) return py::reinterpret_borrow<py::object>(sub);
    PyErr_Format(PyExc_ImportError, "cannot import name %s", name);
    throw py::error_already_set();
}

py::object import_source(const py::dict& ns, const char* source, py::tuple fromlist) {
    int level = 0;
    while (source[level] == '.') ++level;
    PyObject* mod = PyImport_ImportModuleLevel(source + level, ns.ptr(), nullptr, fromlist.ptr(), level);
    if (!mod) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(mod);
}

}  // namespace

void Module::from_import(const char* source, std::initializer_list<const char*> names) {
    std::vector<py::object> fromlist;
    for (const char* n : names) fromlist.push_back(py::str(n));
    py::object mod = import_source(ns, source, tuple_of(std::move(fromlist)));
    for (const char* n : names) set(n, import_name(mod, n));
}

void Module::from_import_as(const char* source, const char* name, const char* as) {
    py::object mod = import_source(ns, source, tuple_of({py::str(name)}));
    set(as, import_name(mod, name));
}

void Module::with_warnings_ignored(const std::function<void()>& body) {
    py::object warnings = rt::import("warnings");
    const std::string name = py::str(ns["__name__"]);
    Context context(warnings.attr("catch_warnings")());
    const int statement = line;
    try {
        line = statement + 1;  // `warnings.simplefilter("ignore")`, the block's first line
        warnings.attr("simplefilter")("ignore");
        body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        interpreter::add_traceback_entry(name.c_str(), path.c_str(), line);
        line = statement;
        if (!context.exit_with_error()) throw py::error_already_set();
        return;
    }
    context.exit();
}

void Module::set(const char* name, py::handle value) {
    if (PyDict_SetItemString(ns.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

void Module::set_all(std::initializer_list<const char*> names) {
    py::list all;
    for (const char* n : names) all.append(py::str(n));
    set("__all__", all);
}

py::object Module::get(const char* name) const { return rt::global(ns, py::str(name)); }

py::object Module::eval(const char* expression) const {
    PyObject* r = PyRun_String(expression, Py_eval_input, ns.ptr(), ns.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object Module::def(const char* name, const char* signature, Body body, Opts opts) {
    if (has(opts.decorators, Decorator::static_method) || has(opts.decorators, Decorator::class_method) ||
        has(opts.decorators, Decorator::property))
        throw py::value_error(std::string("module-level function ") + name +
                              " cannot be a staticmethod, classmethod or property");
    py::object f = make_function(name, name, signature, std::move(body), ns, opts.doc, opts.line);
    py::object bound = f;
    if (has(opts.decorators, Decorator::abstract)) bound = rt::import("abc").attr("abstractmethod")(bound);
    set(name, bound);
    return f;
}

py::object Module::def(const char* name, const char* signature, Body body, const char* doc) {
    return def(name, signature, std::move(body), Opts{.doc = doc});
}

}  // namespace korvel::rt
