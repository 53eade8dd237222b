// tests/runtime/ext/rt_test.h — the declaration steps of the runtime's test module.
#pragma once

#include <korvel/rt.h>

namespace korvel::rt_test {

namespace py = pybind11;
namespace rt = korvel::rt;

/// Functions and classes of every call shape, beside the plain defs bench/call_overhead.py compares.
void declare_shapes(rt::Module& m);
/// One declaration of each feature of the runtime, for tests/runtime.
void declare_features(rt::Module& m);
/// Calls with keyword arguments made from a body.
void declare_calls(rt::Module& m);
/// A class declared anew on each call, for a body's reads of objects keeping attributes inline.
void declare_inline_values(rt::Module& m);
/// Loops over a caller's list or dict that a hook changes meanwhile.
void declare_loops(rt::Module& m);
/// Calls made in thread states other than the thread's first.
void declare_thread_states(rt::Module& m);
/// C++ exceptions thrown as pybind11 throws them.
void declare_failures(rt::Module& m);

}  // namespace korvel::rt_test
