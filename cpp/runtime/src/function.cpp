// cpp/runtime/src/function.cpp — the function object: one type for every korvel method and
// module function. It looks like a plain def to `inspect` (real code object, defaults,
// annotations), binds as a method, binds arguments as CPython does and calls a C++ body.
#include <algorithm>
#include <cstring>
#include <new>

#include "internal.h"

namespace korvel::rt {

namespace {

/// Owned argument slots of the general call path; small calls stay on the stack.
class Slots {
public:
    /// Check with ok(): a large array may find no memory.
    explicit Slots(std::size_t n) : n_(n), p_(n <= inline_size ? inline_ : new (std::nothrow) PyObject*[n]) {
        if (!p_) n_ = 0;
        std::fill(p_, p_ + n_, nullptr);
    }
    ~Slots() {
        for (std::size_t i = 0; i < n_; ++i) Py_XDECREF(p_[i]);
        if (p_ != inline_) delete[] p_;
    }
    bool ok() const { return p_ != nullptr; }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    PyObject*& operator[](std::size_t i) { return p_[i]; }
    PyObject* const* data() const { return p_; }

private:
    static constexpr std::size_t inline_size = 12;
    std::size_t n_;
    PyObject* inline_[inline_size];
    PyObject** p_;
};

/// What is set up around a body, inside its level: nothing for a plain call, a caller's
/// AroundBody for call_function.
struct NoAround {
    void open() noexcept {}
    void close() noexcept {}
};

/// Opens `around` for as long as it lives, whichever way the body is left.
template <class Around>
class Opened {
public:
    explicit Opened(Around& around) noexcept : around_(around) { around_.open(); }
    ~Opened() { around_.close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

private:
    Around& around_;
};

/// Calls the body with bound slots on the calling thread, whose record is `thread` (meet_thread,
/// null when none could be made): the one place where C++ exceptions become Python ones. Not
/// noexcept: a daemon thread ended at interpreter exit unwinds through here (see rethrow below).
template <class Around>
PyObject* func_call_body(Function* f, PyObject* const* slots, std::size_t n, Around& around, ThreadRecord* thread) {
    // The guard a built-in function enters (cfunction_call in methodobject.c), with the text it
    // raises, and a check of the C stack left: a body that calls back into Python cannot take the
    // stack past its end, whatever the recursion limit.
    PyThreadState* level = nullptr;
    if (!enter_from_python(thread, level, " while calling a Python object")) return nullptr;
    PyObject* result = nullptr;
    try {
        const Opened<Around> opened(around);
        const Args args(slots, n, f);
        py::object r = f->direct ? f->direct(args) : (*f->body)(args);
        if (r) {
            result = r.release().ptr();
        } else if (!PyErr_Occurred()) {
            result = Py_NewRef(Py_None);  // an empty object is None; with an error set it raises
        }
    } catch (py::error_already_set& e) {
        e.restore();  // the common case, caught here: a rethrow would unwind a second time
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended without the GIL: touch nothing, let it pass
    } catch (...) {
        set_error_from_current_exception();
    }
    leave_level(level);
    return result;
}

/// Failed binding: the stub (a def with the same signature, defaults and qualname) binds the same
/// call, so the TypeError is the interpreter's own (initialize_locals in ceval.c).
[[gnu::noinline]] PyObject* func_bind_error(Function* f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    PyObject* stub = f->stub;
    if (PyObject_SetAttrString(stub, "__defaults__", f->defaults ? f->defaults : Py_None) < 0 ||
        PyObject_SetAttrString(stub, "__kwdefaults__", f->kwdefaults ? f->kwdefaults : Py_None) < 0 ||
        PyObject_SetAttrString(stub, "__qualname__", f->qualname) < 0)
        return nullptr;
    PyObject* r = PyObject_Vectorcall(stub, args, nargsf, kwnames);
    if (r) {
        Py_DECREF(r);
        PyErr_Format(PyExc_TypeError, "%U() got arguments it cannot bind", f->qualname);
    }
    return nullptr;
}

/// Index of the parameter named `key` among those a keyword may fill, or -1. Identity first, as
/// CPython does; `f(**d)` brings keys that are not interned, so equality second.
Py_ssize_t func_keyword_index(Function* f, PyObject* key) noexcept {
    const Py_ssize_t end = f->argcount + f->kwonlycount;
    PyObject** names = &PyTuple_GET_ITEM(f->varnames, 0);
    for (Py_ssize_t i = f->posonlycount; i < end; ++i)
        if (names[i] == key) return i;
    for (Py_ssize_t i = f->posonlycount; i < end; ++i)
        if (PyUnicode_Compare(names[i], key) == 0) return i;
    return -1;
}

/// The general path: keywords, defaults, *args, **kwargs. Python code may run here before the
/// body's level (a collection that a tuple or dict made for *args or **kwargs sets off, a **kwargs
/// key's hash, a keyword-only default's lookup, the binding's error): the call's entry has made
/// the thread known, and handed its record down for the level.
template <class Around>
PyObject* func_vectorcall_complex(Function* f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
                                  Around& around, ThreadRecord* thread) {
    if (!thread) return PyErr_NoMemory();
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t argc = f->argcount, kwonly = f->kwonlycount;
    Slots slots(f->nslots);
    if (!slots.ok()) return PyErr_NoMemory();

    const Py_ssize_t npos = std::min(nargs, argc);
    for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = Py_NewRef(args[i]);
    if (f->flags & has_varargs) {
        PyObject* rest = PyTuple_New(nargs - npos);
        if (!rest) return nullptr;
        for (Py_ssize_t i = npos; i < nargs; ++i) PyTuple_SET_ITEM(rest, i - npos, Py_NewRef(args[i]));
        slots[argc + kwonly] = rest;
    } else if (nargs > argc) {
        return func_bind_error(f, args, nargsf, kwnames);
    }
    PyObject* kwdict = nullptr;
    if (f->flags & has_varkw) {
        kwdict = PyDict_New();
        if (!kwdict) return nullptr;
        slots[f->nslots - 1] = kwdict;
    }

    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = args[nargs + k];
        const Py_ssize_t i = func_keyword_index(f, key);
        if (i < 0) {
            if (PyErr_Occurred()) return nullptr;
            if (!kwdict) return func_bind_error(f, args, nargsf, kwnames);
            if (PyDict_SetItem(kwdict, key, value) < 0) return nullptr;
        } else {
            if (slots[i]) return func_bind_error(f, args, nargsf, kwnames);
            slots[i] = Py_NewRef(value);
        }
    }

