// cpp/parametrization/fields_entity.cpp — the entity pickers and the child entity manager:
// `_EntityField` and its single (`_EntitySelectField`, `EntityOptionField`, `_EntityOptionField`,
// `ChildEntityOptionField`, `SiblingEntityOptionField`) and multiple (`_EntityMultiField`,
// `_EntityMultiSelectField`, `EntityMultiSelectField`, `ChildEntityMultiSelectField`,
// `SiblingEntityMultiSelectField`) families, and `ChildEntityManager`. A parameter set stores entity
// ids; reading it back gives lazy `Entity` handles, made without a request.
#include "parametrization.h"

#include <string>

namespace korvel::parametrization {

namespace {

namespace entity_field {

// The root constructor of all pickers. The general settings go to `Field`, and only the list of
// entity types is kept here, where None means that every type may be chosen.
py::object init(const Args& a) {
    auto [self, ui_name, name, visible, flex, entity_type_names, description] = a.unpack<7>();
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    self.attr("_entity_type_names"_py) = entity_type_names;
    return {};
}

// The body of the abstract `_type` property. Concrete pickers replace it with a plain class
// attribute holding their type string, so the None is only a placeholder.
py::object type_(const Args&) { return py::none(); }

py::object generate_entity_type_(const Args& a) {
    // The shared element of all pickers. `_entity_type_names` appears under the key
    // "allowed_types"; the derived families do not repeat this table but add one key through
    // `extended_element`.
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"type"_py, Src::type},
                    {"allowed_types"_py, Src::attr, "_entity_type_names"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

/// The base's element for `name` with one more key.
py::object extended_element(const Args& a, py::handle key, py::handle value) {
    // `super` here is relative to the class whose method is running. The select and multi classes
    // in between define no element method, so each caller ends up at the table of `_EntityField`.
    py::object out = rt::super(a).attr("_generate_entity_type"_py)(a[1]);
    // The key is added in place to the object the base returned, and a base key of the same name
    // would be overwritten.
    rt::setitem(out, key, value);
    return out;
}

/// `super().__init__(...)` of a picker with its own positional parameters: every argument by keyword.
void pass_on(const Args& a, py::handle ui_name, py::handle name, py::handle visible, py::handle flex,
             py::handle entity_type_names, py::handle description) {
    // Keywords are required here, not just tidy: the constructor of `_EntityField` puts all its
    // parameters after `*` and would refuse positional ones.
    rt::call_method(rt::super(a), "__init__"_py)(
        rt::kw<"ui_name">(ui_name), rt::kw<"name">(name), rt::kw<"visible">(visible), rt::kw<"flex">(flex),
        rt::kw<"entity_type_names">(entity_type_names), rt::kw<"description">(description));
}

/// The constructor of the pickers that need at least one entity type: `EntityOptionField` and
/// `EntityMultiSelectField`, whose messages start with their class name.
py::object init_typed(const Args& a, const char* cls) {
    // In this signature the entity types come second, right after `ui_name`, while the child and
    // sibling pickers have them near the end. The unpacking order has to follow the matching
    // signature string.
    auto [self, ui_name, entity_type_names, name, visible, flex, description] = a.unpack<7>();
    // The base constructor runs before the check on the types, so the ValueError below is raised
    // on an object whose general settings are already in place.
    pass_on(a, ui_name, name, visible, flex, entity_type_names, description);
    // None is refused like an empty list rather than by len()'s TypeError: both mean "no types".
    bool missing = entity_type_names.is_none();
    // The length is asked only of a value that is not None. An empty list gives 0 and counts as
    // missing, and ["Beam"] gives 1 and passes.
    if (!missing) {
        const Py_ssize_t count = PyObject_Length(entity_type_names.ptr());
        // A negative length means that Python has already set an error, for instance for a number,
        // and that error is passed on in place of the ValueError below.
        if (count < 0) throw py::error_already_set();
        missing = count == 0;
    }
    if (missing)
        rt::raise(PyExc_ValueError, rt::cat(cls, " '", ui_name, "' should specify at least 1 'entity_type_names'."));
    // No constructor parameter feeds this attribute; it starts as None so that
    // `with_common_ancestor` finds it on every picker built here.
    self.attr("_common_ancestor_type"_py) = py::none();
    return {};
}

/// The constructor of the child and sibling pickers: the base's, with positional settings.
py::object init_related(const Args& a) {
    // Unlike `init_typed`, this constructor accepts None for the entity types without an error,
    // since for child and sibling pickers it stands for all types.
    auto [self, ui_name, name, visible, flex, entity_type_names, description] = a.unpack<7>();
    (void)self;
    pass_on(a, ui_name, name, visible, flex, entity_type_names, description);
    return {};
}

py::object with_common_ancestor(const Args& a) {
    // Registered only for `EntityOptionField` and `EntityMultiSelectField`, the two classes whose
    // constructor sets `_common_ancestor_type`. Using it for another picker would need that
    // attribute set there too.
    return extended_element(a, "common_ancestor_type"_py, setting(a[0], "_common_ancestor_type"_py));
}

py::object with_all_types_flag(const Args& a) {
    // Only None means all types. ["Beam"] gives false, and so does an empty list, which stays a
    // list that names no type.
    const bool all = setting(a[0], "_entity_type_names"_py).is_none();
    return extended_element(a, "allow_all_types"_py, py::bool_(all));
}

}  // namespace entity_field

namespace entity_option_field {

// The class name is passed as text because it opens the error message; it has to be kept in step
// with the name used in the declaration.
py::object init(const Args& a) { return entity_field::init_typed(a, "EntityOptionField"); }

}  // namespace entity_option_field

namespace entity_multi_select_field {

py::object init(const Args& a) { return entity_field::init_typed(a, "EntityMultiSelectField"); }

}  // namespace entity_multi_select_field

namespace entity_select_field {

// Static, so `a[0]` is the entity itself. Only its id is kept, and the reader below turns that id
// back into a handle.
py::object serialize_param_(const Args& a) { return a[0].attr("id"_py); }

py::object deserialize_param_(const Args& a) {
    // The fourth value collects the additional keywords that the signature accepts, so callers may
    // pass context this reader does not need, such as `entity_id`.
    auto [value, workspace_id, api, extra] = a.unpack<4>();
    (void)extra;
    // None stands for "nothing selected" and comes back unchanged, before any client is created.
    // The multiple reader relies on this result to detect a None inside its list.
    if (value.is_none()) return py::none();
    // Exactly int: True, 12.0 and "12" are not ids.
    if (!PyLong_CheckExact(value.ptr()))
        rt::raise(PyExc_TypeError, "Entity cannot be instantiated from a non-integer entity_id.");
    // A client passed in is reused; without one, an `API` is created from the global looked up at
    // this moment.
    py::object client = truthy(api) ? py::reinterpret_borrow<py::object>(api) : a.global("API"_py)();
    // `workspace_id` is passed on even when it is None; in contrast to the chat field's reader,
    // nothing here insists on it.
    return rt::call_method(client, "get_entity"_py)(value, rt::kw<"workspace_id">(workspace_id));
}

}  // namespace entity_select_field

namespace entity_multi_field {

py::object serialize_param_(const Args& a) {
    // The single picker's static writer is looked up once and applied to each item, so both
    // families store an entity in the same form.
    py::object write = a.global("_EntitySelectField"_py).attr("_serialize_param"_py);
    py::list out;
    for (py::handle item : a[0]) {
        // Gives pending Python signals a chance on every round, so that a long list can be
        // interrupted, for example from the keyboard.
        rt::check_signals();
        // Order and duplicates are kept: entities with ids 7, 3, 7 are written as [7, 3, 7], and
        // an empty list stays empty.
        out.append(write(item));
    }
    return out;
}

py::object deserialize_param_(const Args& a) {
    auto [value, workspace_id, api, extra] = a.unpack<4>();
    (void)extra;
    // A value that cannot be iterated gets this message. None is such a value, so an empty
    // multiple selection must be stored as an empty list, whereas a single picker uses None.
    py::object it = iterate_or_raise(value, "Could not create a list of Entity objects: value is not a sequence.");
    py::object read = a.global("_EntitySelectField"_py).attr("_deserialize_param"_py);
    py::list out;
    // The loop ends when `rt::next` gives a null object. A Python None in the list is a real
    // object, so it does not end the loop and reaches the check below.
    while (py::object item = rt::next(it)) {
        // Each item gets the exact-integer check of the single reader. A given `api` is handed
        // along, so all the handles are then made through that one client.
        py::object entity = rt::call(read)(item, rt::kw<"workspace_id">(workspace_id), rt::kw<"api">(api));
        // The single reader returns None for a None item, which is allowed for one selection but
        // not inside a list. One such item fails the whole read; no shortened list is returned.
        if (entity.is_none())
            rt::raise(PyExc_TypeError, "Could not create a list of Entity objects: array value cannot be None.");
        out.append(entity);
    }
    return out;
}

}  // namespace entity_multi_field

namespace child_entity_manager {

py::object init(const Args& a) {
    auto [self, entity_type_name, visible] = a.unpack<3>();
    // The type name is used both for this attribute, read later by the element table, and for the
    // label handed to the base.
    self.attr("_entity_type_name"_py) = entity_type_name;
    // The manager takes no display name, so one is made from the type: "Beam" gives
    // `ChildEntityManager ('Beam')`. Settings not passed here are left to the defaults of `Field`.
    rt::call_method(rt::super(a), "__init__"_py)(
        rt::kw<"ui_name">(rt::cat("ChildEntityManager ('", entity_type_name, "')")), rt::kw<"visible">(visible));
    return {};
}

py::object generate_entity_type_(const Args& a) {
    // The key is the singular "entity_type_name", a single type, and not the "allowed_types" list
    // of the pickers. `Field` is the direct base, so the pickers' table is not involved.
    return element(a[0], a[1],
                   {{"type"_py, Src::type},
                    {"entity_type_name"_py, Src::attr, "_entity_type_name"_py},
                    {"visible"_py, Src::none},
                    {"parametrization_path"_py, Src::path},
                    {"callback_exceptions"_py, Src::empty_list}});
}

}  // namespace child_entity_manager

}  // namespace

// Base classes are created before the classes that name them: `_EntityField` first, then the
// select and multi branches, and the concrete pickers below those. Python needs a base to exist
// when a subclass is made, so blocks cannot be reordered freely.
void declare_entity_fields(rt::Module& m) {
    using rt::Decorator;
    const char* type_doc = " Type of select field required for frontend. ";
    // One set of options shared by the abstract `_type` properties. A class stays abstract until a
    // subclass supplies `_type`, which the concrete pickers do with a plain string attribute.
    const rt::Opts abstract_type{.doc = type_doc, .decorators = Decorator::abstract, .returns = "str"};
    const char* element_signature = "self, name: str, **__: Any -> dict";
    // Belongs to `init_related`, and the next signature to `init_typed`. They differ in the place
    // of `entity_type_names` and in whether it may be omitted, so exchanging them would put values
    // into the wrong variables.
    const char* related_init_signature =
        "self, ui_name: str, name: str = None, visible: VisibleType = True, flex: int = None, *, "
        "entity_type_names: List[str] = None, description: str = None";
    const char* typed_init_signature =
        "self, ui_name: str, entity_type_names: List[str], *, name: str = None, visible: VisibleType = True, "
        "flex: int = None, description: str = None";
    const char* related_init_doc =
        "\n"
        "        See :class:`Field` for parameters.\n"
        "\n"
        "        Additional parameters:\n"
        "\n"
        "        :param entity_type_names: User will only be able to select entities of types within this list. "
        "None = all\n"
        "        entities.\n"
        "        ";
    // Deliberately ends after the arrow: each reader appends its own return type,
    // "Optional[Entity]" or "List[Entity]", to this common beginning.
    const char* read_signature = "value: Any, *, workspace_id: int = None, api: _API = None, **__: Any -> ";
    {
        using namespace entity_field;
        auto c = m.class_("_EntityField(Field, ABC)");
        c.def("__init__",
              "self, *, ui_name: str, name: str = None, visible: VisibleType = True, flex: int = None, "
              "entity_type_names: List[str] = None, description: str = None",
              init);
        // The null pointer stands in the setter's place, so the property can be read but not
        // assigned on an instance.
        c.property("_type", type_, nullptr, abstract_type);
        c.def("_generate_entity_type", element_signature, generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        c.create();
    }
    {
        using namespace entity_select_field;
        auto c = m.class_("_EntitySelectField(_EntityField, ABC)");
        c.property("_type", entity_field::type_, nullptr, abstract_type);
        c.def("_serialize_param", "value: Entity -> int", serialize_param_, {.decorators = Decorator::static_method});
        // The joined string is a temporary that lives until the end of this statement, so the
        // pointer from `c_str()` is valid during the `def` call but not after it.
        c.def("_deserialize_param", (std::string(read_signature) + "Optional[Entity]").c_str(), deserialize_param_,
              {.decorators = Decorator::static_method});
        c.create();
    }
    {
        using namespace entity_field;
        auto c = m.class_("EntityOptionField(_EntitySelectField)");
        c.attr("_type", "generic_entity"_py);
        // The constructor is named with its namespace because the directive above brings in
        // `entity_field::init`, which lacks the check for at least one type.
        c.def("__init__", typed_init_signature, entity_option_field::init,
              " Field to select any entity of given type(s).\n"
              "\n"
              "        Single option is not automatically pre-selected.\n"
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param entity_type_names: User will only be able to select entities of type(s) within this "
              "list.\n"
              "\n"
              "        Data:\n"
              "\n"
              "            - :class:`~.korvel.ostel.Entity`\n"
              "            - None when nothing is selected\n"
              "        ");
        c.def("_generate_entity_type", element_signature, with_common_ancestor);
        c.create();
    }
    {
        using namespace entity_field;
        // The common base of the child and sibling single pickers. It supplies constructor and
        // element, so those two classes add only their documentation and a `_type` string.
        auto c = m.class_("_EntityOptionField(_EntitySelectField, ABC)");
        c.def("__init__", related_init_signature, init_related, related_init_doc);
        c.property("_type", type_, nullptr, abstract_type);
        c.def("_generate_entity_type", element_signature, with_all_types_flag);
        c.create();
    }
    {
        auto c = m.class_("ChildEntityOptionField(_EntityOptionField)",
                          "\n"
                          "    Field to select a child entity of given type(s).\n"
                          "    Single option is not automatically pre-selected.\n"
                          "\n"
                          "    Data:\n"
                          "\n"
                          "    - :class:`~.korvel.ostel.Entity`\n"
                          "    - None when nothing is selected\n"
                          "    ");
        c.attr("_type", "child_entity"_py);
        c.create();
    }
    {
        auto c = m.class_("SiblingEntityOptionField(_EntityOptionField)",
                          "\n"
                          "    Field to select a sibling entity of given type(s).\n"
                          "    Single option is not automatically pre-selected.\n"
                          "\n"
                          "    Data:\n"
                          "\n"
                          "    - :class:`~.korvel.ostel.Entity`\n"
                          "    - None when nothing is selected\n"
                          "    ");
        c.attr("_type", "sibling_entity"_py);
        c.create();
    }
    {
        using namespace entity_multi_field;
        // Mirrors `_EntitySelectField` for lists: it redefines how values are stored and read,
        // while constructor and element still come from `_EntityField`.
        auto c = m.class_("_EntityMultiField(_EntityField, ABC)");
        c.property("_type", entity_field::type_, nullptr, abstract_type);
        c.def("_serialize_param", "value: List[Entity] -> List[int]", serialize_param_,
              {.decorators = Decorator::static_method});
        c.def("_deserialize_param", (std::string(read_signature) + "List[Entity]").c_str(), deserialize_param_,
              {.decorators = Decorator::static_method});
        c.create();
    }
    {
        using namespace entity_field;
        // Takes the same constructor and element functions as `_EntityOptionField`; the multiple
        // behaviour comes solely from the base, `_EntityMultiField`.
        auto c = m.class_("_EntityMultiSelectField(_EntityMultiField, ABC)");
        c.def("__init__", related_init_signature, init_related, related_init_doc);
        c.property("_type", type_, nullptr, abstract_type);
        c.def("_generate_entity_type", element_signature, with_all_types_flag);
        c.create();
    }
    {
        using namespace entity_field;
        auto c = m.class_("EntityMultiSelectField(_EntityMultiField)");
        c.attr("_type", "multi_generic_entity"_py);
        c.def("__init__", typed_init_signature, entity_multi_select_field::init,
              " Field to select zero or more entities of given type(s).\n"
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param entity_type_names: User will only be able to select entities of types within this "
              "list.\n"
              "\n"
              "        Data:\n"
              "\n"
              "            - List[:class:`~.korvel.ostel.Entity`]\n"
              "            - Empty list when nothing is selected\n"
              "        ");
        // The same element function as in `EntityOptionField`, so both generic pickers emit
        // "common_ancestor_type" where the child and sibling pickers emit "allow_all_types".
        c.def("_generate_entity_type", element_signature, with_common_ancestor);
        c.create();
    }
    // This sentence and the data section below are shared by the child and sibling multiple
    // pickers, so an edit here changes the documentation of both classes.
    const char* multi_related_limit = "    Up to 5000 entities may be visualized in the dropdown in the interface.\n";
    const char* multi_related_data =
        "\n"
        "    Data:\n"
        "\n"
        "    - List[:class:`~korvel.ostel.Entity`]\n"
        "    - Empty list when nothing is selected\n"
        "    ";
    {
        // The first part must be a `std::string`, because two character pointers cannot be added.
        // The result is a named variable, so its `c_str()` stays valid until the class has been
        // created at the end of the block.
        const std::string doc = std::string("\n    Field to select zero or more child entities of given type(s).\n") +
                                multi_related_limit + multi_related_data;
        auto c = m.class_("ChildEntityMultiSelectField(_EntityMultiSelectField)", doc.c_str());
        c.attr("_type", "multi_child_entity"_py);
        c.create();
    }
    {
        using namespace child_entity_manager;
        auto c = m.class_("ChildEntityManager(Field)");
        c.attr("_type", "child_entity_manager"_py);
        c.def("__init__", "self, entity_type_name: str, *, visible: VisibleType = True", init,
              " ::version(v14.2.0)\n"
              "\n"
              "        Manager in which a user can create, inspect, and delete child entities of a specific type.\n"
              "\n"
              "        :param entity_type_name: User will only be able to manage entities of specified type.\n"
              "        :param visible: Can be used when the visibility depends on other input fields.\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> Dict[str, Any]", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        c.create();
    }
    {
        const std::string doc = std::string("\n    Field to select zero or more sibling entities of given type(s).\n") +
                                multi_related_limit + multi_related_data;
        // As with the child variant, only the documentation and `_type` are its own; conversion,
        // constructor and element are inherited.
        auto c = m.class_("SiblingEntityMultiSelectField(_EntityMultiSelectField)", doc.c_str());
        c.attr("_type", "multi_sibling_entity"_py);
        c.create();
    }
}

}  // namespace korvel::parametrization
