// tests/runtime/ext/inline_values.cpp — a korvel class declared anew for each test of a body's
// reads of `self`: the keys a class shares among its objects only grow, so each test starts from
// a class whose objects have set nothing yet.
#include "rt_test.h"

namespace korvel::rt_test {

namespace {

/// fresh_class(): declares, now,
///     class Fresh:
///         gamma = "class gamma"
///         def read_alpha(self): return self.alpha
///         def read_beta(self): return self.beta
///         def read_gamma(self): return self.gamma
///         @property
///         def stored_beta(self): return self.beta
/// and returns Fresh.
py::object fresh_class(const rt::Args& a) {
    py::object module = rt::import("types").attr("ModuleType"_py)(a.globals()["__name__"_py]);
    rt::Module scratch(module, "korvel/_rt_test");
    auto c = scratch.class_("Fresh");
    c.attr("gamma", py::str("class gamma"));
    c.def("read_alpha", "self", [](const rt::Args& b) { return b.attr("alpha"_py); });
    c.def("read_beta", "self", [](const rt::Args& b) { return b.attr("beta"_py); });
    c.def("read_gamma", "self", [](const rt::Args& b) { return b.attr("gamma"_py); });
    c.property("stored_beta", rt::stored<"beta">);
    return c.create();
}

}  // namespace

void declare_inline_values(rt::Module& m) {
    m.def("fresh_class", "", fresh_class);
    m.def("lookup_may_run_code", "d",
          [](const rt::Args& a) { return py::bool_(rt::lookup_may_run_code(a[0].ptr())); });
    m.def("lookups_scan_keys", "", [](const rt::Args&) { return py::bool_(rt::lookups_scan_keys()); });
    m.def("attribute_lookup_may_run_code", "obj",
          [](const rt::Args& a) { return py::bool_(rt::attribute_lookup_may_run_code(a[0].ptr())); });
}

}  // namespace korvel::rt_test
