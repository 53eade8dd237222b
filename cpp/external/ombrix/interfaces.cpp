// cpp/external/ombrix/interfaces.cpp — `_Interface`, the base of the twelve object interfaces
// of a `Model`, the twelve interfaces with their sequence access and create operations, and
// the result and calculation interfaces.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace {

/// The body of an abstract sequence member of `_Interface`: the bare NotImplementedError.
py::object abstract(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

}  // namespace

namespace interface {

/// __init__(self): an empty instruction list, then an empty object list.
py::object init(const rt::Args& a) {
    py::handle self = a.self();
    self.attr("_instructions"_py) = a.global("_InstructionList"_py)();
    self.attr("_objects"_py) = py::list();
    return {};
}

/// _serialize(self): the instruction list's mapping over its live lists.
py::object serialize_(const rt::Args& a) { return a.self().attr("_instructions"_py).attr("serialize"_py)(); }

}  // namespace interface

namespace line_interface {

/// __init__(self): the base state, then the beam members by line id.
py::object init(const rt::Args& a) {
    rt::super(a).attr("__init__"_py)();
    a.self().attr("_members"_py) = py::dict();
    return {};
}

}  // namespace line_interface

namespace node_support_interface {

/// __init__(self, lines): the base state, then the model's own line interface (not a copy), whose
/// members a support looks up.
py::object init(const rt::Args& a) {
    auto [self, lines] = a.unpack<2>();
    rt::super(a).attr("__init__"_py)();
    self.attr("_lines"_py) = lines;
    return {};
}

}  // namespace node_support_interface

namespace result_interface {

/// __init__(self, nodes, node_supports, lines, sections): the model's four interfaces, then the
/// force and displacement request lists.
py::object init(const rt::Args& a) {
    auto [self, nodes, node_supports, lines, sections] = a.unpack<5>();
    self.attr("_nodes"_py) = nodes;
    self.attr("_node_supports"_py) = node_supports;
    self.attr("_lines"_py) = lines;
    self.attr("_sections"_py) = sections;
    py::object instruction_list = a.global("_InstructionList"_py);
    self.attr("_force_instructions"_py) = instruction_list();
    self.attr("_displacement_instructions"_py) = instruction_list();
    return {};
}

/// _serialize(self): {"Forces", "Displacements", "Sections"}; the sections list carries the
/// section definitions and the section requests together.
py::object serialize_(const rt::Args& a) {
    py::handle self = a.self();
    py::object forces = self.attr("_force_instructions"_py).attr("serialize"_py)();
    py::object displacements = self.attr("_displacement_instructions"_py).attr("serialize"_py)();
    py::object sections = self.attr("_sections"_py).attr("_instructions"_py).attr("serialize"_py)();
    return rt::record({{"Forces"_py, forces}, {"Displacements"_py, displacements}, {"Sections"_py, sections}});
}

}  // namespace result_interface

namespace calculation_interface {

/// __init__(self): the public instruction list `instructions`.
py::object init(const rt::Args& a) {
    a.self().attr("instructions"_py) = a.global("_InstructionList"_py)();
    return {};
}

/// create_linear_analysis(self): records "LinearAnalysis" with the plain value of AUTO_CORRECT.
py::object create_linear_analysis(const rt::Args& a) {
    py::object auto_correct =
        a.global("_Calculation"_py).attr("UserInteraction"_py).attr("AUTO_CORRECT"_py).attr("value"_py);
    a.self().attr("instructions"_py).attr("add_function"_py)("LinearAnalysis"_py,
                                                              rt::record({{"UserInteraction"_py, auto_correct}}));
    return {};
}

/// _serialize(self): the instruction list's mapping.
py::object serialize_(const rt::Args& a) { return a.self().attr("instructions"_py).attr("serialize"_py)(); }

}  // namespace calculation_interface

