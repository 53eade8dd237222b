// cpp/runtime/src/unseen.cpp — what a loop needs to trust what it learnt of a caller's container
// across code that no check site sees: rt::unseen_epoch and the refusal of rt::assign_if.
#include "internal.h"

namespace korvel::rt {

namespace {
/// Reads where the interpreter's counters are not known: each moves the count, as code may have
/// run unseen. Read and written with the GIL held.
std::uint64_t blind = 0;
}  // namespace

std::uint64_t unseen_epoch() {
    if (!interpreter::reads_unseen_counters()) [[unlikely]]
        return check_epoch() + ++blind;
    // The counters may come to be read during a call (a later import checked them): `blind` stays
    // in the sum, and the finished collections a passed check saw keep it past every earlier count.
    return check_epoch() + blind + interpreter::finished_collections() + interpreter::gil_switches();
}

const char* unseen_path() { return interpreter::reads_unseen_counters() ? "interpreter counters" : "every read"; }

void detail::take_back(py::list& content, std::vector<py::object>& values) {
    auto* list = reinterpret_cast<PyListObject*>(content.ptr());
    values.clear();
    values.reserve(static_cast<std::size_t>(Py_SIZE(list)));
    for (Py_ssize_t k = 0; k < Py_SIZE(list); ++k)
        values.push_back(py::reinterpret_steal<py::object>(list->ob_item[k]));
    Py_SET_SIZE(list, 0);
}

}  // namespace korvel::rt
