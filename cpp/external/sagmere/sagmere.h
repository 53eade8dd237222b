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
void declare_analysis(rt::Module& m);         ///< SagmereAnalysis (analysis.cpp)
void declare_enums(rt::Module& m);            ///< CalculationModel, ConsolidationModel, DrainType, DrainGrid
void declare_simple_mode(rt::Module& m);      ///< DrainageSimpleMode (drains.cpp)
void declare_metadata(rt::Module& m);         ///< Metadata, _Material (metadata.cpp)
void declare_geometry(rt::Module& m);         ///< _Point, _Curve, _CurveList, _PlLine, _Boundary
void declare_layers(rt::Module& m);           ///< _Layer, _Vertical (layers.cpp)
void declare_vertical_drain(rt::Module& m);   ///< VerticalDrain (drains.cpp)
void declare_geometry_1d(rt::Module& m);      ///< _Geometry1D (layers.cpp)
void declare_loads(rt::Module& m);            ///< _Load, _NonUniformLoad, _OtherLoad, _UniformLoad

// ---- Declaration helpers ----------------------------------------------------------------------

/// A body that stores its arguments after `self`, in order, as the named attributes:
/// `store<"_x", "_y">` is `def __init__(self, x, y): self._x = x; self._y = y`.
template <rt::Literal... Names>
py::object store(const Args& a) {
    auto slots = a.unpack<sizeof...(Names) + 1>();
    std::size_t i = 1;
    ((void)py::setattr(slots[0], rt::interned<Names>(), slots[i++]), ...);
    return {};
}

/// A property getter that returns the named attribute: `stored<"_x">` is `return self._x`.
template <rt::Literal Name>
py::object stored(const Args& a) {
    return a.self().attr(rt::interned<Name>());
}

/// `list(iterable)`: always a new list (pybind11's py::list(obj) hands a list back unchanged).
inline py::list new_list(py::handle iterable) {
    PyObject* list = PySequence_List(iterable.ptr());
    if (!list) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
}

/// Declares `class <name>(Enum)` whose members are the given integers, each annotated with the
/// class's own name as a quoted text, as a class body under postponed annotations writes it.
void declare_enum(rt::Module& m, const char* name, std::initializer_list<std::pair<const char*, int>> members);

/// Throws: ModelError(message), the module's own `ModelError` looked up at call time.
[[noreturn]] void model_error(const Args& a, py::handle message);

/// The truth of `low <= value <= high` as Python's chained comparison tests it: exact floats and
/// small integers are compared in C++, anything else through its own comparison with the bound.
bool between(py::handle value, double low, double high);

/// Raises ModelError(`<prefix><value>)`) unless `low <= value <= high`.
void check_between(const Args& a, py::handle value, double low, double high, const char* prefix);

}  // namespace korvel::external::sagmere
