// cpp/external/dynamo/module.cpp — initialisation of korvel.external.dynamo: its imports,
// `__all__`, the "trimesh" logger, `DynamoAnalysis`, `DynamoFile`, `get_dynamo_result` and
// `convert_geometry_to_glb`.
#include "dynamo.h"

namespace dynamo = korvel::external::dynamo;

// Fills the module's namespace in one pass over the same `m`. The imports run first, then the list
// of public names and the logger are set, and the four `declare_` calls come last, so anything
// they look up in the module while declaring is already bound. A failing import therefore stops
// before anything is declared.
KORVEL_MODULE(dynamo, "korvel.external.dynamo", nullptr) {
    m.import("base64");
    m.import("json");
    m.import("logging");
    m.import("struct");
    m.from_import("io", {"BytesIO"});
    m.import("numpy", "np");
    m.from_import("korvel._vendor", {"trimesh"});
    m.import("xml.etree.ElementTree", "ET");
    m.from_import("typing", {"Any", "BinaryIO", "List", "Tuple", "Dict", "Union", "Optional"});
    m.from_import(".generic", {"GenericAnalysis"});
    m.from_import("..core", {"File"});
    m.set_all({"convert_geometry_to_glb", "DynamoAnalysis", "DynamoFile", "get_dynamo_result"});
    m.set("trimesh_logger", m.get("logging").attr("getLogger")("trimesh"));
    dynamo::declare_dynamo_analysis(m);
    dynamo::declare_dynamo_file(m);
    dynamo::declare_get_dynamo_result(m);
    dynamo::declare_convert_geometry_to_glb(m);
}
