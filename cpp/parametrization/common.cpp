// cpp/parametrization/common.cpp — what the bodies of many form elements share: the constructor
// checks of callbacks and text lengths, the capture and report of a failed evaluation, callback
// error entries, and element dicts built from a shape table.
#include "parametrization.h"

using namespace pybind11::literals;

namespace korvel::parametrization {

void check_callback_signature(const Args& a, py::handle callback, py::handle label) {
    if (!PyCallable_Check(callback.ptr())) return;
    py::str text = rt::str(a.global("signature"_py)(callback));
    if (rt::contains(text, "**kwargs"_py)) return;
    rt::raise(PyExc_TypeError, rt::cat("Signature of callback function '", callback.attr("__name__"_py), "' in field '",
                                       label, "' should be of format func(..., **kwargs)"));
}

void check_length(py::handle text, const char* prefix, py::handle label, Py_ssize_t limit) {
    if (text.is_none()) return;
    const Py_ssize_t length = PyObject_Length(text.ptr());
    if (length < 0) throw py::error_already_set();
    if (length <= limit) return;
    rt::raise(PyExc_ValueError, rt::cat(prefix, label, "' exceeds the maximum number of characters (",
                                        py::int_(length), " / ", py::int_(limit), ")"));
}

py::object capture(const std::function<void()>& body) {
    try {
        body();
        return {};
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::object exception = e.value();
        // logging reads the traceback from the exception itself.
        py::object attached = py::reinterpret_steal<py::object>(PyException_GetTraceback(exception.ptr()));
        if (!attached) {
            py::object trace = rt::traceback(e);
            if (!trace.is_none() && PyException_SetTraceback(exception.ptr(), trace.ptr()) < 0)
                throw py::error_already_set();
        }
        return exception;
    } catch (const py::builtin_exception& e) {
        e.set_error();
        py::error_already_set raised;
        return raised.value();
    }
}

py::dict report(const Args& a, py::handle origin, py::handle exception) {
    py::object message = rt::isinstance(exception, a.global("UserError"_py)) ? py::object(rt::str(exception))
                                                                              : py::object(py::none());
    py::dict error = rt::record({{"origin"_py, origin}, {"message"_py, message}});
    a.global("logger"_py).attr("exception"_py)(""_py, "exc_info"_a = exception);
    return error;
}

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

bool plain_number(py::handle value) { return PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()); }

py::dict element(py::handle self, py::handle path, std::initializer_list<Entry> shape) {
    py::dict out;
    for (const Entry& e : shape) {
        py::object value;
        switch (e.src) {
        case Src::attr: value = self.attr(e.attr); break;
        case Src::path: value = py::reinterpret_borrow<py::object>(path); break;
        case Src::name_or_path: {
            py::object name = self.attr("_name"_py);
            value = truthy(name) ? name : py::reinterpret_borrow<py::object>(path);
            break;
        }
        case Src::none: value = py::none(); break;
        case Src::empty_list: value = py::list(); break;
        case Src::false_: value = py::bool_(false); break;
        case Src::type: value = self.attr("_type"_py); break;
        case Src::serialized_default: {
            py::object default_ = self.attr("_default"_py);
            value = default_.is_none() ? default_ : self.attr("_serialize_param"_py)(default_);
            break;
        }
        }
        if (PyDict_SetItem(out.ptr(), e.key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

}  // namespace korvel::parametrization
