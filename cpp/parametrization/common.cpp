// cpp/parametrization/common.cpp — what the bodies of many form elements share: the constructor
// checks of callbacks and text lengths, the capture and report of a failed evaluation, callback
// error entries, and element dicts built from a shape table.
#include "parametrization.h"

namespace korvel::parametrization {

// Anything that is not callable passes. For a function the check is textual: the printed signature
// must contain `**kwargs`, so `f(params, **kwargs)` is accepted, while `f(params, **kw)` raises
// although it takes any keyword too.
void check_callback_signature(const Args& a, py::handle callback, py::handle label) {
    if (!PyCallable_Check(callback.ptr())) return;
    py::str text = rt::str(a.global("signature"_py)(callback));
    if (rt::contains(text, "**kwargs"_py)) return;
    rt::raise(PyExc_TypeError, rt::cat("Signature of callback function '", callback.attr("__name__"_py), "' in field '",
                                       label, "' should be of format func(..., **kwargs)"));
}

// None means that no text was given and passes; the limit itself is still allowed. The caller's
// `prefix` must end with the quote that opens the label.
void check_length(py::handle text, const char* prefix, py::handle label, Py_ssize_t limit) {
    if (text.is_none()) return;
    const Py_ssize_t length = PyObject_Length(text.ptr());
    // A negative length means that Python has already set an error, for example for an object
    // without a length, and that error is passed on as it is.
    if (length < 0) throw py::error_already_set();
    if (length <= limit) return;
    rt::raise(PyExc_ValueError, rt::cat(prefix, label, "' exceeds the maximum number of characters (", py::int_(length),
                                        " / ", py::int_(limit), ")"));
}

// Does not return. The new TypeError gets None as its cause, and the value of the caught error is
// handed over with it.
void replace_type_error(py::error_already_set& e, const char* message) {
    py::object error = py::handle(PyExc_TypeError)(py::str(message));
    rt::raise_from(error, py::none(), e.value());
}

// Returns an iterator, not the value itself, so the result can be run through once. Only a
// TypeError gets the given message; other errors raised while making the iterator keep their type.
py::object iterate_or_raise(py::handle value, const char* message) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (it) return py::reinterpret_steal<py::object>(it);
    py::error_already_set e;
    if (!e.matches(PyExc_TypeError)) throw e;
    replace_type_error(e, message);
}

// Must be called from inside a catch block, because the bare `throw` passes on the exception being
// handled. KeyboardInterrupt and SystemExit do not derive from Exception and so are not turned
// into a report.
py::object caught_exception(py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    py::object exception = e.value();
    // logging reads the traceback from the exception itself.
    py::object attached = py::reinterpret_steal<py::object>(PyException_GetTraceback(exception.ptr()));
    // A traceback that is already attached is left alone; only a missing one is filled in from the
    // C++ exception object.
    if (!attached) {
        py::object trace = rt::traceback(e);
        if (!trace.is_none() && PyException_SetTraceback(exception.ptr(), trace.ptr()) < 0)
            throw py::error_already_set();
    }
    return exception;
}

// pybind11's own exceptions, such as a failed cast, may arrive without a Python error being set.
// Setting one first lets the other overload handle both kinds in the same way.
py::object caught_exception(const py::builtin_exception& e) {
    if (!PyErr_Occurred()) e.set_error();  // else the error pybind11 failed on is the one raised
    // Constructing this object takes the current Python error and clears it from the interpreter.
    py::error_already_set raised;
    return caught_exception(raised);
}

// Only the text of a UserError reaches the returned record; for other exceptions the message is
// None and the details go to the log alone. The log entry is written in both cases.
py::dict report(const Args& a, py::handle origin, py::handle exception) {
    py::object message =
        rt::isinstance(exception, a.global("UserError"_py)) ? py::object(rt::str(exception)) : py::object(py::none());
    py::dict error = rt::record({{"origin"_py, origin}, {"message"_py, message}});
    rt::call_method(a.global("logger"_py), "exception"_py)(""_py, rt::kw<"exc_info">(exception));
    return error;
}

// Turns reported errors into entries for the form: `origin` is dropped, and label and path are
// added. No errors give an empty list.
py::list entries(py::handle errors, py::handle label, py::handle path) {
    py::list out;
    for (py::handle error : errors)
        out.append(rt::record({{"label"_py, label},
                               {"parametrization_path"_py, path},
                               {"message"_py, rt::getitem(error, "message"_py)}}));
    return out;
}

py::dict pass_result(py::handle element, py::handle entries) {
    return rt::record({{"parametrization"_py, element}, {"callback_exceptions"_py, entries}});
}

