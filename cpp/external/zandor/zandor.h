// cpp/external/zandor/zandor.h — the declarations of korvel.external.zandor, shared between the
// files of the module; module.cpp runs them in the module's order.
#pragma once

#include <korvel/rt.h>

namespace korvel::external::zandor {

namespace py = pybind11;
namespace rt = korvel::rt;

/// Declares `LoadingType`, `ZandorAction` and the three actions (actions.cpp).
void declare_actions(rt::Module& m);
/// Declares `ZandorAnalysis` (zandor_analysis.cpp).
void declare_zandor_analysis(rt::Module& m);

}  // namespace korvel::external::zandor
