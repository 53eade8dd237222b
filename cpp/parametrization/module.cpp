// cpp/parametrization/module.cpp — initialisation of korvel.parametrization, the form language:
// imports, `__all__`, the logger, type aliases and constants, then every class and module function
// in the module's order, one declaration step per group of classes.
#include "parametrization.h"

using namespace korvel::parametrization;

// Fills the namespace of the Python module in one top-to-bottom run: imports first, then the
// export list, logger, aliases and constants, then the classes and functions, and last the doctest
// table. Later steps read what earlier ones bound, so the order matters: the aliases are evaluated
// against the imported typing names, and the doctest table fetches a class that a declaration step
// has to create first. Function bodies can also look names up here at call time, as
// `OptionListElement` does with `Field`.
KORVEL_MODULE(parametrization, "korvel.parametrization", nullptr) {
    m.import("copy");
    m.import("datetime");
    m.import("logging");
    m.import("math");
    m.import("numbers");
    m.import("warnings");
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("collections", {"OrderedDict"});
    m.from_import("inspect", {"getfullargspec", "signature"});
    // `Union` and `Callable` have to be bound before the `m.eval` calls below, which name them in
    // their expression text.
    m.from_import("typing", {"Any", "Callable", "cast", "Dict", "List", "Optional", "Union", "Type", "Tuple",
                             "Sequence", "Literal"});
    m.from_import(".ostel", {"Entity", "_API", "API", "FileResource", "ChatConversation"});
    m.from_import(".core",
                  {"ISCLOSE_ATOL", "_OrderedClass", "Color", "_removed_argument_deprecation", "_EntityTypeSettings"});
    m.from_import(".errors", {"_ParamNotFoundError", "UserError"});
    m.from_import(".geometry", {"GeoPoint", "GeoPolyline", "GeoPolygon"});
    // numpy and munch may warn while they load; apps should not see that, and their filters come
    // back unchanged.
    m.with_warnings_ignored([&] {
        m.import("numpy", "np");
        m.from_import("munch", {"Munch", "munchify"});
    });

    // These are only strings, so they can be listed before the classes exist, but each must be
    // bound by the time the body ends: a star import raises AttributeError for a listed name the
    // module lacks. Names left out, such as `Field` or `ToggleButton`, are skipped by a star
    // import and need an explicit one.
    m.set_all({"ActionButton",
               "And",
               "AutocompleteField",
               "BooleanField",
               "BoolOperator",
               "Chat",
               "ChildEntityManager",
               "ChildEntityMultiSelectField",
               "ChildEntityOptionField",
               "ColorField",
               "DateField",
               "DownloadButton",
               "DynamicArray",
               "DynamicArrayConstraint",
               "EntityMultiSelectField",
               "EntityOptionField",
               "FileField",
               "FunctionLookup",
               "GeometryMultiSelectField",
               "GeometrySelectField",
               "GeoPointField",
               "GeoPolygonField",
               "GeoPolylineField",
               "HiddenField",
               "Image",
               "IntegerField",
               "Interaction",
               "IsEqual",
               "IsFalse",
               "IsNotEqual",
               "IsNotNone",
               "IsTrue",
               "LineBreak",
               "Lookup",
               "MapSelectInteraction",
               "MultiFileField",
               "MultiSelectField",
               "Not",
               "NumberField",
               "OptimizationButton",
               "OptionField",
               "OptionListElement",
               "Or",
               "OutputField",
               "Page",
               "Parametrization",
               "KorvelParametrization",
               "RowLookup",
               "Section",
               "SetParamsButton",
               "SiblingEntityOptionField",
               "SiblingEntityMultiSelectField",
               "Step",
               "Tab",
               "Table",
               "Text",
               "TextAreaField",
               "TextField"});
    // Needs the `logging` import above. The shared `report` helper logs caught exceptions through
    // this module logger.
    m.set("logger", m.get("logging").attr("getLogger")(m.get("__name__")));
    // The class names are quoted because `Lookup` and the others are declared further down; typing
    // keeps them as forward references, whereas a bare name would raise NameError here.
    m.set("MinMaxType", m.eval("Union[float, 'Lookup', 'FunctionLookup', 'RowLookup', Callable]"));
    m.set("ValueType",
          m.eval("Union[float, str, bool, 'BoolOperator', 'Lookup', 'FunctionLookup', 'RowLookup', Callable]"));
    // Unlike `ValueType`, this admits `DynamicArrayConstraint` and leaves out float and str.
    m.set("VisibleType",
          m.eval("Union[bool, 'BoolOperator', 'Lookup', 'FunctionLookup', 'DynamicArrayConstraint', 'RowLookup', "
                 "Callable]"));
    m.set("_DATE_FORMAT", py::str("%Y-%m-%d"));
    // Whole seconds without a UTC offset: 5 March 2024, 14:07:09 becomes "2024-03-05T14:07:09", so
    // formatting drops microseconds and time zone.
    m.set("_DATETIME_FORMAT", py::str("%Y-%m-%dT%H:%M:%S"));
    py::set blacklist;
    blacklist.add(py::str("name"));
    blacklist.add(py::str("filename"));
    m.set("_PARAMS_BLACKLIST", blacklist);

    // A class has to exist before another can derive from it, so keep the sequence when adding a
    // step. `Chat`, for one, inherits its `_generate` from `_ActionButton`, which puts
    // `declare_buttons` ahead of `declare_display_fields`.
    declare_attr_group(m);
    declare_interactions(m);
    declare_field_base(m);
    declare_buttons(m);
    declare_constraints(m);
    declare_dynamic_array(m);
    declare_field(m);
    declare_scalar_fields(m);
    declare_output_fields(m);
    declare_option_fields(m);
    declare_entity_fields(m);
    declare_file_fields(m);
    declare_geometry_fields(m);
    declare_table(m);
    declare_geo_fields(m);
    declare_display_fields(m);
    declare_option_list_element(m);
    declare_layout_groups(m);
    declare_key_functions(m);
    declare_params_functions(m);
    // A doctest runner finds the module's one set of interactive examples through this.
    py::dict test;
    // Has to follow `declare_option_list_element`, which creates the class. The value is the
    // docstring itself, and doctest parses a string entry directly; the key only labels the
    // examples in its output. Without a docstring the entry would be None, which doctest rejects
    // with ValueError.
    test["OptionListElement.__init__ (line 3799)"] = m.get("OptionListElement").attr("__init__").attr("__doc__");
    m.set("__test__", test);
}
