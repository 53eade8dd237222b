// tests/runtime/ext/calls.cpp — calls with keyword arguments from a body (rt::call,
// rt::call_method), beside the same calls in Python in tests/runtime/test_calls.py.
#include <string>

#include "rt_test.h"

namespace korvel::rt_test {

namespace {

/// call_keywords(f, a, b): f(x=a, y=b)
py::object call_keywords(const rt::Args& a) {
    auto [f, x, y] = a.unpack<3>();
    return rt::call(f)(rt::kw<"x">(x), rt::kw<"y">(y));
}

/// call_reversed(f, a, b): f(y=b, x=a)
py::object call_reversed(const rt::Args& a) {
    auto [f, x, y] = a.unpack<3>();
    return rt::call(f)(rt::kw<"y">(y), rt::kw<"x">(x));
}

/// call_mixed(f, p, a): f(p, x=a)
py::object call_mixed(const rt::Args& a) {
    auto [f, p, x] = a.unpack<3>();
    return rt::call(f)(p, rt::kw<"x">(x));
}

/// call_positional(f, p, q): f(p, q)
py::object call_positional(const rt::Args& a) {
    auto [f, p, q] = a.unpack<3>();
    return rt::call(f)(p, q);
}

/// call_values(f): f(1, flag=False, ratio=0.5, text="abc", label="label", nothing=None, size=3)
py::object call_values(const rt::Args& a) {
    auto [f] = a.unpack<1>();
    const std::string label = "label";
    return rt::call(f)(1, rt::kw<"flag">(false), rt::kw<"ratio">(0.5), rt::kw<"text">("abc"), rt::kw<"label">(label),
                       rt::kw<"nothing">(nullptr), rt::kw<"size">(std::size_t{3}));
}

/// call_method_mixed(obj, p, a): obj.method(p, x=a)
py::object call_method_mixed(const rt::Args& a) {
    auto [obj, p, x] = a.unpack<3>();
    return rt::call_method(obj, "method"_py)(p, rt::kw<"x">(x));
}

/// call_method_bare(obj): obj.method()
py::object call_method_bare(const rt::Args& a) {
    auto [obj] = a.unpack<1>();
    return rt::call_method(obj, "method"_py)();
}

/// call_attribute(obj, a): obj.method(x=a), the callee read first as an attribute
py::object call_attribute(const rt::Args& a) {
    auto [obj, x] = a.unpack<2>();
    return rt::call(obj.attr("method"_py))(rt::kw<"x">(x));
}

/// call_empty(f, keyword): f(<nothing>) or f(1, x=<nothing>), an empty handle passed by mistake.
py::object call_empty(const rt::Args& a) {
    auto [f, keyword] = a.unpack<2>();
    if (rt::truthy(keyword)) return rt::call(f)(1, rt::kw<"x">(py::object()));
    return rt::call(f)(py::handle());
}

/// call_nothing(method): a call of an empty handle, as a function or as the object of a method.
py::object call_nothing(const rt::Args& a) {
    auto [method] = a.unpack<1>();
    if (rt::truthy(method)) return rt::call_method(py::handle(), "method"_py)(rt::kw<"x">(1));
    return rt::call(py::handle())(rt::kw<"x">(1));
}

/// call_mapping(f, p, a, m): f(p, x=a, **m)
py::object call_mapping(const rt::Args& a) {
    auto [f, p, x, m] = a.unpack<4>();
    return rt::call(f)(p, rt::kw<"x">(x), rt::kwargs(m));
}

/// call_mapping_only(f, m): f(**m)
py::object call_mapping_only(const rt::Args& a) {
    auto [f, m] = a.unpack<2>();
    return rt::call(f)(rt::kwargs(m));
}

/// call_method_mapping(obj, p, m): obj.method(p, **m)
py::object call_method_mapping(const rt::Args& a) {
    auto [obj, p, m] = a.unpack<3>();
    return rt::call_method(obj, "method"_py)(p, rt::kwargs(m));
}

/// call_mapping_empty(f): f(1, x=2, **<nothing>), an empty handle passed by mistake.
py::object call_mapping_empty(const rt::Args& a) {
    auto [f] = a.unpack<1>();
    return rt::call(f)(1, rt::kw<"x">(2), rt::kwargs(py::handle()));
}

/// call_mapping_dict(f, p, a, m): f(p, x=a, **m) through pybind11, for bench/keyword_call.py.
py::object call_mapping_dict(const rt::Args& a) {
    using namespace pybind11::literals;
    auto [f, p, x, m] = a.unpack<4>();
    return f(p, "x"_a = x, **m);
}

/// call_keywords_dict(f, a, b): f(x=a, y=b) through pybind11's call with a kwargs dict, for
/// bench/keyword_call.py.
py::object call_keywords_dict(const rt::Args& a) {
    using namespace pybind11::literals;
    auto [f, x, y] = a.unpack<3>();
    return f("x"_a = x, "y"_a = y);
}

/// call_method_dict(obj, p, a): obj.method(p, x=a) through pybind11, for bench/keyword_call.py.
py::object call_method_dict(const rt::Args& a) {
    using namespace pybind11::literals;
    auto [obj, p, x] = a.unpack<3>();
    return obj.attr("method"_py)(p, "x"_a = x);
}

}  // namespace

void declare_calls(rt::Module& m) {
    m.def("call_keywords", "f, a, b", call_keywords);
    m.def("call_reversed", "f, a, b", call_reversed);
    m.def("call_mixed", "f, p, a", call_mixed);
    m.def("call_positional", "f, p, q", call_positional);
    m.def("call_values", "f", call_values);
    m.def("call_method_mixed", "obj, p, a", call_method_mixed);
    m.def("call_method_bare", "obj", call_method_bare);
    m.def("call_attribute", "obj, a", call_attribute);
    m.def("call_empty", "f, keyword", call_empty);
    m.def("call_nothing", "method", call_nothing);
    m.def("call_mapping", "f, p, a, m", call_mapping);
    m.def("call_mapping_only", "f, m", call_mapping_only);
    m.def("call_method_mapping", "obj, p, m", call_method_mapping);
    m.def("call_mapping_empty", "f", call_mapping_empty);
    m.def("call_mapping_dict", "f, p, a, m", call_mapping_dict);
    m.def("call_keywords_dict", "f, a, b", call_keywords_dict);
    m.def("call_method_dict", "obj, p, a", call_method_dict);
}

}  // namespace korvel::rt_test