    if (nargs < argc) {
        py::object defaults = py::reinterpret_borrow<py::object>(f->defaults);  // live for the call
        const Py_ssize_t ndef = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
        const Py_ssize_t first_default = argc - ndef;
        for (Py_ssize_t i = nargs; i < argc; ++i) {
            if (slots[i]) continue;
            if (i < first_default) return func_bind_error(f, args, nargsf, kwnames);
            slots[i] = Py_NewRef(PyTuple_GET_ITEM(f->defaults, i - first_default));
        }
    }
    for (Py_ssize_t i = argc; i < argc + kwonly; ++i) {
        if (slots[i]) continue;
        PyObject* value =
            f->kwdefaults ? PyDict_GetItemWithError(f->kwdefaults, PyTuple_GET_ITEM(f->varnames, i)) : nullptr;
        if (!value) {
            if (PyErr_Occurred()) return nullptr;
            return func_bind_error(f, args, nargsf, kwnames);
        }
        slots[i] = Py_NewRef(value);
    }
    return func_call_body(f, slots.data(), f->nslots, around, thread);
}

constexpr Py_ssize_t max_medium_slots = 12;

/// Keyword-free calls that leave trailing parameters to their defaults: the caller's values and
/// the defaults, borrowed, side by side on the stack. The defaults tuple is held for the call, as
/// the body may rebind __defaults__ (read live at each call, as initialize_locals does).
template <class Around>
PyObject* func_vectorcall_defaults(Function* f, PyObject* const* args, Py_ssize_t nargs, std::size_t nargsf,
                                   Around& around, ThreadRecord* thread) {
    const Py_ssize_t argc = f->argcount;
    const Py_ssize_t ndef = PyTuple_GET_SIZE(f->defaults);
    const Py_ssize_t first_default = argc - ndef;
    if (nargs < first_default) return func_bind_error(f, args, nargsf, nullptr);
    PyObject* slots[max_medium_slots];
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    for (Py_ssize_t i = nargs; i < argc; ++i) slots[i] = PyTuple_GET_ITEM(f->defaults, i - first_default);
    py::object held = py::reinterpret_borrow<py::object>(f->defaults);
    return func_call_body(f, slots, static_cast<std::size_t>(argc), around, thread);
}

/// Binds a call's arguments and calls the body with `around` set up inside its level. The fast
/// path takes keyword-free calls that fill every parameter of a positional-only-shaped signature:
/// the caller's array is the slot array. Keyword-free calls that leave defaults go to the medium
/// path, everything else to the general one. What the binder holds for the call is let go after
/// the body has left its level. `thread` is the calling thread's record (meet_thread).
template <class Around>
inline PyObject* func_bind_and_call(Function* f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
                                    Around& around, ThreadRecord* thread) {
    if (!kwnames && (f->flags & simple_positional)) {
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        if (nargs == f->argcount) return func_call_body(f, args, f->argcount, around, thread);
        if (nargs < f->argcount && f->defaults && f->argcount <= max_medium_slots)
            return func_vectorcall_defaults(f, args, nargs, nargsf, around, thread);
    }
    return func_vectorcall_complex(f, args, nargsf, kwnames, around, thread);
}

/// Every call (as rt::entry, which hands over the thread's record).
PyObject* func_vectorcall(ThreadRecord* thread, PyObject* callable, PyObject* const* args, std::size_t nargsf,
                          PyObject* kwnames) {
    NoAround none;
    return func_bind_and_call(reinterpret_cast<Function*>(callable), args, nargsf, kwnames, none, thread);
}

/// The call of a function whose parts the collector has cleared (func_clear): refused.
PyObject* func_vectorcall_cleared(PyObject*, PyObject* const*, std::size_t, PyObject*) {
    PyErr_SetString(PyExc_ReferenceError, "the cycle collector has cleared this function");
    return nullptr;
}

/// Binding as a method: an ordinary bound method, exactly as function.__get__.
PyObject* func_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* func_repr(PyObject* self) noexcept {
    auto* f = reinterpret_cast<Function*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

int func_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    auto* f = reinterpret_cast<Function*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->dict);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->code);
    Py_VISIT(f->globals);
    Py_VISIT(f->builtins);
    Py_VISIT(f->owner);
    Py_VISIT(f->stub);
    Py_VISIT(f->varnames);
    Py_VISIT(f->captures);
    return 0;
}

