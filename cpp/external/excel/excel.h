// cpp/external/excel/excel.h — declarations shared by the files of korvel.external.excel.
#pragma once

#include <korvel/rt.h>

namespace korvel::external::excel {

namespace py = pybind11;
namespace rt = korvel::rt;

/// `Macro`.
void declare_macro(rt::Module& m);
/// `Excel`.
void declare_excel(rt::Module& m);

}  // namespace korvel::external::excel
