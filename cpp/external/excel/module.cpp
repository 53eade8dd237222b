// cpp/external/excel/module.cpp — initialisation of korvel.external.excel: imports, the public
// names, then `Macro` and `Excel`.
#include "excel.h"

namespace excel = korvel::external::excel;

// All imports run before the two declarations, so the names they bring in exist by the time
// `Macro` and `Excel` are set up. The public list holds plain strings, which is why it can come
// before either class exists.
KORVEL_MODULE(excel, "korvel.external.excel", nullptr) {
    m.import("base64");
    m.import("warnings");
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"Any", "List", "Optional", "Union"});
    m.from_import(".brevan", {"Brevan", "_JobContent"});
    m.from_import(".spreadsheet", {"NamedInputCell", "NamedOutputCell", "DirectInputCell", "DirectOutputCell"});
    m.from_import("..core", {"File"});
    m.from_import("..errors", {"ExecutionError", "SpreadsheetError", "_OldExcelWorkerError"});
    m.set_all({"Excel", "Macro"});

    excel::declare_macro(m);
    excel::declare_excel(m);
}
