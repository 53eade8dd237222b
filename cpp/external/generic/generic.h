// cpp/external/generic/generic.h — the declarations of korvel.external.generic.
#pragma once

#include <korvel/rt.h>

namespace korvel::external::generic {

namespace py = pybind11;
namespace rt = korvel::rt;

/// Declares `GenericAnalysis` (generic_analysis.cpp).
void declare_generic_analysis(rt::Module& m);

}  // namespace korvel::external::generic
