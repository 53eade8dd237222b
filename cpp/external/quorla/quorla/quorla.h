// cpp/external/quorla/quorla/quorla.h — what the source files of korvel.external.quorla.quorla share:
// the declaration step of each group of classes, called by module.cpp in the module's class order.
#pragma once

#include <korvel/rt.h>

namespace korvel::quorla_job {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

void declare_analysis(rt::Module& m);  ///< QuorlaAnalysis
void declare_models(rt::Module& m);    ///< _Model ... Model
void declare_parsers(rt::Module& m);   ///< QuorlaOutputFileParser, OutputFileParser

/// The root element of `content`, a whole output document as str or any bytes-like object, built
/// as ElementTree builds it; a malformed document, or one with a DOCTYPE, raises ElementTree's
/// ParseError.
py::object document_root(py::handle et, py::handle content);

/// The bodies of QuorlaOutputFileParser (streaming.cpp).
namespace quorla_output_file_parser {
py::object init(const Args& a);
py::object reset_file(const Args& a);
py::object section_results(const Args& a);
py::object section_result(const Args& a);
}  // namespace quorla_output_file_parser

}  // namespace korvel::quorla_job
