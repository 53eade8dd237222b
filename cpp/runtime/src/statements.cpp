// cpp/runtime/src/statements.cpp — Python statements that bodies need with the interpreter's own
// semantics and error texts: truth value, `float()`, `in`, unpacking and `with`.
#include "internal.h"

namespace korvel::rt {

// An exception that carries no traceback gives None, so callers get a real object rather than a
// null handle.
py::object traceback(const py::error_already_set& e) {
    return e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
}

// PyObject_IsTrue has three answers: 1, 0, and -1 when `__bool__` or `__len__` raised, which must
// not be read as true.
bool truthy(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::float_ to_float(py::handle value) {
    PyObject* made = PyNumber_Float(value.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::float_>(made);
}

bool contains(py::handle container, py::handle item) {
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// Asks the iterator for `count` items and then one more. With count 2, a one-item iterable fails
// at i = 1 with "expected 2, got 1"; a longer one fails on the third fetch, so even an endless
// iterator is read only count + 1 times.
std::vector<py::object> unpack(py::handle value, std::size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        // Rewritten only for objects that offer no iteration at all; an __iter__ that raised
        // keeps its own error (unpack_iterable, ceval.c 3.11).
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value.ptr())->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            raise(PyExc_TypeError,
                  std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
        }
        throw py::error_already_set();
    }
    // Owns the iterator from here on, so each throw below releases it; `it` stays usable as a
    // borrowed pointer.
    py::object iterator = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(it);
        if (!item) {
            // PyIter_Next returns null both at the end and on failure; only the error indicator
            // tells them apart.
            if (PyErr_Occurred()) throw py::error_already_set();
            raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(count) + ", got " +
                                        std::to_string(i) + ")");
        }
        out.push_back(py::reinterpret_steal<py::object>(item));
    }
    PyObject* extra = PyIter_Next(it);
    if (!extra) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return out;
    }
    Py_DECREF(extra);
    raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(count) + ")");
}

Context::Context(py::handle manager) {
    // Looked up on the type, as BEFORE_WITH (ceval.c, 3.11) does, with the interpreter's errors.
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(manager.ptr()));
    // Both methods are looked up before `__enter__` is called, so a manager lacking `__exit__` is
    // refused without having been entered.
    py::object enter = rt::getattr(type, "__enter__"_py, py::handle());
    if (!enter) {
        interpreter::raise_not_a_context_manager(Py_TYPE(manager.ptr()), "__enter__");
        throw py::error_already_set();
    }
    py::object exit = rt::getattr(type, "__exit__"_py, py::handle());
    if (!exit) {
        interpreter::raise_not_a_context_manager(Py_TYPE(manager.ptr()), "__exit__");
        throw py::error_already_set();
    }
    // Looked up on the type, a plain method is not bound, so the manager is passed explicitly.
    PyObject* value = PyObject_CallOneArg(enter.ptr(), manager.ptr());
    if (!value) throw py::error_already_set();
    value_ = py::reinterpret_steal<py::object>(value);
    manager_ = py::reinterpret_borrow<py::object>(manager);
    exit_ = std::move(exit);
}

// Moving the members into locals keeps both objects alive through the call and leaves the Context
// empty, so a block can be exited only once, by this or exit_with_error.
void Context::exit() {
    py::object exit = std::move(exit_), manager = std::move(manager_);
    PyObject* r = PyObject_CallFunctionObjArgs(exit.ptr(), manager.ptr(), Py_None, Py_None, Py_None, nullptr);
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
}

// Expects the error indicator to be set. On true it is clear; on false it holds the error to
// propagate, either the original or the one `__exit__` raised.
bool Context::exit_with_error() {
    py::object exit = std::move(exit_), manager = std::move(manager_);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    // A null argument would end the argument list early, hence None for a missing traceback.
    PyObject* r = PyObject_CallFunctionObjArgs(exit.ptr(), manager.ptr(), type, value, tb ? tb : Py_None, nullptr);
    // The truth test can raise too, and -1 covers that as well as a failed call.
    const int suppress = r ? PyObject_IsTrue(r) : -1;
    Py_XDECREF(r);
    if (suppress == 1) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return true;
    }
    if (suppress < 0) {
        // __exit__ raised: its exception leaves the block instead.
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return false;
    }
    // PyErr_Restore takes over the three references, so they are not released here.
    PyErr_Restore(type, value, tb);
    return false;
}

void Context::traverse(Visitor& visit) const noexcept {
    visit(manager_);
    visit(exit_);
    visit(value_);
}

py::object with(py::handle manager, const std::function<py::object(py::handle)>& body) {
    Context context(manager);
    py::object result;
    bool failed = false;
    try {
        result = body(context.value());
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended without the GIL: no __exit__ runs, as in Python
    } catch (...) {
        // Into the error indicator first: no C++ exception object lives while __exit__ runs.
        set_error_from_current_exception();
        failed = true;
    }
    // Kept outside the try block: an exception from this `__exit__` must not be handed to
    // `__exit__` again.
    if (!failed) {
        context.exit();
        return result;
    }
    // A suppressed error leaves no body result, so the caller sees None.
    if (context.exit_with_error()) return py::none();
    throw py::error_already_set();
}

}  // namespace korvel::rt
