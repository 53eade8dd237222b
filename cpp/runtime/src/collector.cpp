// cpp/runtime/src/collector.cpp — rt::UntrackedResults: the containers of a large result kept out
// of the interpreter's cycle collector while a pass builds them.
#include "internal.h"

namespace korvel::rt {

namespace {

/// The list of the scope that collects on this thread, or null.
thread_local std::vector<PyObject*>* collecting = nullptr;

}  // namespace

UntrackedResults::UntrackedResults(Nesting nesting) noexcept
    : outer_(collecting), collects_(nesting == separate || !collecting) {
    if (collects_) collecting = &kept_;
}

UntrackedResults::~UntrackedResults() {
    if (!collects_) return;
    collecting = outer_;
    // A daemon thread ended at exit unwinds without the GIL: it must not touch the interpreter.
    Shutdown* s = shutdown_state;
    if (s && s->exiting.load(std::memory_order_relaxed)) [[unlikely]] {
        auto* me = static_cast<ThreadRecord*>(pthread_getspecific(s->key));
        if (me != s->exiting_thread) return;
    }
    // Tracked again before any is released: a release may free others and run their finalisers.
    for (PyObject* o : kept_)
        if (!PyObject_GC_IsTracked(o)) PyObject_GC_Track(o);
    for (PyObject* o : kept_) Py_DECREF(o);
}

void UntrackedResults::keep_out(py::handle container) {
    PyObject* o = container.ptr();
    if (!collecting || !o || !(PyList_CheckExact(o) || PyDict_CheckExact(o)) || !PyObject_GC_IsTracked(o)) return;
    collecting->push_back(o);  // may throw: nothing taken yet
    Py_INCREF(o);
    PyObject_GC_UnTrack(o);
}

}  // namespace korvel::rt
