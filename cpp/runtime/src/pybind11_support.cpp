// cpp/runtime/src/pybind11_support.cpp — the one translation unit that includes all of pybind11.
//
// rt.h includes only pybind11's object API and calls (a third of the compile time of the whole
// library), but a few members of that API are defined in <pybind11/pybind11.h>:
// error_already_set::what(), and with it the vtable every `throw py::error_already_set()` needs.
// This file emits them once; the linker pulls it from the runtime library into each module.
#include <pybind11/pybind11.h>
