// cpp/external/sagmere/layers.cpp — the records of the soil column: `_Layer` (a layer of the
// two-dimensional model between two boundaries), `_Vertical` (where settlement is computed) and
// `_Geometry1D` (the layer column of the one-dimensional model, which checks its own levels).
#include "sagmere.h"

namespace korvel::external::sagmere {

namespace vertical {

py::object serialize(const Args& a) {
    py::dict d;
    d["x"_py] = a.attr("_x"_py);
    return d;
}

}  // namespace vertical

namespace geometry_1d {

/// __init__(self, bottom_level, layers, phreatic_level=None): top levels strictly falling from
/// the first layer down, and the last above the bottom level.
py::object init(const Args& a) {
    auto [self, bottom_level, layers, phreatic_level] = a.unpack<4>();
    if (!rt::truthy(layers)) model_error(a, "Provide at least 1 layer"_py);
    const std::vector<py::object> entries = rt::items(layers);
    py::object zero = py::int_(0);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (rt::ge(rt::getitem(entries[i], zero), rt::getitem(entries[i - 1], zero))) {
            model_error(a, rt::cat("Each layer should have a top level lower than the layer above it (layer ",
                                   std::to_string(i + 1), ")"));
        }
    }
    // Indexed, not taken from `entries`: an iterator that tests true may have yielded nothing.
    if (rt::le(rt::getitem(rt::getitem(layers, py::int_(-1)), zero), bottom_level))
        model_error(a, "Each layer should have a top level above the bottom level"_py);
    self.attr("_bottom_level"_py) = bottom_level;
    self.attr("_layers"_py) = layers;
    self.attr("phreatic_level"_py) = phreatic_level;
    return {};
}

/// layers: a new list of the same pairs, so the column itself cannot be changed through it.
py::object layers(const Args& a) { return rt::list(a.attr("_layers"_py)); }

py::object top_level(const Args& a) {
    py::object first = rt::getitem(a.attr("layers"_py), py::int_(0));
    return rt::getitem(first, py::int_(0));
}

py::object serialize(const Args& a) {
    py::dict d;
    d["layers"_py] = a.attr("_layers"_py);
    d["bottom_level"_py] = a.attr("_bottom_level"_py);
    d["phreatic_level"_py] = a.attr("phreatic_level"_py);
    return d;
}

}  // namespace geometry_1d

void declare_layers(rt::Module& m) {
    auto l = m.class_("_Layer");
    l.def("__init__",
          "self, boundary_top: _Boundary, boundary_bottom: _Boundary, material: str, "
          "pl_line_top: Union[_PlLine, int], pl_line_bottom: Union[_PlLine, int]",
          store<"_boundary_top", "_boundary_bottom", "_material", "_pl_line_top", "_pl_line_bottom">);
    l.property("material", stored<"_material">, nullptr, {.returns = "str"});
    l.property("boundary_top", stored<"_boundary_top">, nullptr, {.returns = "_Boundary"});
    l.property("boundary_bottom", stored<"_boundary_bottom">, nullptr, {.returns = "_Boundary"});
    l.property("pl_line_top", stored<"_pl_line_top">, nullptr, {.returns = "Union[_PlLine, int]"});
    l.property("pl_line_bottom", stored<"_pl_line_bottom">, nullptr, {.returns = "Union[_PlLine, int]"});
    l.create();

    auto v = m.class_("_Vertical");
    v.def("__init__", "self, x: float", store<"_x">);
    v.property("x", stored<"_x">, nullptr, {.returns = "float"});
    v.def("_serialize", "self -> Dict[str, Any]", vertical::serialize);
    v.create();
}

void declare_geometry_1d(rt::Module& m) {
    using namespace geometry_1d;
    auto c = m.class_("_Geometry1D");
    c.def("__init__", "self, bottom_level: float, layers: List[Tuple[float, str]], phreatic_level: float = None", init);
    c.property("bottom_level", stored<"_bottom_level">, nullptr, {.returns = "float"});
    c.property("top_level", top_level, nullptr, {.returns = "float"});
    c.property("layers", layers, nullptr, {.returns = "List[Tuple[float, str]]"});
    c.def("_serialize", "self -> Dict[str, Any]", serialize);
    c.create();
}

}  // namespace korvel::external::sagmere
