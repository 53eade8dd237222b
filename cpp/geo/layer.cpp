// cpp/geo/layer.cpp — SoilLayer, one layer of a one-dimensional soil layout: a soil between a top
// and a bottom level, with properties of its own beside those of its soil.
#include "geo.h"

namespace korvel::geo {

namespace soil_layer {

// The soil is stored as the same object, not a copy, so layers built with one soil share it. The
// levels are stored unchecked: nothing here requires the top to be above the bottom or the values
// to be floats.
py::object init(const Args& a) {
    auto [self, soil, top_of_layer, bottom_of_layer, properties] = a.unpack<5>();
    self.attr("soil"_py) = soil;
    self.attr("top_of_layer"_py) = top_of_layer;
    self.attr("bottom_of_layer"_py) = bottom_of_layer;
    // Without properties, each layer gets a Munch of its own made from a new dict, so filling it
    // in place later can't show up in another layer.
    self.attr("properties"_py) =
        properties.is_none() ? a.global("munchify"_py)(py::dict()) : munchify_properties(a, properties);
    return {};
}

// Reads back the form that serialize writes. All four keys must be present, since a plain dict
// raises KeyError for a missing one, but "properties" may hold None, which the constructor turns
// into an empty Munch.
py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    // Always the module's Soil: a soil form carries no class.
    py::object soil_from_dict = a.global("Soil"_py).attr("from_dict"_py);
    py::object soil = soil_from_dict(d["soil"_py]);
    py::object top_of_layer = d["top_of_layer"_py];
    py::object bottom_of_layer = d["bottom_of_layer"_py];
    py::object properties = d["properties"_py];
    // Calling cls rather than SoilLayer gives a subclass its own type, as long as its constructor
    // takes these four arguments in this order.
    return cls(soil, top_of_layer, bottom_of_layer, properties);
}

// Computed from the current levels on every read, so it follows a changed level. The order of the
// levels doesn't matter: a top of -1.5 and a bottom of -4.0 give 2.5, and so do the two swapped.
py::object thickness(const Args& a) {
    py::object top = a.attr("top_of_layer"_py);
    py::object bottom = a.attr("bottom_of_layer"_py);
    return abs_difference(top, bottom);
}

py::object repr(const Args& a) {
    // Each piece in turn, as the Python expression evaluates them.
    py::str soil = rt::str(a.attr("soil"_py));
    py::str top = rt::str(a.attr("top_of_layer"_py));
    py::str bottom = rt::str(a.attr("bottom_of_layer"_py));
    // Converted back to plain dicts first, so that the text shows {...} and not Munch(...).
    py::str properties = rt::str(a.global("unmunchify"_py)(a.attr("properties"_py)));
    return rt::cat("SoilLayer(soil='"_py, soil, "', top_of_layer="_py, top, ", bottom_of_layer="_py, bottom,
                   ", properties="_py, properties, ")"_py);
}

// The soil writes its own form through its serialize, and unmunchify builds new dicts, so editing
// the returned properties leaves the layer's Munch alone.
py::object serialize(const Args& a) {
    py::dict d;
    d["soil"_py] = a.attr("soil"_py).attr("serialize"_py)();
    d["top_of_layer"_py] = a.attr("top_of_layer"_py);
    d["bottom_of_layer"_py] = a.attr("bottom_of_layer"_py);
    d["properties"_py] = a.global("unmunchify"_py)(a.attr("properties"_py));
    return d;
}

// Passes the change on to the soil object and leaves the layer's own properties as they are. Other
// layers holding that same soil object refer to whatever it becomes.
py::object update_soil_properties(const Args& a) {
    auto [self, properties] = a.unpack<2>();
    a.attr("soil"_py).attr("update_properties"_py)(properties);
    return {};
}

py::object update_properties(const Args& a) {
    auto [self, properties] = a.unpack<2>();
    // Rebinds the attribute instead of merging: {"a": 1} updated with {"b": 2} leaves only b, and
    // a reference taken earlier to the old Munch no longer belongs to the layer.
    self.attr("properties"_py) = a.global("munchify"_py)(properties);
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
    py::object cls = c.create();
    // release() hands the reference over to declared(), which keeps the class alive for the
    // pointer comparisons in PlainLayers. Those match this exact type, so a subclass instance is
    // not taken for a plain layer.
    declared().layer = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
    // Both lookups read the dict of the class just stored, so they must follow that assignment.
    declared().thickness = own_attribute(declared().layer, "thickness");
    declared().layer_init = own_attribute(declared().layer, "__init__");
}

}  // namespace korvel::geo
