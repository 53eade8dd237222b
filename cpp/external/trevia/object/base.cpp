// cpp/external/trevia/object/base.cpp — TreviaObject, the root of the model objects and its record,
// and the objects that hold materials and stiffness data: Layer, Material, NonLinearFunction,
// Subsoil, Orthotropy, Selection and Concrete.
#include "object.h"

namespace korvel::trevia {

namespace trevia_object {

/// {class name: {"object_id": ..., "name": ..., **self._serialize_properties()}}
py::object serialize(const Args& a) {
    py::handle self = a.self();
    py::dict inner;
    // The id and name go in first, so they open the record. They are read from the stored
    // attributes, not through the public properties.
    inner["object_id"_py] = a.attr("_object_id"_py);
    inner["name"_py] = a.attr("_name"_py);
    // Looked up on the instance, so the override of the concrete class answers. The call returns a
    // new reference, which steal takes over, or null with a Python error pending, which has to be
    // thrown before props is used.
    auto props =
        py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(self.ptr(), "_serialize_properties"_py.ptr()));
    if (!props) throw py::error_already_set();
    // None is caught here because the update below would report it with the other text, as an
    // object that is not a mapping.
    if (props.is_none()) rt::raise(PyExc_TypeError, "argument after ** must be a mapping, not NoneType");
    // The update overwrites equal keys, so an entry called object_id or name in props would
    // replace the value set above. A class with such a field of its own has to write it under
    // another key.
    if (PyDict_Update(inner.ptr(), props.ptr()) < 0) {
        // An object without keys() makes the update fail with AttributeError, which is turned into
        // the TypeError that ** unpacking gives. Any other kind of error passes through unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        // The pending error has to go before the message is built, because reading __name__ calls
        // into the interpreter again.
        PyErr_Clear();
        rt::raise(PyExc_TypeError,
                  rt::cat("'", py::type::handle_of(props).attr("__name__"_py), "' object is not a mapping"));
    }
    // The key is the runtime type, so a subclass is filed under its own name. A Layer with id 4,
    // name "L1" and nothing else set gives {"Layer": {"object_id": 4, "name": "L1"}}.
    py::dict out;
    out[py::type::handle_of(self).attr("__name__"_py)] = inner;
    return out;
}

// Answers a subclass that calls it through super(). It is registered as abstract, so a class has
// to override it before it can be instantiated.
py::object serialize_properties(const Args&) { rt::raise(PyExc_NotImplementedError); }

}  // namespace trevia_object

// Creates the root class, which the other declare functions name as a base, so this has to run
// before them. Neither property has a setter, which makes id and name read-only from Python.
void declare_trevia_object(rt::Module& m) {
    auto c = m.class_("TreviaObject(ABC)");
    // The 0 means that no leading argument goes on to a base __init__. Subclasses give 2 instead,
    // which sends object_id and name up to this method and stores the rest under the listed names
    // in order.
    c.def("__init__", "self, object_id: int, name: str", init(0, {"_object_id", "_name"}));
    c.property("object_id", rt::stored<"_object_id">, nullptr,
               {.doc = " ID of the object in TREVIA. ", .returns = "int"});
    c.property("name", rt::stored<"_name">, nullptr, {.doc = " Name of the object in TREVIA. ", .returns = "str"});
    c.def("_serialize_properties", "self -> dict", trevia_object::serialize_properties,
          {.decorators = rt::Decorator::abstract});
    c.def("_serialize", "self -> dict", trevia_object::serialize);
    c.create();
}

namespace selection {

py::object init(const Args& a) {
    auto [self, object_id, name, objects] = a.unpack<4>();
    init_base(a, 2);
    // An empty sequence is refused. A value without a length, such as None, already fails in
    // py::len with a TypeError.
    if (py::len(objects) == 0) rt::raise(PyExc_ValueError, "Selection must have at least 1 object");
    // The caller's own list is kept, not a copy, so a later change to that list shows in this
    // object too.
    self.attr("_objects"_py) = objects;
    return {};
}

}  // namespace selection

