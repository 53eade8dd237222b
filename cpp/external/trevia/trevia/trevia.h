// cpp/external/trevia/trevia/trevia.h — what the source files of korvel.external.trevia.trevia
// share: the declaration step of Model and the bodies of its two output methods.
#pragma once

#include <korvel/rt.h>

namespace korvel::trevia {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

/// Declares Model: constructor, read-only views, factories and output methods, in source order.
void declare_model(rt::Module& m);

namespace model {
/// Model._serialize(self): the whole model as a new JSON-ready dict.
py::object serialize(const Args& a);
/// Model.generate_xml_input(self, as_file=False): the input XML and the definition file.
py::object generate_xml_input(const Args& a);
}  // namespace model

}  // namespace korvel::trevia
