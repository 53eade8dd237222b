// cpp/external/quorla/objects/base.cpp — the shared constructor and dictionary bodies, the three
// building blocks (_OpenObject, _OpenElementId, _ReferenceElement), the project header and code
// settings with their enumerations, check members and the thermal state.
#include "objects.h"

#include <memory>
#include <string>
#include <vector>

namespace korvel::quorla {

namespace {

/// A Python string made once, at declaration, for a name a table gives as C text.
py::object text(const char* s) {
    // `reinterpret_steal` takes over the reference that `intern_text` returns, without adding one.
    // The explicit length means the text ends at its first null character.
    return py::reinterpret_steal<py::object>(rt::intern_text(s, std::char_traits<char>::length(s)));
}

}  // namespace

// Passes the first `count` arguments after `self` to the superclass constructor by position. With
// a count of 1 that is only `a[1]`.
void init_base(const Args& a, std::size_t count) { rt::super(a).attr("__init__"_py)(*a.slice(1, 1 + count)); }

// Builds a constructor body from a table: the first `base` arguments after `self` go to the
// superclass, and the rest are stored under `attrs` in order. For `init(1, {"name"})` and the
// arguments self, id_ and name, the count is 1 + 1 + 1 = 3, `id_` goes up and `a[2]` becomes
// `name`.
rt::Body init(std::size_t base, std::initializer_list<const char*> attrs) {
    // The array behind an initializer list does not outlive the call, so the names are converted
    // and kept in a vector. The closure owns it through a shared pointer, and copies of the
    // closure share the one vector.
    auto names = std::make_shared<std::vector<py::object>>();
    for (const char* attr : attrs) names->push_back(text(attr));
    return [base, names](const Args& a) -> py::object {
        // A declaration whose signature and table disagree fails loudly, never reads past the slots.
        if (base + 1 + names->size() != a.size())
            rt::raise(PyExc_SystemError, "__init__ stores a different number of arguments than it takes");
        // The superclass runs first, so an attribute of the same name set below wins. With a
        // `base` of 0 the superclass constructor is not called at all.
        if (base != 0) init_base(a, base);
        // The offset skips `self` and the arguments already handed to the superclass.
        for (std::size_t i = 0; i < names->size(); ++i) rt::setattr(a.self(), (*names)[i], a[base + 1 + i]);
        return {};
    };
}

// Builds a `_serialize` body from a table of fields. With `extend` true it starts from the
// superclass's dictionary, otherwise from an empty one, and then adds the fields in table order.
rt::Body serializer(bool extend, std::initializer_list<Field> fields) {
    // The same data as a `Field`, but with the two names as Python strings, so that a call does
    // not have to make them again.
    struct Compiled {
        py::object key, attr;
        When when;
        Conv conv;
    };
    // The table is filled once, at declaration, and the closure only reads it afterwards. It does
    // not refer back to `fields`, whose array is gone by the time the body runs.
    auto table = std::make_shared<std::vector<Compiled>>();
    for (const Field& f : fields) table->push_back({text(f.key), text(f.attr), f.when, f.conv});
    return [extend, table](const Args& a) -> py::object {
        // The superclass's entries are in place before the loop starts, so the fields of this
        // table come after them, and a field with the same key replaces the inherited value.
        py::dict out = extend ? rt::merged(rt::super(a).attr("_serialize"_py)(), py::dict()) : py::dict();
        for (const Compiled& f : *table) {
            // The attribute is read even if the field is then left out, so a missing attribute
            // raises whatever the condition is.
            py::object value = a.attr(f.attr);
            // Only None is dropped by this test: False, 0 and an empty string stay in the output.
            if (f.when == When::not_none && value.is_none()) continue;
            // This test is stricter and drops everything that counts as false in Python, such as
            // 0, an empty string or an empty list.
            if (f.when == When::truthy && !rt::truthy(value)) continue;
            // Conversion comes after the tests, so a None that was filtered out never reaches
            // `radians` or `strftime`. `math` is looked up as a global of the module, which
            // therefore has to import it. An angle of 180 becomes about 3.1416, while the
            // attribute itself stays in degrees.
            if (f.conv == Conv::radians) value = a.global("math"_py).attr("radians"_py)(value);
            else if (f.conv == Conv::date) value = value.attr("strftime"_py)("%Y-%m-%d"_py);
            rt::setitem(out, f.key, value);
        }
        return out;
    };
}

// Builds a getter that returns the `id` of the object stored under `attr`, not the object itself.
// If the attribute holds None, the getter raises, since None has no `id`.
rt::Body reference_id(const char* attr) {
    // The name is converted when the getter is built and is captured by value, so `attr` need not
    // outlive this call.
    return [name = text(attr)](const Args& a) -> py::object { return a.attr(name).attr("id"_py); };
}

namespace open_object {

// The method is declared abstract, so this body runs only when a subclass calls it through
// `super`. It sets nothing.
py::object init(const Args&) { return {}; }
// An empty dictionary is a neutral start for a subclass whose serializer extends this one.
py::object serialize(const Args&) { return py::dict(); }

}  // namespace open_object

// Declares the three classes that the others build on. `_OpenObject` only demands methods,
// `_OpenElementId` brings an id and its dictionary, and `_ReferenceElement` stands apart with no
// base of its own.
void declare_bases(rt::Module& m) {
    auto open = m.class_("_OpenObject(ABC)", " Abstract base class of all Quorla open-model objects. ");
    // Both methods are abstract, so a subclass can be instantiated only when it defines a
    // constructor and a `_serialize` of its own.
    open.def("__init__", "self -> None", open_object::init, {.decorators = rt::Decorator::abstract});
    open.def("_serialize", "self -> dict", open_object::serialize, {.decorators = rt::Decorator::abstract});
    open.create();

    auto element = m.class_("_OpenElementId(ABC)");
    // The id is stored as given: neither its type nor its uniqueness is checked here.
    element.def("__init__", "self, id_: int", rt::store<"_id">);
    element.property("id", rt::stored<"_id">, nullptr, {.returns = "int"});
    // Gives, for example, {"id": 7}. Subclasses whose serializer extends this one start with that
    // entry.
    element.def("_serialize", "self -> dict", serializer(false, {{"id", "_id"}}));
    element.create();

    auto reference = m.class_("_ReferenceElement");
    // Keeps only a number and a type name, with no link to the element itself, so nothing here
    // checks that such an element exists.
    reference.def("__init__", "self, id_: int, type_name: str", rt::store<"_id", "_type_name">);
    reference.property("id", rt::stored<"_id">, nullptr, {.returns = "int"});
    // The type name comes before the id: an id of 7 and the type name "T" give {"type_name": "T",
    // "id": 7}.
    reference.def("_serialize", "self -> dict", serializer(false, {{"type_name", "_type_name"}, {"id", "_id"}}));
    reference.create();
}

void declare_headers(rt::Module& m) {
    // The member names and their values differ in spelling, for instance DUTCH and "Dutch", so the
    // two cannot be exchanged in a lookup.
    rt::enumeration(m, "NationalAnnex(Enum)", {{"NO_ANNEX", "NoAnnex"}, {"DUTCH", "Dutch"}, {"BELGIUM", "Belgian"}});
    rt::enumeration(m, "EvaluationInteractionDiagram(Enum)", {{"NU_MU_MU", 0}, {"NU_M_M", 1}, {"N_MU_MU", 2}});
    rt::enumeration(m, "NoResistanceConcreteTension1d(Enum)", {{"EXTREME", 0}, {"SECTION", 1}, {"ALWAYS", 2}});
    rt::enumeration(m, "TypeSLSCalculation(Enum)", {{"BOTH", 0}, {"SHORT_TERM", 1}, {"LONG_TERM", 2}});

    auto project = m.class_("ProjectData(_OpenObject)");
    // All parameters are keyword-only, and None means not given. Only `fatigue_check` has a real
    // value as its default.
    project.def("__init__",
                "self, *, national_annex: NationalAnnex = None, fatigue_check: bool = False, name: str = None, "
                "number: str = None, description: str = None, author: str = None, date: datetime.date = None, "
                "design_working_life: Literal[50, 75, 100] = None",
                rt::store<"national_annex", "fatigue_check", "name", "number", "description", "author", "date",
                          "design_working_life">,
                "\n"
                "        :param national_annex: national annex (default: No national annex (EN))\n"
                "        :param fatigue_check: functionality - fatigue (default: false)\n"
                "        :param name: Project name ::version(v14.6.0)\n"
                "        :param number: Project number ::version(v14.6.0)\n"
                "        :param description: Project description ::version(v14.6.0)\n"
                "        :param author: Author ::version(v14.6.0)\n"
                "        :param date: Date (default: today) ::version(v14.6.0)\n"
                "        :param design_working_life: Design working life (default: 50) ::version(v14.6.0)\n"
                "        ");
    // Values that were not given are left out; the defaults named in the docstring are not filled
    // in here. `ProjectData()` therefore gives only {"fatigue_check": False}, because False is not
    // None. The date becomes text such as "2020-03-01", while the national annex goes in as the
    // enumeration member, with no conversion.
    project.def("_serialize", "self -> dict",
                serializer(false, {{"name", "name", When::not_none},
                                   {"number", "number", When::not_none},
                                   {"description", "description", When::not_none},
                                   {"author", "author", When::not_none},
                                   {"date", "date", When::not_none, Conv::date},
                                   {"national_annex", "national_annex", When::not_none},
                                   {"fatigue_check", "fatigue_check", When::not_none},
                                   {"design_working_life", "design_working_life", When::not_none}}));
    project.create();

    auto settings = m.class_("CodeSettings(_OpenObject)");
    // The angles are stored in degrees, as the caller gave them, and their ranges are not checked,
    // nor is `theta_min` compared with `theta_max`.
    settings.def("__init__",
                 "self, *, evaluation_interaction_diagram: EvaluationInteractionDiagram = None, theta: float = None, "
                 "theta_min: float = None, theta_max: float = None, n_cycles_fatigue: float = None, "
                 "no_resistance_concrete_tension_1d: NoResistanceConcreteTension1d = None, "
                 "type_sls_calculation: TypeSLSCalculation = None",
                 rt::store<"evaluation_interaction_diagram", "theta", "theta_min", "theta_max", "n_cycles_fatigue",
                           "no_resistance_concrete_tension_1d", "type_sls_calculation">,
                 "Code and calculation settings.\n"
                 "\n"
                 "        :param evaluation_interaction_diagram: evaluation of interaction diagram (default: NuMuMu)\n"
                 "        :param theta: angle between the concrete compression strut and the beam axis perpendicular "
                 "to the shear force [deg] (default: set by Quorla)\n"
                 "        :param theta_min: minimum angle between the concrete compression strut and the beam axis "
                 "perpendicular to the shear force [deg] (default: set by Quorla)\n"
                 "        :param theta_max: maximum angle between the concrete compression strut and the beam axis "
                 "perpendicular to the shear force [deg] (default: set by Quorla)\n"
                 "        :param n_cycles_fatigue: number of fatigue cycles [* 10⁶] (default: set by Quorla)\n"
                 "        :param no_resistance_concrete_tension_1d: no resistance of concrete in tension - members 1D "
                 "(default: Extreme)\n"
                 "        :param type_sls_calculation: type of SLS calculation (default: Both)\n"
                 "        ");
    // The three angles leave in radians: a `theta` of 45 is written as about 0.7854. With no
    // setting given the dictionary is empty, and an angle of 0 is still written, since only None
    // is dropped.
    settings.def(
        "_serialize", "self -> dict",
        serializer(false, {{"evaluation_interaction_diagram", "evaluation_interaction_diagram", When::not_none},
                           {"theta", "theta", When::not_none, Conv::radians},
                           {"theta_min", "theta_min", When::not_none, Conv::radians},
                           {"theta_max", "theta_max", When::not_none, Conv::radians},
                           {"n_cycles_fatigue", "n_cycles_fatigue", When::not_none},
                           {"no_resistance_concrete_tension_1d", "no_resistance_concrete_tension_1d", When::not_none},
                           {"type_sls_calculation", "type_sls_calculation", When::not_none}}));
    settings.create();
}

// `CheckMember` adds no data to the id it inherits, and `CheckMember1D` adds a name. The base has
// to be created first, because the next class names it.
void declare_members(rt::Module& m) {
    auto member = m.class_("CheckMember(_OpenElementId, ABC)", " Abstract base class of all check members. ");
    // The empty table stores nothing here and only passes `id_` up to `_OpenElementId`. Being
    // abstract, this constructor has to be replaced in a subclass before an object can be made.
    member.def("__init__", "self, id_: int", init(1, {}), {.decorators = rt::Decorator::abstract});
    member.create();

    auto member1d = m.class_("CheckMember1D(CheckMember)");
    // `id_` takes the way through `CheckMember` to `_OpenElementId`, and only `name` is stored at
    // this level.
    member1d.def("__init__", "self, id_: int, name: str", init(1, {"name"}),
                 QUORLA_FACTORY_DOC("~.quorla.OpenModel.create_check_member1d"));
    // Extends the inherited dictionary, so an id of 3 and the name "B1" give {"id": 3, "name":
    // "B1"}.
    member1d.def("_serialize", "self -> dict", serializer(true, {{"name", "name"}}));
    member1d.create();

    // The values are not consecutive: USER is 5, so a value cannot be taken for a position in the
    // list.
    rt::enumeration(m, "ThermalStateType(Enum)", {{"NONE", 0}, {"CODE", 1}, {"USER", 5}});

    auto thermal = m.class_("ThermalState(_OpenObject)");
    // The default for each state is the member `ThermalStateType.NONE`, which is not Python's
    // None.
    thermal.def("__init__",
                "self, expansion: ThermalStateType = ThermalStateType.NONE, "
                "conductivity: ThermalStateType = ThermalStateType.NONE, "
                "specific_heat: ThermalStateType = ThermalStateType.NONE, "
                "stress_strain: ThermalStateType = ThermalStateType.NONE, "
                "strain: ThermalStateType = ThermalStateType.NONE",
                rt::store<"_expansion", "_conductivity", "_specific_heat", "_stress_strain", "_strain">,
                "Collection of thermal states for expansion, conductivity, specific heat, stress-strain and "
                "strain.\n"
                "\n"
                "        :param expansion: state of thermal expansion curvature\n"
                "        :param conductivity: state of thermal conductivity curvature\n"
                "        :param specific_heat: state of thermal specific heat curvature\n"
                "        :param stress_strain: state of thermal specific stress-strain curvature\n"
                "        :param strain: state of thermal strain curvature\n"
                "        ");
    // The keys drop the underscore of the attributes. A state left at its default is an
    // enumeration member and not None, so it still appears, and `ThermalState()` gives all five
    // entries.
    thermal.def("_serialize", "self -> dict",
                serializer(false, {{"expansion", "_expansion"},
                                   {"conductivity", "_conductivity"},
                                   {"specific_heat", "_specific_heat"},
                                   {"stress_strain", "_stress_strain"},
                                   {"strain", "_strain"}}));
    thermal.create();
}

}  // namespace korvel::quorla