namespace subsoil {

// The function is required only for c1z = NONLINEAR_FUNCTION; given with another c1z it is
// accepted and stored. With c1z left at None the comparison is false and no function is needed.
py::object init(const Args& a) {
    auto [self, object_id, name, stiffness, c1x, c1y, c1z, nonlinear_function, c2x, c2y, is_drained,
          water_air_in_clay_subgrade, specific_weight, fi, sigma_oc, c, cu] = a.unpack<17>();
    // Checked before anything is stored.
    if (rt::eq(c1z, member(self, "C1z"_py, "NONLINEAR_FUNCTION"_py)) && nonlinear_function.is_none())
        rt::raise(PyExc_ValueError, "nonlinear_function must be set with c1z = NONLINEAR_FUNCTION");
    init_base(a, 2);
    // store fills its names from consecutive arguments, beginning at the given index, with self at
    // 0. So 4, 5 and 6 are c1x, c1y and c1z, while stiffness at 3 and nonlinear_function at 7 lie
    // outside both runs and are set one by one.
    store(a, 4, {"c1x"_py, "c1y"_py, "c1z"_py});
    self.attr("stiffness"_py) = stiffness;
    self.attr("_nonlinear_function"_py) = nonlinear_function;
    // Nine names for arguments 8 to 16. The list has to follow the signature exactly: a name added
    // or moved in only one of the two would put values under the wrong attributes.
    store(a, 8,
          {"c2x"_py, "c2y"_py, "is_drained"_py, "water_air_in_clay_subgrade"_py, "specific_weight"_py, "fi"_py,
           "sigma_oc"_py, "c"_py, "cu"_py});
    return {};
}

}  // namespace subsoil

namespace orthotropy {

py::object init(const Args& a) {
    py::handle self = a.self();
    init_base(a, 2);
    // The type is not an argument: each instance gets STANDARD, which the record writes as 3.
    self.attr("_type"_py) = member(self, "_Type"_py, "STANDARD"_py);
    // Fourteen names for arguments 3 to 16. D11 and d11 are separate values that differ only in
    // case, as are the 22, 12 and 33 pairs, so the spelling has to agree with both the signature
    // and the record.
    store(a, 3,
          {"_material"_py, "thickness"_py, "D11"_py, "D22"_py, "D12"_py, "D33"_py, "D44"_py, "D55"_py, "d11"_py,
           "d22"_py, "d12"_py, "d33"_py, "kxy"_py, "kyx"_py});
    return {};
}

}  // namespace orthotropy

