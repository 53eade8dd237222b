// cpp/runtime/src/unseen.cpp — what a loop needs to trust what it learnt of a caller's container
// across code that no check site sees: rt::unseen_epoch, rt::Watch, and the refusal of
// rt::assign_if.
#include "internal.h"

namespace korvel::rt {

namespace {
/// Watches that could not watch, and reads where the interpreter's counters are not known: each
/// moves the count, as code may have run unseen. Read and written with the GIL held.
std::uint64_t blind = 0;
}  // namespace

std::uint64_t unseen_epoch() {
    if constexpr (!interpreter::reads_unseen_counters) return check_epoch() + ++blind;
    const PyThreadState* state = PyThreadState_Get();
    return check_epoch() + blind + interpreter::frames_unseen() + interpreter::finished_collections(state) +
           interpreter::gil_switches(state);
}

Watch::Watch(py::handle globals)
    : globals_(py::reinterpret_borrow<py::object>(globals)),
      outer_(py::reinterpret_borrow<py::object>(interpreter::watched_globals())),
      state_(PyThreadState_Get()),
      watching_(interpreter::watch_frames(state_, globals_.ptr())) {}

Watch::~Watch() {
    if (!watching_) {
        ++blind;
        return;
    }
    interpreter::unwatch_frames(state_, outer_.ptr());
}

void detail::take_back(py::list& content, std::vector<py::object>& values) {
    auto* list = reinterpret_cast<PyListObject*>(content.ptr());
    values.clear();
    values.reserve(static_cast<std::size_t>(Py_SIZE(list)));
    for (Py_ssize_t k = 0; k < Py_SIZE(list); ++k)
        values.push_back(py::reinterpret_steal<py::object>(list->ob_item[k]));
    Py_SET_SIZE(list, 0);
}

}  // namespace korvel::rt