/// Breaks a cycle through the function and leaves it safe to reach: calls are refused from now
/// on (the body's captures and namespace are gone), and the name and qualname become empty, as
/// func_clear in funcobject.c leaves a def's (a str subclass could hold the cycle); the code
/// object and parameter names, which hold none, stay.
int func_clear(PyObject* self) {
    auto* f = reinterpret_cast<Function*>(self);
    f->vectorcall = entry<func_vectorcall_cleared>;
    // The empty str is the interpreter's singleton: no allocation that could fail.
    Py_XSETREF(f->name, PyUnicode_New(0, 0));
    Py_XSETREF(f->qualname, PyUnicode_New(0, 0));
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->builtins);
    Py_CLEAR(f->owner);
    Py_CLEAR(f->stub);
    Py_CLEAR(f->captures);
    for (AttrSlot& slot : f->attr_slots) Py_CLEAR(slot.name);
    for (GlobalSlot& slot : f->global_slots) Py_CLEAR(slot.name);
    return 0;
}

void func_dealloc(ThreadRecord* thread, PyObject* self) {
    auto* f = reinterpret_cast<Function*>(self);
    PyObject_GC_UnTrack(self);
    // Captures may hold further functions (a wrapper of a wrapper): a long chain is released a
    // bounded number of levels at a time.
    ReleaseLevel level;
    if (!release_begin(thread, self, level)) return;
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    func_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    Py_CLEAR(f->varnames);
    delete f->body;  // a body made at import may own interned names: released with the GIL held
    f->body = nullptr;
    PyObject_GC_Del(self);
    release_end(level);
}

