// cpp/parametrization/fields_geometry.cpp — `_GeometryField` and the two fields that select one or
// several objects in a view of the app's controller: `GeometrySelectField`,
// `GeometryMultiSelectField`.
#include "parametrization.h"

#include <string>

namespace korvel::parametrization {

namespace {

namespace geometry_field {

// The base initializer takes the shared arguments, and `_view` is kept here. The name is not
// checked at this point, because the controller's view methods are not known when a field is
// created.
py::object init(const Args& a) {
    auto [self, ui_name, name, default_, visible, flex, description, view] = a.unpack<8>();
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name), rt::kw<"flex">(flex),
                                                 rt::kw<"default">(default_), rt::kw<"visible">(visible),
                                                 rt::kw<"description">(description));
    self.attr("_view"_py) = view;
    return {};
}

// Body of the abstract `_type` property, replaced by a string attribute in both concrete classes.
py::object type_(const Args&) { return py::none(); }

// Checks that the view named by the field exists among the controller's methods. It returns
// nothing on success and raises otherwise, so callers need not look at a result.
py::object validate_(const Args& a) {
    auto [self, name, view_methods] = a.unpack<3>();
    py::object view = setting(self, "_view"_py);
    // A field without a view passes, since the choice of view is then left open. Otherwise the
    // name must be a key of `view_methods`; the truth test comes first, so None is not looked up
    // there.
    if (!truthy(view) || rt::contains(view_methods, view)) return {};
    // Taken from the runtime type, so the message names the concrete class, for example
    // GeometrySelectField, and not this base.
    py::object cls = py::type::handle_of(self).attr("__name__"_py);
    rt::raise(PyExc_ValueError, rt::cat("View method ", rt::repr(view), " is defined in ", cls, " ", rt::repr(name),
                                        ", but could not be found in controller."));
}

// Builds the entry and, on the way, validates the view if the caller supplied the view methods.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, extra] = a.unpack<4>();
    (void)extra;
    // Just None skips the check. An empty dict still runs it, and then a field that names a view
    // raises. The call goes through the Python method, so an override in a subclass takes effect.
    if (!view_methods.is_none()) rt::call_method(self, "_validate"_py)(name, rt::kw<"view_methods">(view_methods));
    // The default is copied straight from the attribute, as it is a string or a list of strings
    // and needs no conversion.
    return element(self, name,
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"default"_py, Src::attr, "_default"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"view"_py, Src::attr, "_view"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

}  // namespace geometry_field

namespace geometry_multi_select_field {

// The base initializer runs first, then the limits are checked and stored. A field with bad limits
// fails on construction and not later in the editor.
py::object init(const Args& a) {
    auto [self, ui_name, name, default_, visible, flex, description, view, min_select, max_select] = a.unpack<10>();
    rt::call_method(rt::super(a), "__init__"_py)(ui_name, rt::kw<"name">(name), rt::kw<"default">(default_),
                                                 rt::kw<"visible">(visible), rt::kw<"flex">(flex),
                                                 rt::kw<"description">(description), rt::kw<"view">(view));
    // A selection of zero objects is not a permitted minimum; the declared default is 1.
    if (rt::lt(min_select, py::int_(1))) rt::raise(PyExc_ValueError, "min_select must be >= 1");
    self.attr("_min_select"_py) = min_select;
    // None means no upper limit and skips the comparison. Equal limits are allowed: 2 and 2 asks
    // for exactly two objects, while 2 and 1 raises. As the minimum has already been checked, a
    // given maximum is at least 1 too.
    if (!max_select.is_none() && rt::lt(max_select, min_select))
        rt::raise(PyExc_ValueError, "max_select must be >= min_select");
    self.attr("_max_select"_py) = max_select;
    return {};
}

// Extends the base entry with the two limits. `view_methods` is handed on to the base, which does
// the validation, so it is not repeated here.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, extra] = a.unpack<4>();
    (void)extra;
    py::object base =
        rt::call_method(rt::super(a), "_generate_entity_type"_py)(name, rt::kw<"view_methods">(view_methods));
    py::dict out;
    // Copies the base entry into a new dict, so the additions do not touch the object that the
    // base returned. The C function reports failure with -1 and a Python error set, which is
    // turned into a C++ exception.
    if (PyDict_Merge(out.ptr(), base.ptr(), 1) < 0) throw py::error_already_set();
    out["min_select"_py] = setting(self, "_min_select"_py);
    out["max_select"_py] = setting(self, "_max_select"_py);
    return out;
}

}  // namespace geometry_multi_select_field

}  // namespace

