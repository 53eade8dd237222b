// cpp/geo/cpt_classification.cpp — the classification methods that GEFData.classify sends to the
// platform's classification service: the abstract _ClassificationMethod and the Robertson chart,
// qualification table and soil behaviour type index methods, each carrying its parameters.
#include "geo.h"

namespace korvel::geo {

namespace classification_method {

// An override that calls up to the base ends here. Classes without an override do not get this
// far, because the abstract marking below keeps them from being instantiated.
py::object get_method_params(const Args&) {
    rt::raise(PyExc_NotImplementedError, "fallback to _ClassificationMethod baseclass");
}

}  // namespace classification_method

namespace robertson_method {

/// The zones the service knows by name; anything else is refused before it is sent.
constexpr std::string_view zone_names[] = {
    "Robertson zone unknown", "Robertson zone 1", "Robertson zone 2", "Robertson zone 3", "Robertson zone 4",
    "Robertson zone 5",       "Robertson zone 6", "Robertson zone 7", "Robertson zone 8", "Robertson zone 9",
};

// Answers false for anything that is not a str and leaves no Python exception pending, so init can
// turn a false answer into its own GEFParsingError. The whole text must match, case included:
// "Robertson zone 1" passes, "robertson zone 1" and "Robertson zone 10" do not.
bool is_zone_name(py::handle name) {
    // Exact text comparison, as `name in {...}` of str does; a str subclass compares by value too.
    if (!PyUnicode_Check(name.ptr())) return false;
    Py_ssize_t size = 0;
    // The buffer belongs to the str object and is neither copied nor freed here; it stays valid as
    // long as that object lives, which covers the comparison below.
    const char* text = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
    if (!text) {
        PyErr_Clear();  // lone surrogates: not a zone name
        return false;
    }
    // Built with the size Python reports, not up to the first NUL, so a name with text after an
    // embedded NUL counts as longer and does not match.
    std::string_view value(text, static_cast<std::size_t>(size));
    for (std::string_view zone : zone_names)
        if (value == zone) return true;
    return false;
}

// Checks all soils before it stores anything, so a refused list leaves the attribute untouched. An
// empty list passes, and a zone may occur twice, because each dictionary is checked on its own.
// The object is stored as given, not copied: changes the caller makes to it later show up in
// get_method_params.
py::object init(const Args& a) {
    auto [self, soil_properties] = a.unpack<2>();
    for (py::handle soil : soil_properties) {
        // Tested before the lookup so that a soil without the key raises GEFParsingError with a
        // readable text and not the lookup's own error.
        if (!rt::contains(soil, "name"_py))
            rt::raise(a.global("GEFParsingError"_py),
                      "Error: Missing \"name\" key in soil_properties dict. "
                      "Every soil must have at least a \"name\" key!"_py);
        py::object name = rt::getitem(soil, "name"_py);
        if (!is_zone_name(name))
            rt::raise(a.global("GEFParsingError"_py),
                      rt::cat("Error: \"name\":"_py, name,
                              " provided in soil_properties does not match with Robertson zone names"_py));
    }
    self.attr("soil_properties"_py) = soil_properties;
    return {};
}

py::object get_method_params(const Args& a) {
    return rt::record({{"soil_properties"_py, a.attr("soil_properties"_py)}});
}

}  // namespace robertson_method

namespace table_method {

// Builds a new plot object from the current table at each call and hands fileformat on as it is;
// the plot class decides what to do with it.
py::object get_qualification_table_plot(const Args& a) {
    auto [self, fileformat] = a.unpack<2>();
    py::object plot =
        a.global("_QualificationTablePlot"_py)("kwalificatie_tabel_plot"_py, a.attr("qualification_table"_py));
    return plot.attr("_get_visualization"_py)(fileformat);
}

// Reads the attributes at call time, so a table or level replaced on the object after construction
// is the one that gets sent.
py::object get_method_params(const Args& a) {
    py::object table = a.attr("qualification_table"_py);
    py::object ground_water_level = a.attr("ground_water_level"_py);
    return rt::record({{"qualification_table"_py, table}, {"ground_water_level"_py, ground_water_level}});
}

}  // namespace table_method

namespace ic_method {

// A resolution of None stays in the record as a key with the value None, so the record has the
// same four keys whatever the caller gave.
py::object get_method_params(const Args& a) {
    py::object table = a.attr("ic_table"_py);
    py::object ground_water_level = a.attr("ground_water_level"_py);
    py::object specific_weight_soil = a.attr("specific_weight_soil"_py);
    py::object resolution = a.attr("resolution"_py);
    return rt::record({{"ic_table"_py, table},
                       {"ground_water_level"_py, ground_water_level},
                       {"specific_weight_soil"_py, specific_weight_soil},
                       {"resolution"_py, resolution}});
}

}  // namespace ic_method

// A further classification method takes more than a class here: GEFData.classify finds the
// service's name for a method by isinstance against the three concrete classes and raises for any
// other type, so it needs a branch there too.
void declare_classification_methods(rt::Module& m) {
    auto base =
        m.class_("_ClassificationMethod(ABC)", "Abstract class to allow new classification methods to be added");
    // The abstract marking works together with the ABC base: Python refuses to instantiate a
    // subclass that does not define get_method_params, so such a method fails at construction,
    // before classify could use it.
    base.def("get_method_params", "self -> dict", classification_method::get_method_params,
             {.doc = "The parameters of the method, as the classification service reads them.\n",
              .decorators = rt::Decorator::abstract});
    // The base has to exist before the classes below name it as their parent.
    base.create();

    auto robertson = m.class_("RobertsonMethod(_ClassificationMethod)",
                              "Classification by the Robertson chart. The soils of the zones are described by\n"
                              "dictionaries that each name one zone and may add free properties of that soil.\n");
    // Has a constructor of its own because the zone names are checked on the way in; the other two
    // methods take rt::store, which is given nothing but attribute names.
    robertson.def("__init__", "self, soil_properties: List[dict]", robertson_method::init,
                  "Describe the soils of the Robertson zones.\n"
                  "\n"
                  ":param soil_properties: dictionaries with at least the key \"name\", one of\n"
                  "    \"Robertson zone unknown\" and \"Robertson zone 1\" to \"Robertson zone 9\"; other keys are\n"
                  "    extra properties of that soil\n"
                  "\n"
                  "Example::\n"
                  "\n"
                  "    soil_properties = [\n"
                  "        {\"name\": \"Robertson zone unknown\", \"extra_property1\": 1},\n"
                  "        {\"name\": \"Robertson zone 1\", \"extra_property1\": 2},\n"
                  "    ]\n"
                  "    method = RobertsonMethod(soil_properties)\n");
    robertson.def("get_method_params", "self -> dict", robertson_method::get_method_params);
    robertson.create();

    auto table = m.class_("TableMethod(_ClassificationMethod)",
                          "Classification by a qualification table. Each row describes one soil by bounds on the\n"
                          "cone resistance qc, the normalised cone resistance qc_norm and the friction ratio Rf, with\n"
                          "its dry and wet unit weights. Every row holds the keys name, color (\"r, g, b\"), qc_min,\n"
                          "qc_max, qc_norm_min, qc_norm_max, rf_min, rf_max, gamma_dry_min, gamma_dry_max,\n"
                          "gamma_wet_min and gamma_wet_max; a bound that does not apply is None. Further keys are\n"
                          "passed on as properties.\n"
                          "\n"
                          "qc_norm is normalised as in table 2.b, point g, of NEN 9997-1+C1:2012, with the dry or the\n"
                          "wet unit weight as the ground water level decides.\n");
    // The names given to rt::store are the ones get_method_params and the plot read back by
    // string, so a rename has to be made in all these places; the compiler does not notice a
    // mismatch.
    table.def("__init__", "self, qualification_table: List[dict], ground_water_level: float",
              rt::store<"qualification_table", "ground_water_level">,
              ":param qualification_table: rows that each define a soil\n"
              ":param ground_water_level: level of the ground water, which decides between dry and wet unit weight\n");
    table.def("get_qualification_table_plot", "self, fileformat: str -> Union[BytesIO, StringIO]",
              table_method::get_qualification_table_plot,
              "Use this method to obtain a plot of the qualification table.\n"
              "\n"
              "The friction ratio Rf runs along the horizontal axis and the cone resistance Qc along the vertical\n"
              "one. Each row of the table is drawn as an area; where areas overlap, the area on top is the one the\n"
              "classification chooses.\n"
              "\n"
              ":param fileformat: \"pdf\" or \"png\" give a byte stream, \"svg\" a text stream\n");
    table.def("get_method_params", "self -> dict", table_method::get_method_params);
    table.create();

    auto ic = m.class_("NormalizedSoilBehaviourTypeIndexMethod(_ClassificationMethod)",
                       "Classification by the normalized soil behaviour type index Ic. Each row of the Ic table\n"
                       "holds the keys name, color (\"r, g, b\"), ic_min, ic_max and cone_factor; a key that does\n"
                       "not apply may be left out.\n");
    ic.def("__init__",
           "self, ic_table: List[dict], ground_water_level: float, specific_weight_soil: float, "
           "resolution: float = None",
           rt::store<"ic_table", "ground_water_level", "specific_weight_soil", "resolution">,
           ":param ic_table: rows that each define a soil by a range of Ic\n"
           ":param ground_water_level: level of the ground water, used for the normalised cone resistance\n"
           ":param specific_weight_soil: one specific weight for all layers [kN/m3], used for the effective stress\n"
           ":param resolution: depth step of the classification [m]; None classifies every measurement\n");
    ic.def("get_method_params", "self -> dict", ic_method::get_method_params);
    ic.create();
}

}  // namespace korvel::geo
