// tests/runtime/ext/shapes.cpp — one declaration of each call shape, each body the same as the
// pure-Python twin that bench/call_overhead.py times it against:
//
//   LIMIT = 10
//
//   def add(a, b):
//       return a + b
//
//   class Record:
//       def __init__(self, **kwargs):
//           self._data = kwargs
//       def serialize(self):
//           return self._data
//       @property
//       def data(self):
//           return self._data
//       @property
//       def value(self):
//           return self._value
//       @value.setter
//       def value(self, value):
//           self._value = value
//       def one(self, x):
//           return x
//       def keywords(self, a, b):
//           return b
//       def defaults(self, a, b=2, c=3):
//           return c
//       def varargs(self, *args, **kwargs):
//           return args
//       @classmethod
//       def make(cls, x):
//           return x
//       @staticmethod
//       def pure(x):
//           return x
//       def limit(self):
//           return LIMIT
//       def fail(self):
//           raise ValueError("bad record")
//       def count(self, n):
//           i = 0
//           while i < n:
//               yield i
//               i += 1
//
//   class Family:
//       class A: ...
//       class B(A): ...
#include "rt_test.h"

#include <cstring>

namespace korvel::rt_test {

namespace {

py::object add(const rt::Args& a) {
    auto [x, y] = a.unpack<2>();
    PyObject* r = PyNumber_Add(x.ptr(), y.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

namespace record {

py::object init(const rt::Args& a) {
    auto [self, kwargs] = a.unpack<2>();
    py::setattr(self, "_data"_py, kwargs);
    return {};
}

py::object serialize(const rt::Args& a) { return a.attr("_data"_py); }

py::object value(const rt::Args& a) { return a.attr("_value"_py); }

py::object set_value(const rt::Args& a) {
    auto [self, value] = a.unpack<2>();
    py::setattr(self, "_value"_py, value);
    return {};
}

py::object one(const rt::Args& a) { return py::reinterpret_borrow<py::object>(a[1]); }

py::object keywords(const rt::Args& a) { return py::reinterpret_borrow<py::object>(a[2]); }

py::object defaults(const rt::Args& a) { return py::reinterpret_borrow<py::object>(a[3]); }

py::object varargs(const rt::Args& a) { return py::reinterpret_borrow<py::object>(a[1]); }

py::object limit(const rt::Args& a) { return a.global("LIMIT"_py); }

py::object fail(const rt::Args&) { return rt::raised(PyExc_ValueError, "bad record"_py); }

/// The state of one `count` generator.
struct Count final : rt::GeneratorState {
    long long i = 0;
    long long n;
    explicit Count(long long n_) : n(n_) {}
    py::object next() override {
        if (i >= n) return {};
        return py::reinterpret_steal<py::object>(PyLong_FromLongLong(i++));
    }
};

py::object count(const rt::Args& a) { return rt::make_generator(a, std::make_unique<Count>(rt::index(a[1]))); }

}  // namespace record

py::object nothing(const rt::Args&) { return {}; }

/// The state of one `_entered_items` generator:
///
///   def _entered_items(manager):
///       with manager as items:
///           for item in items:
///               yield item
struct EnteredItems final : rt::GeneratorState {
    py::handle manager, items;
    bool started = false;
    explicit EnteredItems(py::handle manager_) { manager = hold(manager_); }
    py::object next() override {
        if (!started) {
            started = true;
            items = enter(manager);
        }
        return rt::next(items);
    }
};

py::object entered_items(const rt::Args& a) { return rt::make_generator(a, std::make_unique<EnteredItems>(a[0])); }

/// _search(hay: bytes, needle: bytes, release: bool): rt::find(hay, needle), with the GIL released
/// (whatever the size) or kept, for bench/gil_release.py.
py::object search(const rt::Args& a) {
    auto [hay_, needle_, release] = a.unpack<3>();
    if (!PyBytes_CheckExact(hay_.ptr()) || !PyBytes_CheckExact(needle_.ptr()))
        rt::raise(PyExc_TypeError, "_search takes bytes");
    const std::string_view hay(PyBytes_AS_STRING(hay_.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(hay_.ptr())));
    const std::string_view needle(PyBytes_AS_STRING(needle_.ptr()),
                                  static_cast<std::size_t>(PyBytes_GET_SIZE(needle_.ptr())));
    const std::size_t size = rt::truthy(release) ? rt::nogil_min_bytes : 0;
    const std::size_t pos = rt::without_gil(size, [&] { return rt::find(hay, needle); });
    return py::int_(pos == std::string_view::npos ? -1 : static_cast<long long>(pos));
}

/// _drop_bytes(value): rt::drop_bytes over a reference of its own to `value`, or, given a size,
/// over a new bytes object of that size which only it holds.
py::object drop_bytes(const rt::Args& a) {
    auto [value] = a.unpack<1>();
    py::object held;
    if (PyLong_Check(value.ptr())) {
        const Py_ssize_t size = PyLong_AsSsize_t(value.ptr());
        if (size < 0) throw py::error_already_set();
        held = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, size));
        if (!held) throw py::error_already_set();
        std::memset(PyBytes_AS_STRING(held.ptr()), 'x', static_cast<std::size_t>(size));
    } else {
        held = py::reinterpret_borrow<py::object>(value);
    }
    rt::drop_bytes(held);
    return py::none();
}

}  // namespace

void declare_shapes(rt::Module& m) {
    m.set("LIMIT", py::int_(10));
    m.def("add", "a, b", add);

    auto c = m.class_("Record", "Every call shape, as bench/call_overhead.py times them.");
    c.def("__init__", "self, **kwargs", record::init);
    c.def("serialize", "self", record::serialize);
    c.property("data", record::serialize);
    c.property("value", record::value, record::set_value);
    c.def("one", "self, x", record::one);
    c.def("keywords", "self, a, b", record::keywords);
    c.def("defaults", "self, a, b=2, c=3", record::defaults);
    c.def("varargs", "self, *args, **kwargs", record::varargs);
    c.def("make", "cls, x", record::one, {.decorators = rt::Decorator::class_method});
    c.def("pure", "x", [](const rt::Args& a) { return py::reinterpret_borrow<py::object>(a[0]); },
          {.decorators = rt::Decorator::static_method});
    c.def("limit", "self", record::limit);
    c.def("fail", "self", record::fail);
    c.def("count", "self, n", record::count);
    c.create();

    m.def("_search", "hay, needle, release", search);
    m.def("_drop_bytes", "value", drop_bytes);
    m.def("_entered_items", "manager", entered_items);

    // A nested class whose base is a sibling in the enclosing class body.
    auto outer = m.class_("Family");
    auto inner_a = outer.class_("A");
    inner_a.def("who", "self", [](const rt::Args&) { return py::reinterpret_borrow<py::object>("A"_py); });
    inner_a.create();
    auto inner_b = outer.class_("B(A)");
    inner_b.def("nothing", "self", nothing);
    inner_b.create();
    outer.create();
}

}  // namespace korvel::rt_test
