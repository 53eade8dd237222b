// cpp/geo/positional.cpp — PositionalSoilLayout, a one-dimensional soil layout standing at an x
// location; the two-dimensional layouts are built from lists of them.
#include "geo.h"

namespace korvel::geo {

namespace positional_soil_layout {

// Places a SoilLayout at an x location by storing one more attribute on the instance. The layers
// go to the base constructor, and the dictionary form is the base's own with an "x" key added.
// from_dict rebuilds each layer through SoilLayer before it calls the constructor, so the
// constructor receives layer objects and not dictionaries.
py::object init(const Args& a) {
    auto [self, x, soil_layers] = a.unpack<3>();
    rt::super(a).attr("__init__"_py)(soil_layers);
    self.attr("x"_py) = x;
    return {};
}

py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    // Read, not removed: the caller's dictionary is often a stored parameter set that is saved again.
    py::object x = d["x"_py];
    // Looked up by name in the module when the method runs, so SoilLayer has to be bound there by
    // the time of the call, not when this class is declared.
    py::object soil_layer = a.global("SoilLayer"_py);
    py::list layers;
    for (py::handle entry : d["layers"_py]) {
        py::object layer_from_dict = soil_layer.attr("from_dict"_py);
        // The entries are converted in the order of the dictionary, which keeps the top-to-bottom
        // order the constructor expects.
        layers.append(layer_from_dict(entry));
    }
    // The x location comes first here, unlike in the base constructor, which takes the layers
    // alone; a subclass reached through cls has to accept the same two arguments.
    return cls(x, layers);
}

py::object serialize(const Args& a) {
    py::object d = rt::super(a).attr("serialize"_py)();
    // The key is added to the dictionary the base returned, so a change of the base's format
    // carries over without an edit here.
    d["x"_py] = a.attr("x"_py);
    return d;
}

}  // namespace positional_soil_layout

void declare_positional_soil_layout(rt::Module& m) {
    namespace psl = positional_soil_layout;
    auto c = m.class_("PositionalSoilLayout(SoilLayout)",
                      "A subclass of SoilLayout that adds an x location.\n"
                      "\n"
                      "This can be useful to generate a two-dimensional soil layout.\n");
    c.def("__init__", "self, x: float, soil_layers: List[SoilLayer]", psl::init,
          "Generate a positional soil layout from an x location and a list of soil layers.\n"
          "\n"
          ":param x: x location of the layout\n"
          ":param soil_layers: list of SoilLayer objects, from top to bottom\n");
    c.def("from_dict", "cls, positional_soil_layout_dict: Union[dict, Munch] -> 'PositionalSoilLayout'", psl::from_dict,
          {.doc = "Instantiate a PositionalSoilLayout from the provided soil layout data.\n"
                  "\n"
                  ":param positional_soil_layout_dict: dictionary with the structure that :meth:`serialize` gives\n",
           .decorators = rt::Decorator::class_method});
    c.def("serialize", "self -> dict", psl::serialize,
          "Generate a JSON serializable dict from this positional soil layout.");
    c.create();
}

}  // namespace korvel::geo
