// cpp/external/ombrix/ombrix.h — the declarations of korvel.external.ombrix, and the small
// helpers its files share: the sequence members every object interface declares alike and the
// constructor of a model object.
#pragma once

#include <korvel/rt.h>

#include <vector>

namespace korvel::external::ombrix {

namespace py = pybind11;
namespace rt = korvel::rt;

/// Declares the sequence members of an object interface, in the order `__contains__`,
/// `__getitem__`, `__iter__`, `__len__`, over its `_objects` list; `element` is the annotation
/// text of one object (e.g. "Node").
void sequence_members(rt::ClassBuilder& c, const char* element);

/// The constructor of a model object, `(self, id_, <fields>...)`: the base constructor with
/// `id_`, then each further argument kept unchecked under its field name, in order.
rt::Body object_init(std::vector<py::handle> fields);

void declare_analysis(rt::Module& m);          ///< `OmbrixAnalysis` (analysis.cpp)
void declare_geometry(rt::Module& m);          ///< `_Point3D`, `CircleArc` (geometry.cpp)
void declare_instruction_list(rt::Module& m);  ///< `_InstructionList` (instructions.cpp)
void declare_object(rt::Module& m);            ///< `Object` (objects.cpp)
void declare_references(rt::Module& m);        ///< `Reference`, its kinds, `_ReferenceData` (references.cpp)
void declare_model_objects(rt::Module& m);     ///< `Material` .. `Section` (objects.cpp)
void declare_interfaces(rt::Module& m);        ///< `_Interface` .. `_CalculationInterface` (interfaces.cpp)
void declare_model(rt::Module& m);             ///< `Model` (model.cpp)

}  // namespace korvel::external::ombrix
