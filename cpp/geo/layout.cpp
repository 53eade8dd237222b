// cpp/geo/layout.cpp — SoilLayout, a one-dimensional soil profile: the list of its layers from top
// to bottom. The container methods are here; merging, the thin-layer filter and the bar chart are
// in merge.cpp, filter.cpp and chart.cpp. The layout holds the very list it was given.
#include "geo.h"

namespace korvel::geo {

const Names& names() {
    auto make = [](const char* text) {
        PyObject* s = PyUnicode_InternFromString(text);
        if (!s) throw py::error_already_set();
        return py::handle(s);  // owned by this table for the life of the process
    };
    static const Names table{make("soil"), make("name"), make("top_of_layer"), make("bottom_of_layer"),
                             make("thickness"), make("properties")};
    return table;
}

py::object munchify_properties(const Args& a, py::handle properties) {
    if (PyDict_CheckExact(properties.ptr()) || py::type::handle_of(properties).is(a.global("Munch"_py))) {
        bool flat = true;
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (flat && PyDict_Next(properties.ptr(), &position, &key, &value)) {
            flat = PyFloat_CheckExact(value) || PyLong_CheckExact(value) || PyUnicode_CheckExact(value) ||
                   PyBool_Check(value) || value == Py_None;
        }
        if (flat) return a.global("Munch"_py)(properties);
    }
    return a.global("munchify"_py)(properties);
}

namespace soil_layout {

py::list unique_soils(const std::vector<py::object>& layers) {
    py::list soils;
    std::vector<py::object> seen;
    const Names& n = names();
    for (const py::object& layer : layers) {
        py::object soil = layer.attr(n.soil);
        bool found = false;
        // `soil in soils`: list_contains compares item == soil, identity first.
        for (const py::object& known : seen) {
            if (known.is(soil) || eq_true(known, soil)) {
                found = true;
                break;
            }
        }
        if (!found) {
            seen.push_back(soil);
            soils.append(soil);
        }
    }
    return soils;
}

py::object init(const Args& a) {
    auto [self, soil_layers] = a.unpack<2>();
    self.attr("layers") = soil_layers;
    return {};
}

py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    py::object soil_layer = a.global("SoilLayer"_py);
    py::list layers;
    for (py::handle entry : d["layers"]) layers.append(soil_layer.attr("from_dict")(entry));
    return cls(layers);
}

py::object repr(const Args& a) {
    py::list parts;
    for (py::handle layer : a.self().attr("layers")) parts.append(py::repr(layer));
    return cat("SoilLayout(layers=[", py::str(", ").attr("join")(parts), "])");
}

py::object update_soil_properties(const Args& a) {
    auto [self, df] = a.unpack<2>();
    for (py::handle layer : self.attr("layers")) {
        py::object name = layer.attr("soil").attr("name");
        // df.loc[df["name"] == name]
        py::object loc = df.attr("loc");
        py::object column = df["name"];
        py::object selection = loc[rich_eq(column, name)];
        if (truthy(selection.attr("empty"))) continue;
        py::object row = selection.attr("iloc")[py::int_(0)];
        layer.attr("update_soil_properties")(row.attr("drop")("name").attr("to_dict")());
    }
    return {};
}

py::object serialize(const Args& a) {
    py::list layers;
    for (py::handle layer : a.self().attr("layers")) layers.append(layer.attr("serialize")());
    py::dict d;
    d["layers"] = layers;
    return d;
}

py::object top(const Args& a) { return a.self().attr("layers")[py::int_(0)].attr("top_of_layer"); }

py::object bottom(const Args& a) { return a.self().attr("layers")[py::int_(-1)].attr("bottom_of_layer"); }

py::object number_of_layers(const Args& a) { return py::int_(py::len(a.self().attr("layers"))); }

py::object append(const Args& a) {
    auto [self, layer] = a.unpack<2>();
    if (!py::isinstance(layer, a.global("SoilLayer"_py))) {
        rt::raise(a.global("GEFParsingError"_py),
                      cat("SoilClassification.append: Appended object should be an instance of SoilLayer but is ",
                          layer.attr("__class__").attr("__name__")));
    }
    self.attr("layers").attr("append")(layer);
    return {};
}

py::object filter_unique_soils(const Args& a) { return unique_soils(items_of(a.self().attr("layers"))); }

}  // namespace soil_layout

void declare_soil_layout(rt::Module& m) {
    namespace sl = soil_layout;
    auto c = m.class_("SoilLayout");
    c.def("__init__", "self, soil_layers: List[SoilLayer]", sl::init,
          "Aggregation object of soil layers.\n"
          "\n"
          ":param soil_layers: list of SoilLayer objects, from top to bottom\n");
    c.def("from_dict", "cls, soil_layout_dict: Union[Dict[str, List], Munch] -> 'SoilLayout'", sl::from_dict,
          {.doc = "Create a soil layout from a dictionary that :meth:`serialize` wrote.\n"
          "\n"
          "This is useful when the layout was stored, for instance in the saved parameters of an entity,\n"
          "and has to be rebuilt.\n"
          "\n"
          ":param soil_layout_dict: dictionary with the structure that :meth:`serialize` gives\n",
           .decorators = rt::Decorator::class_method});
    c.def("__repr__", "self -> str", sl::repr);
    c.def("update_soil_properties", "self, df: pd.DataFrame -> None", sl::update_soil_properties,
          "Update the soil layout with soil properties.\n"
          "\n"
          ":param df: dataframe with soil properties by name; it must at least have the column \"name\"\n");
    c.def("serialize", "self -> dict", sl::serialize,
          "Serialize the soil layout to a dictionary, for instance to store it, with the structure:\n"
          "\n"
          "    {\n"
          "        \"layers\": [...]\n"
          "    }\n"
          "\n"
          ":return: dictionary\n");
    c.def("get_visualization", "self, axes: plt.Axes -> None", sl::get_visualization, sl::get_visualization_doc);
    c.property("top", sl::top, nullptr, {.doc = " Height level of the top of the layout. ", .returns = "float"});
    c.property("bottom", sl::bottom, nullptr, {.doc = " Height level of the bottom of the layout. ", .returns = "float"});
    c.property("number_of_layers", sl::number_of_layers, nullptr, {.doc = "Number of layers", .returns = "int"});
    c.def("update_layers", "self -> None", sl::update_layers, sl::update_layers_doc);
    c.def("_update_bottom_depth", "self -> None", sl::update_bottom_depth, sl::update_bottom_depth_doc);
    c.def("_merge_adjacent_same_soil_layers", "self -> None", sl::merge_adjacent_same_soil_layers,
          sl::merge_adjacent_same_soil_layers_doc);
    c.def("append", "self, layer: SoilLayer -> None", sl::append,
          "Add a layer to the bottom of the soil layout.\n"
          "\n"
          ":param layer: SoilLayer instance\n");
    c.def("filter_layers_on_thickness",
          "self, min_layer_thickness: float, merge_adjacent_same_soil_layers: bool = False -> SoilLayout",
          sl::filter_layers_on_thickness, sl::filter_layers_on_thickness_doc);
    c.def("filter_unique_soils", "self -> List[Soil]", sl::filter_unique_soils,
          "The distinct soils of the layout, in the order of their first layer from the top.\n");
    c.create();
}

}  // namespace korvel::geo
