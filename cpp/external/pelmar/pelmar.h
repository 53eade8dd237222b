// cpp/external/pelmar/pelmar.h — what the files of korvel.external.pelmar share: the declaration
// step of each group of classes, and the shapes several classes repeat (display-name tables,
// ModelError raises, arguments handed on to a base constructor by keyword).
#pragma once

#include <korvel/rt.h>

#include <initializer_list>
#include <utility>

namespace korvel::external::pelmar {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

// Declaration steps, called by module.cpp in the module's creation order.
void declare_analysis(rt::Module& m);  ///< PelmarAnalysis, the worker job (analysis.cpp)
void declare_enums(rt::Module& m);     ///< the twelve enumerations and the display-name tables (enums.cpp)
void declare_options(rt::Module& m);   ///< Metadata and the calculation options (options.cpp)
void declare_soil(rt::Module& m);      ///< _Material, _CPT, ProfileLayer, _Profile (soil.cpp)
void declare_shapes(rt::Module& m);    ///< _PileShape and the twelve pile shapes (shapes.cpp)
void declare_configs(rt::Module& m);   ///< _PileTypeConfig and its two subclasses (configs.cpp)
void declare_piles(rt::Module& m);     ///< _PileType, _Pile (piles.cpp)
void declare_model(rt::Module& m);     ///< _Model, the base of both models (model.cpp)
void declare_models(rt::Module& m);    ///< BearingPilesModel, TensionPilesModel (models.cpp)
/// OutputFileParser, _to_numeric, _ParserV19 and the six version parsers (output_parser.cpp)
void declare_output_parser(rt::Module& m);

// ---- Declaration helpers ----------------------------------------------------------------------

/// A module dictionary `name = {Enum.MEMBER: "text", ...}`, entries in the order given (an alias
/// entered again keeps its first place, as in a dict literal).
void naming_table(rt::Module& m, const char* name, const char* enumeration,
                  std::initializer_list<std::pair<const char*, const char*>> entries);

/// Throws: ModelError(message), the module's own `ModelError` looked up at call time.
[[noreturn]] void model_error(const Args& a, py::handle message);

/// `self.<name>`, or `fallback` when it is None (the model JSON's stand-in for an unset value).
py::object or_default(py::handle self, py::handle name, py::handle fallback);

/// Raises ModelError(`<prefix><left> >= <right>)`) when `left >= right`.
void check_smaller(const Args& a, py::handle left, py::handle right, const char* prefix);

/// `[(value, label), ...]`: a new list of new pairs.
py::list pairs(std::initializer_list<std::pair<py::handle, py::handle>> items);

/// `super().__init__(first, second, name=value, ...)`: the first two parameters after `self` by
/// position, the rest by keyword under `names`, which lists the remaining parameters in order.
void init_base(const Args& a, std::initializer_list<py::handle> names);

}  // namespace korvel::external::pelmar
