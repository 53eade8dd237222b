// cpp/runtime/src/internal.h — private records of the runtime: the function object and the
// generator object. Modules never include this file.
#pragma once

#include <cxxabi.h>

#include "korvel/rt.h"

namespace korvel::rt {

/// Function flags, one word (see func_vectorcall for how they choose the call path).
enum FuncFlags : std::uint32_t {
    has_varargs = 1u << 0,
    has_varkw = 1u << 1,
    /// Positional parameters only, no defaults needed when called with exactly argcount values.
    simple_positional = 1u << 2,
};

/// One korvel function or method. Every PyObject* field is an owned reference (or null).
struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* name;         ///< str
    PyObject* qualname;     ///< str
    PyObject* module;       ///< usually str
    PyObject* doc;          ///< any, usually str or None
    PyObject* dict;         ///< instance __dict__ (abstractmethod marks land here)
    PyObject* defaults;     ///< tuple or null; read live at each call
    PyObject* kwdefaults;   ///< dict or null; read live at each call
    PyObject* annotations;  ///< dict of str, created on first access when null
    PyObject* code;         ///< real code object: names, counts, flags, path
    PyObject* globals;      ///< module namespace dict
    PyObject* owner;        ///< class the function was declared in, or null
    PyObject* stub;         ///< plain def of the same signature; binds failing calls for the exact TypeError
    PyObject* varnames;     ///< tuple of interned parameter names, signature order
    PyObject* weakrefs;
    Body* body;             ///< owned C++ callable
    std::uint16_t argcount;
    std::uint16_t posonlycount;
    std::uint16_t kwonlycount;
    std::uint16_t nslots;
    std::uint32_t flags;
};

extern PyTypeObject function_type;
extern PyTypeObject generator_type;

/// Readies the runtime's types; idempotent. Returns -1 with an exception set on failure.
int ready_types() noexcept;

/// Turns the C++ exception in flight into the pending Python exception. Call only in a catch,
/// after a `catch (abi::__forced_unwind&) { throw; }`: at interpreter exit a daemon thread is
/// ended by forced unwinding, which must reach the thread's start without being swallowed.
void set_error_from_current_exception() noexcept;

/// A new dict holding the items of `mapping` (a class namespace, whatever its type).
inline py::dict snapshot(py::handle mapping) {
    py::dict copy;
    if (mapping && PyDict_Update(copy.ptr(), mapping.ptr()) < 0) throw py::error_already_set();
    return copy;
}

/// Source path recorded for a module: "korvel.external.brevan" -> "korvel/external/brevan".
std::string module_path(const std::string& module_name);

}  // namespace korvel::rt