// Attribute getters and setters, with the type checks and texts of funcobject.c.

PyObject* func_get_name(PyObject* self, void*) noexcept { return Py_NewRef(reinterpret_cast<Function*>(self)->name); }
int func_set_name(PyObject* self, PyObject* value, void*) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->name, Py_NewRef(value));
    return 0;
}
PyObject* func_get_qualname(PyObject* self, void*) noexcept {
    return Py_NewRef(reinterpret_cast<Function*>(self)->qualname);
}
int func_set_qualname(PyObject* self, PyObject* value, void*) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->qualname, Py_NewRef(value));
    return 0;
}
PyObject* func_get_module(PyObject* self, void*) noexcept {
    PyObject* m = reinterpret_cast<Function*>(self)->module;
    return Py_NewRef(m ? m : Py_None);
}
int func_set_module(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(reinterpret_cast<Function*>(self)->module, Py_XNewRef(value));
    return 0;
}
PyObject* func_get_doc(PyObject* self, void*) noexcept {
    PyObject* d = reinterpret_cast<Function*>(self)->doc;
    return Py_NewRef(d ? d : Py_None);
}
int func_set_doc(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(reinterpret_cast<Function*>(self)->doc, Py_NewRef(value ? value : Py_None));
    return 0;
}
PyObject* func_get_defaults(PyObject* self, void*) noexcept {
    PyObject* d = reinterpret_cast<Function*>(self)->defaults;
    return Py_NewRef(d ? d : Py_None);
}
int func_set_defaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->defaults, Py_XNewRef(value));
    return 0;
}
PyObject* func_get_kwdefaults(PyObject* self, void*) noexcept {
    PyObject* d = reinterpret_cast<Function*>(self)->kwdefaults;
    return Py_NewRef(d ? d : Py_None);
}
int func_set_kwdefaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->kwdefaults, Py_XNewRef(value));
    return 0;
}
PyObject* func_get_annotations(PyObject* self, void*) {
    auto* f = reinterpret_cast<Function*>(self);
    if (!f->annotations && !(f->annotations = PyDict_New())) return nullptr;  // never None, as a def
    return Py_NewRef(f->annotations);
}
int func_set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(reinterpret_cast<Function*>(self)->annotations, Py_XNewRef(value));
    return 0;
}
PyObject* func_get_code(PyObject* self, void*) noexcept { return Py_NewRef(reinterpret_cast<Function*>(self)->code); }
PyObject* func_get_globals(PyObject* self, void*) noexcept {
    PyObject* g = reinterpret_cast<Function*>(self)->globals;
    return Py_NewRef(g ? g : Py_None);  // None once cleared, as a def's member reads then
}

/// Pickled and copied by reference, as a def is: the qualname names it in its module.
PyObject* func_reduce(PyObject* self, PyObject*) noexcept {
    return Py_NewRef(reinterpret_cast<Function*>(self)->qualname);
}

