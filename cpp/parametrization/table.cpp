// cpp/parametrization/table.cpp — `Table` (alias `TableInput`): a field whose columns are fields
// assigned to it as attributes. Only a few field kinds make columns; settings that mean nothing in a
// table are warned about, and the columns' callback errors are reported under the table's label.
#include "containers.h"

namespace korvel::parametrization {

namespace {

namespace table {

using namespace containers;

/// `getattr(obj, name, fallback)`.
py::object attr_or(py::handle obj, py::handle name, py::handle fallback) {
    // Goes through the C API so that a missing attribute costs no C++ exception. Just
    // AttributeError counts as missing: an error of another kind raised by a property reaches the
    // caller.
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    // The error indicator must be clear before a value is returned, or later interpreter calls
    // would run with an error still set.
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
}

/// Whether the exact class of `column` is one a table accepts; warns and says no otherwise.
bool supported(py::handle self, py::handle column, py::handle key) {
    // The lookup is by exact class, not isinstance, so a Python subclass of an accepted field is
    // refused too. Both generators skip a column on this answer, which keeps their column lists
    // alike.
    if (rt::contains(self.attr("_SUPPORTED_FIELDS"_py), py::type::handle_of(column))) return true;
    rt::warn(rt::cat("Field of type '", py::type::handle_of(column), "' not allowed in a table, '", key,
                     "' will be ignored."));
    return false;
}

/// Whether any of `values` is a number (booleans included).
bool has_number(const Args& a, py::handle values) {
    // Text that looks like a number does not count: ["1", "2"] gives false, while ["a", 2] gives
    // true at its second value. None is no number either.
    py::object number = a.global("numbers"_py).attr("Number"_py);
    for (py::handle value : values)
        if (rt::isinstance(value, number)) return true;
    return false;
}

// `name` is the table's path and `key` the column's attribute name, so column `a` of
// `tab.section.table` is reported as `tab.section.table.a`.
void warn_numeric_options(py::handle name, py::handle key) {
    rt::warn(rt::cat("Consider fixing field '", name, ".", key,
                     "': Using a number as an option value within a table can lead to unexpected behavior when "
                     "copy-pasting data. Using a string value instead will behave most robust."));
}

// A default of None or an empty list becomes a new list, so tables do not share one; a filled
// default is handed on as the same object, not copied here.
py::object init(const Args& a) {
    auto [self, ui_name, name, default_, visible, description] = a.unpack<6>();
    py::object rows = truthy(default_) ? py::reinterpret_borrow<py::object>(default_) : py::list();
    // The container first: the field settings below are stored through it.
    a.global("_AttrGroup"_py).attr("__init__"_py)(self);
    // Both base initialisers are called on their class by name, since each takes different
    // arguments.
    rt::call_method(a.global("Field"_py), "__init__"_py)(self, rt::kw<"ui_name">(ui_name), rt::kw<"name">(name),
                                                         rt::kw<"default">(rows), rt::kw<"visible">(visible),
                                                         rt::kw<"description">(description));
    return {};
}

// Reports settings that have no effect in a table. It changes nothing on the column and raises
// nothing of its own; a warning filter that turns warnings into errors makes the first one end the
// call.
py::object validate_column_(const Args& a) {
    auto [self, field_name] = a.unpack<2>();
    py::object column = rt::getitem(attrs_of(self), field_name);
    py::object default_ = attr_or(column, "_default"_py, Py_None);
    // Compared with `!=`, as in Python: 0 equals False and so stays silent, while 5 or an empty
    // list warns.
    if (rt::ne(default_, Py_None) && rt::ne(default_, Py_False) && rt::ne(default_, ""_py))
        rt::warn(rt::cat("Setting default values of a field within a table is not supported. Default of table field '",
                         field_name, "' will be ignored."));
    if (!attr_or(column, "_flex"_py, Py_None).is_none())
        rt::warn(rt::cat("Setting a flex value of a field within a table is not supported. Flex of table field '",
                         field_name, "' will be ignored."));
    // Tested against None rather than for truth, because 0 is a real boundary and must be reported
    // as well. The maximum below follows the same rule.
    if (!attr_or(column, "_min"_py, Py_None).is_none())
        rt::warn(
            rt::cat("Setting a minimum value of a field within a table is not supported. Min. boundary of table "
                    "field '",
                    field_name, "' will be ignored."));
    if (!attr_or(column, "_max"_py, Py_None).is_none())
        rt::warn(
            rt::cat("Setting a maximum value of a field within a table is not supported. Max. boundary of table "
                    "field '",
                    field_name, "' will be ignored."));
    // An identity test: False, a callback or a constraint object all differ from True and warn,
    // without being evaluated. A column lacking the attribute counts as visible.
    if (attr_or(column, "_visible"_py, Py_True).ptr() != Py_True)
        rt::warn(rt::cat("Setting visibility of a field within a table is not supported. Visibility of table field '",
                         field_name, "' will be ignored."));
    // The class test comes first because `_options` is read without a fallback. The warning is
    // given per option, so two options with a visibility setting give two.
    if (rt::isinstance(column, a.global("_SelectField"_py)))
        for (py::handle option : column.attr("_options"_py))
            if (attr_or(option, "_visible"_py, Py_True).ptr() != Py_True)
                rt::warn(
                    rt::cat("Setting visibility of an OptionListElement within a table is not supported. "
                            "Visibility of table field '",
                            field_name, "' options will be ignored."));
    return py::none();
}

// Builds the definition that needs no params: columns are checked and described in one pass.
// `visible` and `callback_exceptions` are left as None and an empty list, which generate_ replaces
// with evaluated values.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, settings] = a.unpack<4>();
    py::list fields;
    py::object option_field = a.global("OptionField"_py);
    py::object select = a.global("_SelectField"_py);
    for (auto& [key, column] : children(self)) {
        // Skipped before the checks below, so an unsupported column with a dotted name gives a
        // warning and no ValueError.
        if (!supported(self, column, key)) continue;
        py::object own = attr_or(column, "_name"_py, Py_None);
        // The truth test guards the search, as looking for a dot in None would raise TypeError. A
        // name such as `x` passes, `x.y` is refused.
        if (truthy(own) && rt::contains(own, "."_py))
            rt::raise(PyExc_ValueError,
                      rt::cat("Setting 'name' using dot-notation of a field within a table is not supported. Please "
                              "fix field '",
                              name, ".", key, "'."));
        if (rt::isinstance(column, option_field) && truthy(column.attr("_autoselect_single_option"_py)))
            rt::raise(PyExc_ValueError, rt::cat("Setting 'autoselect_single_option=True' for an OptionField within a "
                                                "table is not supported. Please fix field '",
                                                name, ".", key, "'."));
        // An option without a `value` attribute contributes None, which does not trigger the
        // number warning.
        if (rt::isinstance(column, select)) {
            py::list values;
            for (py::handle option : column.attr("_options"_py)) values.append(attr_or(option, "value"_py, Py_None));
            if (has_number(a, values)) warn_numeric_options(name, key);
        }
        // The column receives its bare key, not the table's path, because cells are looked up by
        // that key within a row.
        fields.append(rt::call_method(column, "_generate_entity_type"_py)(key, rt::kw<"view_methods">(view_methods),
                                                                          rt::kw<"settings">(settings)));
        // Looked up on self, so an override in a Python subclass is honoured. It runs after the
        // checks that raise, so a refused column gives none of these warnings.
        a.attr("_validate_column"_py)(key);
    }
    // Also reached when columns exist but none is supported. The table is still returned, with an
    // empty `column_fields`.
    if (fields.empty()) rt::warn(rt::cat("No columns defined on table '", name, "'!"));
    py::object own_name = setting(self, "_name"_py);
    // An explicit name replaces the path here, but `parametrization_path` below keeps the path: a
    // table at `tab.section.table` named `planets` carries both.
    return rt::record({{"name"_py, truthy(own_name) ? own_name : py::reinterpret_borrow<py::object>(name)},
                       {"description"_py, setting(self, "_description"_py)},
                       {"parametrization_path"_py, name},
                       {"type"_py, a.attr("_type"_py)},
                       {"ui_name"_py, setting(self, "_ui_name"_py)},
                       {"options"_py, py::list()},
                       {"default"_py, setting(self, "_default"_py)},
                       {"column_fields"_py, fields},
                       {"visible"_py, py::none()},
                       {"callback_exceptions"_py, py::list()}});
}

// Starts from the static definition, evaluates each column against the params, then overwrites the
// three entries that depend on them.
py::object generate_(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id, dynamic_array_name] = a.unpack<7>();
    // Running this first means that a forbidden column setting raises before any column is
    // evaluated.
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    py::object label = rt::getitem(element, "ui_name"_py);
    py::object select = a.global("_SelectField"_py);
    py::list errors, fields;
    for (auto& [key, column] : children(self)) {
        if (!supported(self, column, key)) continue;
        py::object result = call_method(column, "_generate"_py, {key, params}, Keywords::context_and_array,
                                        {entity_id, entity_name, workspace_id, dynamic_array_name});
        py::object evaluated = rt::getitem(result, "parametrization"_py);
        fields.append(evaluated);
        if (rt::isinstance(column, select)) {
            // Also covers options a callback computed, which the static list lacks.
            py::list values;
            for (py::handle option : rt::getitem(evaluated, "options"_py)) {
                // Evaluated options are read by key and may lack `value`, hence the test before
                // the read.
                if (rt::contains(option, "value"_py)) values.append(rt::getitem(option, "value"_py));
            }
            if (has_number(a, values)) warn_numeric_options(name, key);
        }
        // Just the message of a column's error is kept. Label and path become the table's, so a
        // failure in column `a` of `tab.section.table` is shown at `tab.section.table`.
        for (py::handle error : evaluated.attr("get"_py)("callback_exceptions"_py, py::list()))
            errors.append(rt::record({{"label"_py, label},
                                      {"parametrization_path"_py, name},
                                      {"message"_py, rt::getitem(error, "message"_py)}}));
    }
    // The table's own visibility is evaluated after its columns, so its error, if any, comes last
    // in the list.
    auto [visible, error] = pair(call_method(a.global("Field"_py), "_handle_visible_constraint"_py,
                                             {setting(self, "_visible"_py), params, dynamic_array_name},
                                             Keywords::context, {entity_id, entity_name, workspace_id}));
    if (truthy(error)) errors.append(error);
    rt::setitem(element, "column_fields"_py, fields);
    rt::setitem(element, "visible"_py, visible);
    rt::setitem(element, "callback_exceptions"_py, errors);
    // Inside a dynamic array the array reports these errors from the element.
    py::list reported = dynamic_array_name.is_none() ? entries(errors, setting(self, "_ui_name"_py), name) : py::list();
    // The element carries the errors in either case; inside a dynamic array just the separate
    // report is empty.
    return pass_result(element, reported);
}

}  // namespace table

}  // namespace