void declare_interfaces(rt::Module& m) {
    {
        auto c = m.class_("_Interface(ABC)");
        c.def("__init__", "self -> None", interface::init);
        c.def("__contains__", "self, o: object -> bool", abstract, {.decorators = rt::Decorator::abstract});
        c.def("__getitem__", "self, i: int", abstract, {.decorators = rt::Decorator::abstract});
        c.def("__iter__", "self", abstract, {.decorators = rt::Decorator::abstract});
        c.def("__len__", "self -> int", abstract, {.decorators = rt::Decorator::abstract});
        c.def("_serialize", "self -> dict", interface::serialize_);
        c.create();
    }
    {
        auto c = m.class_("ReferenceInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.references`");
        sequence_members(c, "Reference");
        c.def("create_point", "self, x: float, y: float, z: float -> Reference", not_available,
              "\n        Create a reference point."
              "\n"
              "\n        :param x: x-position [m]."
              "\n        :param y: y-position [m]."
              "\n        :param z: z-position [m]."
              "\n        ");
        c.def("create_vector",
              "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float] -> Reference",
              not_available,
              "\n        Create a reference vector."
              "\n"
              "\n        :param point_1: (x, y, z) of the start point [m]."
              "\n        :param point_2: (x, y, z) of the end point [m]."
              "\n        ");
        c.def("create_axis",
              "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float] -> Reference",
              not_available,
              "\n        Create a reference axis."
              "\n"
              "\n        :param point_1: (x, y, z) of the start point [m]."
              "\n        :param point_2: (x, y, z) of the end point [m]."
              "\n        ");
        c.def("create_plane",
              "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
              "point_3: Tuple[float, float, float] -> Reference",
              not_available,
              "\n        Create a reference plane."
              "\n"
              "\n        :param point_1: (x, y, z) of point 1 [m]."
              "\n        :param point_2: (x, y, z) of point 2 [m]."
              "\n        :param point_3: (x, y, z) of point 3 [m]."
              "\n        ");
        c.def("create_angle", "self, angle: float -> Reference", not_available,
              "\n        Create a reference angle."
              "\n"
              "\n        :param angle: angle [rad]."
              "\n        ");
        c.def("_add_reference", "self, reference: Reference -> None", not_available);
        c.create();
    }
    {
        auto c = m.class_("MaterialInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.materials`");
        sequence_members(c, "Material");
        c.def("create_concrete_eurocode",
              "self, *, e_x: float, e_y: float = None, e_z: float = None, nu_x: float, nu_y: float = None, "
              "nu_z: float = None, alpha_x: float = 0.0, alpha_y: float = None, alpha_z: float = None, rho: float, "
              "f_ck: float, gamma_c: float, alpha_cc: float, phi_t: float = 0.0, material_code: str = None, "
              "name: str = None -> Material",
              not_available,
              "\n        Create a concrete material according to the Eurocode."
              "\n"
              "\n        :param e_x: Young's modulus of elasticity in local x-direction [kN/m2]."
              "\n        :param e_y: Young's modulus of elasticity in local y-direction [kN/m2] (default: e_x)."
              "\n        :param e_z: Young's modulus of elasticity in local z-direction [kN/m2] (default: e_x)."
              "\n        :param nu_x: Poisson's ratio in local x-direction, 0 <= nu <= 0.5 [-]."
              "\n        :param nu_y: Poisson's ratio in local y-direction [-] (default: nu_x)."
              "\n        :param nu_z: Poisson's ratio in local z-direction [-] (default: nu_x)."
              "\n        :param alpha_x: thermal expansion coefficient in local x-direction [1/C]."
              "\n        :param alpha_y: thermal expansion coefficient in local y-direction [1/C] (default: alpha_x)."
              "\n        :param alpha_z: thermal expansion coefficient in local z-direction [1/C] (default: alpha_x)."
              "\n        :param rho: density [kg/m3]."
              "\n        :param f_ck: characteristic compressive cylinder strength at 28 days [kN/m2]."
              "\n        :param gamma_c: safety factor [-]."
              "\n        :param alpha_cc: concrete strength-reduction factor for sustained loading [-]."
              "\n        :param phi_t: creep factor [-]."
              "\n        :param material_code: material code name as shown in the user interface (default: automatic)."
              "\n        :param name: material name as shown in the user interface (default: automatic)."
              "\n        ");
        c.def("add_from_catalog", "self, name: str, national_design_code: Material.DesignCode -> Material",
              not_available,
              "\n        Add a material from the catalog."
              "\n"
              "\n        :param name: name of the material, which must exist in the given design code."
              "\n        :param national_design_code: national design code whose catalog holds the material."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("NodeInterface(_Interface)", "Do not use this __init__ directly, but use :attr:`Model.nodes`");
        sequence_members(c, "Node");
        c.def("create", "self, x: float, y: float, z: float -> Node", not_available,
              "\n        Create a node at the given position."
              "\n"
              "\n        :param x: x-position [m]."
              "\n        :param y: y-position [m]."
              "\n        :param z: z-position [m]."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("CrossSectionInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.cross_sections`");
        sequence_members(c, "CrossSection");
        c.def("create_circular", "self, diameter: float, *, name: str = None -> CrossSection", not_available,
              "\n        Create a circular cross-section with the given diameter."
              "\n"
              "\n        :param diameter: diameter [m]."
              "\n        :param name: name, which must be unique (default: automatic)."
              "\n        ");
        c.def("create_rectangular",
              "self, width: float, height: float, *, process: CrossSection.Process = CrossSection.Process.OTHER, "
              "name: str = None -> CrossSection",
              not_available,
              "\n        Create a rectangular cross-section with the given width and height."
              "\n"
              "\n        :param width: width [m]."
              "\n        :param height: height [m]."
              "\n        :param process: manufacturing process."
              "\n        :param name: name, which must be unique (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LineInterface(_Interface)", "Do not use this __init__ directly, but use :attr:`Model.lines`");
        sequence_members(c, "Line");
        c.def("__init__", "self -> None", line_interface::init);
        c.def("create", "self, start_node: Node, end_node: Node, circle_arc: CircleArc = None -> Line", not_available,
              "\n        Create a line between a start node and an end node."
              "\n"
              "\n        :param start_node: start node."
              "\n        :param end_node: end node."
              "\n        :param circle_arc: circular arc between the nodes (default: a straight line)."
              "\n        ");
        c.def("define_as_beam",
              "self, line: Line, material: Material, css_start: CrossSection, css_end: CrossSection = None, *, "
              "local_z_reference: Reference = None -> Member",
              not_available,
              "\n        Define a line as a beam."
              "\n"
              "\n        :param line: the line to define as beam."
              "\n        :param material: material of the beam."
              "\n        :param css_start: cross-section at the start node of the beam."
              "\n        :param css_end: cross-section at the end node of the beam (default: css_start)."
              "\n        :param local_z_reference: local z reference, which must be a vector reference"
              "\n                                  (default: automatic)."
              "\n        ");
        c.def("split_by_number", "self, line: Line, n: int -> None", not_available,
              "\n        Split a line into n equal parts."
              "\n"
              "\n        :param line: the line to split."
              "\n        :param n: number of parts after the split."
              "\n        ");
        c.def("_set_reference", "self, line: Line, reference: Reference -> None", not_available);
        c.create();
    }
    {
        auto c = m.class_("DomainInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.domains`");
        sequence_members(c, "Domain");
        c.def("create", "self, lines: List[Line], *, surface_type: Domain.SurfaceType, thickness: float, "
                        "material: Material -> Domain",
              not_available,
              "\n        Create a domain from given lines."
              "\n"
              "\n        :param lines: lines that form a closed loop."
              "\n        :param surface_type: finite element surface type."
              "\n        :param thickness: thickness of the surface [m]."
              "\n        :param material: material of the surface."
              "\n        ");
        c.def("generate_mesh_on_domains",
              "self, domains: List[Domain], mesh_geometry: Domain.MeshGeometry, mesh_size: float, *, "
              "mesh_type: Domain.MeshType = Domain.MeshType.UNIFORM, fit_to_point_loads: float = None, "
              "fit_to_line_loads: float = None, fit_to_surface_loads: float = None, quad_mesh_quality: int = 2 -> None",
              not_available,
              "\n        Generate a mesh on one or more domains."
              "\n"
              "\n        :param domains: the domain or domains to mesh."
              "\n        :param mesh_geometry: mesh geometry type."
              "\n        :param mesh_size: average mesh size [m]."
              "\n        :param mesh_type: contour division method."
              "\n        :param fit_to_point_loads: fit the mesh to point loads (default: no fitting)."
              "\n        :param fit_to_line_loads: fit the mesh to line loads (default: no fitting)."
              "\n        :param fit_to_surface_loads: fit the mesh to surface loads (default: no fitting)."
              "\n        :param quad_mesh_quality: smoothing quality, 1 to 6."
              "\n        ");
        c.def("set_eccentricity",
              "self, domain: Domain, eccentricity_type: Domain.EccentricityType, *, ecc_1: float = None, "
              "p1: Tuple[float, float, float] = None, ecc_2: float = None, p2: Tuple[float, float, float] = None, "
              "ecc_3: float = None, p3: Tuple[float, float, float] = None -> None",
              not_available,
              "\n        Set the eccentricity of a domain."
              "\n"
              "\n        :param domain: the domain."
              "\n        :param eccentricity_type: type of eccentricity."
              "\n        :param ecc_1: eccentricity at reference point 1 [m]."
              "\n        :param p1: (x, y, z) of reference point 1 [m]."
              "\n        :param ecc_2: eccentricity at reference point 2 [m]."
              "\n        :param p2: (x, y, z) of reference point 2 [m]."
              "\n        :param ecc_3: eccentricity at reference point 3 [m]."
              "\n        :param p3: (x, y, z) of reference point 3 [m]."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("NodeSupportInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.node_supports`");
        sequence_members(c, "NodeSupport");
        c.def("__init__", "self, lines: LineInterface", node_support_interface::init);
        c.def("_find_node_member", "self, node: Node -> Member", not_available);
        c.def("create_relative_to_member",
              "self, node: Node, *, stiffness_x: float = 0.0, stiffness_y: float = 0.0, stiffness_z: float = 0.0, "
              "stiffness_xx: float = 0.0, stiffness_yy: float = 0.0, stiffness_zz: float = 0.0, "
              "resistance_x: float = 0.0, resistance_y: float = 0.0, resistance_z: float = 0.0, "
              "resistance_xx: float = 0.0, resistance_yy: float = 0.0, resistance_zz: float = 0.0, "
              "non_linearity_x: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_y: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_z: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_xx: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_yy: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_zz: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR -> NodeSupport",
              not_available,
              "\n        Create a nodal support relative to the local coordinate system of a member."
              "\n"
              "\n        :param node: the node to support; it must be an end point of a member of type beam or rib."
              "\n        :param stiffness_x: translational stiffness in local x-direction [kN/m]."
              "\n        :param stiffness_y: translational stiffness in local y-direction [kN/m]."
              "\n        :param stiffness_z: translational stiffness in local z-direction [kN/m]."
              "\n        :param stiffness_xx: rotational stiffness around the local x-axis [kNm/rad]."
              "\n        :param stiffness_yy: rotational stiffness around the local y-axis [kNm/rad]."
              "\n        :param stiffness_zz: rotational stiffness around the local z-axis [kNm/rad]."
              "\n        :param resistance_x: translational resistance in local x-direction [kN/m]."
              "\n        :param resistance_y: translational resistance in local y-direction [kN/m]."
              "\n        :param resistance_z: translational resistance in local z-direction [kN/m]."
              "\n        :param resistance_xx: rotational resistance around the local x-axis [kNm/m]."
              "\n        :param resistance_yy: rotational resistance around the local y-axis [kNm/m]."
              "\n        :param resistance_zz: rotational resistance around the local z-axis [kNm/m]."
              "\n        :param non_linearity_x: translational non-linear behavior in local x-direction."
              "\n        :param non_linearity_y: translational non-linear behavior in local y-direction."
              "\n        :param non_linearity_z: translational non-linear behavior in local z-direction."
              "\n        :param non_linearity_xx: rotational non-linear behavior around the local x-axis."
              "\n        :param non_linearity_yy: rotational non-linear behavior around the local y-axis."
              "\n        :param non_linearity_zz: rotational non-linear behavior around the local z-axis."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LineSupportInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.line_supports`");
        sequence_members(c, "LineSupport");
        c.def("create_on_member",
              "self, member: Member, k_x: float, k_y: float, k_z: float, *, "
              "non_linearity_x: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_y: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_z: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "resistance_fx: float = 0.0, resistance_fy: float = 0.0, resistance_fz: float = 0.0 -> LineSupport",
              not_available,
              "\n        Create a line support on a member (beam), in the coordinate system of the member."
              "\n"
              "\n        :param member: the member (beam) to support."
              "\n        :param k_x: stiffness in local x-direction [kN/m/m]."
              "\n        :param k_y: stiffness in local y-direction [kN/m/m]."
              "\n        :param k_z: stiffness in local z-direction [kN/m/m]."
              "\n        :param non_linearity_x: non-linear behavior in local x-direction."
              "\n        :param non_linearity_y: non-linear behavior in local y-direction."
              "\n        :param non_linearity_z: non-linear behavior in local z-direction."
              "\n        :param resistance_fx: resistance in local x-direction [kN/m]."
              "\n        :param resistance_fy: resistance in local y-direction [kN/m]."
              "\n        :param resistance_fz: resistance in local z-direction [kN/m]."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LoadCaseInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.load_cases`");
        sequence_members(c, "LoadCase");
        c.def("create", "self, name: str = None -> LoadCase", not_available,
              "\n        Create a load case."
              "\n"
              "\n        :param name: name (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LoadInterface(_Interface)", "Do not use this __init__ directly, but use :attr:`Model.loads`");
        sequence_members(c, "Load");
        c.def("create_domain_linear",
              "self, load_case: LoadCase, domain: Domain, load: Tuple[float, float, float], *, component: Load.Axis, "
              "point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
              "point_3: Tuple[float, float, float], "
              "distribution_type: Load.DistributionType = Load.DistributionType.GLOBAL, "
              "load_on_hole: bool = False -> Load",
              not_available,
              "\n        Create a linear distributed load on a domain."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param domain: domain to load."
              "\n        :param load: magnitude of the load at point_1, point_2 and point_3 [kN]."
              "\n        :param component: direction of the load: X, Y or Z only."
              "\n        :param point_1: (x, y, z) of reference point 1 [m]."
              "\n        :param point_2: (x, y, z) of reference point 2 [m]."
              "\n        :param point_3: (x, y, z) of reference point 3 [m]."
              "\n        :param distribution_type: distribution type."
              "\n        :param load_on_hole: apply the load on holes too; when False, holes carry no load."
              "\n        ");
        c.def("create_domain_constant",
              "self, load_case: LoadCase, domain: Domain, load: Tuple[float, float, float], *, "
              "distribution_type: Load.SurfaceDistributionType = Load.SurfaceDistributionType.SURFACE, "
              "system: Load.System = Load.System.GLOBAL -> Load",
              not_available,
              "\n        Create a constant distributed load on a domain."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param domain: domain to load."
              "\n        :param load: magnitude of the load (x, y, z) [kN]."
              "\n        :param distribution_type: distribution type."
              "\n        :param system: coordinate system."
              "\n        ");
        c.def("create_domain_self_weight", "self, load_case: LoadCase, domain: Domain -> Load", not_available,
              "\n        Create a self-weight load on a domain."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param domain: domain to load."
              "\n        ");
        c.def("create_beam_self_weight", "self, load_case: LoadCase, member: Member -> Load", not_available,
              "\n        Create a self-weight load on a member (beam)."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param member: member to load."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LoadCombinationInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.load_combinations`");
        sequence_members(c, "LoadCombination");
        c.def("create",
              "self, combination_type: LoadCombination.Type, load_case_factors: Dict[LoadCase, float], *, "
              "name: str = None -> LoadCombination",
              not_available,
              "\n        Create a load combination from given load cases and factors."
              "\n"
              "\n        :param combination_type: load combination type."
              "\n        :param load_case_factors: each load case of the combination with its factor."
              "\n        :param name: name (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("SectionInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.sections`");
        sequence_members(c, "Section");
        c.def("create",
              "self, start_point: Tuple[float, float, float], end_point: Tuple[float, float, float], "
              "normal_vector: Tuple[float, float, float], *, name: str = None -> Section",
              not_available,
              "\n        Create a section (segment) from coordinates, on which results can be requested."
              "\n"
              "\n        :param start_point: (x, y, z) of the start point of the section [m]."
              "\n        :param end_point: (x, y, z) of the end point of the section [m]."
              "\n        :param normal_vector: (x, y, z) components of the normal vector of the section plane [m]."
              "\n        :param name: name (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("ResultInterface");
        c.def("__init__",
              "self, nodes: NodeInterface, node_supports: NodeSupportInterface, lines: LineInterface, "
              "sections: SectionInterface -> None",
              result_interface::init);
        c.def("nodal_displacements", "self, nodes: List[Node] = None, *, by_load_case: bool = True -> None",
              not_available,
              "\n        Request nodal displacements for all load cases or for all load combinations."
              "\n"
              "\n        :param nodes: nodes to request the results for (default: all nodes)."
              "\n        :param by_load_case: True for the results of all load cases, False for those of all load"
              "\n                             combinations."
              "\n        ");
        c.def("nodal_support_forces",
              "self, node_supports: List[NodeSupport] = None, *, by_load_case: bool = True -> None", not_available,
              "\n        Request nodal support forces for all load cases or for all load combinations."
              "\n"
              "\n        :param node_supports: node supports to request the results for (default: all node supports)."
              "\n        :param by_load_case: True for the results of all load cases, False for those of all load"
              "\n                             combinations."
              "\n        ");
        c.def("line_forces", "self, members: List[Member] = None, *, by_load_case: bool = True -> None",
              not_available,
              "\n        Request line forces for all load cases or for all load combinations."
              "\n"
              "\n        :param members: members to request the results for (default: all members)."
              "\n        :param by_load_case: True for the results of all load cases, False for those of all load"
              "\n                             combinations."
              "\n        ");
        c.def("section_surface_forces",
              "self, sections: List[Section], cases: List[LoadCombination], chain_index: int = 1 -> None",
              not_available,
              "\n        Request the surface forces of a segment chain for the given load combinations."
              "\n"
              "\n        :param sections: sections to request the results for; None for all sections."
              "\n        :param cases: load combinations to request the results for."
              "\n        :param chain_index: index of the segment chain."
              "\n        ");
        c.def("section_surface_stresses",
              "self, sections: List[Section], cases: List[LoadCombination], chain_index: int = 1 -> None",
              not_available,
              "\n        Request the surface stresses of a segment chain for the given load combinations."
              "\n"
              "\n        :param sections: sections to request the results for; None for all sections."
              "\n        :param cases: load combinations to request the results for."
              "\n        :param chain_index: index of the segment chain."
              "\n        ");
        c.def("_serialize", "self -> dict", result_interface::serialize_);
        c.create();
    }
    auto c = m.class_("_CalculationInterface");
    c.def("__init__", "self -> None", calculation_interface::init);
    c.def("create_linear_analysis", "self -> None", calculation_interface::create_linear_analysis);
    c.def("_serialize", "self -> dict", calculation_interface::serialize_);
    c.create();
}

}  // namespace korvel::external::ombrix
