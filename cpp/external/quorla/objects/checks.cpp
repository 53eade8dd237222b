// cpp/external/quorla/objects/checks.cpp — the load side and the checks: internal forces and
// loadings, check sections with their extremes, exposure classes, the calculation setup and the
// member data that closes the module.
#include "objects.h"

namespace korvel::quorla {

// Builds four value classes whose constructors and serializers come from name tables instead of
// hand-written functions. Each class goes through the same steps: open it with class_, attach
// __init__ and _serialize, then finish it with create. The classes nest: a FatigueLoading holds
// two LoadingULS objects, and a loading holds one or more ResultOfInternalForces.
void declare_loadings(rt::Module& m) {
    auto forces = m.class_("ResultOfInternalForces(_OpenObject)");
    // rt::store pairs its names with the parameters after self by position, so the six names must
    // stay in the order N, Qy, Qz, Mx, My, Mz. Swapping two of them would still compile but would
    // file a shear force as a moment. Components left out are 0.0, so
    // ResultOfInternalForces(N=-100.0) is a pure normal force.
    forces.def("__init__",
               "self, N: float = 0.0, Qy: float = 0.0, Qz: float = 0.0, Mx: float = 0.0, My: float = 0.0, "
               "Mz: float = 0.0",
               rt::store<"_N", "_Qy", "_Qz", "_Mx", "_My", "_Mz">,
               "Result of internal forces at a certain location.\n"
               "\n"
               "        :param N: Normal force (default: 0.0).\n"
               "        :param Qy: Shear force in y direction (default: 0.0).\n"
               "        :param Qz: Shear force in z direction (default: 0.0).\n"
               "        :param Mx: Bending moment around x-axis (default: 0.0).\n"
               "        :param My: Bending moment around y-axis (default: 0.0).\n"
               "        :param Mz: Bending moment around z-axis (default: 0.0).\n"
               "        ");
    // Each pair gives the output key first and the attribute it is read from second. The link to
    // rt::store above is only a string, so a renamed attribute has to be changed in both places.
    forces.def(
        "_serialize", "self -> dict",
        serializer(true, {{"N", "_N"}, {"Qy", "_Qy"}, {"Qz", "_Qz"}, {"Mx", "_Mx"}, {"My", "_My"}, {"Mz", "_Mz"}}));
    forces.create();

    auto uls = m.class_("LoadingULS(_OpenObject)");
    // Only internal_forces has to be given. The other four default to None, which is not the same
    // as a ResultOfInternalForces full of zeros: None records that no such forces were supplied.
    uls.def("__init__",
            "self, internal_forces: ResultOfInternalForces, "
            "internal_forces_second_order: ResultOfInternalForces = None, "
            "internal_forces_begin: ResultOfInternalForces = None, internal_forces_end: ResultOfInternalForces = None, "
            "internal_forces_imperfection: ResultOfInternalForces = None",
            rt::store<"_internal_forces", "_internal_forces_second_order", "_internal_forces_begin",
                      "_internal_forces_end", "_internal_forces_imperfection">,
            "Loading ULS.\n"
            "\n"
            "        :param internal_forces: Internal forces.\n"
            "        :param internal_forces_second_order: Internal forces of second order effect.\n"
            "        :param internal_forces_begin: Internal forces at the beginning.\n"
            "        :param internal_forces_end: Internal forces at the end.\n"
            "        :param internal_forces_imperfection: Internal forces of imperfection effect.\n"
            "        ");
    // A further force set needs three matching edits: the parameter in the signature, its
    // attribute name at the same position in rt::store, and a pair in this table.
    uls.def("_serialize", "self -> dict",
            serializer(true, {{"internal_forces", "_internal_forces"},
                              {"internal_forces_second_order", "_internal_forces_second_order"},
                              {"internal_forces_begin", "_internal_forces_begin"},
                              {"internal_forces_end", "_internal_forces_end"},
                              {"internal_forces_imperfection", "_internal_forces_imperfection"}}));
    uls.create();

    auto sls = m.class_("LoadingSLS(_OpenObject)");
    // Takes two force sets where LoadingULS takes five; second-order, begin and end forces have no
    // place here. In an extreme, the frequent, characteristic and quasi-permanent slots are
    // annotated with this class, while accidental and fundamental expect a LoadingULS.
    sls.def("__init__",
            "self, internal_forces: ResultOfInternalForces, "
            "internal_forces_imperfection: ResultOfInternalForces = None",
            rt::store<"_internal_forces", "_internal_forces_imperfection">,
            "Loading SLS.\n"
            "\n"
            "        :param internal_forces: Internal forces.\n"
            "        :param internal_forces_imperfection: Internal forces of imperfection effect.\n"
            "        ");
    sls.def("_serialize", "self -> dict",
            serializer(true, {{"internal_forces", "_internal_forces"},
                              {"internal_forces_imperfection", "_internal_forces_imperfection"}}));
    sls.create();

    auto fatigue = m.class_("FatigueLoading(_OpenObject)");
    // Both ends of the cycle are required, and both are full LoadingULS objects rather than bare
    // forces, so each can carry its own second-order or imperfection forces.
    fatigue.def("__init__", "self, max_loading: LoadingULS, min_loading: LoadingULS",
                rt::store<"_max_loading", "_min_loading">,
                "Fatigue loading.\n"
                "\n"
                "        :param max_loading: Maximum loading of cycle.\n"
                "        :param min_loading: Minimum loading of cycle.\n"
                "        ");
    fatigue.def("_serialize", "self -> dict",
                serializer(true, {{"max_loading", "_max_loading"}, {"min_loading", "_min_loading"}}));
    fatigue.create();
}

namespace check_section_extreme {

// Stores the seven values as they come, None included. unpack<8> counts self plus seven
// parameters, and the names must follow the signature given in declare_checks, where fatigue comes
// second. The subclass below has fatigue sixth, so the two unpack lists must not be copied from
// one another.
py::object init(const Args& a) {
    auto [self, accidental, fatigue, frequent, fundamental, characteristic, quasi_permanent, description] =
        a.unpack<8>();
    // This attribute has no leading underscore, unlike the six loadings, and the serializer table
    // for this class reads it under the same bare name.
    self.attr("description"_py) = description;
    self.attr("_accidental"_py) = accidental;
    self.attr("_fatigue"_py) = fatigue;
    self.attr("_frequent"_py) = frequent;
    self.attr("_fundamental"_py) = fundamental;
    self.attr("_characteristic"_py) = characteristic;
    self.attr("_quasi_permanent"_py) = quasi_permanent;
    return {};
}

}  // namespace check_section_extreme

namespace standard_check_section_extreme {

// Adds no state of its own: the seven values go on to CheckSectionExtreme.__init__, which sets the
// attributes that the inherited _serialize reads.
py::object init(const Args& a) {
    auto [self, accidental, frequent, fundamental, characteristic, quasi_permanent, fatigue, description] =
        a.unpack<8>();
    // Keywords are needed because the base orders its parameters differently and accepts
    // description by keyword only. Passed by position, frequent is second here and would land in
    // the base's second parameter, fatigue.
    rt::call_method(rt::super(a), "__init__"_py)(
        rt::kw<"accidental">(accidental), rt::kw<"frequent">(frequent), rt::kw<"fundamental">(fundamental),
        rt::kw<"characteristic">(characteristic), rt::kw<"quasi_permanent">(quasi_permanent),
        rt::kw<"fatigue">(fatigue), rt::kw<"description">(description));
    return {};
}

}  // namespace standard_check_section_extreme

namespace check_section {

py::object init(const Args& a) {
    auto [self, id_, description, check_member, reinf_section, extremes] = a.unpack<6>();
    // The count 1 covers id_, the only parameter that belongs to the base class. The other four
    // are stored by the lines below.
    init_base(a, 1);
    self.attr("_description"_py) = description;
    // None and an empty list both lead to a new py::list, so create_extreme has a list to append
    // to and sections built without extremes do not share one. A caller that passes an empty list
    // and fills it afterwards does not change this section.
    self.attr("_extremes"_py) = rt::truthy(extremes) ? py::object(rt::list(extremes)) : py::list();
    self.attr("_check_member"_py) = check_member;
    self.attr("_reinf_section"_py) = reinf_section;
    return {};
}

// Goes through rt::list instead of handing out the attribute itself. Adding an extreme is the job
// of create_extreme, which works on _extremes directly.
py::object extremes(const Args& a) { return rt::list(a.attr("_extremes"_py)); }

// Builds a StandardCheckSectionExtreme and appends it to this section. The new object is not
// returned; a caller finds it as the last entry of the extremes property.
py::object create_extreme(const Args& a) {
    auto [self, description, accidental, fatigue, frequent, fundamental, characteristic, quasi_permanent] =
        a.unpack<8>();
    // Reads the attribute and not the extremes property, because the append at the end has to
    // reach the section's own list.
    py::object extremes = a.attr("_extremes"_py);
    // None and an empty string both select the generated text. The number is the list length plus
    // one, taken before the append: a section described as "S1" that already holds two extremes
    // names the next one "S1 - E 3". Extremes with a text of their own count as well, so the
    // number gives the position in the list, not how many names were generated.
    py::object text = rt::truthy(description)
                          ? py::reinterpret_borrow<py::object>(description)
                          : rt::cat(a.attr("_description"_py), " - E "_py, py::int_(py::len(extremes) + 1));
    // The class is looked up by name in the module when the method runs, so it must have been
    // declared by then. Its constructor takes keywords only, and description is mandatory there,
    // which is why the text is settled first.
    py::object extreme = rt::call(a.global("StandardCheckSectionExtreme"_py))(
        rt::kw<"accidental">(accidental), rt::kw<"frequent">(frequent), rt::kw<"fundamental">(fundamental),
        rt::kw<"characteristic">(characteristic), rt::kw<"quasi_permanent">(quasi_permanent),
        rt::kw<"fatigue">(fatigue), rt::kw<"description">(text));
    extremes.attr("append"_py)(extreme);
    return {};
}

// Starts from the base class result and then adds the section's own keys, so a key set here
// replaces an equal one from the base. The extremes need a class name beside each object, which
// the plain pairs of key and attribute used for the other classes do not express.
py::object serialize(const Args& a) {
    py::dict out = rt::merged(rt::super(a).attr("_serialize"_py)(), py::dict());
    out["description"_py] = a.attr("_description"_py);
    out["check_member"_py] = a.attr("_check_member"_py);
    out["reinf_section"_py] = a.attr("_reinf_section"_py);
    py::object extremes = a.attr("_extremes"_py);
    // A section without extremes gets no "extremes" key at all, rather than an empty list, so code
    // reading the result must accept that the key is absent.
    if (rt::truthy(extremes)) {
        py::list pairs;
        // Each extreme becomes a pair such as ("StandardCheckSectionExtreme", extreme). The name
        // comes from the runtime type, so a different subclass of CheckSectionExtreme would show
        // up under its own name. The object goes in as it is; its _serialize is not called here.
        for (const py::object& extreme : rt::iterate(extremes))
            pairs.append(py::make_tuple(py::type::handle_of(extreme).attr("__name__"_py), extreme));
        out["extremes"_py] = pairs;
    }
    return out;
}

}  // namespace check_section

// One signature for CheckSection and StandardCheckSection, which keeps the two constructors in
// step. A change to it also affects unpack<6> in check_section::init and the count 5 given to init
// for the standard class.
#define QUORLA_SECTION_PARAMS                                                                               \
    "self, id_: int, description: str, check_member: _ReferenceElement, reinf_section: _ReferenceElement, " \
    "extremes: List[CheckSectionExtreme] = None"

// Declares each abstract class before its concrete subclass, because a Python class cannot be
// built until its bases exist. Extremes come ahead of sections, though only create_extreme depends
// on them, and that by name at call time.
void declare_checks(rt::Module& m) {
    auto extreme = m.class_("CheckSectionExtreme(_OpenObject)", "Abstract base class of all check section extremes.");
    // The star makes description keyword only. That lets it stay mandatory even though the six
    // loadings before it have defaults.
    extreme.def("__init__",
                "self, accidental: LoadingULS = None, fatigue: FatigueLoading = None, frequent: LoadingSLS = None, "
                "fundamental: LoadingULS = None, characteristic: LoadingSLS = None, "
                "quasi_permanent: LoadingSLS = None, *, description: str",
                check_section_extreme::init,
                {.doc = "\n"
                        "        :param accidental: Accidental loading.\n"
                        "        :param fatigue: Fatigue loading.\n"
                        "        :param frequent: Frequent loading.\n"
                        "        :param fundamental: Fundamental loading.\n"
                        "        :param characteristic: Characteristic loading.\n"
                        "        :param quasi_permanent: Quasi-permanent loading.\n"
                        "        :param description: Description of the extreme.\n"
                        "        ",
                 .decorators = rt::Decorator::abstract});
    extreme.def("_serialize", "self -> dict",
                serializer(true, {{"description", "description"},
                                  {"accidental", "_accidental"},
                                  {"fatigue", "_fatigue"},
                                  {"frequent", "_frequent"},
                                  {"fundamental", "_fundamental"},
                                  {"characteristic", "_characteristic"},
                                  {"quasi_permanent", "_quasi_permanent"}}));
    extreme.create();

    auto standard_extreme = m.class_("StandardCheckSectionExtreme(CheckSectionExtreme)");
    // With the star directly after self, no loading can be passed by position, so the order that
    // differs from the base class cannot mislead a caller. No _serialize is added, as there are no
    // new attributes.
    standard_extreme.def("__init__",
                         "self, *, accidental: LoadingULS = None, frequent: LoadingSLS = None, "
                         "fundamental: LoadingULS = None, characteristic: LoadingSLS = None, "
                         "quasi_permanent: LoadingSLS = None, fatigue: FatigueLoading = None, description: str",
                         standard_check_section_extreme::init, QUORLA_FACTORY_DOC("CheckSection.create_extreme"));
    standard_extreme.create();

    auto section = m.class_("CheckSection(_OpenElementId, ABC)", "Abstract base class of all check sections.");
    // The abstract mark on __init__ together with the ABC base keeps CheckSection from being
    // instantiated directly. A subclass must supply its own __init__, even if it only forwards.
    section.def("__init__", QUORLA_SECTION_PARAMS, check_section::init, {.decorators = rt::Decorator::abstract});
    section.property("extremes", check_section::extremes, nullptr, {.returns = "List[CheckSectionExtreme]"});
    // The description is optional here although the extreme itself insists on one; create_extreme
    // fills the gap. The parameter order differs from both extreme constructors and has to match
    // the unpack list in check_section::create_extreme.
    section.def("create_extreme",
                "self, *, description: str = None, accidental: LoadingULS = None, fatigue: FatigueLoading = None, "
                "frequent: LoadingSLS = None, fundamental: LoadingULS = None, characteristic: LoadingSLS = None, "
                "quasi_permanent: LoadingSLS = None -> None",
                check_section::create_extreme,
                "Create an extreme case with corresponding internal forces on the section for checking.\n"
                "\n"
                "        :param description: Description of the extreme (default: '{section_name} - E {i}'). "
                "::version(v14.6.0)\n"
                "        :param accidental: Accidental loading.\n"
                "        :param fatigue: Fatigue loading.\n"
                "        :param frequent: Frequent loading.\n"
                "        :param fundamental: Fundamental loading.\n"
                "        :param characteristic: Characteristic loading.\n"
                "        :param quasi_permanent: Quasi-permanent loading.\n"
                "        ");
    section.def("_serialize", "self -> dict", check_section::serialize);
    section.create();

    auto standard = m.class_("StandardCheckSection(CheckSection)");
    // All five parameters after self go to CheckSection.__init__ and the empty list means that
    // nothing further is stored. The override is still needed, since the inherited __init__ is
    // abstract.
    standard.def("__init__", QUORLA_SECTION_PARAMS, init(5, {}),
                 QUORLA_FACTORY_DOC("~.quorla.OpenModel.add_check_section"));
    standard.create();
}

namespace concrete_member_data {

// Stores the data common to all member kinds and guarantees that _calculation_setup holds an
// object: a missing setup is replaced by a CalculationSetup with no option set. The serializer can
// therefore list it without a condition.
py::object init(const Args& a) {
    auto [self, element, member_type, two_way_slab_type, calculation_setup] = a.unpack<5>();
    self.attr("_element"_py) = element;
    self.attr("_member_type"_py) = member_type;
    self.attr("_two_way_slab_type"_py) = two_way_slab_type;
    // A setup of its own for each member: the default is never shared.
    self.attr("_calculation_setup"_py) = rt::truthy(calculation_setup)
                                             ? py::reinterpret_borrow<py::object>(calculation_setup)
                                             : a.global("CalculationSetup"_py)();
    return {};
}

}  // namespace concrete_member_data

namespace concrete_member_data_ec2 {

py::object init(const Args& a) {
    auto [self, element, member_type, two_way_slab_type, calculation_setup, coeff_kx_for_wmax, exposure_class_data,
          creep_coefficient, relative_humidity] = a.unpack<9>();
    // The first four parameters after self belong to ConcreteMemberData.__init__, which also
    // creates the default setup. The lines below deal only with the four values added for this
    // class.
    init_base(a, 4);
    self.attr("_coeff_kx_for_wmax"_py) = coeff_kx_for_wmax;
    // Without exposure data a new ExposureClassesDataEc2 is created for this member. All five of
    // its classes are None, so its _serialize writes none of the five keys.
    self.attr("_exposure_class_data"_py) = rt::truthy(exposure_class_data)
                                               ? py::reinterpret_borrow<py::object>(exposure_class_data)
                                               : a.global("ExposureClassesDataEc2"_py)();
    // Kept as None when not given, with no substitute value chosen here. The serializer then
    // leaves the key out, while a given 0.0 is kept because the test is for None and not for
    // truth.
    self.attr("_creep_coefficient"_py) = creep_coefficient;
    self.attr("_relative_humidity"_py) = relative_humidity;
    return {};
}

}  // namespace concrete_member_data_ec2

// Declares the enumerations and value classes first, then ConcreteMemberData and its subclass. The
// constructors look up CalculationSetup and ExposureClassesDataEc2 by name only when a member is
// created, so both have to be in the module before the first instance, not before the function is
// compiled.
void declare_member_data(rt::Module& m) {
    rt::enumeration(m, "ExposureClassEc2Carbonation(Enum)", {{"XC1", 1}, {"XC2", 2}, {"XC3", 3}, {"XC4", 4}}, nullptr,
                    true);
    rt::enumeration(m, "ExposureClassEc2Chlorides(Enum)", {{"XD1", 1}, {"XD2", 2}, {"XD3", 3}}, nullptr, true);
    rt::enumeration(m, "ExposureClassEc2ChloridesFromSea(Enum)", {{"XS1", 1}, {"XS2", 2}, {"XS3", 3}}, nullptr, true);
    rt::enumeration(m, "ExposureClassEc2FreezeAttack(Enum)", {{"XF1", 1}, {"XF2", 2}, {"XF3", 3}, {"XF4", 4}}, nullptr,
                    true);
    rt::enumeration(m, "ExposureClassEc2ChemicalAttack(Enum)", {{"XA1", 1}, {"XA2", 2}, {"XA3", 3}}, nullptr, true);

    auto exposure = m.class_("ExposureClassesDataEc2(_OpenObject)");
    // The five kinds of exposure are independent and each may be left out. The star forces
    // keywords, so a chloride class cannot slip into the sea-water slot by position.
    exposure.def("__init__",
                 "self, *, carbonation: ExposureClassEc2Carbonation = None, "
                 "chlorides: ExposureClassEc2Chlorides = None, "
                 "chlorides_from_sea: ExposureClassEc2ChloridesFromSea = None, "
                 "freeze_attack: ExposureClassEc2FreezeAttack = None, "
                 "chemical_attack: ExposureClassEc2ChemicalAttack = None",
                 rt::store<"_carbonation", "_chlorides", "_chlorides_from_sea", "_freeze_attack", "_chemical_attack">,
                 "Exposure Classes Ec2.\n"
                 "\n"
                 ":param carbonation: Carbonation (default: None).\n"
                 ":param chlorides: Chlorides (default: None).\n"
                 ":param chlorides_from_sea: Chlorides from sea (default: None).\n"
                 ":param freeze_attack: Freeze/Thaw Attack (default: None).\n"
                 ":param chemical_attack: Chemical Attack (default: None).");
    // Here When::truthy has the same effect as a test for None, because members of a plain Python
    // Enum are true whatever their value. With only carbonation=XC3 given, "carbonation" is the
    // one key of the five that is written.
    exposure.def("_serialize", "self -> dict",
                 serializer(false, {{"carbonation", "_carbonation", When::truthy},
                                    {"chlorides", "_chlorides", When::truthy},
                                    {"chlorides_from_sea", "_chlorides_from_sea", When::truthy},
                                    {"freeze_attack", "_freeze_attack", When::truthy},
                                    {"chemical_attack", "_chemical_attack", When::truthy}}));
    exposure.create();

    // The values are 0 and the powers of two up to 64, but this is a plain Enum and not a Flag:
    // members cannot be combined with the | operator, and a member has exactly one type. New
    // values should not be assumed to run on by one.
    rt::enumeration(m, "MemberType(Enum)",
                    {{"UNDEFINED", 0},
                     {"BEAM", 1},
                     {"COLUMN", 2},
                     {"BEAM_SLAB", 4},
                     {"HOLLOW_CORE_SLAB", 8},
                     {"TWO_WAY_SLAB", 16},
                     {"PLATE", 32},
                     {"WALL", 64}},
                    nullptr, true);
    // Counts from 0, with SLAB as the zero value. The constructors of the member data give this
    // parameter no default, so it has to be passed for beams and columns too.
    rt::enumeration(m, "TwoWaySlabType(Enum)",
                    {{"SLAB", 0}, {"WALL", 1}, {"DEEP_BEAM", 2}, {"SHELL_AS_PLATE", 3}, {"SHELL_AS_WALL", 4}}, nullptr,
                    true);

    auto setup = m.class_("CalculationSetup(_OpenObject)");
    // An option left out is stored as None, not as the True or False named in the description
    // text. Three states therefore exist for each option: None for no choice, True and False for
    // an explicit one. The twelve names in rt::store follow the signature by position.
    setup.def("__init__",
              "self, *, uls_response: bool = None, uls_diagram: bool = None, uls_shear: bool = None, "
              "uls_torsion: bool = None, uls_interaction: bool = None, sls_crack: bool = None, "
              "sls_stress_limitation: bool = None, sls_stiffnesses: bool = None, detailing: bool = None, "
              "m_n_kappa_diagram: bool = None, fatigue: bool = None, cross_section_characteristics: bool = None",
              rt::store<"_uls_response", "_uls_diagram", "_uls_shear", "_uls_torsion", "_uls_interaction", "_sls_crack",
                        "_sls_stress_limitation", "_sls_stiffnesses", "_detailing", "_m_n_kappa_diagram", "_fatigue",
                        "_cross_section_characteristics">,
              "Concrete calculation setup.\n"
              "\n"
              ":param uls_response: Response N-M(-M) (default: False).\n"
              ":param uls_diagram: Capacity N-M(-M) (default: True).\n"
              ":param uls_shear: Shear (default: True).\n"
              ":param uls_torsion: Torsion (default: True).\n"
              ":param uls_interaction: Interaction (default: True).\n"
              ":param sls_crack: Crack width (default: True).\n"
              ":param sls_stress_limitation: Stress limitation (default: True).\n"
              ":param sls_stiffnesses: Stiffnesses (default: False).\n"
              ":param detailing: Detailing (default: True).\n"
              ":param m_n_kappa_diagram: M-N-κ diagram (default: False).\n"
              ":param fatigue: Fatigue (default: True).\n"
              ":param cross_section_characteristics: Cross-section characteristics (default: Quorla default).");
    // The test has to be for None, since False is a real choice. CalculationSetup(uls_shear=False)
    // writes "uls_shear" with False and omits the other eleven keys; with When::truthy the request
    // to switch shear off would vanish.
    setup.def("_serialize", "self -> dict",
              serializer(false, {{"uls_response", "_uls_response", When::not_none},
                                 {"uls_diagram", "_uls_diagram", When::not_none},
                                 {"uls_shear", "_uls_shear", When::not_none},
                                 {"uls_torsion", "_uls_torsion", When::not_none},
                                 {"uls_interaction", "_uls_interaction", When::not_none},
                                 {"sls_crack", "_sls_crack", When::not_none},
                                 {"sls_stress_limitation", "_sls_stress_limitation", When::not_none},
                                 {"sls_stiffnesses", "_sls_stiffnesses", When::not_none},
                                 {"detailing", "_detailing", When::not_none},
                                 {"m_n_kappa_diagram", "_m_n_kappa_diagram", When::not_none},
                                 {"fatigue", "_fatigue", When::not_none},
                                 {"cross_section_characteristics", "_cross_section_characteristics", When::not_none}}));
    setup.create();

    auto data = m.class_("ConcreteMemberData(_OpenObject, ABC)", " Abstract base class of all concrete member data. ");
    data.def("__init__",
             "self, element: _ReferenceElement, member_type: MemberType, two_way_slab_type: TwoWaySlabType, "
             "calculation_setup: CalculationSetup = None",
             concrete_member_data::init, {.decorators = rt::Decorator::abstract});
    // None of the four entries is conditional: the first three are mandatory arguments, and the
    // constructor has replaced a missing setup.
    data.def("_serialize", "self -> dict",
             serializer(false, {{"element", "_element"},
                                {"member_type", "_member_type"},
                                {"two_way_slab_type", "_two_way_slab_type"},
                                {"calculation_setup", "_calculation_setup"}}));
    data.create();

    auto ec2 = m.class_("ConcreteMemberDataEc2(ConcreteMemberData)");
    // The first four parameters must repeat those of ConcreteMemberData in the same order, because
    // the constructor passes them on by count. New parameters belong after them.
    ec2.def("__init__",
            "self, element: _ReferenceElement, member_type: MemberType, two_way_slab_type: TwoWaySlabType, "
            "calculation_setup: CalculationSetup = None, coeff_kx_for_wmax: float = None, "
            "exposure_class_data: ExposureClassesDataEc2 = None, creep_coefficient: float = None, "
            "relative_humidity: float = None",
            concrete_member_data_ec2::init, QUORLA_FACTORY_DOC("~.quorla.OpenModel.add_member_data_ec2"));
    // exposure_class_data needs no condition because the constructor put an object there. The
    // three numbers may be None and are then skipped.
    ec2.def("_serialize", "self -> dict",
            serializer(true, {{"exposure_class_data", "_exposure_class_data"},
                              {"coeff_kx_for_wmax", "_coeff_kx_for_wmax", When::not_none},
                              {"creep_coefficient", "_creep_coefficient", When::not_none},
                              {"relative_humidity", "_relative_humidity", When::not_none}}));
    ec2.create();
}

}  // namespace korvel::quorla
