// cpp/external/pelmar/module.cpp — initialisation of korvel.external.pelmar, the pile-foundation
// integration: its imports, `__all__`, then its declarations in creation order (later ones find
// enumerations and bases of earlier ones by their module-level names). The module frame is the
// runtime's, declared by hand rather than through KORVEL_MODULE so that a failed load reports the
// line of its failing statement.
#include "pelmar.h"

#include <cxxabi.h>

#include <string>

#if PY_VERSION_HEX >= 0x030D0000
// Still exported, but declared only in the interpreter's internal headers from 3.13 on.
extern "C" PyAPI_FUNC(void) _PyTraceback_Add(const char*, const char*, int);
#endif

namespace korvel::external::pelmar::module_frame {

// A failed load reports the source line of the failing statement in its "init" traceback entry.
// The frame of the runtime writes that entry at line 1; this module's exec moves it to the line
// of the statement running when the load failed (`line`), the lines of the module's source.

constexpr const char* init_entry = "init korvel.external.pelmar";

/// The line of the statement of the module body running now.
int line = 1;

/// The raised exception, taken out of the indicator (normalised, its traceback attached).
py::object take_error() {
#if PY_VERSION_HEX >= 0x030C0000
    return py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return py::reinterpret_steal<py::object>(value);
#endif
}

/// Puts an exception taken by take_error() back, with its traceback.
void restore_error(py::object error) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error.release().ptr());
#else
    PyObject* tb = PyException_GetTraceback(error.ptr());
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())));
    PyErr_Restore(type, error.release().ptr(), tb);
#endif
}

void declare(rt::Module& m);

rt::ModuleFrame frame{"pelmar", "korvel.external.pelmar", nullptr, &declare};

/// The frame's exec, then the "init" entry of a failure moved from line 1 to `line`. A failure
/// before the body ran has no such entry and passes unchanged.
int exec_at_lines(PyObject* module) {
    line = 1;
    if (rt::frame_exec(frame, module) == 0) return 0;
    py::object error = take_error();
    if (!error) return -1;
    std::string file;
    py::object outer;
    try {
        py::object tb = error.attr("__traceback__");
        if (!tb.is_none()) {
            py::object code = tb.attr("tb_frame").attr("f_code");
            if (py::str(code.attr("co_name")).cast<std::string>() == init_entry) {
                file = py::str(code.attr("co_filename")).cast<std::string>();
                outer = tb.attr("tb_next");
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (py::error_already_set&) {
        file.clear();  // the failure itself stays what the importer sees
    }
    if (!file.empty() && PyException_SetTraceback(error.ptr(), outer.ptr()) == 0) {
        restore_error(std::move(error));
        _PyTraceback_Add(init_entry, file.c_str(), line);
        return -1;
    }
    PyErr_Clear();
    restore_error(std::move(error));
    return -1;
}

}  // namespace korvel::external::pelmar::module_frame

PyMODINIT_FUNC PyInit_pelmar() {
    namespace mf = korvel::external::pelmar::module_frame;
    PyObject* def = mf::frame.init();
    for (PyModuleDef_Slot* slot = mf::frame.slots; slot->slot; ++slot) {
        if (slot->slot == Py_mod_exec) slot->value = reinterpret_cast<void*>(mf::exec_at_lines);
    }
    return def;
}

namespace korvel::external::pelmar::module_frame {

/// Lines 20 to 22: `with warnings.catch_warnings(): warnings.simplefilter("ignore"); import pandas
/// as pd`, pandas being free to warn about optional dependencies while it loads. A failure in the
/// block gains the entry "korvel.external.pelmar" at its line, and leaves through the block's exit.
void import_pandas(rt::Module& m) {
    line = 20;
    py::object warnings = m.get("warnings");
    rt::Context block(warnings.attr("catch_warnings")());
    int inner = 21;
    bool failed = false;
    try {
        warnings.attr("simplefilter")("ignore");
        inner = 22;
        m.import("pandas", "pd");
    } catch (py::error_already_set& e) {
        e.restore();
        failed = true;
    }
    if (!failed) {
        block.exit();
        return;
    }
    _PyTraceback_Add("korvel.external.pelmar", m.path.c_str(), inner);
    if (!block.exit_with_error()) throw py::error_already_set();
}

void declare(rt::Module& m) {
    // The imports, each at the line of the module's source that the traceback of a failure names.
    line = 1;
    m.import("json");
    line = 2;
    m.import("re");
    line = 3;
    m.import("shlex");
    line = 4;
    m.import("warnings");
    line = 6;
    m.from_import("abc", {"ABCMeta", "abstractmethod"});
    line = 7;
    m.from_import("datetime", {"datetime"});
    line = 8;
    m.from_import("enum", {"Enum"});
    line = 9;
    m.from_import("io", {"BytesIO", "StringIO"});
    line = 10;
    m.from_import("typing",
                  {"Dict", "Any", "List", "Tuple", "Union", "Type", "Optional", "cast", "TextIO", "TYPE_CHECKING"});
    line = 12;
    m.from_import(".brevan", {"Brevan", "_zivizor_exception_map", "_get_zivizor_file_body"});
    line = 13;
    m.from_import("..core", {"_post_on_addon_endpoint", "File", "Color"});
    line = 14;
    m.from_import("..ostel", {"API"});
    line = 15;
    m.from_import("..errors", {"ModelError", "ParsingError", "InternalError"});
    // GEFData is named in annotations only, as text.
    line = 17;
    if (rt::truthy(m.get("TYPE_CHECKING"))) {
        line = 18;
        m.from_import("..geo", {"GEFData"});
    }
    import_pandas(m);

    line = 25;
    m.set_all({"BearingPilesCalculationOptions",
               "BearingPilesModel",
               "CPTRule",
               "CalculationType",
               "ConstructionSequence",
               "PelmarAnalysis",
               "DrivenBasePile",
               "HShapedPile",
               "HollowOpenPile",
               "HollowPile",
               "LostTipPile",
               "MaxConeResistType",
               "Metadata",
               "OutputFileParser",
               "PileLoadSettlementCurve",
               "PileMaterial",
               "PileSlipLayer",
               "PileType",
               "PileTypeClayLoamPeat",
               "ProfileLayer",
               "RectEnlPile",
               "RectPile",
               "RoundEnlPile",
               "RoundPile",
               "SectionPile",
               "SoilType",
               "TaperPile",
               "TensionPilesCalculationOptions",
               "TensionPilesModel",
               "UserPile"});

    // The declarations, a failure in one reported at the line where it starts.
    line = 64;
    declare_analysis(m);
    line = 140;
    declare_enums(m);
    line = 299;
    declare_options(m);
    line = 607;
    declare_soil(m);
    line = 793;
    declare_shapes(m);
    line = 1106;
    declare_configs(m);
    line = 1319;
    declare_piles(m);
    line = 1365;
    declare_model(m);
    line = 1620;
    declare_models(m);
    line = 2292;
    declare_output_parser(m);  // the last classes, after the two models
}

}  // namespace korvel::external::pelmar::module_frame
