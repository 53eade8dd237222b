// cpp/parametrization/fields_display.cpp — `TextAreaField` (also `TextAreaInput`), the static
// `Text` and `Image`, the `Chat` field built on the action-button base, and `HiddenField`, a value
// kept in the parameter set without being shown.
#include "parametrization.h"

#include <string>

namespace korvel::parametrization {

namespace {

namespace text_area_field {

// Values are unpacked in the order of the signature declared for this constructor in
// `declare_display_fields`; the two lists must change together.
py::object init(const Args& a) {
    auto [self, ui_name, name, default_, visible, flex, description] = a.unpack<7>();
    (void)self;
    // An explicit None for `visible` is treated like the declared default, True, so the base never
    // receives None from here.
    py::handle shown = visible.is_none() ? py::handle(Py_True) : visible;
    // The documented data of an empty text area is an empty string, so a missing default becomes
    // "" instead of None.
    py::handle text = default_.is_none() ? ""_py : default_;
    // Every argument goes to the base by keyword, so its parameter order does not matter. Prefix
    // and suffix are fixed to None because this constructor offers no parameter for them.
    rt::call_method(rt::super(a), "__init__"_py)(
        rt::kw<"ui_name">(ui_name), rt::kw<"name">(name), rt::kw<"prefix">(py::none()), rt::kw<"suffix">(py::none()),
        rt::kw<"default">(text), rt::kw<"flex">(flex), rt::kw<"visible">(shown), rt::kw<"description">(description));
    return {};
}

py::object generate_entity_type_(const Args& a) {
    // Each row pairs an output key with where its value comes from; a `Src::attr` row also names
    // the attribute to read. Here `a[0]` is the field and `a[1]` the name it is generated under.
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"default"_py, Src::attr, "_default"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

}  // namespace text_area_field

namespace text {

// Builds a short label from the text, hands the label to the base as `ui_name`, and keeps the full
// text for the element. A static text has no name parameter of its own.
py::object init(const Args& a) {
    auto [self, value, visible, flex] = a.unpack<4>();
    // `PyObject_Length` returns -1 with a Python error set when the value has no length, such as
    // None or a number. Throwing at once passes that TypeError on, before the field is changed.
    const Py_ssize_t length = PyObject_Length(value.ptr());
    if (length < 0) throw py::error_already_set();
    py::object preview = rt::str(value);
    // A text of exactly 20 characters is shown whole. One of 21 is cut to its first 20 plus "...",
    // which makes a preview of 23 characters.
    if (length > 20) {
        // The slice is taken on the Python object, so it counts characters and not bytes and
        // cannot split a multi-byte character.
        py::object head = value[py::slice(0, 20, 1)];
        preview = rt::cat(head, "...");
    }
    // The label serves twice: as the field's `ui_name` and as its name in the length message
    // below. The text "Hello" gives `Text ('Hello')`.
    py::str label = rt::cat("Text ('", preview, "')");
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(label), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible));
    // The check gets the full value, not the preview, and runs before `_value` is set, so a value
    // that fails it is not stored on the field.
    check_length(value, "The 'value' in field '", label, 1800);
    self.attr("_value"_py) = value;
    return {};
}

py::object generate_entity_type_(const Args& a) {
    // There is no name or `ui_name` row: the text itself travels under "value", read from the
    // `_value` that the constructor stored.
    return element(a[0], a[1],
                   {{"type"_py, Src::type},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"parametrization_path"_py, Src::path},
                    {"value"_py, Src::attr, "_value"_py},
                    {"callback_exceptions"_py, Src::empty_list}});
}

}  // namespace text

