// cpp/external/quorla/quorla/parsers.cpp — the two parsers of the check program's output XML: the
// streaming `QuorlaOutputFileParser` with its per-section `SectionResult`, and the whole-document
// `OutputFileParser`.
#include "quorla.h"

using namespace pybind11::literals;

namespace korvel::quorla_job {

namespace whole_parser {

/// Raises `ParsingError` with the invalid-file message, caused by `cause`.
[[noreturn]] void invalid(const Args& a, py::handle cause) {
    py::object error = a.global("ParsingError"_py)("Provided 'xml_file' is not a valid XML file."_py);
    rt::setattr(error, "__context__"_py, cause);
    rt::setattr(error, "__cause__"_py, cause);
    rt::raise(error);
}

/// A handler that refuses the declaration it is set for.
py::object refuse(const Args&) { rt::raise(PyExc_ValueError, "DTDs and entity declarations are refused"_py); }

/// __init__(self, xml_file): the whole document as one tree. Outside XML: a document type or an
/// entity declaration is refused before the tree is built.
py::object init(const Args& a) {
    auto [self, xml_file] = a.unpack<2>();
    py::object text = xml_file.attr("getvalue"_py)();
    py::object expat = rt::import("xml.parsers.expat");
    py::object guard = expat.attr("ParserCreate"_py)();
    py::object handler = rt::make_closure(a, "refuse", "*args", refuse);
    rt::setattr(guard, "StartDoctypeDeclHandler"_py, handler);
    rt::setattr(guard, "EntityDeclHandler"_py, handler);
    py::object root;
    try {
        guard.attr("Parse"_py)(text, true);
        root = a.global("ET"_py).attr("fromstring"_py)(text);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(expat.attr("ExpatError"_py)) &&
            !e.matches(a.global("ET"_py).attr("ParseError"_py))) {
            throw;
        }
        invalid(a, e.value());
    }
    rt::setattr(self, "_root"_py, root);
    return {};
}

/// The id of a section element: int() of its first SectionId's text.
py::object section_id_of(py::handle section) {
    py::object id_element = section.attr("find"_py)("SectionId"_py);
    return rt::import("builtins").attr("int"_py)(id_element.attr("text"_py));
}

/// section_ids: the ids of the root's direct section elements, in document order.
py::object section_ids(const Args& a) {
    py::list ids;
    for (py::handle section : a.self().attr("_root"_py).attr("findall"_py)("SectionConcreteCheckResult"_py)) {
        ids.append(section_id_of(section));
    }
    return ids;
}

/// _element_to_dict(cls, e): {tag: [children as dicts]} or {tag: text}.
py::object element_to_dict(const Args& a) {
    auto [cls, e] = a.unpack<2>();
    py::list children;
    for (py::handle child : e) children.append(cls.attr("_element_to_dict"_py)(child));
    py::dict out;
    out[e.attr("tag"_py)] = py::len(children) ? py::object(children) : e.attr("text"_py);
    return out;
}

/// raw_results(self): the whole document as nested dictionaries, built anew.
py::object raw_results(const Args& a) {
    py::handle self = a.self();
    return self.attr("_element_to_dict"_py)(self.attr("_root"_py));
}

/// _section_element(self, section_id): the first section whose id equals the argument as given.
py::object section_element(const Args& a) {
    auto [self, section_id] = a.unpack<2>();
    for (py::handle section : self.attr("_root"_py).attr("findall"_py)("SectionConcreteCheckResult"_py)) {
        if (rt::eq(section_id_of(section), section_id)) return py::reinterpret_borrow<py::object>(section);
    }
    rt::raise(a.global("ParsingError"_py)(rt::cat("section with id 'section_id = "_py, section_id,
                                                  "' is not available in the result file."_py)));
}

/// <kind>_results(self, section_id): the `Reader` of a SectionResult made for the section.
template <rt::Literal Reader>
py::object results(const Args& a) {
    auto [self, section_id] = a.unpack<2>();
    py::object element = self.attr("_section_element"_py)(section_id);
    py::object section = a.global("QuorlaOutputFileParser"_py).attr("SectionResult"_py)(section_id, element);
    return section.attr(rt::interned<Reader>())();
}

}  // namespace whole_parser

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
    whole.def("__init__", "self, xml_file: StringIO -> None", whole_parser::init,
              "\n"
              "        Extracts results from an output file (.xml) of QUORLA. For very large result files\n"
              "        `QuorlaOutputFileParser` is advised instead.\n"
              "\n"
              "        :raises ParsingError: when 'xml_file' cannot be parsed.\n"
              "        ");
    whole.property("section_ids", whole_parser::section_ids, nullptr,
                   {.doc = "Get all section ids for which results are present in the result file.",
                    .returns = "List[int]"});
    whole.def("_element_to_dict", "cls, e: ET.Element -> dict", whole_parser::element_to_dict,
              {.decorators = rt::Decorator::class_method});
    whole.def("raw_results", "self -> dict", whole_parser::raw_results,
              "Get the (complete) raw results in dict form.");
    whole.def("_section_element", "self, section_id: int -> ET.Element", whole_parser::section_element);
    const struct {
        const char* name;
        const char* signature;
        rt::Body body;
        const char* doc;
    } results[] = {
        {"capacity_results", "self, section_id: int -> List[Optional[Dict[str, Any]]]", whole_parser::results<"capacity">,
         "Get the result of applied internal forces of all extremes for the section with provided 'section_id'."},
        {"shear_results", "self, section_id: int -> List[Optional[Dict[str, Any]]]", whole_parser::results<"shear">,
         "Get the shear resistances for all extremes for the section with provided 'section_id'."},
        {"crack_width_results", "self, section_id: int -> List[Optional[Dict[str, Optional[Dict[str, Any]]]]]", whole_parser::results<"crack_width">,
         "Get the crack width (short/long) results for all extremes for the section with provided 'section_id'."},
        {"detailing_results", "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]", whole_parser::results<"detailing">,
         "Get the unity checks of the longitudinal and the shear reinforcement for all extremes for the section "
         "with provided 'section_id'."},
        {"stress_limitation_results", "self, section_id: int -> List[Optional[Dict[str, Optional[float]]]]", whole_parser::results<"stress_limitation">,
         "Get the short- and long-term stress limitation results for all extremes for provided 'section_id'."},
        {"fatigue_results", "self, section_id: int -> List[Optional[dict]]", whole_parser::results<"fatigue">,
         "Get the fatigue results for all extremes for the provided 'section_id'."},
    };
    for (const auto& result : results) {
        whole.def(result.name, result.signature, result.body, result.doc);
    }
    whole.create();
}

}  // namespace korvel::quorla_job
