// tests/runtime/ext/states.cpp — calls made in thread states other than the thread's first, as C
// code makes them: a new state swapped in on the calling thread, a thread the interpreter did not
// start, which gets a new state each time it enters Python (PyGILState_Ensure), and an ending
// thread that enters Python from a key destructor of another library's.
#include <pthread.h>

#include <atomic>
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

/// The key whose destructor makes the calls at_thread_end asks for, made at the first ask: after
/// the runtime's own key, whose destructor glibc then runs first in each round.
pthread_key_t end_key;
bool end_key_made = false;
std::atomic<long> end_calls{0};

/// The destructor of end_key: `call()` with the GIL in a new thread state, once the runtime has let
/// the thread's record go (until then it asks for another round); the call's reference dropped.
void call_at_end(void* call) {
    if (pthread_getspecific(rt::detail::thread_key)) {
        pthread_setspecific(end_key, call);
        return;
    }
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* result = PyObject_CallNoArgs(static_cast<PyObject*>(call));
    if (!result) PyErr_WriteUnraisable(static_cast<PyObject*>(call));
    Py_XDECREF(result);
    Py_DECREF(static_cast<PyObject*>(call));
    PyGILState_Release(gil);
    end_calls.fetch_add(1);
}

/// at_thread_end(call): `call()` once the calling thread has ended, from a key destructor that
/// runs after the runtime's has let the thread's record go, as another library's may.
py::object at_thread_end(const rt::Args& a) {
    // With the GIL held: made once.
    if (!end_key_made && pthread_key_create(&end_key, call_at_end) != 0) throw std::runtime_error("no key left");
    end_key_made = true;
    PyObject* previous = static_cast<PyObject*>(pthread_getspecific(end_key));
    if (pthread_setspecific(end_key, a[0].ptr()) != 0) throw std::bad_alloc();
    Py_INCREF(a[0].ptr());
    Py_XDECREF(previous);
    return py::none();
}

/// thread_end_calls(): how many of the calls at_thread_end asked for have returned, their thread
/// state gone.
py::object thread_end_calls(const rt::Args&) { return py::int_(end_calls.load()); }

}  // namespace

void declare_thread_states(rt::Module& m) {
    m.def("in_new_state", "call: Callable", in_new_state);
    m.def("in_native_thread", "call: Callable, times: int -> list", in_native_thread);
    m.def("at_thread_end", "call: Callable", at_thread_end);
    m.def("thread_end_calls", " -> int", thread_end_calls);
}

}  // namespace korvel::rt_test