namespace image {

/// Whether `path` leaves the assets directory: absolute (also as a Windows path) or with a ".."
/// segment.
bool escapes(const std::string& path) {
    // Both separators count on every platform, so "/a.png" and "\a.png" are refused alike. An
    // empty path gets past this line and ends as one empty segment in the loop, which gives false.
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    // Catches drive forms such as "C:\a.png" and also "C:a.png". Only the colon in second place is
    // tested, so any first character will do; the size test keeps the index in range.
    if (path.size() >= 2 && path[1] == ':') return true;
    std::size_t start = 0;
    for (;;) {
        // Walks the path segment by segment, with `start` on the first character of the current
        // one. "a/../b" gives "a" for 0 to 1, then ".." for 2 to 4, and returns true there.
        const std::size_t end = path.find_first_of("/\\", start);
        // The whole segment must equal "..", so "a..b/c.png" and ".../c.png" are accepted. In the
        // last segment the comparison runs to the end of the string.
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        // This test comes after the comparison, so that a final segment is examined too: "img/.."
        // is refused although no separator follows the dots.
        if (end == std::string::npos) return false;
        // After a trailing separator `start` equals the path's size. `compare` accepts that
        // position and sees an empty segment, so "img/" ends the loop normally with false.
        start = end + 1;
    }
}

// The base constructor runs first, then the caption and path checks, and only then are the image's
// own settings stored. A call that fails a check therefore leaves none of these four attributes
// behind.
py::object init(const Args& a) {
    auto [self, path, align, caption, flex, max_width, visible] = a.unpack<7>();
    // The path identifies the image in the label, which both error messages below reuse, so a user
    // can tell which of several images was refused.
    py::str label = rt::cat("Image ('", path, "')");
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(label), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible));
    check_length(caption, "The 'caption' in field '", label, 200);
    // The docstring promises it: an image is read from the app's assets only.
    if (escapes(std::string(rt::str(path))))
        rt::raise(PyExc_ValueError, rt::cat("The 'path' in field '", label,
                                            "' must be relative to the assets directory, without '..' segments"));
    // From here on both checks have passed. The four names must match the `Src::attr` rows in this
    // namespace's element table.
    self.attr("_path"_py) = path;
    self.attr("_align"_py) = align;
    self.attr("_caption"_py) = caption;
    self.attr("_max_width"_py) = max_width;
    return {};
}

py::object generate_entity_type_(const Args& a) {
    // The keys "path", "align", "caption" and "max_width" come from attributes that the
    // constructor sets itself, while `_flex` is left to the base constructor, which receives
    // `flex`.
    return element(a[0], a[1],
                   {{"type"_py, Src::type},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"visible"_py, Src::none},
                    {"parametrization_path"_py, Src::path},
                    {"callback_exceptions"_py, Src::empty_list},
                    {"path"_py, Src::attr, "_path"_py},
                    {"align"_py, Src::attr, "_align"_py},
                    {"caption"_py, Src::attr, "_caption"_py},
                    {"max_width"_py, Src::attr, "_max_width"_py}});
}

}  // namespace image

namespace chat {

// `method` goes to the action-button base; only the two chat texts are kept here. The long-poll
// flag, availability and description are fixed, as the Chat signature has no parameters for them.
py::object init(const Args& a) {
    auto [self, ui_name, method, first_message, placeholder, flex, visible] = a.unpack<7>();
    rt::call_method(rt::super(a), "__init__"_py)(ui_name, method, rt::kw<"longpoll">(true), rt::kw<"visible">(visible),
                                                 rt::kw<"always_available">(false), rt::kw<"flex">(flex),
                                                 rt::kw<"description">(py::none()));
    // These two attributes have no leading underscore, unlike the other settings in this file. The
    // element function reads them under exactly these names.
    self.attr("first_message"_py) = first_message;
    self.attr("placeholder"_py) = placeholder;
    return {};
}

py::object generate_entity_type_(const Args& a) {
    auto [self, name, extra] = a.unpack<3>();
    (void)extra;  // not passed on
    // The base builds the complete button element and the chat adds its two keys to that same
    // object, so a change to the base element also reaches the chat.
    py::object out = rt::super(a).attr("_generate_entity_type"_py)(name);
    // Both keys are set even when the value is None, which the constructor's documentation defines
    // as a request for the default message.
    rt::setitem(out, "first_message"_py, a.attr("first_message"_py));
    rt::setitem(out, "placeholder"_py, a.attr("placeholder"_py));
    return out;
}

// Declared static, so `a[0]` is the conversation and not the field. What is stored is one exchange
// id, the value `deserialize_param_` later takes back as `value`.
py::object serialize_param_(const Args& a) { return a[0].attr("_latest_exchange_id"_py); }

py::object deserialize_param_(const Args& a) {
    auto [value, workspace_id, entity_id, api] = a.unpack<4>();
    // Answered before the id checks, so an empty chat can be read without a workspace, an entity
    // or a client.
    if (value.is_none()) return py::none();
    // The exact check refuses bool, which is a subclass of int in Python, so True is no more
    // accepted than "12" or 12.0.
    if (!PyLong_CheckExact(value.ptr()))
        rt::raise(PyExc_TypeError, "Chat cannot be instantiated from a non-integer source id.");
    // Truthiness is tested, so 0 is refused as well as None. Both ids are checked before a client
    // is made, so a call that lacks one fails without creating an `API`.
    if (!truthy(workspace_id))
        rt::raise(PyExc_ValueError, "`workspace_id` is required if API is initiated outside of a KORVEL app.");
    if (!truthy(entity_id))
        rt::raise(PyExc_ValueError, "`entity_id` is required if API is initiated outside of a KORVEL app.");
    // A client given by the caller is reused, and borrowing takes an own reference to it.
    // Otherwise `API` is looked up among the globals at this moment and instantiated.
    py::object client = truthy(api) ? py::reinterpret_borrow<py::object>(api) : a.global("API"_py)();
    return rt::call_method(client, "_get_conversation"_py)(value, rt::kw<"workspace_id">(workspace_id),
                                                           rt::kw<"entity_id">(entity_id));
}

}  // namespace chat