// Both fields share the base's evaluation and view check. They differ in the type string and in
// the limits that the multiple variant adds.
void declare_geometry_fields(rt::Module& m) {
    using rt::Decorator;
    const char* view_doc =
        "\n"
        "        See :class:`Field` for parameters.\n"
        "\n"
        "        Additional parameters:\n"
        "\n"
        "        :param view: View method to which the field is connected (default: first GeometryView / IFCView).\n";
    // Used for the base and for the multiple variant, so that the override keeps accepting
    // `view_methods` as a keyword.
    const char* element_signature = "self, name: str, *, view_methods: Optional[OrderedDict] = None, **__: Any -> dict";
    // Both docs start from the same text. They are named locals, so the pointers taken with
    // `c_str()` stay valid through the declarations below.
    const std::string base_doc = std::string(view_doc) + "        ";
    const std::string multi_doc =
        std::string(view_doc) +
        "        :param min_select: Minimum amount of objects the user needs to select.\n"
        "        :param max_select: Maximum amount of objects the user is allowed to select.\n"
        "        ";
    {
        using namespace geometry_field;
        auto c = m.class_("_GeometryField(Field, ABC)");
        c.def("__init__",
              "self, ui_name: str, *, name: str = None, default: Union[str, List[str]] = None, "
              "visible: VisibleType = True, flex: int = None, description: str = None, view: str = None",
              init, base_doc.c_str());
        c.property("_type", type_, nullptr,
                   {.doc = " Type of select field required for frontend. ",
                    .decorators = Decorator::abstract,
                    .returns = "str"});
        c.def("_validate", "self, name: str, *, view_methods: OrderedDict -> None", validate_);
        c.def("_generate_entity_type", element_signature, generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> dict",
              generate_by_default);
        c.create();
    }
    {
        // Adds a type string and its documentation; initializer, validation and entry are the
        // base's.
        auto c = m.class_("GeometrySelectField(_GeometryField)",
                          " ::version(v14.10.0)\n"
                          "\n"
                          "    GeometrySelectField can be used to let the user select a geometry object from a View.\n"
                          "\n"
                          "    Data:\n"
                          "\n"
                          "    - str\n"
                          "    - None when nothing is selected\n"
                          "    ");
        c.attr("_type", py::str("geometry_select"));
        c.create();
    }
    {
        using namespace geometry_multi_select_field;
        auto c = m.class_("GeometryMultiSelectField(_GeometryField)",
                          " ::version(v14.10.0)\n"
                          "\n"
                          "    GeometryMultiSelectField can be used to let the user select multiple geometry objects "
                          "from a View.\n"
                          "\n"
                          "    Data:\n"
                          "\n"
                          "    - List[str]\n"
                          "    - Empty list when nothing is selected\n"
                          "    ");
        c.attr("_type", py::str("geometry_multi_select"));
        // Repeats the base's parameters because it replaces the initializer. The two limits come
        // last, in the order in which `init` unpacks them.
        c.def("__init__",
              "self, ui_name: str, *, name: str = None, default: List[str] = None, visible: VisibleType = True, "
              "flex: int = None, description: str = None, view: str = None, min_select: int = 1, "
              "max_select: int = None",
              init, multi_doc.c_str());
        c.def("_generate_entity_type", element_signature, generate_entity_type_);
        c.create();
    }
}

}  // namespace korvel::parametrization
