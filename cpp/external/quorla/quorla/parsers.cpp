// cpp/external/quorla/quorla/parsers.cpp — the two parsers of the check program's output XML: the
// streaming `QuorlaOutputFileParser` with its per-section `SectionResult`, and the whole-document
// `OutputFileParser`.
#include "quorla.h"

namespace korvel::quorla_job {

void declare_parsers(rt::Module& m) {
    auto streaming = m.class_("QuorlaOutputFileParser",
                              "\n"
                              "    Parser that extracts results from an output file (.xml) of QUORLA, section by section.\n"
                              "\n"
                              "    The results of a section are read with the methods of `SectionResult`: `extremes`,\n"
                              "    `capacity`, `shear`, `torsion`, `interaction`, `crack_width`, `detailing`,\n"
                              "    `stress_limitation` and `fatigue`.\n"
                              "\n"
                              "    Usage with a File:\n"
                              "\n"
                              "    .. code-block:: python\n"
                              "\n"
                              "        output_file = analysis.get_output_file(as_file=True)\n"
                              "        with output_file.open_binary() as f:\n"
                              "            parser = QuorlaOutputFileParser(f)\n"
                              "            for section in parser.section_results():\n"
                              "                capacity = section.capacity()\n"
                              "\n"
                              "    Usage with a BytesIO:\n"
                              "\n"
                              "    .. code-block:: python\n"
                              "\n"
                              "        parser = QuorlaOutputFileParser(analysis.get_output_file())\n"
                              "        section = parser.section_result(4)\n"
                              "        for extreme in section.extremes():\n"
                              "            capacity = extreme['capacity']\n"
                              "    ");
    streaming.def("__init__", "self, xml_file: BinaryIO -> None", pending("QuorlaOutputFileParser"),
                  "\n        :param xml_file: output XML file (.xml) of QUORLA.\n        ");
    streaming.def("_reset_file", "self -> None", pending("QuorlaOutputFileParser._reset_file"),
                  "Reset the position of the file to its original location.");
    streaming.def("section_result", "self, id_: int -> 'QuorlaOutputFileParser.SectionResult'",
                  pending("QuorlaOutputFileParser.section_result"), "Retrieve the section result of the provided id.");
    streaming.def("section_results", "self -> Iterator['QuorlaOutputFileParser.SectionResult']",
                  pending("QuorlaOutputFileParser.section_results"), "Iterates through all section results.");

    auto section = streaming.class_("SectionResult",
                                    " Parsed result section, on which specific results can be retrieved. ");
    section.def("__init__", "self, id_: int, element: ET.Element -> None", rt::store<"_id", "_element">,
                "Do not create this object directly, but obtain it through `section_results`.");
    section.property("id_", rt::stored<"_id">, nullptr,
                     {.doc = "Returns the 'SectionId' of current section.", .returns = "int"});
    const struct {
        const char* name;
        const char* qualified;
        const char* doc;
    } readers[] = {
        {"extremes", "SectionResult.extremes", "Get all results combined per extreme for the current section."},
        {"_iter_extreme_results", "SectionResult._iter_extreme_results", nullptr},
        {"capacity", "SectionResult.capacity", "Get the capacity results of all extremes for the current section."},
        {"shear", "SectionResult.shear", "Get the shear resistances for all extremes for the current section."},
        {"torsion", "SectionResult.torsion",
         "Get the torsion results for all extremes for the current section. ::version(v13.4.0)"},
        {"interaction", "SectionResult.interaction",
         "Get the interaction results for all extremes for the current section. ::version(v13.4.0)"},
        {"crack_width", "SectionResult.crack_width",
         "Get the crack width (short/long) results for all extremes for the current section."},
        {"detailing", "SectionResult.detailing",
         "Get the unity checks of the longitudinal and the shear reinforcement for all extremes for the current "
         "section."},
        {"stress_limitation", "SectionResult.stress_limitation",
         "Get the short- and long-term stress limitation results for all extremes for the current section."},
        {"fatigue", "SectionResult.fatigue", "Get the fatigue results for all extremes for the current section."},
    };
    for (const auto& reader : readers) {
        const bool extremes = std::string_view(reader.name) == "extremes";
        const bool iterator = std::string_view(reader.name) == "_iter_extreme_results";
        const char* signature = extremes   ? "self -> List[dict]"
                                : iterator ? "self -> Iterator[ET.Element]"
                                           : "self -> List[Optional[dict]]";
        section.def(reader.name, signature, pending(reader.qualified), {.doc = reader.doc});
    }
    section.create();
    streaming.create();

    auto whole = m.class_("OutputFileParser");
    whole.def("__init__", "self, xml_file: StringIO -> None", pending("OutputFileParser"),
              "\n"
              "        Extracts results from an output file (.xml) of QUORLA. For very large result files\n"
              "        `QuorlaOutputFileParser` is advised instead.\n"
              "\n"
              "        :raises ParsingError: when 'xml_file' cannot be parsed.\n"
              "        ");
    whole.property("section_ids", pending("OutputFileParser.section_ids"), nullptr,
                   {.doc = "Get all section ids for which results are present in the result file.",
                    .returns = "List[int]"});
    whole.def("_element_to_dict", "cls, e: ET.Element -> dict", pending("OutputFileParser._element_to_dict"),
              {.decorators = rt::Decorator::class_method});
    whole.def("raw_results", "self -> dict", pending("OutputFileParser.raw_results"),
              "Get the (complete) raw results in dict form.");
    whole.def("_section_element", "self, section_id: int -> ET.Element", pending("OutputFileParser._section_element"));
    const struct {
        const char* name;
        const char* signature;
        const char* doc;
    } results[] = {
        {"capacity_results", "self, section_id: int -> List[Optional[Dict[str, Any]]]",
         "Get the result of applied internal forces of all extremes for the section with provided 'section_id'."},
        {"shear_results", "self, section_id: int -> List[Optional[Dict[str, Any]]]",
         "Get the shear resistances for all extremes for the section with provided 'section_id'."},
        {"crack_width_results", "self, section_id: int -> List[Optional[Dict[str, Optional[Dict[str, Any]]]]]",
         "Get the crack width (short/long) results for all extremes for the section with provided 'section_id'."},
        {"detailing_results", "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]",
         "Get the unity checks of the longitudinal and the shear reinforcement for all extremes for the section "
         "with provided 'section_id'."},
        {"stress_limitation_results", "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]",
         "Get the short- and long-term stress limitation results for all extremes for provided 'section_id'."},
        {"fatigue_results", "self, section_id: int -> List[Optional[dict]]",
         "Get the fatigue results for all extremes for the provided 'section_id'."},
    };
    for (const auto& result : results) {
        whole.def(result.name, result.signature, pending(result.name), result.doc);
    }
    whole.create();
}

}  // namespace korvel::quorla_job
