// cpp/external/ombrix/model.cpp — `Model`, the container of the interfaces through which app
// code builds an instruction-list model, and its serialisation into the model payload.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace model {

/// __init__(self): the fourteen interfaces, in order; the node support and result interfaces
/// share the model's own line, node and section interfaces.
py::object init(const rt::Args& a) {
    // Running this again on the same model would replace all fourteen interfaces, and with them
    // whatever instructions had been recorded so far.
    py::handle self = a.self();
    // The class names are resolved each time a Model is built, not when the module is loaded. A
    // renamed interface class therefore still compiles here and fails only on construction.
    self.attr("_references"_py) = a.global("ReferenceInterface"_py)();
    self.attr("_materials"_py) = a.global("MaterialInterface"_py)();
    self.attr("_nodes"_py) = a.global("NodeInterface"_py)();
    self.attr("_cross_sections"_py) = a.global("CrossSectionInterface"_py)();
    self.attr("_lines"_py) = a.global("LineInterface"_py)();
    self.attr("_domains"_py) = a.global("DomainInterface"_py)();
    // Reads `_lines` back from the model, so it has to stay below the assignment of `_lines`.
    self.attr("_node_supports"_py) = a.global("NodeSupportInterface"_py)(a.attr("_lines"_py));
    self.attr("_line_supports"_py) = a.global("LineSupportInterface"_py)();
    self.attr("_load_cases"_py) = a.global("LoadCaseInterface"_py)();
    self.attr("_loads"_py) = a.global("LoadInterface"_py)();
    self.attr("_load_combinations"_py) = a.global("LoadCombinationInterface"_py)();
    // The one interface without a property in the table of `declare_model`; within this file it is
    // read only by `calculation`.
    self.attr("_calculations"_py) = a.global("_CalculationInterface"_py)();
    self.attr("_sections"_py) = a.global("SectionInterface"_py)();
    // Needs `_nodes`, `_node_supports`, `_lines` and `_sections` to be set already, which is why
    // it closes the sequence. The arguments are positional, so their order matters too.
    self.attr("_results"_py) = a.global("ResultInterface"_py)(a.attr("_nodes"_py), a.attr("_node_supports"_py),
                                                              a.attr("_lines"_py), a.attr("_sections"_py));
    return {};
}

/// The "Calculation" list of one payload: the model's own calculation instructions, then one
/// linear analysis. Built anew each time, so serialising never changes the model and a job run
/// twice sends the same content.
py::object calculation(const rt::Args& a) {
    // A second, temporary interface takes the additions. Calling `create_linear_analysis` on the
    // model's `_calculations` instead would leave one more analysis in the model at every
    // serialisation.
    py::object payload = a.global("_CalculationInterface"_py)();
    // `own` has to be the live instruction object of `payload`, not a copy, because the two
    // extends below reach the result only through it.
    py::object own = payload.attr("instructions"_py);
    py::object recorded = a.attr("_calculations"_py).attr("instructions"_py);
    // Copies the recorded entries over in their order. With two recorded functions, the temporary
    // list gains those two while the model's own list still holds two afterwards.
    own.attr("_functions"_py).attr("extend"_py)(recorded.attr("_functions"_py));
    // `_functions` and `_properties` are carried over together; extending just one would leave the
    // temporary instructions with half of what was recorded.
    own.attr("_properties"_py).attr("extend"_py)(recorded.attr("_properties"_py));
    // Comes after the extends so that the analysis follows the recorded instructions. It is added
    // even when nothing was recorded.
    payload.attr("create_linear_analysis"_py)();
    return payload.attr("_serialize"_py)();
}

/// _serialize(self): the model payload, twelve instruction lists in a fixed key order.
py::object serialize_(const rt::Args& a) {
    // Built first but inserted last: an error in the calculation instructions surfaces before any
    // other interface is serialised, and the position of the key depends only on the insertion
    // below.
    py::object calculation_list = calculation(a);
    // Fetches the interface stored under a private attribute name and returns its serialised form.
    // Only the calculation list bypasses it, since that one comes from the temporary interface.
    auto of = [&](py::handle field) { return a.attr(field).attr("_serialize"_py)(); };
    py::dict payload;
    payload["References"_py] = of("_references"_py);
    payload["Materials"_py] = of("_materials"_py);
    payload["Nodes"_py] = of("_nodes"_py);
    payload["CrossSections"_py] = of("_cross_sections"_py);
    payload["Lines"_py] = of("_lines"_py);
    payload["Domains"_py] = of("_domains"_py);
    // Key and attribute are independent strings: the key reads "NodesSupports", while its
    // neighbour is "LineSupports". Renaming an attribute must leave the key as it is.
    payload["NodesSupports"_py] = of("_node_supports"_py);
    payload["LineSupports"_py] = of("_line_supports"_py);
    payload["LoadCases"_py] = of("_load_cases"_py);
    payload["Loads"_py] = of("_loads"_py);
    payload["LoadCombinations"_py] = of("_load_combinations"_py);
    // Twelve of the fourteen interfaces end up here; `_sections` and `_results` get no key of
    // their own.
    payload["Calculation"_py] = calculation_list;
    return payload;
}

}  // namespace model