namespace hidden_field {

py::object generate_entity_type_(const Args& a) {
    // `HiddenField` is declared without a base and its constructor stores just `_ui_name` and
    // `_name`, so the table must not name attributes such as `_flex` or `_description`.
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"parametrization_path"_py, Src::path},
                    {"type"_py, Src::type},
                    {"ui_name"_py, Src::attr, "_ui_name"_py}});
}

// The element is fetched through the Python attribute, so an override in a subclass takes effect.
// The list is created anew for each call and is not shared between fields.
py::object generate_(const Args& a) { return pass_result(a[0].attr("_generate_entity_type"_py)(a[1]), py::list()); }

}  // namespace hidden_field

}  // namespace

// Each block declares one class: attributes and methods are added to `c`, then `create()` makes
// the class. The blocks also confine the `using namespace` lines; at function level, names such as
// `init` would become ambiguous.
void declare_display_fields(rt::Module& m) {
    using rt::Decorator;
    {
        using namespace text_area_field;
        auto c = m.class_("TextAreaField(Field)", " Multiple lines textual input. For one line use TextField. ");
        c.attr("_type", py::str("textarea"));
        c.def("__init__",
              "self, ui_name: str, name: str = None, default: str = None, visible: VisibleType = True, "
              "flex: int = 100, *, description: str = None",
              init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Data:\n"
              "\n"
              "        - string\n"
              "        - empty string, when empty\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        // `create()` returns the finished class, and the second name is bound to that same object.
        // Instance checks therefore work with either name, and there is no separate subclass to
        // maintain.
        m.set("TextAreaInput", c.create());
    }
    {
        auto c = m.class_("Text(Field)");
        c.attr("_type", py::str("text_output"));
        // `visible` and `flex` follow the `*` and are keyword-only, yet they reach `text::init` by
        // position in this order.
        c.def("__init__", "self, value: str, *, visible: VisibleType = True, flex: int = 100", text::init,
              " Field that can be used to display a static text (max. 1800 characters). It is not included in "
              "the params.\n"
              "\n"
              "        Changed in v13.3.0: character limit has been increased from 500 to 1800.\n"
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param value: Text to be shown\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> Dict[str, Any]", text::generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        c.create();
    }
    {
        auto c = m.class_("Image(Field)");
        c.attr("_type", py::str("image_output"));
        c.def("__init__",
              "self, path: str, *, align: Literal['left', 'center', 'right'] = 'center', caption: str = None, "
              "flex: int = 100, max_width: int = None, visible: VisibleType = True",
              image::init,
              " ::version(v14.3.0)\n"
              "\n"
              "        Field that can be used to display a static image.\n"
              "\n"
              "        :param path: Path to the image relative to the assets directory, note that path traversal is "
              "not allowed.\n"
              "        :param align: Image alignment (\"left\" | \"center\" | \"right\").\n"
              "        :param caption: Image caption (max. 200 characters).\n"
              "        :param flex: Width of the image as percentage of the parametrization component.\n"
              "        :param max_width: A maximum width (pixels) can be set to ensure an image does not end up "
              "pixelated.\n"
              "        :param visible: Can be used when the visibility depends on other input fields.\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> Dict[str, Any]", image::generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        c.create();
    }
    {
        using namespace chat;
        // There is no `_generate` in this block: a chat takes it from `_ActionButton` and
        // overrides only the element and the conversion of stored values.
        auto c = m.class_("Chat(_ActionButton)",
                          " ::version(v14.21.0)\n"
                          "\n"
                          "    **This field is currently in BETA**\n"
                          "\n"
                          "    Chat field, e.g. to enable an LLM conversation.\n"
                          "\n"
                          "    Example usage:\n"
                          "\n"
                          "    .. code-block:: python\n"
                          "\n"
                          "        # in parametrization:\n"
                          "        chat = kor.Chat(\"Chatbot\", method=\"call_llm\", first_message=\"How can I help "
                          "you?\", placeholder=\"Ask anything\")\n"
                          "\n"
                          "        # in controller:\n"
                          "        def call_llm(self, params, **kwargs):\n"
                          "            conversation = params.chat\n"
                          "            messages = conversation.get_messages()\n"
                          "            text_stream = my_llm.stream(messages)\n"
                          "            return kor.ChatResult(conversation, text_stream)\n"
                          "\n"
                          "    Data:\n"
                          "\n"
                          "    - :class:`~korvel.ostel.ChatConversation`\n"
                          "    ");
        c.attr("_type", py::str("chat-button"));
        c.def("__init__",
              "self, ui_name: str, method: str, *, first_message: str = None, placeholder: str = None, "
              "flex: int = None, visible: VisibleType = True",
              init,
              "\n"
              "        :param ui_name: Name which is visible in the KORVEL user interface.\n"
              "        :param method: Name of the controller method that answers the chat.\n"
              "        :param first_message: First message that is shown in the chat (or None for default message)\n"
              "        :param placeholder: Placeholder message in the prompt (or None for default message)\n"
              "        :param flex: Width of the chat field as percentage of the parametrization component, a value "
              "between 0 and 100.\n"
              "        :param visible: Visibility of the button. A Constraint can be used when the visibility depends "
              "on\n"
              "            other input fields.\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        // Both conversions are static, so they can be called on the class without a field
        // instance, and their first argument is the value itself.
        c.def("_serialize_param", "value: ChatConversation -> int", serialize_param_,
              {.decorators = Decorator::static_method});
        c.def("_deserialize_param",
              "value: Any, *, workspace_id: int = None, entity_id: int = None, api: _API = None "
              "-> Optional[ChatConversation]",
              deserialize_param_, {.decorators = Decorator::static_method});
        c.create();
    }
    {
        using namespace hidden_field;
        // No base is named, so everything a hidden field needs has to be declared in this block,
        // including its own `_generate`.
        auto c = m.class_("HiddenField",
                          "\n"
                          "    The purpose of a HiddenField is to store data in the parametrization, without the "
                          "necessity to show this\n"
                          "    information in the editor.\n"
                          "\n"
                          "    .. warning:: Do NOT store tremendous amounts of data when it is not necessary, as this "
                          "will make your\n"
                          "      application slow and perhaps unstable!\n"
                          "    ");
        c.attr("_type", py::str("hidden"));
        // The template arguments name the target attributes in the order of the parameters after
        // `self`: `ui_name` goes to `_ui_name` and `name` to `_name`.
        c.def("__init__", "self, ui_name: str, name: str = None", rt::store<"_ui_name", "_name">,
              "\n"
              "        :param ui_name: User-defined name of the field.\n"
              "        :param name: The position of the parameter in the database can be specified in this argument.\n"
              "        ");
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        // The signature swallows all arguments after `name`, so the call can be made with the same
        // arguments as for other fields although `generate_` uses only the first two.
        c.def("_generate", "self, name: str, *_: Any, **__: Any -> Dict[str, Any]", generate_);
        c.create();
    }
}

}  // namespace korvel::parametrization
