// tests/runtime/ext/loops.cpp — loops over a caller's containers, each step calling a hook that
// may change the container: what rt::iterate and rt::iterate_items give.
#include "rt_test.h"

namespace korvel::rt_test {

namespace {

/// `[hook(item) or item for item in iterable]`, the hook called on each item in turn.
py::object walk_calling(const rt::Args& a) {
    auto [iterable, hook] = a.unpack<2>();
    py::list out;
    for (const py::object& item : rt::iterate(iterable)) {
        hook(item);
        out.append(item);
    }
    return out;
}

/// `[(hook(key, value), (key, value))[1] for key, value in mapping.items()]`.
py::object walk_items_calling(const rt::Args& a) {
    auto [mapping, hook] = a.unpack<2>();
    py::list out;
    for (const auto& [key, value] : rt::iterate_items(mapping)) {
        hook(key, value);
        out.append(py::make_tuple(key, value));
    }
    return out;
}

}  // namespace

void declare_loops(rt::Module& m) {
    m.def("walk_calling", "iterable, hook -> list", walk_calling);
    m.def("walk_items_calling", "mapping, hook -> list", walk_items_calling);
}

}  // namespace korvel::rt_test
