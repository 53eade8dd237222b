// cpp/geo/module.cpp — the module korvel.geo: its imports, the alias GEFParsingException, and the
// classes and functions of the CPT files and of the one- and two-dimensional soil models in their binding order.
#include "geo.h"

using namespace korvel::geo;

KORVEL_MODULE(geo, "korvel.geo", nullptr) {
    m.import("base64");
    m.import("math");
    m.import("os");
    m.import("warnings");
    m.import("functools");
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("io", {"BytesIO", "StringIO"});
    m.from_import("typing", {"cast", "Dict", "List", "Optional", "Tuple", "Union"});
    m.from_import(".core", {"Color", "ISCLOSE_RTOL", "ISCLOSE_ATOL", "_post_on_addon_endpoint", "File"});
    m.from_import(".errors", {"GEFClassificationError", "GEFParsingError"});
    m.from_import(".geometry", {"CircularExtrusion", "Group", "Line", "Material", "Point", "Polyline", "Polygon",
                                "TransformableObject"});
    m.from_import(".views", {"Label"});
    // The plotting and data libraries warn on import in some environments; apps should not see it,
    // and the caller's warning filters must come back as they were.
    m.with_warnings_ignored([&] {
        m.import("numpy", "np");
        m.import("pandas", "pd");
        m.import("matplotlib.pyplot", "plt");
        m.from_import("matplotlib.patches", {"Rectangle"});
        m.from_import("munch", {"Munch", "munchify", "unmunchify"});
    });
    m.set("GEFParsingException", m.get("GEFParsingError"));

    declare_classification_methods(m);
    declare_qualification_table_plot(m);
    declare_gef_data(m);
    declare_gef_file(m);
    declare_gef_visualization(m);
    declare_soil(m);
    declare_piezo_line(m);
    declare_soil_layer(m);
    declare_soil_layer_2d(m);
    declare_soil_layout(m);
    declare_replacement_function(m);
    declare_positional_soil_layout(m);
    declare_soil_layout_2d(m);
    declare_combine_functions(m);
    declare_check_soil_layouts(m);
}
