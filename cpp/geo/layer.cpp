// cpp/geo/layer.cpp — SoilLayer, one layer of a one-dimensional soil layout: a soil between a top
// and a bottom level, with properties of its own beside those of its soil.
#include "geo.h"

namespace korvel::geo {

namespace soil_layer {

py::object init(const Args& a) {
    auto [self, soil, top_of_layer, bottom_of_layer, properties] = a.unpack<5>();
    self.attr("soil") = soil;
    self.attr("top_of_layer") = top_of_layer;
    self.attr("bottom_of_layer") = bottom_of_layer;
    self.attr("properties") = properties.is_none() ? a.global("munchify"_py)(py::dict()) : munchify_properties(a, properties);
    return {};
}

py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    // Always the module's Soil: a soil form carries no class.
    py::object soil = a.global("Soil"_py).attr("from_dict")(d["soil"]);
    py::object top_of_layer = d["top_of_layer"];
    py::object bottom_of_layer = d["bottom_of_layer"];
    py::object properties = d["properties"];
    return cls(soil, top_of_layer, bottom_of_layer, properties);
}

py::object thickness(const Args& a) {
    py::handle self = a.self();
    const Names& n = names();
    py::object top = self.attr(n.top_of_layer);
    py::object bottom = self.attr(n.bottom_of_layer);
    return abs_difference(top, bottom);
}

py::object repr(const Args& a) {
    py::handle self = a.self();
    // Each piece in turn, as the Python expression evaluates them.
    py::str soil = text(self.attr("soil"));
    py::str top = text(self.attr("top_of_layer"));
    py::str bottom = text(self.attr("bottom_of_layer"));
    py::str properties = text(a.global("unmunchify"_py)(self.attr("properties")));
    return cat("SoilLayer(soil='", soil, "', top_of_layer=", top, ", bottom_of_layer=", bottom, ", properties=",
               properties, ")");
}

py::object serialize(const Args& a) {
    py::handle self = a.self();
    py::dict d;
    d["soil"] = self.attr("soil").attr("serialize")();
    d["top_of_layer"] = self.attr("top_of_layer");
    d["bottom_of_layer"] = self.attr("bottom_of_layer");
    d["properties"] = a.global("unmunchify"_py)(self.attr("properties"));
    return d;
}

py::object update_soil_properties(const Args& a) {
    auto [self, properties] = a.unpack<2>();
    self.attr("soil").attr("update_properties")(properties);
    return {};
}

py::object update_properties(const Args& a) {
    auto [self, properties] = a.unpack<2>();
    self.attr("properties") = a.global("munchify"_py)(properties);
    return {};
}

}  // namespace soil_layer

void declare_soil_layer(rt::Module& m) {
    auto c = m.class_("SoilLayer");
    c.def("__init__",
          "self, soil: Soil, top_of_layer: float, bottom_of_layer: float, properties: Union[dict, Munch] = None",
          soil_layer::init,
          "Create a soil layer, to be used in a soil layout.\n"
          "\n"
          ":param soil: the type of soil\n"
          ":param top_of_layer: height level of the top of the layer\n"
          ":param bottom_of_layer: height level of the bottom of the layer\n"
          ":param properties: dictionary with optional extra parameters of the layer\n");
    c.def("from_dict", "cls, soil_layer_dict: Union[dict, Munch] -> 'SoilLayer'", soil_layer::from_dict,
          {.doc = "Create a soil layer from a dictionary in the form that :meth:`serialize` writes.\n",
           .decorators = rt::Decorator::class_method});
    c.property("thickness", soil_layer::thickness, nullptr, {.returns = "float"});
    c.def("__repr__", "self -> str", soil_layer::repr);
    c.def("serialize", "self -> dict", soil_layer::serialize,
          "Serialize the soil layer in the following dictionary structure:\n"
          "\n"
          "    {\n"
          "        \"soil\": the serialized soil,\n"
          "        \"top_of_layer\": float,\n"
          "        \"bottom_of_layer\": float,\n"
          "        \"properties\": {...}\n"
          "    }\n"
          "\n"
          ":return: dictionary\n");
    c.def("update_soil_properties", "self, properties: Union[dict, Munch] -> None", soil_layer::update_soil_properties,
          "Replace the properties of the layer's soil with the provided new ones.\n"
          "\n"
          ":param properties: dictionary with all the new soil properties\n");
    c.def("update_properties", "self, properties: Union[dict, Munch] -> None", soil_layer::update_properties,
          "Replace the current properties dictionary with the provided new one.\n"
          "\n"
          "This method remains for backwards compatibility. To update the existing properties, change the\n"
          "public, mutable ``properties`` in place.\n"
          "\n"
          ":param properties: dictionary with all the new properties\n");
    c.create();
}

}  // namespace korvel::geo
