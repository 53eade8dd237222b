// cpp/external/dynamo/dynamo.h — the declarations of korvel.external.dynamo.
#pragma once

#include <korvel/rt.h>

namespace korvel::external::dynamo {

namespace py = pybind11;
namespace rt = korvel::rt;

/// Declares `DynamoAnalysis` (dynamo_analysis.cpp).
void declare_dynamo_analysis(rt::Module& m);
/// Declares `DynamoFile` (dynamo_file.cpp).
void declare_dynamo_file(rt::Module& m);
/// Declares `get_dynamo_result` (dynamo_result.cpp).
void declare_get_dynamo_result(rt::Module& m);
/// Declares `convert_geometry_to_glb` (geometry.cpp).
void declare_convert_geometry_to_glb(rt::Module& m);

}  // namespace korvel::external::dynamo