namespace {

/// The keyword-name tuple of each call shape, made once and kept for the life of the process, as
/// the interpreter keeps the kwnames constants of compiled code.
PyObject* keyword_names(Keywords names) {
    using rt::detail::kwnames;
    using rt::detail::NameList;
    // The names must stand in the order in which callers list their values. `fill` compares the
    // count, but nothing can detect a wrong order.
    switch (names) {
        case Keywords::none:
            return nullptr;
        case Keywords::context:
            return kwnames(NameList<"entity_id", "entity_name", "workspace_id">{});
        case Keywords::context_and_array:
            return kwnames(NameList<"entity_id", "entity_name", "workspace_id", "dynamic_array_name">{});
        case Keywords::params_and_context:
            return kwnames(NameList<"params", "entity_id", "entity_name", "workspace_id">{});
        case Keywords::origin_and_context:
            return kwnames(NameList<"origin", "entity_id", "entity_name", "workspace_id">{});
    }
    return nullptr;
}

// Slot 0 counts as well, so a call can carry seven arguments at most, positional and keyword
// together.
constexpr std::size_t max_arguments = 8;

/// Fills `stack` from slot 1 on (slot 0 stays free for PY_VECTORCALL_ARGUMENTS_OFFSET); returns the
/// number of positional arguments.
std::size_t fill(PyObject** stack, std::initializer_list<py::handle> positional, Keywords names,
                 std::initializer_list<py::handle> values) {
    // Runs before any slot is written, which keeps the fixed array from overflowing.
    // Keywords::none is handled apart because its name tuple is null and has no size to read.
    if (positional.size() + values.size() + 1 > max_arguments ||
        (names == Keywords::none ? values.size() != 0
                                 : static_cast<Py_ssize_t>(values.size()) != PyTuple_GET_SIZE(keyword_names(names))))
        throw py::value_error("korvel.parametrization: bad internal call shape");
    // The slots hold borrowed pointers, so the caller's objects must stay alive until the call has
    // returned.
    std::size_t i = 1;
    for (py::handle h : positional) stack[i++] = h.ptr();
    for (py::handle h : values) stack[i++] = h.ptr();
    return positional.size();
}

}  // namespace

py::object call(py::handle target, std::initializer_list<py::handle> positional, Keywords names,
                std::initializer_list<py::handle> values) {
    PyObject* stack[max_arguments];
    const std::size_t npos = fill(stack, positional, names, values);
    // Passing `stack + 1` with the offset flag lets the callee briefly use slot 0, for instance to
    // put `self` in front without copying the arguments.
    PyObject* r =
        PyObject_Vectorcall(target.ptr(), stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, keyword_names(names));
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object call_method(py::handle obj, py::handle name, std::initializer_list<py::handle> positional, Keywords names,
                       std::initializer_list<py::handle> values) {
    PyObject* stack[max_arguments];
    const std::size_t npos = fill(stack, positional, names, values);
    // The receiver takes slot 0 and counts as positional. Two positional and three keyword values
    // thus give a count of 3, with the keyword values in slots 3 to 5.
    stack[0] = obj.ptr();
    PyObject* r =
        PyObject_VectorcallMethod(name.ptr(), stack, (npos + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, keyword_names(names));
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object call_method(rt::UntrackedResults& scope, py::handle obj, py::handle name,
                       std::initializer_list<py::handle> positional, Keywords names,
                       std::initializer_list<py::handle> values, std::size_t shown) {
    PyObject* stack[max_arguments];
    const std::size_t npos = fill(stack, positional, names, values);
    stack[0] = obj.ptr();
    // Same stack layout as above, but the call is made through `scope`, which also receives
    // `shown` unchanged.
    return scope.call_method_vector(name, stack, (npos + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, keyword_names(names),
                                    shown);
}

py::object setting(py::handle obj, py::handle name) {
    // The ordinary lookup, as `self._label` in Python: it reads the values a field keeps inline
    // without making them a dict, which before 3.13 would slow every later read of the object.
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

std::array<py::object, 2> pair(py::handle value) {
    // The common case, an exact tuple of two, is read directly; its items are borrowed from the
    // tuple and need a reference of their own. Other values take the general unpacking.
    if (PyTuple_CheckExact(value.ptr()) && PyTuple_GET_SIZE(value.ptr()) == 2)
        return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(value.ptr(), 0)),
                py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(value.ptr(), 1))};
    return rt::unpack<2>(value);
}

// The exact type test leaves out subclasses, so True is not a plain number although bool derives
// from int.
bool plain_number(py::handle value) { return PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()); }

// Keys enter the dict in table order, and every list is made anew, so two elements never share
// one.
py::dict element(py::handle self, py::handle path, std::initializer_list<Entry> shape) {
    py::dict out;
    for (const Entry& e : shape) {
        py::object value;
        switch (e.src) {
            case Src::attr:
                value = setting(self, e.attr);
                break;
            case Src::path:
                value = py::reinterpret_borrow<py::object>(path);
                break;
            case Src::name_or_path: {
                // A name that is None or otherwise falsy gives way to the path.
                py::object name = setting(self, "_name"_py);
                value = truthy(name) ? name : py::reinterpret_borrow<py::object>(path);
                break;
            }
            case Src::none:
                value = py::none();
                break;
            case Src::empty_list:
                value = py::list();
                break;
            case Src::false_:
                value = py::bool_(false);
                break;
            case Src::type:
                value = self.attr("_type"_py);
                break;
            case Src::serialized_default: {
                py::object default_ = setting(self, "_default"_py);
                // None stays None and is not handed to `_serialize_param`.
                value = default_.is_none() ? default_ : self.attr("_serialize_param"_py)(default_);
                break;
            }
        }
        if (PyDict_SetItem(out.ptr(), e.key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

}  // namespace korvel::parametrization
