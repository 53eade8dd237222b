// cpp/parametrization/parametrization.h — the declarations shared by the files of
// korvel.parametrization, the form language: one declaration step per group of classes (module.cpp
// runs them in the module's order) and the helpers that the bodies of several classes share.
#pragma once

#include <korvel/rt.h>

#include <array>
#include <initializer_list>

namespace korvel::parametrization {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;
using rt::truthy;

// ---- Declaration steps, in the module's order ---------------------------------------------------

/// `_AttrGroup` (attr_group.cpp).
void declare_attr_group(rt::Module& m);
/// `Interaction`, `MapSelectInteraction` (interactions.cpp).
void declare_interactions(rt::Module& m);
/// `_Field` (field.cpp).
void declare_field_base(rt::Module& m);
/// `_ActionButton`, `DownloadButton`, `ActionButton`, `AnalyseButton`, `OptimizationButton`,
/// `OptimiseButton`, `SetParamsButton` (buttons.cpp).
void declare_buttons(rt::Module& m);
/// `Lookup` ... `IsEqual`, `_check_string_in_params`, `IsNotEqual` ... `DynamicArrayConstraint`
/// (constraints.cpp).
void declare_constraints(rt::Module& m);
/// `DynamicArray` (dynamic_array.cpp).
void declare_dynamic_array(rt::Module& m);
/// `Field` (field.cpp; its evaluation bodies in visibility.cpp and min_max.cpp).
void declare_field(rt::Module& m);
/// `ColorField`, `DateField`, `NumberField`, `IntegerField`, `TextField` (fields_scalar.cpp).
void declare_scalar_fields(rt::Module& m);
/// `OutputField`, `LineBreak`, `BooleanField`, `ToggleButton` (fields_output.cpp).
void declare_output_fields(rt::Module& m);
/// `_SelectField`, `OptionField`, `MultiSelectField`, `MultipleSelectField`, `AutocompleteField`
/// (fields_option.cpp).
void declare_option_fields(rt::Module& m);

// The entity and file fields.
/// `_EntityField`, `_EntitySelectField`, `EntityOptionField`, `_EntityOptionField`,
/// `ChildEntityOptionField`, `SiblingEntityOptionField`, `_EntityMultiField`,
/// `_EntityMultiSelectField`, `EntityMultiSelectField`, `ChildEntityMultiSelectField`,
/// `ChildEntityManager`, `SiblingEntityMultiSelectField` (fields_entity.cpp).
void declare_entity_fields(rt::Module& m);
/// `_FileField`, `FileField`, `MultiFileField` (fields_file.cpp).
void declare_file_fields(rt::Module& m);

/// `_GeometryField`, `GeometrySelectField`, `GeometryMultiSelectField` (fields_geometry.cpp).
void declare_geometry_fields(rt::Module& m);
/// `Table`, `TableInput` (table.cpp).
void declare_table(rt::Module& m);
/// `_GeoField`, `GeoPointField`, `GeoPolylineField`, `GeoPolygonField`, `_GeoMultiField`,
/// `_GeoMultiPointField`, `_GeoMultiPolylineField`, `_GeoMultiPolygonField` (fields_geo.cpp).
void declare_geo_fields(rt::Module& m);
/// `TextAreaField`, `TextAreaInput`, `Text`, `Image`, `Chat`, `HiddenField` (fields_display.cpp).
void declare_display_fields(rt::Module& m);
/// `OptionListElement` (option_list_element.cpp).
void declare_option_list_element(rt::Module& m);
/// `Parametrization`, `KorvelParametrization`, `_Group`, `Page`, `Step`, `Tab`, `Section`
/// (layout_groups.cpp).
void declare_layout_groups(rt::Module& m);
/// `_get_key_recursive`, `_set_key_recursive`, `_add_key_recursive` (keys.cpp).
void declare_key_functions(rt::Module& m);
/// `_FIELD_TYPE_MAPPING`, `_serialize_params`, `_deserialize_params`, `_deserialize_summary` (params.cpp).
void declare_params_functions(rt::Module& m);

// ---- Bodies shared between files ----------------------------------------------------------------

/// `_get_key_recursive(params, key)`: the value at a dotted key; `_ParamNotFoundError(key)` when
/// it is missing (the whole key as a flat top-level name is tried first).
py::object get_key_recursive(const Args& a, py::handle params, py::handle key);
/// `_generate` of the fields whose params pass is the default one:
/// `return self._default_generate(name, params, entity_id=..., entity_name=..., workspace_id=...,
/// dynamic_array_name=...)`.
py::object generate_by_default(const Args& a);
/// `_ActionButton._generate` for any button class (Chat uses it through inheritance).
py::object button_generate(const Args& a);

// ---- Checks made by constructors ------------------------------------------------------------------

/// TypeError "Signature of callback function '<name>' in field '<label>' should be of format
/// func(..., **kwargs)" when `callback` is callable and the text of its signature lacks "**kwargs".
void check_callback_signature(const Args& a, py::handle callback, py::handle label);
/// ValueError "<prefix><label>' exceeds the maximum number of characters (<len> / <limit>)" when
/// `text` is not None and longer than `limit`.
void check_length(py::handle text, const char* prefix, py::handle label, Py_ssize_t limit);

// ---- Readers of stored values ----------------------------------------------------------------------

/// Raises TypeError(message) in place of the TypeError being handled, as `raise ... from None`.
[[noreturn]] void replace_type_error(py::error_already_set& e, const char* message);
/// `iter(value)`, with a TypeError replaced by one of `message`.
py::object iterate_or_raise(py::handle value, const char* message);

// ---- Evaluation helpers ---------------------------------------------------------------------------

/// The exception of a caught error of the Exception family, with its traceback attached; other
/// errors are thrown again.
py::object caught_exception(py::error_already_set& e);
/// The same for an exception of pybind11's own (a failed cast, say).
py::object caught_exception(const py::builtin_exception& e);

/// Runs `body`; returns the exception of the Exception family that it raised (an empty object when
/// it raised none). Other exceptions pass through.
template <class Body>
py::object capture(Body&& body) {
    try {
        body();
        return {};
    } catch (py::error_already_set& e) {
        return caught_exception(e);
    } catch (const py::builtin_exception& e) {
        return caught_exception(e);
    }
}
/// The error dict {"origin": origin, "message": str(e) for a UserError, else None} of a caught
/// exception, after logging the exception with its traceback through the module logger.
py::dict report(const Args& a, py::handle origin, py::handle exception);
/// [{"label": label, "parametrization_path": path, "message": e["message"]} for e in errors].
py::list entries(py::handle errors, py::handle label, py::handle path);
/// {"parametrization": element, "callback_exceptions": entries}.
py::dict pass_result(py::handle element, py::handle entries);
/// The three keywords every evaluation hands on unchanged.
struct Context {
    py::handle entity_id, entity_name, workspace_id;
};

/// Keyword names of the calls below, in call order.
enum class Keywords : unsigned char {
    none,                ///< positional arguments only
    context,             ///< entity_id, entity_name, workspace_id
    context_and_array,   ///< entity_id, entity_name, workspace_id, dynamic_array_name
    params_and_context,  ///< params, entity_id, entity_name, workspace_id
    origin_and_context,  ///< origin, entity_id, entity_name, workspace_id
};

/// `target(*positional, **keywords)` in one vectorcall, the keyword values given in `values` in the
/// order of `names` (no argument tuple or keyword dict is built).
py::object call(py::handle target, std::initializer_list<py::handle> positional, Keywords names,
                std::initializer_list<py::handle> values);
/// `obj.<name>(*positional, **keywords)` the same way, without a bound method.
py::object call_method(py::handle obj, py::handle name, std::initializer_list<py::handle> positional, Keywords names,
                       std::initializer_list<py::handle> values);
/// The same by a pass's code, which takes the result back: a korvel method gets `scope` handed
/// over (rt::UntrackedResults::call_method_vector, which also says what `shown` is).
py::object call_method(rt::UntrackedResults& scope, py::handle obj, py::handle name,
                       std::initializer_list<py::handle> positional, Keywords names,
                       std::initializer_list<py::handle> values, std::size_t shown = rt::UntrackedResults::no_mark);
/// `obj.<name>` for a plain instance attribute (the fields keep their settings there).
py::object setting(py::handle obj, py::handle name);

/// `a, b = value`: a handler's pair, without building a list for the common exact tuple.
std::array<py::object, 2> pair(py::handle value);
/// Whether the exact type of `value` is int or float.
bool plain_number(py::handle value);

// ---- Element shapes ---------------------------------------------------------------------------------

/// Where one key of an element takes its value from.
enum class Src : unsigned char {
    attr,                ///< the instance attribute named by the entry
    path,                ///< the path argument
    name_or_path,        ///< `_name` when truthy, else the path
    none,                ///< None
    empty_list,          ///< a new empty list
    false_,              ///< False
    type,                ///< `self._type`
    serialized_default,  ///< None for a None `_default`, else `self._serialize_param(_default)`
};

/// One key of an element shape.
struct Entry {
    py::handle key;  ///< interned key
    Src src;
    py::handle attr = {};  ///< interned attribute name, for Src::attr
};

/// A new element dict of `self` at `path`, filled key by key from the shape.
py::dict element(py::handle self, py::handle path, std::initializer_list<Entry> shape);

}  // namespace korvel::parametrization