PyMethodDef func_methods[] = {
    {"__reduce__", entry<func_reduce>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef func_getsets[] = {
    {"__name__", entry<func_get_name>, entry<func_set_name>, nullptr, nullptr},
    {"__qualname__", entry<func_get_qualname>, entry<func_set_qualname>, nullptr, nullptr},
    {"__module__", entry<func_get_module>, entry<func_set_module>, nullptr, nullptr},
    {"__doc__", entry<func_get_doc>, entry<func_set_doc>, nullptr, nullptr},
    {"__defaults__", entry<func_get_defaults>, entry<func_set_defaults>, nullptr, nullptr},
    {"__kwdefaults__", entry<func_get_kwdefaults>, entry<func_set_kwdefaults>, nullptr, nullptr},
    {"__annotations__", entry<func_get_annotations>, entry<func_set_annotations>, nullptr, nullptr},
    {"__code__", entry<func_get_code>, nullptr, nullptr, nullptr},
    {"__globals__", entry<func_get_globals>, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

/// Splits "params -> returns" at a top-level arrow (outside brackets and strings).
std::pair<std::string, std::string> split_signature(std::string_view text) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        else if (depth == 0 && c == '-' && i + 1 < text.size() && text[i + 1] == '>')
            return {std::string(text.substr(0, i)), std::string(text.substr(i + 2))};
    }
    return {std::string(text), std::string()};
}

}  // namespace

PyTypeObject function_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
    t.tp_name = "korvel_function";
    t.tp_basicsize = sizeof(Function);
    t.tp_dealloc = entry<func_dealloc>;
    t.tp_vectorcall_offset = offsetof(Function, vectorcall);
    t.tp_repr = entry<func_repr>;
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = entry<func_traverse>;
    t.tp_clear = entry<func_clear>;
    t.tp_weaklistoffset = offsetof(Function, weakrefs);
    t.tp_methods = func_methods;
    t.tp_getset = func_getsets;
    t.tp_descr_get = entry<func_descr_get>;
    t.tp_dictoffset = offsetof(Function, dict);
    return t;
}();

namespace {

/// The builtins a body of the module `globals` sees, borrowed: its `__builtins__`, the dict of a
/// module, as _PyEval_BuiltinsFromGlobals derives a def's; the running frame's when it has none.
/// Never the caller's otherwise: exec() with a `__builtins__` of its own does not reach our bodies.
PyObject* builtins_of(PyObject* globals) {
    PyObject* builtins = PyDict_GetItemWithError(globals, "__builtins__"_py.ptr());
    if (!builtins) return PyErr_Occurred() ? nullptr : PyEval_GetBuiltins();
    return PyModule_Check(builtins) ? PyModule_GetDict(builtins) : builtins;
}

[[noreturn]] void raise_name_error(py::handle name) {
    // The name rides on the error, as the interpreter's format_exc_check_arg adds it where
    // NameError has it: the traceback's "Did you mean" hint reads it.
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
    if constexpr (!interpreter::name_error_has_name) throw py::error_already_set();
    PyObject* error = interpreter::take_error();
    if (error && PyObject_SetAttr(error, "name"_py.ptr(), name.ptr()) < 0) PyErr_Clear();
    interpreter::restore_error(error);
    throw py::error_already_set();
}

}  // namespace

PyObject* call_function(Function* f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames, AroundBody& around) {
    if (f->vectorcall != entry<func_vectorcall>)
        return f->vectorcall(reinterpret_cast<PyObject*>(f), args, nargsf, kwnames);
    return func_bind_and_call(f, args, nargsf, kwnames, around, meet_thread());
}