// Within a class the nested enumerations come first, because the signatures name them, and
// create() comes last, once the members are in place.
void declare_materials(rt::Module& m) {
    auto layer = m.class_("Layer(TreviaObject)");
    layer.def("__init__",
              "self, object_id: int, name: str, comment: str = None, structural_model_only: bool = None, "
              "current_used_activity: bool = None",
              init(2, {"_comment", "_structural_model_only", "_current_used_activity"}),
              TREVIA_FACTORY_DOC("create_layer"));
    // Only None is dropped, so an explicit False is still written: structural_model_only=False
    // appears in the record, while an omitted one leaves no key.
    layer.def("_serialize_properties", "self -> dict",
              record({{"comment", "_comment", Enc::raw, When::not_none},
                      {"structural_model_only", "_structural_model_only", Enc::raw, When::not_none},
                      {"current_used_activity", "_current_used_activity", Enc::raw, When::not_none}}));
    layer.create();

    // This class has no TreviaObject base. Its id and name are therefore plain writable
    // attributes, and its _serialize returns a flat {"id": ..., "name": ...} without the class
    // name around it.
    auto material = m.class_("Material");
    material.def("__init__", "self, object_id: int, name: str", init(0, {"object_id", "name"}),
                 " Reference to an existing material in the .esa template file in which the xml input file will be "
                 "loaded.\n"
                 "\n"
                 "        :param object_id: ID of the existing material.\n"
                 "        :param name: name of the existing material.\n"
                 "        ");
    material.def("_serialize", "self -> Dict[str, Any]", record({{"id", "object_id"}, {"name", "name"}}));
    material.create();

    auto function = m.class_("NonLinearFunction(TreviaObject)");
    nested_enum(function, "Type", {{"TRANSLATION", 0}, {"ROTATION", 1}, {"NONLINEAR_SUBSOIL", 2}});
    nested_enum(function, "Support", {{"RIGID", 0}, {"FREE", 1}, {"FLEXIBLE", 2}});
    function.def("__init__",
                 "self, object_id: int, name: str, function_type: Type, positive_end: Support, negative_end: Support, "
                 "impulse: List[Tuple[float, float]]",
                 init(2, {"function_type", "positive_end", "negative_end", "_impulse"}),
                 TREVIA_FACTORY_DOC("create_nonlinear_function"));
    function.property("impulse", list_getter("_impulse"), nullptr, {.returns = "List[Tuple[float, float]]"});
    // Enc::value writes the number of a member: a ROTATION function with a FREE positive end and a
    // RIGID negative end gives 1, 1 and 0.
    function.def("_serialize_properties", "self -> dict",
                 record({{"function_type", "function_type", Enc::value},
                         {"positive_end", "positive_end", Enc::value},
                         {"negative_end", "negative_end", Enc::value},
                         {"impulse", "impulse"}}));
    function.create();

    auto subsoil = m.class_("Subsoil(TreviaObject)");
    nested_enum(subsoil, "C1z", {{"FLEXIBLE", 0}, {"NONLINEAR_FUNCTION", 1}});
    subsoil.def("__init__",
                "self, object_id: int, name: str, stiffness: float, c1x: float = None, c1y: float = None, "
                "c1z: C1z = None, nonlinear_function: NonLinearFunction = None, c2x: float = None, c2y: float = None, "
                "is_drained: bool = None, water_air_in_clay_subgrade: bool = None, specific_weight: float = None, "
                "fi: float = None, sigma_oc: float = None, c: float = None, cu: float = None",
                subsoil::init, TREVIA_FACTORY_DOC("create_subsoil"));
    subsoil.property("nonlinear_function", rt::stored<"_nonlinear_function">, nullptr,
                     {.returns = "Optional[NonLinearFunction]"});
    // stiffness is written unconditionally, the other fields only when they are set. The nonlinear
    // function goes in as its id, not as a nested record. A c1z of FLEXIBLE is 0 and is still
    // written, as the condition tests for None and not for truth.
    subsoil.def("_serialize_properties", "self -> dict",
                record({{"stiffness", "stiffness"},
                        {"c1x", "c1x", Enc::raw, When::not_none},
                        {"c1y", "c1y", Enc::raw, When::not_none},
                        {"c1z", "c1z", Enc::value, When::not_none},
                        {"nonlinear_function", "_nonlinear_function", Enc::id, When::not_none},
                        {"c2x", "c2x", Enc::raw, When::not_none},
                        {"c2y", "c2y", Enc::raw, When::not_none},
                        {"is_drained", "is_drained", Enc::raw, When::not_none},
                        {"water_air_in_clay_subgrade", "water_air_in_clay_subgrade", Enc::raw, When::not_none},
                        {"specific_weight", "specific_weight", Enc::raw, When::not_none},
                        {"fi", "fi", Enc::raw, When::not_none},
                        {"sigma_oc", "sigma_oc", Enc::raw, When::not_none},
                        {"c", "c", Enc::raw, When::not_none},
                        {"cu", "cu", Enc::raw, When::not_none}}));
    subsoil.create();

    auto ortho = m.class_("Orthotropy(TreviaObject)");
    nested_enum(ortho, "_Type", {{"STANDARD", 3}});
    ortho.def("__init__",
              "self, object_id: int, name: str, material: Material, thickness: float, D11: float = None, "
              "D22: float = None, D12: float = None, D33: float = None, D44: float = None, D55: float = None, "
              "d11: float = None, d22: float = None, d12: float = None, d33: float = None, kxy: float = None, "
              "kyx: float = None",
              orthotropy::init, TREVIA_FACTORY_DOC("create_orthotropy"));
    // type, material and thickness carry no condition and are written for each object; the
    // optional values appear only when given.
    ortho.def("_serialize_properties", "self -> dict",
              record({{"type", "_type", Enc::value},
                      {"material", "_material"},
                      {"thickness", "thickness"},
                      {"D11", "D11", Enc::raw, When::not_none},
                      {"D22", "D22", Enc::raw, When::not_none},
                      {"D12", "D12", Enc::raw, When::not_none},
                      {"D33", "D33", Enc::raw, When::not_none},
                      {"D44", "D44", Enc::raw, When::not_none},
                      {"D55", "D55", Enc::raw, When::not_none},
                      {"d11", "d11", Enc::raw, When::not_none},
                      {"d22", "d22", Enc::raw, When::not_none},
                      {"d12", "d12", Enc::raw, When::not_none},
                      {"d33", "d33", Enc::raw, When::not_none},
                      {"kxy", "kxy", Enc::raw, When::not_none},
                      {"kyx", "kyx", Enc::raw, When::not_none}}));
    ortho.create();

    auto sel = m.class_("Selection(TreviaObject)");
    sel.def("__init__", "self, object_id: int, name: str, objects: List[dict]", selection::init,
            TREVIA_FACTORY_DOC("create_selection"));
    sel.def("_serialize_properties", "self -> dict", record({{"objects", "_objects"}}));
    sel.create();
}

