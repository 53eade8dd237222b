// cpp/parametrization/fields_file.cpp — the upload fields: `_FileField` and `FileField`,
// `MultiFileField`. A parameter set stores source ids; reading it back gives `FileResource`
// handles of the app's workspace, made without a request.
#include "parametrization.h"

#include <string>

namespace korvel::parametrization {

namespace {

namespace file_field_base {

// Hands the arguments shared by every field to the base initializer by keyword, then stores the
// two limits that belong to upload fields. The names unpacked here follow the order of the
// `__init__` signature in `declare_file_fields`, so a parameter added there has to be added here
// at the same position.
py::object init(const Args& a) {
    auto [self, ui_name, file_types, max_size, name, visible, flex, description] = a.unpack<8>();
    rt::call_method(rt::super(a), "__init__"_py)(rt::kw<"ui_name">(ui_name), rt::kw<"name">(name), rt::kw<"flex">(flex),
                                                 rt::kw<"visible">(visible), rt::kw<"description">(description));
    // A copy: later changes to the caller's sequence do not reach the field.
    py::object kept = py::none();
    // None stays None and means no restriction was given, while an empty sequence becomes an empty
    // list, so the two remain distinguishable in the `allowed_file_extensions` entry.
    if (!file_types.is_none()) kept = rt::list(file_types);
    self.attr("_file_types"_py) = kept;
    self.attr("_max_size"_py) = max_size;
    return {};
}

// Body of the abstract `_type` property. The two concrete classes replace it with a plain class
// attribute, and the `Src::type` row below depends on that string.
py::object type_(const Args&) { return py::none(); }

// Builds the field's entry from a table: each row gives a key and the source of its value, and the
// `Src::attr` rows also name the attribute to read. `visible` and `callback_exceptions` start as
// None and an empty list because no parameter set is at hand here to evaluate them with.
py::object generate_entity_type_(const Args& a) {
    return element(a[0], a[1],
                   {{"name"_py, Src::name_or_path},
                    {"description"_py, Src::attr, "_description"_py},
                    {"parametrization_path"_py, Src::path},
                    {"ui_name"_py, Src::attr, "_ui_name"_py},
                    {"flex"_py, Src::attr, "_flex"_py},
                    {"type"_py, Src::type},
                    {"allowed_file_extensions"_py, Src::attr, "_file_types"_py},
                    {"max_size_bytes"_py, Src::attr, "_max_size"_py},
                    {"visible"_py, Src::none},
                    {"callback_exceptions"_py, Src::empty_list}});
}

}  // namespace file_field_base

namespace file_field {

// Static, so `a[0]` is the resource itself and not the field. Just the integer source id is
// stored, which is the form `deserialize_param_` accepts back.
py::object serialize_param_(const Args& a) { return a[0].attr("_source_id"_py); }

// The checks run in a fixed order: None first, then the type of the id, then the workspace. An
// empty field therefore reads back as None even where no workspace id is known.
py::object deserialize_param_(const Args& a) {
    auto [value, workspace_id, api, extra] = a.unpack<4>();
    (void)extra;
    if (value.is_none()) return py::none();
    // Exactly int: True, 7.0 and "7" are not source ids.
    if (!PyLong_CheckExact(value.ptr()))
        rt::raise(PyExc_TypeError, "FileResource cannot be instantiated from a non-integer source id.");
    // Tested for truth and not for None, so a workspace id of 0 is refused in the same way as a
    // missing one.
    if (!truthy(workspace_id))
        rt::raise(PyExc_ValueError, "`workspace_id` is required if API is initiated outside of a KORVEL app.");
    return a.global("FileResource"_py)(workspace_id, value, api);
}

}  // namespace file_field

namespace multi_file_field {

py::object serialize_param_(const Args& a) {
    // Goes through the single field's own writer, so both fields store an id in the same form. It
    // is looked up once, ahead of the loop.
    py::object write = a.global("FileField"_py).attr("_serialize_param"_py);
    py::list out;
    for (py::handle item : a[0]) {
        // Gives pending Python signals a chance to be handled, so that an interrupt can end a long
        // list early.
        rt::check_signals();
        out.append(write(item));
    }
    return out;
}

// Has no shortcut for None, unlike the single field: the value goes straight to the iteration
// helper along with the message for a value that is not a sequence.
py::object deserialize_param_(const Args& a) {
    auto [value, workspace_id, api, extra] = a.unpack<4>();
    (void)extra;
    py::object it =
        iterate_or_raise(value, "Could not create a list of FileResource objects: value is not a sequence.");
    py::object read = a.global("FileField"_py).attr("_deserialize_param"_py);
    py::list out;
    // The loop ends when `rt::next` yields an empty handle. A None entry is a real object, so it
    // enters the body and reaches the check below.
    while (py::object item = rt::next(it)) {
        py::object resource = rt::call(read)(item, rt::kw<"workspace_id">(workspace_id), rt::kw<"api">(api));
        // The single reader returns None just for a None entry, which is how such an entry is
        // recognised here. For [3, None] the handle for 3 is made first, then the error is raised
        // and no partial list is returned.
        if (resource.is_none())
            rt::raise(PyExc_TypeError, "Could not create a list of FileResource objects: array value cannot be None.");
        out.append(resource);
    }
    return out;
}

}  // namespace multi_file_field

}  // namespace

// The base is declared ahead of its two subclasses, whose headers name it.
void declare_file_fields(rt::Module& m) {
    using rt::Decorator;
    // Common start of both reader signatures. The return type is appended for each class, and the
    // temporary string lives until the `def` call that reads it has finished.
    const char* read_signature = "value: Any, *, workspace_id: int = None, api: _API = None, **__: Any -> ";
    {
        using namespace file_field_base;
        auto c = m.class_("_FileField(Field, ABC)");
        c.def("__init__",
              "self, ui_name: str, file_types: Sequence[str] = None, *, max_size: int = None, name: str = None, "
              "visible: VisibleType = True, flex: int = None, description: str = None",
              init,
              "\n"
              "        See :class:`Field` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param file_types: Optional restriction on file type(s) (e.g. ['.png', '.jpg', '.jpeg']) "
              "(case-insensitive).\n"
              "        :param max_size: Optional restriction on file size in bytes (e.g. 10_000_000 = 10 MB).\n"
              "        ");
        c.property("_type", type_, nullptr,
                   {.doc = " Type of select field required for frontend. ",
                    .decorators = Decorator::abstract,
                    .returns = "str"});
        c.def("_generate_entity_type", "self, name: str, **__: Any -> dict", generate_entity_type_);
        // The upload fields have no evaluation step of their own and use the shared
        // `generate_by_default`.
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int, "
              "dynamic_array_name: str = None -> Dict[str, Any]",
              generate_by_default);
        c.create();
    }
    {
        using namespace file_field;
        auto c = m.class_("FileField(_FileField)",
                          " FileField can be used to let the user upload a file.\n"
                          "\n"
                          "    Data:\n"
                          "\n"
                          "    - :class:`~korvel.ostel.FileResource`\n"
                          "    - None when nothing is uploaded\n"
                          "    ");
        // A plain attribute takes the place of the abstract property, which is what makes the
        // class concrete.
        c.attr("_type", "file"_py);
        c.def("_serialize_param", "value: FileResource -> int", serialize_param_,
              {.decorators = Decorator::static_method});
        c.def("_deserialize_param", (std::string(read_signature) + "Optional[FileResource]").c_str(),
              deserialize_param_, {.decorators = Decorator::static_method});
        c.create();
    }
    {
        using namespace multi_file_field;
        auto c = m.class_("MultiFileField(_FileField)",
                          " MultiFileField can be used to let the user upload multiple files.\n"
                          "\n"
                          "    Data:\n"
                          "\n"
                          "    - List[:class:`~korvel.ostel.FileResource`]\n"
                          "    - Empty list when nothing is uploaded\n"
                          "    ");
        // The differing type string marks the entry as a multiple upload, since the rest of the
        // entry is built by the same inherited method.
        c.attr("_type", "multi_file"_py);
        c.def("_serialize_param", "value: List[FileResource] -> List[int]", serialize_param_,
              {.decorators = Decorator::static_method});
        c.def("_deserialize_param", (std::string(read_signature) + "List[FileResource]").c_str(), deserialize_param_,
              {.decorators = Decorator::static_method});
        c.create();
    }
}

}  // namespace korvel::parametrization