std::string module_path(const std::string& module_name) {
    std::string path = module_name;
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

py::object make_function(const char* name, const char* qualname, const char* signature, Body body, py::dict globals,
                         const char* doc, int line, py::handle scope, std::initializer_list<py::handle> captures) {
    if (ready_types() < 0) throw py::error_already_set();
    const auto [params, returns] = split_signature(signature);
    const std::string module_name = py::str(globals["__name__"]);
    const std::string path = module_path(module_name);

    // A def of the same signature, compiled with postponed annotations: its code object, defaults
    // and annotation texts are the function's own, and it binds failing calls for their errors.
    std::string source = "def " + std::string(name) + "(" + params + ")";
    if (!returns.empty()) source += " ->" + returns;
    source += ": pass\n";
    PyCompilerFlags flags{CO_FUTURE_ANNOTATIONS, PY_MINOR_VERSION};
    py::object compiled = py::reinterpret_steal<py::object>(
        Py_CompileStringExFlags(source.c_str(), path.c_str(), Py_file_input, &flags, -1));
    if (!compiled) throw py::error_already_set();
    // A copy of the class namespace: the def statement binds the stub there, not in the class.
    py::dict locals = snapshot(scope);
    py::object ran = py::reinterpret_steal<py::object>(PyEval_EvalCode(compiled.ptr(), globals.ptr(), locals.ptr()));
    if (!ran) throw py::error_already_set();
    py::object stub = locals[name];
    py::object code = py::reinterpret_steal<py::object>(
        interpreter::code_named(py::object(stub.attr("__code__")).ptr(), py::str(qualname).ptr(), line));
    if (!code) throw py::error_already_set();
    stub.attr("__code__") = code;
    stub.attr("__qualname__") = qualname;
    stub.attr("__module__") = globals["__name__"];

    auto* co = reinterpret_cast<PyCodeObject*>(code.ptr());
    const int argc = co->co_argcount, posonly = co->co_posonlyargcount, kwonly = co->co_kwonlyargcount;
    const bool varargs = co->co_flags & CO_VARARGS, varkw = co->co_flags & CO_VARKEYWORDS;
    const int nslots = argc + kwonly + varargs + varkw;
    py::tuple all_names = code.attr("co_varnames");
    std::vector<py::object> names;
    for (int i = 0; i < nslots; ++i) {
        PyObject* n = Py_NewRef(PyTuple_GET_ITEM(all_names.ptr(), i));
        PyUnicode_InternInPlace(&n);
        names.push_back(py::reinterpret_steal<py::object>(n));
    }
    py::tuple varnames = tuple_of(std::move(names));

    py::object captured;
    if (captures.size() != 0) {
        std::vector<py::object> kept;
        for (py::handle o : captures) {
            if (!o) raise(PyExc_SystemError, rt::cat(qualname, " captures an empty handle"));
            kept.push_back(py::reinterpret_borrow<py::object>(o));
        }
        captured = list_of(std::move(kept));
    }

    // Fixed now, as a def's are when it is made (func_new_impl): rebinding `__builtins__` later
    // does not change them.
    PyObject* builtins = builtins_of(globals.ptr());
    if (!builtins) throw py::error_already_set();
    auto* f = PyObject_GC_New(Function, &function_type);
    if (!f) throw py::error_already_set();
    f->vectorcall = entry<func_vectorcall>;
    f->name = py::str(name).release().ptr();
    f->qualname = py::str(qualname).release().ptr();
    py::object module_name_obj = globals["__name__"];
    py::object defaults = stub.attr("__defaults__");
    py::object kwdefaults = stub.attr("__kwdefaults__");
    py::object annotations = stub.attr("__annotations__");
    f->module = module_name_obj.release().ptr();
    f->doc = doc ? py::str(doc).release().ptr() : Py_NewRef(Py_None);
    f->dict = nullptr;
    f->defaults = defaults.is_none() ? nullptr : defaults.release().ptr();
    f->kwdefaults = kwdefaults.is_none() ? nullptr : kwdefaults.release().ptr();
    f->annotations = annotations.release().ptr();
    f->code = code.release().ptr();
    f->globals = globals.inc_ref().ptr();
    f->builtins = Py_NewRef(builtins);
    f->owner = nullptr;
    f->stub = stub.release().ptr();
    f->varnames = varnames.release().ptr();
    f->captures = captured.release().ptr();
    f->weakrefs = nullptr;
    BodyFn* fn = body.target<BodyFn>();
    f->direct = fn ? *fn : nullptr;
    f->body = new Body(std::move(body));
    f->argcount = static_cast<std::uint16_t>(argc);
    f->posonlycount = static_cast<std::uint16_t>(posonly);
    f->kwonlycount = static_cast<std::uint16_t>(kwonly);
    f->nslots = static_cast<std::uint16_t>(nslots);
    std::uint32_t call_flags = 0;
    if (varargs) call_flags |= has_varargs;
    if (varkw) call_flags |= has_varkw;
    if (!varargs && !varkw && kwonly == 0) call_flags |= simple_positional;
    f->flags = call_flags;
    for (AttrSlot& slot : f->attr_slots) slot = AttrSlot{nullptr, 0, false, 0};
    for (GlobalSlot& slot : f->global_slots) slot = GlobalSlot{nullptr, 0};
    PyObject_GC_Track(f);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

py::object make_closure(const Args& outer, const char* name, const char* signature, Body body,
                        std::initializer_list<py::handle> captures, const char* doc) {
    auto* f = reinterpret_cast<Function*>(outer.function().ptr());
    const std::string qualname = std::string(py::str(f->qualname)) + ".<locals>." + name;
    return make_function(name, qualname.c_str(), signature, std::move(body),
                         py::reinterpret_borrow<py::dict>(f->globals), doc, 1, py::handle(), captures);
}

PyObject* const* Args::captures(std::size_t wanted) const {
    PyObject* list = func_->captures;
    const std::size_t have = list ? static_cast<std::size_t>(PyList_GET_SIZE(list)) : 0;
    if (have != wanted) {
        PyErr_Format(PyExc_SystemError, "%U reads %zu captured objects but was made with %zu",
                     reinterpret_cast<PyObject*>(func_->qualname), wanted, have);
        throw py::error_already_set();
    }
    return list ? reinterpret_cast<PyListObject*>(list)->ob_item : nullptr;
}

void Args::set_captured(std::size_t index, py::handle value) const {
    PyObject* list = func_->captures;
    if (!list || index >= static_cast<std::size_t>(PyList_GET_SIZE(list)) || !value) {
        PyErr_Format(PyExc_SystemError, "%U sets captured object %zu, which it was not made with",
                     reinterpret_cast<PyObject*>(func_->qualname), index);
        throw py::error_already_set();
    }
    // The replaced object is released after the store: its finaliser sees the new value.
    PyObject* old = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(index));
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(index), Py_NewRef(value.ptr()));
    Py_DECREF(old);
}

