// cpp/external/pelmar/piles.cpp — `_PileType`, a shape paired with a configuration that fits it,
// and `_Pile`, one pile with its position, head level and loads. The model keeps both by name.
#include "pelmar.h"

namespace korvel::external::pelmar {

namespace pile_type {

/// __init__(self, shape, config): the configuration checks itself against the shape's class.
py::object init(const Args& a) {
    auto [self, shape, config] = a.unpack<3>();
    config.attr("validate"_py)(py::type::handle_of(shape));
    return rt::store<"_shape", "_config">(a);
}

py::object serialize(const Args& a) {
    auto [self, name] = a.unpack<2>();
    py::object shape = a.attr("_shape"_py).attr("_serialize"_py)();
    py::object config = a.attr("_config"_py).attr("serialize"_py)();
    return rt::record({{"name"_py, name}, {"shape"_py, shape}, {"config"_py, config}});
}

}  // namespace pile_type

namespace pile {

py::object serialize(const Args& a) {
    auto [self, name] = a.unpack<2>();
    py::object x = a.attr("_x"_py), y = a.attr("_y"_py);
    py::object head = a.attr("_pile_head_level"_py), surcharge = a.attr("_surcharge"_py);
    py::object str_geo = a.attr("_limit_state_str_geo"_py);
    py::object sls = a.attr("_serviceability_limit_state"_py);
    return rt::record({{"name"_py, name},
                       {"x"_py, x},
                       {"y"_py, y},
                       {"pile_head_level"_py, head},
                       {"surcharge"_py, surcharge},
                       {"limit_state_str_geo"_py, str_geo},
                       {"serviceability_limit_state"_py, sls},
                       {"load_max_min"_py, a.attr("_load_max_min"_py)}});
}

}  // namespace pile

void declare_piles(rt::Module& m) {
    auto type = m.class_("_PileType");
    type.def("__init__", "self, shape: _PileShape, config: _PileTypeConfig", pile_type::init);
    type.def("serialize", "self, name: str -> Dict[str, Any]", pile_type::serialize);
    type.create();

    auto p = m.class_("_Pile");
    p.def("__init__",
          "self, x: float, y: float, *, pile_head_level: float = 0.0, surcharge: float = 0.0, "
          "limit_state_str_geo: float = 0.0, serviceability_limit_state: float = 0.0, "
          "load_max_min: Tuple[float, float] = None",
          rt::store<"_x", "_y", "_pile_head_level", "_surcharge", "_limit_state_str_geo", "_serviceability_limit_state",
                    "_load_max_min">);
    p.def("serialize", "self, name: str -> Dict[str, Any]", pile::serialize);
    p.create();
}

}  // namespace korvel::external::pelmar
