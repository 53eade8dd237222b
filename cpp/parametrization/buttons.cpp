// cpp/parametrization/buttons.cpp — `_ActionButton`, the base of the buttons that run a method of
// the app's controller, and the four concrete buttons, which differ only in their type, the default
// of `longpoll` and their documentation. `Chat` (fields_display.cpp) builds on the same base.
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

namespace action_button {

// Both checks run before anything is stored, so a callback with the wrong signature or an
// over-long description raises while the button has none of these attributes. The base constructor
// then receives the name, visibility, width and description, and the three values specific to
// buttons are stored after it.
py::object init(const Args& a) {
    auto [self, ui_name, method, longpoll, visible, always_available, flex, description, interaction] = a.unpack<9>();
    (void)always_available;  // removed: accepted and not kept
    // `visible` may be a plain value, a constraint or a function; only a callable is inspected
    // here, so True or False passes straight through.
    check_callback_signature(a, visible, ui_name);
    // The prefix ends in an open quote that check_length closes after the label. A description of
    // 201 characters on a button 'Run' gives: The 'description' in button 'Run' exceeds the
    // maximum number of characters (201 / 200).
    check_length(description, "The 'description' in button '", ui_name, 200);
    rt::super(a).attr("__init__"_py)(ui_name, visible, flex, description);
    self.attr("_method"_py) = method;
    self.attr("_longpoll"_py) = longpoll;
    self.attr("_interaction"_py) = interaction;
    return {};
}

// Builds the part of the element that does not depend on the parameters. It needs the attributes
// set by the constructors, and `_type`, which each concrete class supplies.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, extra] = a.unpack<3>();
    (void)extra;
    // `visible` and `callback_exceptions` are placeholders here: button_generate assigns both keys
    // later, and since assigning to an existing dict key keeps its position, the key order is
    // settled by this table.
    py::dict out = element(self, name,
                           {{"name"_py, Src::path},
                            {"parametrization_path"_py, Src::path},
                            {"ui_name"_py, Src::attr, "_ui_name"_py},
                            {"description"_py, Src::attr, "_description"_py},
                            {"method"_py, Src::attr, "_method"_py},
                            {"longpoll"_py, Src::attr, "_longpoll"_py},
                            {"type"_py, Src::type},
                            {"alwaysAvailable"_py, Src::false_},
                            {"flex"_py, Src::attr, "_flex"_py},
                            {"visible"_py, Src::none},
                            {"callback_exceptions"_py, Src::empty_list}});
    // The key is added only for a truthy interaction, so a button without one has no `interaction`
    // key at all instead of one holding None.
    py::object interaction = a.attr("_interaction"_py);
    if (truthy(interaction)) out["interaction"_py] = interaction.attr("_serialize"_py)();
    return out;
}

/// The concrete buttons' constructor: the eight values, in the base's order.
py::object concrete_init(const Args& a) {
    auto [self, ui_name, method, longpoll, visible, always_available, flex, description, interaction] = a.unpack<9>();
    (void)self;
    // Everything goes on by position, so this order must match the base signature. There only
    // `interaction` has a default, which is why `always_available` still has to be passed along.
    rt::super(a).attr("__init__"_py)(ui_name, method, longpoll, visible, always_available, flex, description,
                                     interaction);
    return {};
}

}  // namespace action_button

/// One concrete button: what its class statement holds besides the shared constructor body.
struct ButtonClass {
    // Class name with its base in parentheses, as in a Python class statement; the base must
    // already exist in the module.
    const char* header;
    const char* doc;
    // Becomes the class attribute `_type`, which the element table reads for its `type` key.
    const char* type;
    // Parsed per class because the default of `longpoll` differs: False for the download button,
    // True for the other three. The `*` after it makes the remaining arguments keyword-only.
    const char* init_signature;
    const char* alias;  ///< second module name bound to the class, or none
};

}  // namespace

// Completes the element for one set of parameters: the static dict comes first, then the
// visibility is evaluated, and both its outcome and a possible error are written into that dict.
py::object button_generate(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id] = a.unpack<6>();
    // Called as a Python method, not as the C++ function above, so that a subclass overriding
    // `_generate_entity_type` gets its own version used.
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    // Keywords::context names the last three values entity_id, entity_name and workspace_id, in
    // that order; swapping two of them here would pass them under the wrong names without an
    // error.
    py::object outcome =
        call_method(a.global("Field"_py), "_handle_visible_constraint"_py, {setting(self, "_visible"_py), params},
                    Keywords::context, {entity_id, entity_name, workspace_id});
    auto [visible, error] = pair(outcome);
    // Holds one error at most. Without an error the empty list is still written, so the key is a
    // list in both cases.
    py::list errors;
    if (truthy(error)) errors.append(error);
    rt::setitem(element, "visible"_py, visible);
    rt::setitem(element, "callback_exceptions"_py, errors);
    // The element keeps the errors as they were reported, while the second part of the result
    // carries them with the button's label and path added.
    return pass_result(element, entries(errors, a.attr("_ui_name"_py), name));
}

