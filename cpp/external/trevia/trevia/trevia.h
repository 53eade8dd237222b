// cpp/external/trevia/trevia/trevia.h — what the source files of korvel.external.trevia.trevia
// share: the declaration steps of its classes, the program's namespace and the bodies of Model's
// two output methods.
#pragma once

#include <korvel/rt.h>

namespace korvel::trevia {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

/// The structural program's XML namespace: of the `def` element of its input XML and of the
/// `obj`, `h` and `row` elements of its output XML.
inline constexpr const char* namespace_uri = "urn:trevia:xml";

/// Declares TreviaAnalysis (analysis.cpp).
void declare_trevia_analysis(rt::Module& m);
/// Declares OutputFileParser with its `_NS` (output_parser.cpp).
void declare_output_file_parser(rt::Module& m);

/// Declares Model: constructor, read-only views, factories and output methods, in source order.
void declare_model(rt::Module& m);

namespace model {
/// Model._serialize(self): the whole model as a new JSON-ready dict.
py::object serialize(const Args& a);
/// Model.generate_xml_input(self, as_file=False): the input XML and the definition file.
py::object generate_xml_input(const Args& a);
}  // namespace model

}  // namespace korvel::trevia
