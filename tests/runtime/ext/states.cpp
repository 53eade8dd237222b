// tests/runtime/ext/states.cpp — calls made in thread states other than the thread's first, as C
// code makes them: a new state swapped in on the calling thread, and a thread the interpreter did
// not start, which gets a new state each time it enters Python (PyGILState_Ensure).
#include <optional>
#include <thread>

#include "rt_test.h"

namespace korvel::rt_test {

namespace {

/// in_new_state(call): `call()` in a new thread state of the calling thread, swapped in for the
/// call; the state is then swapped out and freed. What the call returned, or its exception.
py::object in_new_state(const rt::Args& a) {
    PyObject* call = a[0].ptr();
    PyThreadState* first = PyThreadState_Get();
    PyThreadState* state = PyThreadState_New(first->interp);
    if (!state) throw py::error_already_set();
    PyThreadState_Swap(state);
    PyObject* result = PyObject_CallNoArgs(call);
    std::optional<py::error_already_set> error;
    if (!result) error.emplace();  // taken off the new state
    PyThreadState_Swap(first);
    // Cleared only once swapped out: the new state lives on meanwhile, so it never takes the
    // memory of the first.
    PyThreadState_Clear(state);
    PyThreadState_Delete(state);
    if (error) throw std::move(*error);
    return py::reinterpret_steal<py::object>(result);
}

/// in_native_thread(call, times): a thread started outside the interpreter calls `call()` `times`
/// times, each time entering Python with PyGILState_Ensure and leaving with PyGILState_Release,
/// so each call runs in a new thread state. The list of what the calls returned (an exception
/// stands for a call that raised).
py::object in_native_thread(const rt::Args& a) {
    PyObject* call = a[0].ptr();
    const long times = a[1].cast<long>();
    py::list results;
    PyObject* out = results.ptr();
    PyThreadState* saved = PyEval_SaveThread();
    std::thread([call, times, out] {
        for (long i = 0; i < times; ++i) {
            PyGILState_STATE gil = PyGILState_Ensure();
            py::object result = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(call));
            if (!result) result = py::error_already_set().value();
            if (PyList_Append(out, result.ptr()) < 0) PyErr_WriteUnraisable(call);
            result = py::object();
            PyGILState_Release(gil);
        }
    }).join();
    PyEval_RestoreThread(saved);
    return results;
}

}  // namespace

void declare_thread_states(rt::Module& m) {
    m.def("in_new_state", "call: Callable", in_new_state);
    m.def("in_native_thread", "call: Callable, times: int -> list", in_native_thread);
}

}  // namespace korvel::rt_test