namespace concrete {

py::object init(const Args& a) {
    py::handle part = a[3];
    init_base(a, 2);
    // A part outside Concrete.ECPart would be filed under neither concrete list of the model and
    // so dropped from its input without a word: refuse it here.
    py::object ec_part = a.attr("ECPart"_py);
    // The test is on the type, not the value: the integer 0 is refused although GENERAL has the
    // value 0.
    if (!rt::isinstance(part, ec_part))
        rt::raise(PyExc_ValueError, rt::cat("part must be a member of Concrete.ECPart, not ", rt::repr(part)));
    // Eleven names for arguments 3 to 13. fck is keyword-only but still takes the last slot of the
    // argument list, so the same run covers it.
    store(a, 3,
          {"_part"_py, "thermal_expansion"_py, "unit_mass"_py, "wet_density"_py, "e_modulus"_py, "poisson"_py,
           "g_modulus"_py, "log_decrement"_py, "specific_heat"_py, "thermal_conductivity"_py, "fck"_py});
    return {};
}

}  // namespace concrete

void declare_concrete(rt::Module& m) {
    auto c = m.class_("Concrete(TreviaObject)");
    nested_enum(c, "ECPart", {{"GENERAL", 0}, {"BRIDGES", 1}},
                "\n"
                "        - **GENERAL** - concrete EN 1992-1-1\n"
                "        - **BRIDGES** - concrete EN 1992-2\n"
                "        ");
    c.def("__init__",
          "self, object_id: int, name: str, part: ECPart, thermal_expansion: float = None, unit_mass: float = None, "
          "wet_density: float = None, e_modulus: float = None, poisson: float = None, g_modulus: float = None, "
          "log_decrement: float = None, specific_heat: float = None, thermal_conductivity: float = None, *, "
          "fck: float = None",
          concrete::init, TREVIA_FACTORY_DOC("update_concrete_material"));
    // One value under three names: the argument and the record key are part, the attribute is
    // _part and the property is ec_part.
    c.property("ec_part", rt::stored<"_part">, nullptr, {.returns = "'Concrete.ECPart'"});
    // No field here has a When condition, so an omitted property stays in the record as None,
    // where Subsoil and Orthotropy would leave its key out.
    c.def("_serialize_properties", "self -> dict",
          record({{"part", "_part", Enc::value},
                  {"thermal_expansion", "thermal_expansion"},
                  {"unit_mass", "unit_mass"},
                  {"wet_density", "wet_density"},
                  {"e_modulus", "e_modulus"},
                  {"poisson", "poisson"},
                  {"g_modulus", "g_modulus"},
                  {"log_decrement", "log_decrement"},
                  {"specific_heat", "specific_heat"},
                  {"thermal_conductivity", "thermal_conductivity"},
                  {"fck", "fck"}}));
    c.create();
}

}  // namespace korvel::trevia
