// cpp/parametrization/option_list_element.cpp — `OptionListElement`, one choice of an option-list
// field: the stored value, the label shown and a visibility condition evaluated per parameter set.
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

namespace option_list_element {

// Validates one choice and stores it in `_value`, `_label` and `_visible`, which the properties,
// the visibility check and the serialiser later read. All checks come before the first assignment,
// so a rejected value leaves none of the three set. The visibility condition is stored as given
// and evaluated only when `_is_visible` runs.
py::object init(const Args& a) {
    auto [self, value, label, visible] = a.unpack<4>();
    // Comes before the type check so that an empty string, which has a permitted type, gets its
    // own ValueError. The number 0 does not equal "" and passes.
    if (rt::eq(value, py::str(""))) rt::raise(PyExc_ValueError, "Empty string is not allowed as value.");
    // The exact-type checks also turn away subclasses: True is refused although bool derives from
    // int, and so is None.
    if (!PyLong_CheckExact(value.ptr()) && !PyFloat_CheckExact(value.ptr()) && !PyUnicode_CheckExact(value.ptr()))
        rt::raise(PyExc_TypeError,
                  "You are using an OptionListElement value which is not one of types 'int' | 'float' | 'str'.");
    // A label of another type only warns and is then stored unconverted, so `label` can return
    // something other than a str.
    if (!label.is_none() && !PyUnicode_Check(label.ptr()))
        rt::warn(rt::cat("You are using a an OptionListElement label ('", label, "') which is not of type 'str'!"));
    self.attr("_value"_py) = value;
    // Only None falls back to the value: 33 gives the label '33' while `_value` stays the int 33.
    // An explicit empty label is kept as it is.
    self.attr("_label"_py) = label.is_none() ? rt::str(value) : py::reinterpret_borrow<py::object>(label);
    self.attr("_visible"_py) = visible;
    return {};
}

py::object label_(const Args& a) { return a.self().attr("_label"_py); }

py::object value_(const Args& a) { return a.self().attr("_value"_py); }

/// The condition sees the entity and workspace of the pass that evaluates it.
py::object is_visible_(const Args& a) {
    auto [self, params, entity_id, entity_name, workspace_id] = a.unpack<5>();
    // `Field` is looked up in the module on each call, so this file needs no C++ link to that
    // class. The three context values are matched to their keywords by position, so they must stay
    // in the order of `Keywords::context`; a swap would still compile.
    return call_method(a.global("Field"_py), "_get_valid_visible_evaluation"_py, {setting(self, "_visible"_py), params},
                       Keywords::context, {entity_id, entity_name, workspace_id});
}

// Builds the frontend's dict from the stored label and value plus a freshly evaluated visibility,
// so the result holds for the given `params` and context only. `OptionListElement(33)` yields the
// label '33' beside the value 33, which keeps its number type.
py::object serialize_(const Args& a) {
    auto [self, params, entity_id, entity_name, workspace_id] = a.unpack<5>();
    py::object label = setting(self, "_label"_py);
    py::object value = setting(self, "_value"_py);
    // Called by name on `self`, so a subclass that overrides `_is_visible` also changes what is
    // serialised.
    py::object visible =
        call_method(self, "_is_visible"_py, {params}, Keywords::context, {entity_id, entity_name, workspace_id});
    return rt::record({{"label"_py, label}, {"value"_py, value}, {"visible"_py, visible}});
}

}  // namespace option_list_element

}  // namespace

void declare_option_list_element(rt::Module& m) {
    using namespace option_list_element;
    auto c = m.class_("OptionListElement");
    // The parameter order here has to match the `unpack<4>` in `init`. The docstring is also run
    // as doctest examples through the module's `__test__`, so its shown results must follow any
    // change in how values or labels are handled.
    c.def("__init__",
          "self, value: Union[float, str], label: str = None, "
          "visible: Union[bool, 'BoolOperator', 'Lookup', 'FunctionLookup'] = True",
          init,
          "\n"
          "        Create an option which can be used inside an OptionField.\n"
          "\n"
          "        Example: value only with type str\n"
          "\n"
          "        >>> option = OptionListElement('apple')\n"
          "        >>> option.value\n"
          "        'apple'\n"
          "        >>> option.label\n"
          "        'apple'\n"
          "\n"
          "        Example: value only with type int\n"
          "\n"
          "        >>> option = OptionListElement(33)\n"
          "        >>> option.value\n"
          "        33\n"
          "        >>> option.label\n"
          "        '33'\n"
          "\n"
          "        Example: value and label\n"
          "\n"
          "        >>> option = OptionListElement('apple', 'Delicious apple')\n"
          "        >>> option.value\n"
          "        'apple'\n"
          "        >>> option.label\n"
          "        'Delicious apple'\n"
          "\n"
          "        :param value: The identifier which is used to store and retrieve chosen option.\n"
          "        :param label: The identifier which is shown to the user.\n"
          "            If no label is specified, the value identifier is used, cast to a string.\n"
          "        :param visible: Determines whether option is visible. Will mostly be used with Constraint.\n"
          "        ");
    c.property("label", label_, nullptr, {.returns = "str"});
    c.property("value", value_, nullptr, {.returns = "Union[float, str]"});
    // The bare `*` makes the context keyword-only, in line with how `_serialize` passes it. Names
    // and order must agree with the `unpack<5>` in the body.
    c.def("_is_visible",
          "self, params: Union[dict, Munch], *, entity_id: int = 1, entity_name: str = 'entity', "
          "workspace_id: int = 1 -> bool",
          is_visible_, "Returns the visibility of the option.");
    c.def("_serialize",
          "self, params: Union[dict, Munch], *, entity_id: int = 1, entity_name: str = 'entity', "
          "workspace_id: int = 1 -> dict",
          serialize_, " Convert option to a dictionary format which is used for communication with the frontend. ");
    // Comes after all the members are described; module.cpp fetches the finished class from the
    // module afterwards.
    c.create();
}

}  // namespace korvel::parametrization
