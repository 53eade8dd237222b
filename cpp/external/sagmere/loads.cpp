// cpp/external/sagmere/loads.cpp — the loads of a settlement model: the abstract `_Load` and
// `_OtherLoad`, the non-uniform load of the two-dimensional model and the uniform load. A model
// keeps its loads by name and hands each its name when it writes it.
#include "sagmere.h"

namespace korvel::external::sagmere {

namespace {

/// The abstract `_serialize(self, name)`: does nothing.
py::object abstract_serialize(const Args&) { return {}; }

}  // namespace

namespace non_uniform_load {

/// __init__(self, name, points, time=0, end_time=0, gamma_dry=10.0, gamma_wet=10.0,
/// temporary=False): a time not after the end time, and x not falling along the points.
py::object init(const Args& a) {
    auto [self, name, points, time, end_time, gamma_dry, gamma_wet, temporary] = a.unpack<8>();
    if (rt::gt(time, end_time)) model_error(a, rt::cat("time (", time, ") cannot exceed end_time (", end_time, ")."));
    const std::vector<py::object> items = rt::items(points);
    py::object zero = py::int_(0);
    for (std::size_t i = 1; i < items.size(); ++i) {
        auto [x, y] = rt::unpack<2>(items[i]);
        if (rt::lt(x, rt::getitem(items[i - 1], zero)))
            model_error(a, rt::cat("Points not monotonic ascending for x-coordinate: ", points));
    }
    return store<"_name", "_points", "_time", "_end_time", "_gamma_dry", "_gamma_wet", "_temporary">(a);
}

py::object serialize(const Args& a) {
    py::dict d;
    d["name"_py] = a.attr("_name"_py);
    d["points"_py] = a.attr("_points"_py);
    d["time"_py] = a.attr("_time"_py);
    d["end_time"_py] = a.attr("_end_time"_py);
    d["gamma_dry"_py] = a.attr("_gamma_dry"_py);
    d["gamma_wet"_py] = a.attr("_gamma_wet"_py);
    d["temporary"_py] = a.attr("_temporary"_py);
    return d;
}

}  // namespace non_uniform_load

namespace uniform_load {

/// __init__(self, time, unit_weight, height, y_application)
py::object init(const Args& a) {
    rt::super(a).attr("__init__"_py)();
    return store<"time", "unit_weight", "height", "y_application">(a);
}

/// _serialize(self, name): type 3 is the uniform load.
py::object serialize(const Args& a) {
    auto [self, name] = a.unpack<2>();
    py::dict d;
    d["name"_py] = name;
    d["type"_py] = py::int_(3);
    d["time"_py] = a.attr("time"_py);
    d["unit_weight"_py] = a.attr("unit_weight"_py);
    d["height"_py] = a.attr("height"_py);
    d["y_application"_py] = a.attr("y_application"_py);
    return d;
}

}  // namespace uniform_load

void declare_loads(rt::Module& m) {
    constexpr auto abstract = rt::Opts{.decorators = rt::Decorator::abstract};

    auto load = m.class_("_Load(metaclass=ABCMeta)");
    load.def("_serialize", "self, name: str -> dict", abstract_serialize, abstract);
    load.create();

    auto non_uniform = m.class_("_NonUniformLoad(_Load)");
    non_uniform.def("__init__",
                    "self, name: str, points: List[Tuple[float, float]], time: int = 0, end_time: int = 0, "
                    "gamma_dry: float = 10.0, gamma_wet: float = 10.0, temporary: bool = False",
                    non_uniform_load::init);
    non_uniform.property("points", stored<"_points">, nullptr, {.returns = "List[Tuple[float, float]]"});
    non_uniform.def("_serialize", "self, name: str -> Dict[str, Any]", non_uniform_load::serialize);
    non_uniform.create();

    auto other = m.class_("_OtherLoad(_Load, metaclass=ABCMeta)");
    other.def("_serialize", "self, name: str -> dict", abstract_serialize, abstract);
    other.create();

    auto uniform = m.class_("_UniformLoad(_OtherLoad)");
    uniform.def("__init__", "self, time: int, unit_weight: float, height: float, y_application: float",
                uniform_load::init);
    uniform.def("_serialize", "self, name: str -> Dict[str, Any]", uniform_load::serialize);
    uniform.create();
}

}  // namespace korvel::external::sagmere
