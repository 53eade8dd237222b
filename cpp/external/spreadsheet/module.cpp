// cpp/external/spreadsheet/module.cpp — initialisation of korvel.external.spreadsheet: imports, the
// public names and the module logger, then the cells, the result, the evaluation and the template
// filling, in that order.
#include "spreadsheet.h"

namespace spreadsheet = korvel::external::spreadsheet;

KORVEL_MODULE(spreadsheet, "korvel.external.spreadsheet", nullptr) {
    m.import("logging");
    m.import("os");
    m.from_import("abc", {"abstractmethod", "ABC"});
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"Any", "List", "Optional", "Set", "Union", "BinaryIO"});
    m.from_import("..ostel", {"API"});
    m.from_import("..core", {"_post_on_addon_endpoint", "File"});
    m.from_import("..errors", {"SpreadsheetError"});
    m.set_all({"DirectInputCell", "DirectOutputCell", "InputCellRange", "NamedInputCell", "NamedOutputCell",
               "render_spreadsheet", "SpreadsheetCalculation", "SpreadsheetCalculationInput", "SpreadsheetResult",
               "SpreadsheetTemplate"});
    m.set("logger", m.get("logging").attr("getLogger")(m.get("__name__")));

    spreadsheet::declare_cells(m);
    spreadsheet::declare_result(m);
    spreadsheet::declare_calculation(m);
    spreadsheet::declare_template(m);
}