// `_ActionButton` has to be created before the loop runs: the four classes name it as their base
// and copy the documentation of its constructor.
void declare_buttons(rt::Module& m) {
    using namespace action_button;
    {
        auto c = m.class_("_ActionButton(_Field)",
                          "\n    Base-class of a button, which invokes a certain job when pressed by the user.\n"
                          "\n    See the documentation of the subclasses for example implementations.\n    ");
        c.def("__init__",
              "self, ui_name: str, method: str, longpoll: bool, visible: VisibleType, always_available: bool, "
              "flex: Optional[int], description: Optional[str], interaction: Interaction = None",
              init,
              "\n"
              "        :param ui_name: Name which is visible in the KORVEL user interface.\n"
              "        :param method: Name of the download method that is defined in the controller\n"
              "        :param longpoll: Set this option to True if the process that is invoked by the action button "
              "cannot be completed\n"
              "            within the timeout limit.\n"
              "        :param visible: Visibility of the button. A Constraint can be used when the visibility depends "
              "on\n"
              "            other input fields.\n"
              "        :param always_available: deprecated\n"
              "        :param flex: The width of the field can be altered via this argument. value between 0 and 100 "
              "(default=33).\n"
              "        :param description: Show more information to the user through a tooltip on hover (max. 200 "
              "characters).\n"
              "        :param interaction: Enable view interaction through this button ::version(v13.2.0)\n"
              "        ");
        // The concrete classes replace this abstract property with a plain string attribute, which
        // is what lets them be instantiated.
        c.property("_type", rt::not_implemented, nullptr, {.decorators = rt::Decorator::abstract, .returns = "str"});
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> dict",
              button_generate);
        c.create();
    }

    static const ButtonClass buttons[] = {
        {"DownloadButton(_ActionButton)",
         "\n"
         "    Action button which can be pressed to download a result to a file.\n"
         "\n"
         "    Example usage:\n"
         "\n"
         "    .. code-block:: python\n"
         "\n"
         "        # in parametrization:\n"
         "        download_btn = DownloadButton(\"Download file\", \"get_download_result\", longpoll=True)\n"
         "\n"
         "        # in controller:\n"
         "        def get_download_result(self, params, **kwargs):\n"
         "            return DownloadResult(file_content, 'some_file.txt')\n"
         "    ",
         "download-button",
         "self, ui_name: str, method: str, longpoll: bool = False, *, visible: VisibleType = True, "
         "always_available: bool = False, flex: int = None, description: str = None, interaction: Interaction = None",
         nullptr},
        {"ActionButton(_ActionButton)",
         "\n"
         "    Action button which can be pressed to perform a (heavy) calculation without returning a result.\n"
         "\n"
         "    Example usage:\n"
         "\n"
         "    .. code-block:: python\n"
         "\n"
         "        # in parametrization:\n"
         "        calculation_btn = ActionButton(\"Analysis\", \"calculation\", longpoll=True)\n"
         "\n"
         "        # in controller:\n"
         "        def calculation(self, params, **kwargs):\n"
         "            # perform calculation, no return necessary\n"
         "    ",
         "analyse-button",
         "self, ui_name: str, method: str, longpoll: bool = True, *, visible: VisibleType = True, "
         "always_available: bool = False, flex: int = None, description: str = None, interaction: Interaction = None",
         "AnalyseButton"},
        {"OptimizationButton(_ActionButton)",
         "\n"
         "    Action button which can be pressed to perform an optimization routine.\n"
         "\n"
         "    Example usage:\n"
         "\n"
         "    .. code-block:: python\n"
         "\n"
         "        # in parametrization:\n"
         "        optimize_btn = OptimizationButton(\"Optimization\", \"get_optimal_result\", longpoll=True)\n"
         "\n"
         "        # in controller:\n"
         "        def get_optimal_result(self, params, **kwargs):\n"
         "            # specific optimization routine\n"
         "            ...\n"
         "            return OptimizationResult(results)\n"
         "    ",
         "optimise-button",
         "self, ui_name: str, method: str, longpoll: bool = True, *, visible: VisibleType = True, "
         "always_available: bool = False, flex: int = None, description: str = None, interaction: Interaction = None",
         "OptimiseButton"},
        {"SetParamsButton(_ActionButton)",
         "\n"
         "    Action button which can be pressed to perform an analysis and override current input fields.\n"
         "\n"
         "    Example usage:\n"
         "\n"
         "    .. code-block:: python\n"
         "\n"
         "        # in parametrization:\n"
         "        set_params_btn = SetParamsButton(\"Set params\", \"set_param_a\", longpoll=True)\n"
         "\n"
         "        # in controller:\n"
         "        def set_param_a(self, params, **kwargs):\n"
         "            # get updated input parameters\n"
         "            ...\n"
         "            return SetParamsResult(params)\n"
         "    ",
         "set-params-button",
         "self, ui_name: str, method: str, longpoll: bool = True, *, visible: VisibleType = True, "
         "always_available: bool = False, flex: int = None, description: str = None, interaction: Interaction = None",
         nullptr},
    };
    // Within one pass the order matters: the constructor is defined, fetched back, wrapped and put
    // back, and only then is the class created.
    for (const ButtonClass& b : buttons) {
        auto c = m.class_(b.header, b.doc);
        c.attr("_type", py::str(b.type));
        // `always_available` has index 5 when `self` counts as 0: ui_name 1, method 2, longpoll 3,
        // visible 4. Moving an argument in the signatures means changing this number too.
        py::object deprecation = rt::call(m.get("_removed_argument_deprecation"))(
            "always_available", rt::kw<"argument_index">(5), rt::kw<"upgrade_id">(88));
        c.def("__init__", b.init_signature, concrete_init);
        py::object wrapped = deprecation(c.get("__init__"));
        // The constructor was defined without documentation, so the base's text is set on the
        // wrapper, the object that Python code finally sees.
        wrapped.attr("__doc__") = m.get("_ActionButton").attr("__init__").attr("__doc__");
        c.attr("__init__", wrapped);
        py::object cls = c.create();
        // The alias is the same class object and not a subclass, so isinstance checks treat both
        // names alike.
        if (b.alias) m.set(b.alias, cls);
    }
}

}  // namespace korvel::parametrization
