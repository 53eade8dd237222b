// cpp/external/sagmere/helpers.cpp — the shapes that several classes of the module repeat:
// enumerations and range checks that raise ModelError.
#include "sagmere.h"

#include <climits>

namespace korvel::external::sagmere {

void model_error(const Args& a, py::handle message) { rt::raise(a.global("ModelError"_py), message); }

namespace {

/// The value of an exact float, or of an exact int that a double holds exactly; false otherwise.
bool exact_double(py::handle value, double& out) {
    if (PyFloat_CheckExact(value.ptr())) {
        out = PyFloat_AS_DOUBLE(value.ptr());
        return true;
    }
    if (PyLong_CheckExact(value.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        constexpr long long exact = 1LL << 53;
        if (overflow != 0 || v > exact || v < -exact) return false;
        out = static_cast<double>(v);
        return true;
    }
    return false;
}

}  // namespace

bool between(py::handle value, double low, double high) {
    double v = 0.0;
    if (exact_double(value, v)) return low <= v && v <= high;
    // As the chained comparison: the second test runs only when the first holds.
    return rt::le(py::float_(low), value) && rt::le(value, py::float_(high));
}

void check_between(const Args& a, py::handle value, double low, double high, const char* prefix) {
    if (!between(value, low, high)) model_error(a, rt::cat(prefix, value, ")"));
}

}  // namespace korvel::external::sagmere
