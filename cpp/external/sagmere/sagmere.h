// cpp/external/sagmere/sagmere.h — what the files of korvel.external.sagmere share: the
// declaration step of each group of classes, and the shapes several classes repeat (records that
// store their arguments, read-only properties over a stored value, enumerations, range checks
// that raise ModelError).
#pragma once

#include <korvel/rt.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

namespace korvel::external::sagmere {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

// Declaration steps, called by module.cpp in the module's creation order.
void declare_analysis(rt::Module& m);            ///< SagmereAnalysis (analysis.cpp)
void declare_enums(rt::Module& m);               ///< CalculationModel, ConsolidationModel, DrainType, DrainGrid
void declare_simple_mode(rt::Module& m);         ///< DrainageSimpleMode (drains.cpp)
void declare_metadata(rt::Module& m);            ///< Metadata, _Material (metadata.cpp)
void declare_geometry(rt::Module& m);            ///< _Point, _Curve, _CurveList, _PlLine, _Boundary
void declare_layers(rt::Module& m);              ///< _Layer, _Vertical (layers.cpp)
void declare_vertical_drain(rt::Module& m);      ///< VerticalDrain (drains.cpp)
void declare_geometry_1d(rt::Module& m);         ///< _Geometry1D (layers.cpp)
void declare_loads(rt::Module& m);               ///< _Load, _NonUniformLoad, _OtherLoad, _UniformLoad
void declare_model(rt::Module& m);               ///< _Model (model.cpp)
void declare_model_1d(rt::Module& m);            ///< Model1D (model.cpp)
void declare_model_2d(rt::Module& m);            ///< Model2D (model_2d.cpp)
void declare_output_file_parser(rt::Module& m);  ///< OutputFileParser (parser.cpp)

// ---- Declaration helpers ----------------------------------------------------------------------

using rt::store;
using rt::stored;

/// Throws: ModelError(message), the module's own `ModelError` looked up at call time.
[[noreturn]] void model_error(const Args& a, py::handle message);

/// The truth of `low <= value <= high` as Python's chained comparison tests it: exact floats and
/// small integers are compared in C++, anything else through its own comparison with the bound.
bool between(py::handle value, double low, double high);

/// Raises ModelError(`<prefix><value>)`) unless `low <= value <= high`.
void check_between(const Args& a, py::handle value, double low, double high, const char* prefix);

/// The first of `curves` (an iterable, walked as a Python loop walks it) that equals `curve` by
/// `stored == curve`, or an empty object; other threads run between its steps. `a` is a call of
/// this module (its names `_Curve` and `_Point`) (geometry.cpp).
py::object first_equal_curve(const Args& a, py::handle curves, py::handle curve);

}  // namespace korvel::external::sagmere
