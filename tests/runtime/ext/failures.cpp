// tests/runtime/ext/failures.cpp — C++ exceptions thrown out of a body, a generator step and a
// `with` block, as pybind11 throws them: some with the Python error they stand for still set.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "rt_test.h"

namespace korvel::rt_test {

namespace {

/// Throws a C++ exception of `kind`; with `pending`, OverflowError("pending") is set first, as
/// pybind11 leaves set the error it failed on (py::dict() throws std::runtime_error "Could not
/// allocate dict object!" over a MemoryError).
[[noreturn]] void throw_kind(const std::string& kind, bool pending) {
    if (pending) PyErr_SetString(PyExc_OverflowError, "pending");
    if (kind == "runtime_error") py::pybind11_fail("Could not allocate dict object!");
    if (kind == "cast_error") throw py::cast_error("Unable to cast Python instance to C++ type");
    if (kind == "value_error") throw py::value_error("binding text");
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "cast") static_cast<void>(rt::import("collections").attr("OrderedDict")().cast<double>());
    if (kind == "out_of_range") static_cast<void>(std::vector<int>().at(1));
    if (kind == "logic_error") throw std::logic_error("own invariant");
    throw 42;
}

/// A generator whose first step throws.
struct Throwing final : rt::GeneratorState {
    std::string kind;
    bool pending;
    Throwing(std::string kind_, bool pending_) : kind(std::move(kind_)), pending(pending_) {}
    py::object next() override { throw_kind(kind, pending); }
};

/// cpp_failure(kind, pending, where): throws in the body ("call"), in a generator's first step
/// ("step") or inside `with manager:` ("with"; `manager` is then the third argument's manager).
py::object cpp_failure(const rt::Args& a) {
    auto [kind_, pending_, where_, manager] = a.unpack<4>();
    const std::string kind = py::str(kind_), where = py::str(where_);
    const bool pending = rt::truthy(pending_);
    if (where == "step") return rt::next(rt::make_generator("cpp_failure", std::make_unique<Throwing>(kind, pending)));
    if (where == "with") return rt::with(manager, [&](py::handle) -> py::object { throw_kind(kind, pending); });
    throw_kind(kind, pending);
}

}  // namespace

void declare_failures(rt::Module& m) {
    m.def("cpp_failure", "kind: str, pending: bool, where: str = 'call', manager = None", cpp_failure);
}

}  // namespace korvel::rt_test