py::handle Args::function() const noexcept { return reinterpret_cast<PyObject*>(func_); }

py::dict Args::globals() const { return py::reinterpret_borrow<py::dict>(func_->globals); }

namespace {

/// `name` in `builtins`, once the module namespace lacked it.
py::object read_builtin(PyObject* builtins, py::handle name) {
    PyObject* value;
    if (PyDict_CheckExact(builtins)) {
        value = PyDict_GetItemWithError(builtins, name.ptr());
        if (value) return py::reinterpret_borrow<py::object>(value);
        if (PyErr_Occurred()) throw py::error_already_set();
        raise_name_error(name);
    }
    // Any other mapping is indexed, a KeyError standing for the missing name (LOAD_GLOBAL).
    value = PyObject_GetItem(builtins, name.ptr());
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    raise_name_error(name);
}

}  // namespace

py::object lookup_global(PyObject* globals, PyObject* builtins, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(globals, name.ptr());
    if (value) return py::reinterpret_borrow<py::object>(value);
    if (PyErr_Occurred()) throw py::error_already_set();
    return read_builtin(builtins, name);
}

py::object global(py::handle globals, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(globals.ptr(), name.ptr());
    if (value) return py::reinterpret_borrow<py::object>(value);
    if (PyErr_Occurred()) throw py::error_already_set();
    PyObject* builtins = builtins_of(globals.ptr());
    if (!builtins) throw py::error_already_set();
    return read_builtin(builtins, name);
}

py::object function_builtins(py::handle function) {
#if PY_VERSION_HEX >= 0x030A0000
    return rt::getattr(function, "__builtins__"_py);
#else
    PyObject* builtins = builtins_of(PyFunction_GetGlobals(function.ptr()));
    if (!builtins) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(builtins);
#endif
}

py::object Args::owner() const {
    if (!func_->owner) throw py::type_error("super(): no class recorded for this function");
    return py::reinterpret_borrow<py::object>(func_->owner);
}

}  // namespace korvel::rt
