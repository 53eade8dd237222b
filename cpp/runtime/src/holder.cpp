// cpp/runtime/src/holder.cpp — C++ objects the cycle collector sees into: Traversable, the holder
// object that owns one for Python code (rt::make_holder, rt::held) and rt::PendingError.
#include <utility>

#include "internal.h"

namespace korvel::rt {

Traversable::~Traversable() = default;

namespace {

struct Holder {
    PyObject_HEAD Traversable* value;  ///< owned; null once the collector destroyed it
};

int holder_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    const Traversable* value = reinterpret_cast<Holder*>(self)->value;
    if (!value) return 0;
    Visitor visitor(visit, arg);
    value->traverse(visitor);
    return visitor.result();
}

/// Breaks a cycle: the value is destroyed, releasing what it holds. It is taken out first, so
/// code that its releases run finds the holder empty.
int holder_clear(PyObject* self) {
    delete std::exchange(reinterpret_cast<Holder*>(self)->value, nullptr);
    return 0;
}

void holder_dealloc(ThreadRecord* thread, PyObject* self) {
    PyObject_GC_UnTrack(self);
    // A value may hold further holders (a section holds the sections nested in it): deep chains
    // are released a bounded number of levels at a time.
    ReleaseLevel level;
    if (!release_begin(thread, self, level)) return;
    holder_clear(self);
    PyObject_GC_Del(self);
    release_end(level);
}

}  // namespace

PyTypeObject holder_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
    t.tp_name = "korvel_holder";
    t.tp_basicsize = sizeof(Holder);
    t.tp_dealloc = entry<holder_dealloc>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = entry<holder_traverse>;
    t.tp_clear = entry<holder_clear>;
    return t;
}();

py::object make_holder(std::unique_ptr<Traversable> value) {
    if (ready_types() < 0) throw py::error_already_set();
    auto* h = PyObject_GC_New(Holder, &holder_type);
    if (!h) throw py::error_already_set();
    h->value = value.release();
    PyObject_GC_Track(h);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(h));
}

Traversable& detail::held_value(py::handle holder) {
    if (!holder || Py_TYPE(holder.ptr()) != &holder_type) {
        PyErr_Format(PyExc_TypeError, "expected a korvel holder, not '%.200s'",
                     holder ? Py_TYPE(holder.ptr())->tp_name : "NULL");
        throw py::error_already_set();
    }
    Traversable* value = reinterpret_cast<Holder*>(holder.ptr())->value;
    if (!value) raise(PyExc_ReferenceError, "the object of this korvel holder was destroyed by the cycle collector");
    return *value;
}

void detail::held_type_mismatch(py::handle) {
    raise(PyExc_TypeError, "the korvel holder holds an object of another kind");
}

void PendingError::take_current() {
    set_error_from_current_exception();
    exception_ = py::reinterpret_steal<py::object>(interpreter::take_error());
}

void PendingError::raise() {
    if (!exception_) rt::raise(PyExc_SystemError, "no pending error to raise");
    interpreter::restore_error(exception_.release().ptr());
    throw py::error_already_set();
}

}  // namespace korvel::rt
