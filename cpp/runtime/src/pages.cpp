// cpp/runtime/src/pages.cpp — rt::drop_bytes: a huge bytes object's pages freed without the GIL.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "internal.h"

namespace korvel::rt {

void drop_bytes(py::object& object, Py_ssize_t held) {
    PyObject* bytes = object.ptr();
    if (bytes && PyBytes_CheckExact(bytes) && Py_REFCNT(bytes) == held &&
        static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)) >= nogil_min_bytes) {
        // Only the caller reaches it, and bytes take no weak references: nothing reads these pages
        // again before the free, which then has none left to give back. Whole pages inside the
        // value only, so the allocator's own bytes around it stay as they are.
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(PyBytes_AS_STRING(bytes));
        const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
        const std::uintptr_t end = (start + static_cast<std::uintptr_t>(PyBytes_GET_SIZE(bytes))) & ~(page - 1);
        if (end > begin) {
            without_gil(nogil_min_bytes,
                        [&] { (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED); });
        }
    }
    object = py::object();
}

}  // namespace korvel::rt