void declare_model(rt::Module& m) {
    auto c = m.class_("Model");
    // Adjacent literals are joined into one docstring, so each piece carries its own newline and
    // indentation; dropping a "\n" would run two lines together.
    c.def("__init__", "self -> None", model::init,
          "\n        Builds an Ombrix model, the input of :class:`OmbrixAnalysis`. Objects are created and"
          "\n        modified through the methods of their interfaces, which the properties of the model give."
          "\n"
          "\n        Every object interface can be turned into a list, indexed and sliced (an index gives one"
          "\n        object, a slice a list), iterated, measured with `len` and asked whether it contains an"
          "\n        object:"
          "\n"
          "\n        .. code-block:: python"
          "\n"
          "\n            nodes = list(model.nodes)"
          "\n            node = model.nodes[1]"
          "\n            first_nodes = model.nodes[1:3]"
          "\n            for node in model.nodes:"
          "\n                ..."
          "\n            count = len(model.nodes)"
          "\n            present = node in model.nodes"
          "\n"
          "\n        Example:"
          "\n"
          "\n        .. code-block:: python"
          "\n"
          "\n            model = Model()"
          "\n            material = model.materials.add_from_catalog(\"C12/15\", Material.DesignCode.EURO_CODE)"
          "\n            cross_section = model.cross_sections.create_rectangular(0.01, 0.01)"
          "\n            node_1 = model.nodes.create(0, 0, 0)"
          "\n            node_2 = model.nodes.create(1, 0, 0)"
          "\n            beam = model.lines.create(node_1, node_2).define_as_beam(material, cross_section)"
          "\n            model.node_supports.create_relative_to_member("
          "\n                node_1, stiffness_x=1e10, stiffness_y=1e10, stiffness_z=1e10,"
          "\n                stiffness_xx=1e10, stiffness_yy=1e10, stiffness_zz=1e10"
          "\n            )"
          "\n            load_case = model.load_cases.create()"
          "\n            model.loads.create_beam_self_weight(load_case, beam)"
          "\n            model.results.nodal_displacements([node_2])"
          "\n        ");
    struct Interface {
        const char* name;
        // The attribute name is a template argument and must match one that `init` sets. The
        // compiler does not compare the two, so a typo would go unnoticed until the property is
        // read.
        rt::Body getter;
        // Plain text handed on as the declared return type; C++ does not check that such a class
        // exists.
        const char* type;
        const char* doc;
    };
    // Thirteen rows, one per public property. The "nodes" row, for example, makes `model.nodes`
    // return the object that `init` stored as `_nodes`. A new interface needs an assignment in
    // `init`, a row here and, if it belongs in the payload, a key in `serialize_`.
    const Interface interfaces[] = {
        {"references", rt::stored<"_references">, "ReferenceInterface",
         "Interface for creating reference points, vectors, axes, planes and angles."},
        {"materials", rt::stored<"_materials">, "MaterialInterface", "Interface for creating materials."},
        {"nodes", rt::stored<"_nodes">, "NodeInterface", "Interface for creating nodes."},
        {"cross_sections", rt::stored<"_cross_sections">, "CrossSectionInterface",
         "Interface for creating cross-sections."},
        {"lines", rt::stored<"_lines">, "LineInterface", "Interface for creating lines, beams, etc."},
        {"domains", rt::stored<"_domains">, "DomainInterface", "Interface for creating domains."},
        {"node_supports", rt::stored<"_node_supports">, "NodeSupportInterface",
         "Interface for creating node supports."},
        {"line_supports", rt::stored<"_line_supports">, "LineSupportInterface",
         "Interface for creating line supports."},
        {"load_cases", rt::stored<"_load_cases">, "LoadCaseInterface", "Interface for creating load cases."},
        {"loads", rt::stored<"_loads">, "LoadInterface", "Interface for creating loads."},
        {"load_combinations", rt::stored<"_load_combinations">, "LoadCombinationInterface",
         "Interface for creating load combinations."},
        {"sections", rt::stored<"_sections">, "SectionInterface",
         "Interface for creating sections, on which results can be obtained."},
        {"results", rt::stored<"_results">, "ResultInterface",
         "Interface for requesting results from the worker. Only requested results are returned."},
    };
    // The table is local, but its strings are literals and outlive this function, so passing on
    // the bare pointers is fine.
    for (const Interface& i : interfaces) {
        c.property(i.name, i.getter, nullptr, {.doc = i.doc, .returns = i.type});
    }
    c.def("_serialize", "self -> dict", model::serialize_);
    // Stays last, after the constructor, the properties and `_serialize` have been added to `c`.
    c.create();
}

}  // namespace korvel::external::ombrix