// Field, _AttrGroup and the six column classes must already be bound in the module: the bases and
// m.get look them up here, and a missing name raises NameError.
void declare_table(rt::Module& m) {
    using namespace table;
    auto c =
        m.class_("Table(Field, _AttrGroup)",
                 "\n"
                 "    Example usage:\n"
                 "\n"
                 "    .. code-block:: python\n"
                 "\n"
                 "        table = Table('Input table')\n"
                 "        table.name = TextField('Planet')\n"
                 "        table.period = NumberField('Orbital period', suffix='years')\n"
                 "        table.eccentricity = NumberField('Orbital eccentricity', num_decimals=3)\n"
                 "\n"
                 "    A table can also be created with default content. Assume the columns as defined above:\n"
                 "\n"
                 "    .. code-block:: python\n"
                 "\n"
                 "        _default_content = [\n"
                 "            {'name': 'Earth', 'period': 1, 'eccentricity': 0.017},\n"
                 "            {'name': 'Mars', 'period': 1.88, 'eccentricity': 0.093},\n"
                 "            {'name': 'Saturn', 'period': 29.42, 'eccentricity': 0.054},\n"
                 "        ]\n"
                 "\n"
                 "        table = Table('Input table', default=_default_content)\n"
                 "\n"
                 "    Supported fields are:\n"
                 "\n"
                 "        - :class:`TextField`\n"
                 "        - :class:`NumberField`\n"
                 "        - :class:`IntegerField`\n"
                 "        - :class:`BooleanField`\n"
                 "        - :class:`OptionField`\n"
                 "        - :class:`AutocompleteField`\n"
                 "\n"
                 "    Note, specifying a default and / or constraints on a field within a table is not supported.\n"
                 "    ");
    // _deserialize_params compares stored type texts with this attribute to decide whether to
    // convert a value row by row, so it must match the text in stored specifications.
    c.attr("_type", "table"_py);
    py::set supported_fields;
    for (const char* name :
         {"TextField", "NumberField", "IntegerField", "BooleanField", "OptionField", "AutocompleteField"})
        supported_fields.add(m.get(name));
    // Holds the class objects themselves. It is read through self, so a subclass may replace the
    // set.
    c.attr("_SUPPORTED_FIELDS", supported_fields);
    c.def("__init__",
          "self, ui_name: str, name: str = None, *, default: List[dict] = None, visible: VisibleType = True, "
          "description: str = None",
          init,
          " See :class:`Field` for parameters.\n"
          "\n"
          "        Data:\n"
          "\n"
          "        - list of dictionaries\n"
          "        - empty list if there are no rows\n"
          "        - when fields are empty, the corresponding empty values are used (see documentation of specific "
          "field)\n"
          "        ");
    c.def("_validate_column", "self, field_name: str -> None", validate_column_);
    c.def("_generate_entity_type",
          "self, name: str, *, view_methods: Optional[OrderedDict] = None, settings: Optional[_EntityTypeSettings] = "
          "None -> dict",
          generate_entity_type_);
    c.def("_generate",
          "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
          "dynamic_array_name: str = None -> Dict[str, Any]",
          generate_);
    c.create();
    // Must follow create(), which binds `Table` in the module. The alias is the same class object,
    // so isinstance tests agree for both names.
    m.set("TableInput", m.get("Table"));
}

}  // namespace korvel::parametrization
