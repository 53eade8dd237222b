// cpp/external/quorla/objects/materials.cpp — the grade catalogue (ConcreteMaterial,
// ReinforcementMaterial and the two tables keyed by their members) and the materials:
// _Material, the reinforcement materials and the concrete materials with their enumerations.
#include "objects.h"

namespace korvel::quorla {

namespace {

// A grade has two spellings because "C30/37" is not a valid Python identifier: member names the
// enumeration entry and name is the text for display. fck equals the first number of the grade,
// 30.0 for C30/37.
struct ConcreteGrade {
    const char* member;
    const char* name;
    double fck;  ///< MPa
};

// fyk and epsuk are whole numbers and reach Python as int, whereas the ratio and the concrete
// strengths become float.
struct ReinforcementGrade {
    const char* member;
    const char* name;
    long fyk;           ///< MPa
    // The tensile strength itself is not in the table. It follows as fyk times this ratio: for B
    // 500B, 500 * 1.08 = 540 MPa.
    double ftk_by_fyk;  ///< k = ftk / fyk
    // An entry of 500 means 500 * 1e-4 = 0.05, a strain of 5 percent. Code that needs a plain
    // strain has to apply the factor itself.
    long epsuk;         ///< units of 1e-4
};

// The position in the table fixes the enumeration value: C12_15 is 1 and C100_115 is 15. Inserting
// a grade in the middle would renumber those behind it, so a new one goes at the end if existing
// values must hold.
constexpr ConcreteGrade concrete_grades[] = {
    {"C12_15", "C12/15", 12.0}, {"C16_20", "C16/20", 16.0},   {"C20_25", "C20/25", 20.0},
    {"C25_30", "C25/30", 25.0}, {"C30_37", "C30/37", 30.0},   {"C35_45", "C35/45", 35.0},
    {"C40_50", "C40/50", 40.0}, {"C45_55", "C45/55", 45.0},   {"C50_60", "C50/60", 50.0},
    {"C55_67", "C55/67", 55.0}, {"C60_75", "C60/75", 60.0},   {"C70_85", "C70/85", 70.0},
    {"C80_95", "C80/95", 80.0}, {"C90_105", "C90/105", 90.0}, {"C100_115", "C100/115", 100.0},
};

constexpr ReinforcementGrade reinforcement_grades[] = {
    {"B_400A", "B 400A", 400, 1.05, 250}, {"B_500A", "B 500A", 500, 1.05, 250}, {"B_600A", "B 600A", 600, 1.05, 250},
    {"B_400B", "B 400B", 400, 1.08, 500}, {"B_500B", "B 500B", 500, 1.08, 500}, {"B_600B", "B 600B", 600, 1.08, 500},
    {"B_400C", "B 400C", 400, 1.15, 750}, {"B_500C", "B 500C", 500, 1.15, 750}, {"B_600C", "B 600C", 600, 1.15, 750},
    {"B_550A", "B 550A", 550, 1.05, 250}, {"B_550B", "B 550B", 550, 1.08, 500},
};

/// The enumeration of `grades`, values counted from 1 in table order.
template <class Grade, std::size_t N>
py::object grade_enumeration(rt::Module& m, const char* header, const Grade (&grades)[N]) {
    // rt::enumeration takes an initializer list; the class body is built the same way from the table.
    auto c = m.class_(header);
    // The index starts at 0 and the values at 1, hence the added one. N is deduced from the array,
    // so a longer table needs no change here.
    for (std::size_t i = 0; i < N; ++i) c.attr(grades[i].member, py::int_(i + 1));
    return c.create();
}

}  // namespace

// Creates both enumerations first and then fills two dictionaries, one with display names and one
// with strength data, that use the enumeration members as keys.
void declare_grades(rt::Module& m) {
    py::object concrete = grade_enumeration(m, "ConcreteMaterial(Enum)", concrete_grades);
    py::object reinforcement = grade_enumeration(m, "ReinforcementMaterial(Enum)", reinforcement_grades);

    py::dict names, properties;
    for (const ConcreteGrade& g : concrete_grades) {
        // The key is the member object, not its name or number. Both enumerations share the two
        // dictionaries, and members of different Enum classes never compare equal, so C12_15 and
        // B_400A do not collide although both have the value 1.
        py::object key = concrete.attr(g.member);
        names[key] = rt::record({{"name"_py, py::str(g.name)}});
        properties[key] = rt::record({{"fck"_py, py::float_(g.fck)}});
    }
    for (const ReinforcementGrade& g : reinforcement_grades) {
        py::object key = reinforcement.attr(g.member);
        names[key] = rt::record({{"name"_py, py::str(g.name)}});
        // These records have other keys than the concrete ones, which hold just "fck". A reader of
        // _MATERIAL_PROPERTIES must know which kind of material the key belongs to before picking
        // a field.
        properties[key] = rt::record({{"fyk"_py, py::int_(g.fyk)},
                                      {"ftk_by_fyk"_py, py::float_(g.ftk_by_fyk)},
                                      {"epsuk"_py, py::int_(g.epsuk)}});
    }
    m.set("_MATERIAL_NAMES", names);
    m.set("_MATERIAL_PROPERTIES", properties);
}

/// The twelve material fields every material constructor starts with.
#define QUORLA_MATERIAL_PARAMS                                                                          \
    "self, id_: int, name: str, e_modulus: float, g_modulus: float, poisson: float, unit_mass: float, " \
    "specific_heat: float, thermal_expansion: float, thermal_conductivity: float, is_default: bool, "   \
    "order_in_code: int, thermal_state: ThermalState"

// Declares the class tree from the root down, with each enumeration ahead of the class whose
// signature mentions it. Constructors pass a fixed number of leading arguments to their base and
// store the rest, so parameter order is what ties the levels together.
void declare_materials(rt::Module& m) {
    auto material = m.class_("_Material(_OpenElementId, ABC)", " Abstract base class of all materials. ");
    // Of the twelve parameters after self, the first one, id_, goes to the base and the other
    // eleven are stored under the listed names, matched by position. A new field in the shared
    // macro also needs a name here and a higher count in the subclasses.
    material.def(
        "__init__", QUORLA_MATERIAL_PARAMS " -> None",
        init(1, {"_name", "_e_modulus", "_g_modulus", "_poisson", "_unit_mass", "_specific_heat", "_thermal_expansion",
                 "_thermal_conductivity", "_is_default", "_order_in_code", "_thermal_state"}),
        {.decorators = rt::Decorator::abstract});
    material.def("_serialize", "self -> dict",
                 serializer(true, {{"name", "_name"},
                                   {"e_modulus", "_e_modulus"},
                                   {"g_modulus", "_g_modulus"},
                                   {"poisson", "_poisson"},
                                   {"unit_mass", "_unit_mass"},
                                   {"specific_heat", "_specific_heat"},
                                   {"thermal_expansion", "_thermal_expansion"},
                                   {"thermal_conductivity", "_thermal_conductivity"},
                                   {"is_default", "_is_default"},
                                   {"order_in_code", "_order_in_code"},
                                   {"thermal_state", "_thermal_state"}}));
    material.create();

    rt::enumeration(m, "ReinfClass(Enum)", {{"A", 0}, {"B", 1}, {"C", 2}});
    rt::enumeration(m, "ReinfType(Enum)",
                    {{"BARS", 0}, {"DECOILED_RODS", 1}, {"WIRE_FABRICS", 2}, {"LATTICE_GIRDERS", 3}});
    rt::enumeration(m, "BarSurface(Enum)", {{"SMOOTH", 0}, {"RIBBED", 1}});
    rt::enumeration(m, "ReinfDiagramType(Enum)", {{"BILINEAR_INCLINED", 0}, {"BILINEAR_NOT_INCLINED", 1}, {"USER", 2}});
    rt::enumeration(m, "ReinfFabrication(Enum)", {{"HOT_ROLLED", 0}, {"COLD_WORKED", 1}});

    auto reinforcement =
        m.class_("MatReinforcement(_Material, ABC)", " Abstract base class of all material reinforcements. ");
    // The twelve shared parameters go to _Material and only the thirteenth, bar_surface, is stored
    // at this level.
    reinforcement.def("__init__", QUORLA_MATERIAL_PARAMS ", bar_surface: BarSurface", init(12, {"_bar_surface"}),
                      {.decorators = rt::Decorator::abstract});
    reinforcement.def("_serialize", "self -> dict", serializer(true, {{"bar_surface", "_bar_surface"}}));
    reinforcement.create();

    auto reinforcement_ec2 = m.class_("MatReinforcementEc2(MatReinforcement)");
    // Thirteen arguments go up to MatReinforcement, which keeps bar_surface and passes twelve on;
    // the remaining eight are stored here. class_ has its trailing underscore because class is a
    // reserved word in Python. ftk is stored as given, not calculated from fyk and ftk_by_fyk.
    reinforcement_ec2.def(
        "__init__",
        QUORLA_MATERIAL_PARAMS
        ", bar_surface: BarSurface, fyk: float, ftk_by_fyk: float, epsuk: float, ftk: float, "
        "class_: ReinfClass, type_: ReinfType, fabrication: ReinfFabrication, "
        "diagram_type: ReinfDiagramType",
        init(13, {"_fyk", "_ftk_by_fyk", "_epsuk", "_ftk", "_class", "_type", "_fabrication", "_diagram_type"}),
        QUORLA_FACTORY_DOC("~.quorla.OpenModel.create_matreinforcement_ec2"));
    // The keys "class" and "type" drop the underscore of the parameters, which is possible because
    // dictionary keys are not bound by Python's reserved words.
    reinforcement_ec2.def("_serialize", "self -> dict",
                          serializer(true, {{"fyk", "_fyk"},
                                            {"ftk_by_fyk", "_ftk_by_fyk"},
                                            {"epsuk", "_epsuk"},
                                            {"ftk", "_ftk"},
                                            {"class", "_class"},
                                            {"type", "_type"},
                                            {"fabrication", "_fabrication"},
                                            {"diagram_type", "_diagram_type"}}));
    reinforcement_ec2.create();

    rt::enumeration(m, "ConcDiagramType(Enum)", {{"BILINEAR", 0}, {"PARABOLIC", 1}, {"USER", 2}});
    rt::enumeration(m, "ConcAggregateType(Enum)",
                    {{"QUARTZITE", 0}, {"LIMESTONE", 1}, {"SANDSTONE", 2}, {"BASALT", 3}});
    // The values follow the order S, R, N, which is neither alphabetical nor by strength gain, so
    // they must not be used for sorting or comparing.
    rt::enumeration(m, "ConcCementClass(Enum)", {{"S", 0}, {"R", 1}, {"N", 2}});

    auto concrete = m.class_("MatConcrete(_Material, ABC)", " Abstract base class of all concrete materials. ");
    // Adds no field: all twelve parameters go to _Material. There is no _serialize here either, so
    // the one from _Material is inherited, and the class serves as a common base for concretes.
    concrete.def("__init__", QUORLA_MATERIAL_PARAMS " -> None", init(12, {}), {.decorators = rt::Decorator::abstract});
    concrete.create();

    auto params = m.class_("ConcDependentParams(_OpenObject)");
    // All twelve values are mandatory and none is derived from another. Since they are all plain
    // floats, a slip in the order of names would not show up as a type error.
    params.def("__init__",
               "self, E_cm: float, eps_c1: float, eps_c2: float, eps_c3: float, eps_cu1: float, eps_cu2: float, "
               "eps_cu3: float, F_ctm: float, F_ctk_0_05: float, F_ctk_0_95: float, n_factor: float, F_cm: float",
               rt::store<"_E_cm", "_eps_c1", "_eps_c2", "_eps_c3", "_eps_cu1", "_eps_cu2", "_eps_cu3", "_F_ctm",
                         "_F_ctk_0_05", "_F_ctk_0_95", "_n_factor", "_F_cm">,
               "Collection of all MatConcreteEc2 dependent parameters.\n"
               "\n"
               "        :param E_cm: Secant modulus of elasticity of concrete [MPa]\n"
               "        :param eps_c1: Compressive strain in the concrete - εc1 [-]\n"
               "        :param eps_c2: Compressive strain in the concrete - εc2 [-]\n"
               "        :param eps_c3: Compressive strain in the concrete - εc3 [-]\n"
               "        :param eps_cu1: Ultimate compressive strain in the concrete - εcu1 [-]\n"
               "        :param eps_cu2: Ultimate compressive strain in the concrete - εcu2 [-]\n"
               "        :param eps_cu3: Ultimate compressive strain in the concrete - εcu3 [-]\n"
               "        :param F_ctm: Mean value of axial tensile strength of concrete [MPa]\n"
               "        :param F_ctk_0_05: Characteristic axial tensile strength of concrete 5% quantile [MPa]\n"
               "        :param F_ctk_0_95: Characteristic axial tensile strength of concrete 95% quantile [MPa]\n"
               "        :param n_factor: Coefficient n-factor - necessary parabolic part of stress-strain diagram - "
               "n [-]\n"
               "        :param F_cm: Mean value of concrete cylinder compressive strength [MPa]\n"
               "        ");
    // The keys are not simply the attribute names without the underscore, as they are for most
    // other classes here: _eps_cu1 is written as "Epscu1", _n_factor as "NFactor", while
    // "Fctk_0_05" keeps its inner underscores. Code that reads the result must use these exact
    // spellings.
    params.def("_serialize", "self -> dict",
               serializer(true, {{"Ecm", "_E_cm"},
                                 {"Epsc1", "_eps_c1"},
                                 {"Epsc2", "_eps_c2"},
                                 {"Epsc3", "_eps_c3"},
                                 {"Epscu1", "_eps_cu1"},
                                 {"Epscu2", "_eps_cu2"},
                                 {"Epscu3", "_eps_cu3"},
                                 {"Fctm", "_F_ctm"},
                                 {"Fctk_0_05", "_F_ctk_0_05"},
                                 {"Fctk_0_95", "_F_ctk_0_95"},
                                 {"NFactor", "_n_factor"},
                                 {"Fcm", "_F_cm"}}));
    params.create();

    auto concrete_ec2 = m.class_("MatConcreteEc2(MatConcrete)");
    // Twelve arguments go to MatConcrete and eight are stored here. Of these only dep_params is
    // optional; it stays None when not given, and no parameters are worked out from fck at this
    // point.
    concrete_ec2.def("__init__",
                     QUORLA_MATERIAL_PARAMS
                     ", fck: float, stone_diameter: float, cement_class: ConcCementClass, "
                     "aggregate_type: ConcAggregateType, diagram_type: ConcDiagramType, silica_fume: bool, "
                     "plain_concrete_diagram: bool, dep_params: ConcDependentParams = None",
                     init(12, {"_fck", "_stone_diameter", "_cement_class", "_aggregate_type", "_diagram_type",
                               "_silica_fume", "_plain_concrete_diagram", "_dep_params"}),
                     QUORLA_FACTORY_DOC("~.quorla.OpenModel.create_matconcrete_ec2"));
    concrete_ec2.def("_serialize", "self -> dict",
                     serializer(true, {{"fck", "_fck"},
                                       {"stone_diameter", "_stone_diameter"},
                                       {"cement_class", "_cement_class"},
                                       {"aggregate_type", "_aggregate_type"},
                                       {"diagram_type", "_diagram_type"},
                                       {"silica_fume", "_silica_fume"},
                                       {"plain_concrete_diagram", "_plain_concrete_diagram"},
                                       {"dep_params", "_dep_params"}}));
    concrete_ec2.create();
}

}  // namespace korvel::quorla
