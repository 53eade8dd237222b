// cpp/geo/soil.cpp — Soil, a named soil material with a colour and free properties, and
// UndefinedSoil, the soil of layers whose material is not known. Soils are equal by name.
#include "geo.h"

namespace korvel::geo {

namespace soil {

// Holds a material as a name, a colour and a Munch of free properties, with the name alone
// deciding equality. The dictionary form uses plain values: serialize takes the colour apart and
// strips the Munch, and from_dict puts both back through the constructor. UndefinedSoil is the
// same class with a fixed name and colour. Declaring the classes also records the Soil type, its
// equality method and parts of munch in the shared Declared structure.
py::object init(const Args& a) {
    auto [self, name, color, properties] = a.unpack<4>();
    self.attr("name"_py) = name;
    self.attr("_color"_py) = color;
    // None stands for no properties and gives each soil a new, empty Munch, so two soils never
    // share one default object that a caller could change in place.
    self.attr("properties"_py) =
        properties.is_none() ? a.global("munchify"_py)(py::dict()) : munchify_properties(a, properties);
    return {};
}

py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    py::object name = d["name"_py];
    // The stored colour is a sequence that is spread over the arguments of Color: (255, 0, 0)
    // becomes Color(255, 0, 0).
    py::object color = a.global("Color"_py)(*d["color"_py]);
    // Only this key is optional. When it is absent the constructor gets None and creates an empty
    // Munch, while a missing name or colour raises.
    py::object properties = d.attr("get"_py)("properties"_py, py::none());
    return cls(name, color, properties);
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    py::object name = a.attr("name"_py);
    // The other object needs no particular type, only a name; one without that attribute raises
    // here instead of comparing unequal.
    py::object other_name = other.attr("name"_py);
    return rt::compare(name, other_name, Py_EQ);
}

py::object repr(const Args& a) {
    // Each piece in turn, as the Python expression evaluates them.
    py::str name = rt::str(a.attr("name"_py));
    py::str color = rt::str(a.attr("_color"_py));
    py::str properties = rt::str(a.global("unmunchify"_py)(a.attr("properties"_py)));
    return rt::cat("Soil(name="_py, name, ", color="_py, color, ", properties="_py, properties, ")"_py);
}

py::object update_properties(const Args& a) {
    auto [self, properties] = a.unpack<2>();
    // The old Munch is replaced, not merged: a soil with {a: 1} that is updated with {b: 2} keeps
    // only b. Code still holding the old Munch no longer sees the soil's properties.
    self.attr("properties"_py) = a.global("munchify"_py)(properties);
    return {};
}

py::object serialize(const Args& a) {
    py::dict d;
    d["name"_py] = a.attr("name"_py);
    // Read through the public property, unlike repr, so a subclass that overrides color also
    // changes what is serialized.
    d["color"_py] = a.attr("color"_py).attr("rgb"_py);
    d["properties"_py] = a.global("unmunchify"_py)(a.attr("properties"_py));
    return d;
}

}  // namespace soil

namespace undefined_soil {

py::object init(const Args& a) {
    py::object init = rt::super(a).attr("__init__"_py);
    // No properties are passed, so they start empty. Equality by name makes this soil equal to an
    // ordinary Soil that carries the same name.
    init("Undefined soil layer"_py, a.global("Color"_py)(0, 0, 0));
    return {};
}

}  // namespace undefined_soil

void declare_soil(rt::Module& m) {
    auto c = m.class_("Soil");
    c.def("__init__", "self, name: str, color: Color, properties: Union[dict, Munch] = None", soil::init,
          "Set the name and color of the soil material. Extra properties can be added with a dictionary;\n"
          "munchify turns its keys into attributes, reached as ``self.properties.<name>``.\n"
          "\n"
          ":param name: name of the soil\n"
          ":param color: color of the soil, used in plots\n"
          ":param properties: dictionary with optional extra properties of the soil\n");
    c.def("from_dict", "cls, d: Union[dict, Munch] -> 'Soil'", soil::from_dict,
          {.doc = "Create a soil from a dictionary in the form that :meth:`serialize` writes.\n"
                  "\n"
                  ":param d: dictionary with the keys \"name\", \"color\" and, optionally, \"properties\"\n",
           .decorators = rt::Decorator::class_method});
    c.def("__eq__", "self, other -> bool", soil::eq,
          "See if two soil types are the same with soil_type_1 == soil_type_2");
    c.def("__repr__", "self -> str", soil::repr);
    c.property("color", rt::stored<"_color">, nullptr, {.returns = "Color"});
    c.def("update_properties", "self, properties: Union[dict, Munch] -> None", soil::update_properties,
          "Replace the current properties dictionary with the provided new one.\n"
          "\n"
          "This method remains for backwards compatibility. To update the existing properties, change the\n"
          "public, mutable ``properties`` in place.\n"
          "\n"
          ":param properties: dictionary with all the new properties\n");
    c.def("serialize", "self -> dict", soil::serialize,
          "Serialize the soil in the following dictionary structure:\n"
          "\n"
          "    {\n"
          "        \"name\": str,\n"
          "        \"color\": (r, g, b),\n"
          "        \"properties\": {\n"
          "            ...extra properties\n"
          "        }\n"
          "    }\n"
          "\n"
          ":return: dictionary\n");
    py::object cls = c.create();
    // The reference is released into the structure, which keeps the type alive after the local
    // handles are gone.
    declared().soil = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
    declared().soil_eq = own_attribute(declared().soil, "__eq__");
    // munch as the module imported it, for the filter's check that making a layer runs munch's own
    // code only.
    Declared& d = declared();
    // Both names must already be bound in the module, so the munch import has to come before this
    // declaration.
    d.munch = m.get("Munch").release().ptr();
    d.munchify = m.get("munchify").release().ptr();
    if (PyType_Check(d.munch)) {
        // The type's own dictionary holds only what Munch defines itself; a method it merely
        // inherits is not found here and leaves a null pointer.
        PyObject* names = reinterpret_cast<PyTypeObject*>(d.munch)->tp_dict;
        // The lookup gives a borrowed reference, or null when the name is missing. Py_XNewRef
        // accepts both and makes a found one owned.
        d.munch_init = Py_XNewRef(PyDict_GetItemString(names, "__init__"));
        d.munch_update = Py_XNewRef(PyDict_GetItemString(names, "update"));
    }

    // Declared after Soil has been created, because the header names Soil as the base.
    auto u = m.class_("UndefinedSoil(Soil)");
    u.def("__init__", "self -> None", undefined_soil::init);
    u.create();
}

}  // namespace korvel::geo
