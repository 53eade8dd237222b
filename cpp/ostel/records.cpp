// cpp/ostel/records.cpp — the file handles `FileResource` and `_FileResource` and the platform
// records `User`, `Label`, `App`, `AppVersion` and `EntityType`: small objects built from one JSON
// object of the platform, holding the client that fetched them.
#include "ostel.h"

#include <initializer_list>

namespace korvel::ostel {

namespace {

// Py_NotImplemented comes as a borrowed pointer, so reinterpret_borrow adds the reference that the
// returned object will release. Handing this value back instead of False lets Python ask the other
// operand before it settles on unequal.
py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

/// `self.f == other.f and ...` over the named fields, `self` being the body's: the first comparison
/// that does not hold, or the last one.
py::object fields_equal(const Args& a, py::handle other, std::initializer_list<py::handle> fields) {
    // Stays an empty object if the field list is empty, so a caller must name at least one field;
    // the callers here name two or more.
    py::object result;
    for (py::handle field : fields) {
        py::object mine = a.attr(field);
        // The comparison gives back an object that need not be a bool, which is why its truth is
        // tested separately and the object itself is returned.
        result = rt::compare(mine, other.attr(field), Py_EQ);
        // Stops like Python's `and`: for two users with the same id but different first names, the
        // second comparison ends the loop and the last name, email and job title are not read.
        if (!truthy(result)) break;
    }
    return result;
}

/// `_from_json(cls, api, response_json)` of the records: "id" is taken out of the mapping and
/// passed as `id_`, every other member as the keyword of its name.
py::object from_json_(const Args& a) {
    auto [cls, api, response_json] = a.unpack<3>();
    // Changes the caller's mapping: after this call it has no "id", so building a second record
    // from the same dict raises KeyError. Copy the mapping first if it is needed again.
    py::object id = response_json.attr("pop"_py)("id"_py);
    // {"id": 7, "name": "x"} becomes cls(api, id_=7, name="x"). Since cls is called rather than a
    // fixed class, a subclass builds its own instances. A member the constructor requires but the
    // mapping lacks raises TypeError.
    return rt::call(cls)(api, rt::kw<"id_">(id), rt::kwargs(response_json));
}

/// The client a file handle uses: its own, or a new one from the environment and the job.
py::object client_of(const Args& a) {
    py::object api = a.attr("_api"_py);
    // Only None leads to a new client. The new client is not stored on the handle, so a handle
    // without one builds another at each property read.
    return api.is_none() ? a.global("API"_py)() : api;
}

namespace file_resource {

// Stores the two ids and the client as given and sends no request; an api of None is kept as None
// and settled by client_of when a property is read.
py::object init(const Args& a) {
    auto [self, workspace_id, source_id, api] = a.unpack<4>();
    self.attr("_workspace_id"_py) = workspace_id;
    self.attr("_source_id"_py) = source_id;
    self.attr("_api"_py) = api;
    return {};
}

// Nothing is kept on the handle, so each read of the property asks the client again. Hold on to
// the returned object when it is used more than once.
py::object file(const Args& a) {
    return rt::call_method(client_of(a), "_get_file_by_source_id"_py)(
        rt::kw<"workspace_id">(a.attr("_workspace_id"_py)), rt::kw<"source_id">(a.attr("_source_id"_py)));
}

// Fetches the whole resource record and keeps only its name; a second read fetches it again.
py::object filename(const Args& a) {
    py::object resource = rt::call_method(client_of(a), "_get_file_resource"_py)(
        rt::kw<"workspace_id">(a.attr("_workspace_id"_py)), rt::kw<"source_id">(a.attr("_source_id"_py)));
    return resource.attr("filename"_py);
}

}  // namespace file_resource

namespace file_resource_record {

py::object init(const Args& a) {
    auto [self, source_id, scope, entity_id, filename] = a.unpack<5>();
    self.attr("source_id"_py) = source_id;
    self.attr("scope"_py) = scope;
    self.attr("entity_id"_py) = entity_id;
    self.attr("filename"_py) = filename;
    return {};
}

// The source id comes from the caller, not from the mapping. The mapping is only read here, so
// unlike the shared from_json_ it stays intact, and members other than the three below are
// ignored.
py::object from_json_(const Args& a) {
    auto [cls, source_id, response_json] = a.unpack<3>();
    py::object scope = rt::getitem(response_json, "scope"_py);
    // The key must be present even where the value is null: {"entity_id": None} gives None, while
    // a mapping without the key raises KeyError.
    py::object entity_id = rt::getitem(response_json, "entity_id"_py);
    py::object filename = rt::getitem(response_json, "filename"_py);
    // Everything goes by keyword because the constructor declares all its parameters after `self`
    // as keyword-only.
    return rt::call(cls)(rt::kw<"source_id">(source_id), rt::kw<"scope">(scope), rt::kw<"entity_id">(entity_id),
                         rt::kw<"filename">(filename));
}

}  // namespace file_resource_record

namespace user {

py::object init(const Args& a) {
    // The count given to unpack must match the declared signature, with self and the keyword
    // catch-all included and the bare `*` left out: here self, api, five fields and kwargs make 8.
    // The kwargs are not stored, so unknown members of an answer are dropped.
    auto [self, api, id_, first_name, last_name, email, job_title, kwargs] = a.unpack<8>();
    self.attr("_api"_py) = api;
    self.attr("id"_py) = id_;
    self.attr("first_name"_py) = first_name;
    self.attr("last_name"_py) = last_name;
    self.attr("email"_py) = email;
    self.attr("job_title"_py) = job_title;
    return {};
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, a.owner())) return not_implemented();
    // The client is left out of the comparison, so the same user fetched through two clients
    // compares equal.
    return fields_equal(a, other, {"id"_py, "first_name"_py, "last_name"_py, "email"_py, "job_title"_py});
}

// Joined anew at each read, so it follows later changes to either name. The space is put in
// regardless: "Ada" and an empty last name give "Ada " with a trailing space.
py::object full_name(const Args& a) { return rt::cat(a.attr("first_name"_py), " "_py, a.attr("last_name"_py)); }

}  // namespace user

namespace label {

// The colour is stored as what Color.from_hex returns, not as the text received. Each "#" is
// removed first, so "#1A2B3C" reaches from_hex as "1A2B3C". Only a null colour gives None; an
// answer with no "color" member at all fails earlier, as the parameter has no default.
py::object init(const Args& a) {
    auto [self, api, id_, name, description, color, kwargs] = a.unpack<7>();
    self.attr("_api"_py) = api;
    self.attr("id"_py) = id_;
    self.attr("name"_py) = name;
    self.attr("description"_py) = description;
    // A label without a colour keeps None rather than failing the whole workspace read.
    self.attr("color"_py) = color.is_none()
                                ? py::none()
                                : a.global("Color"_py).attr("from_hex"_py)(color.attr("replace"_py)("#"_py, ""_py));
    return {};
}

py::object repr(const Args& a) {
    return rt::cat("Label(id="_py, a.attr("id"_py), ", name="_py, a.attr("name"_py), ", color="_py, a.attr("color"_py),
                   ")"_py);
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    // The check uses the type of self, so a subclass instance on the left refuses a plain Label on
    // the right. Python then tries the operands the other way round, where the check passes and
    // the fields are compared.
    if (!rt::isinstance(other, py::type::handle_of(self))) return not_implemented();
    // The colours compared are the stored objects, so this relies on the equality of Color, and
    // two labels without a colour match on None.
    return fields_equal(a, other, {"id"_py, "name"_py, "description"_py, "color"_py});
}

}  // namespace label

namespace app {

py::object init(const Args& a) {
    auto [self, api, id_, name, kwargs] = a.unpack<5>();
    self.attr("_api"_py) = api;
    self.attr("id"_py) = id_;
    self.attr("name"_py) = name;
    return {};
}

py::object repr(const Args& a) {
    return rt::cat("App(id="_py, a.attr("id"_py), ", name="_py, a.attr("name"_py), ")"_py);
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, py::type::handle_of(self))) return not_implemented();
    // Name and id must both match: an app that was renamed between two reads no longer equals its
    // earlier record.
    return fields_equal(a, other, {"name"_py, "id"_py});
}

}  // namespace app

namespace app_version {

// Values are kept as they arrive; created_at in particular stays the text of the answer and is not
// parsed into a date.
py::object init(const Args& a) {
    auto [self, api, id_, tag, status, app_type, sdk_version, python_version, created_at, kwargs] = a.unpack<10>();
    self.attr("_api"_py) = api;
    self.attr("id"_py) = id_;
    self.attr("tag"_py) = tag;
    self.attr("status"_py) = status;
    self.attr("app_type"_py) = app_type;
    self.attr("sdk_version"_py) = sdk_version;
    self.attr("python_version"_py) = python_version;
    self.attr("created_at"_py) = created_at;
    return {};
}

py::object repr(const Args& a) {
    return rt::cat("AppVersion(id="_py, a.attr("id"_py), ", tag="_py, a.attr("tag"_py), ", status="_py,
                   a.attr("status"_py), ", app_type="_py, a.attr("app_type"_py), ")"_py);
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, py::type::handle_of(self))) return not_implemented();
    // Only tag and id count. Two reads of one version compare equal even if its status changed in
    // between, so equality can't be used to notice a status change.
    return fields_equal(a, other, {"tag"_py, "id"_py});
}

}  // namespace app_version

namespace entity_type {

py::object init(const Args& a) {
    auto [self, api, id_, class_name, kwargs] = a.unpack<5>();
    self.attr("_api"_py) = api;
    self.attr("id"_py) = id_;
    // The answer's "class_name" is exposed as `name`: {"id": 3, "class_name": "Beam"} gives an
    // object whose name is "Beam". A member called "name" would land in kwargs and be dropped.
    self.attr("name"_py) = class_name;
    return {};
}

py::object repr(const Args& a) {
    return rt::cat("EntityType(id="_py, a.attr("id"_py), ", name="_py, a.attr("name"_py), ")"_py);
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, a.owner())) return not_implemented();
    return fields_equal(a, other, {"name"_py, "id"_py});
}

}  // namespace entity_type

}  // namespace

// Each block opens one class, adds its methods and properties and finishes it with create(), so
// additions belong before that call. The parameter order in a signature string must agree with the
// unpack in the function bound to it, since values are taken by position.
void declare_records(rt::Module& m) {
    using rt::Decorator;
    {
        auto c = m.class_("FileResource",
                          "\n    File resource stored in the file manager."
                          "\n"
                          "\n    .. warning:: Do not instantiate this class directly, it is returned in the params when"
                          "\n      using a `FileField` or `MultiFileField` in the parametrization."
                          "\n    ");
        // The None default is what client_of tests for, so changing it means changing that test as
        // well.
        c.def("__init__", "self, workspace_id: int, source_id: int, api: '_API' = None", file_resource::init);
        c.property("file", file_resource::file, nullptr,
                   {.doc = "Returns the File object (URL-file) attached to the resource.", .returns = "File"});
        c.property("filename", file_resource::filename, nullptr,
                   {.doc = "Returns the filename of the resource (API call required!).", .returns = "str"});
        c.create();
    }
    {
        auto c = m.class_("_FileResource");
        c.def("__init__", "self, *, source_id: int, scope: str, entity_id: Optional[int], filename: str",
              file_resource_record::init,
              "\n        File resource stored in the file manager."
              "\n"
              "\n        :param source_id: unique identifier of the file."
              "\n        :param scope: scope of the file, \"entity\" or \"workspace\"."
              "\n        :param entity_id: the entity the file is bound to in the \"entity\" scope; None in the"
              "\n          \"workspace\" scope."
              "\n        :param filename: name of the file."
              "\n        ");
        c.def("_from_json", "cls, source_id: int, response_json: dict -> '_FileResource'",
              file_resource_record::from_json_, {.decorators = Decorator::class_method});
        c.create();
    }
    {
        auto c = m.class_("User", "\n    User information.\n\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        // Everything after api is keyword-only, which fits from_json_: it passes api by position
        // and the rest by name. The **_kwargs must stay, or a member the platform adds to its
        // answer would make the constructor raise TypeError.
        c.def("__init__",
              "self, api: '_API', *, id_: int, first_name: str, last_name: str, email: str, job_title: str, "
              "**_kwargs: Any -> None",
              user::init,
              "\n        :param id_: id of the user."
              "\n        :param first_name: first name of the user."
              "\n        :param last_name: last name of the user."
              "\n        :param email: email address of the user."
              "\n        :param job_title: job title of the user."
              "\n        ");
        // This is the shared from_json_ at the top of the file, not the one in
        // file_resource_record, which takes a source id instead of a client.
        c.def("_from_json", "cls, api: '_API', response_json: dict -> 'User'", from_json_,
              {.decorators = Decorator::class_method});
        c.def("__eq__", "self, other: Any -> bool", user::eq);
        c.property("full_name", user::full_name, nullptr,
                   {.doc = "User's full name (first name + last name).", .returns = "str"});
        c.create();
    }
    {
        auto c = m.class_("Label", "\n    ::version(v14.9.0)\n\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__",
              "self, api: '_API', id_: int, name: str, description: str, color: str, **_kwargs: Any -> None",
              label::init,
              "\n        :param api: API instance."
              "\n        :param id_: id of the label."
              "\n        :param name: name of the label."
              "\n        :param description: description of the label."
              "\n        :param color: color of the label."
              "\n        ");
        c.def("_from_json", "cls, api: '_API', response_json: dict -> 'Label'", from_json_,
              {.decorators = Decorator::class_method});
        c.def("__repr__", "self -> str", label::repr);
        c.def("__eq__", "self, other: object -> bool", label::eq);
        c.create();
    }
    {
        auto c = m.class_("App", "\n    ::version(v14.9.0)\n\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__", "self, api: '_API', id_: int, name: str, **_kwargs: Any -> None", app::init,
              "\n        :param api: API instance."
              "\n        :param id_: id of the app."
              "\n        :param name: name of the app."
              "\n        ");
        c.def("_from_json", "cls, api: '_API', response_json: dict -> 'App'", from_json_,
              {.decorators = Decorator::class_method});
        c.def("__repr__", "self -> str", app::repr);
        c.def("__eq__", "self, other: object -> bool", app::eq);
        c.create();
    }
    {
        auto c = m.class_("AppVersion", "\n    ::version(v14.9.0)\n\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__",
              "self, api: '_API', id_: int, tag: str, status: str, app_type: str, sdk_version: str, "
              "python_version: str, created_at: str, **_kwargs: Any -> None",
              app_version::init,
              "\n        :param api: API instance."
              "\n        :param id_: id of the app version."
              "\n        :param tag: tag of the app version."
              "\n        :param status: status of the publication of the app version."
              "\n        :param app_type: type of the app, as defined in the app definition."
              "\n        :param sdk_version: version of the SDK."
              "\n        :param python_version: version of Python."
              "\n        :param created_at: time stamp of the creation of the app version."
              "\n        ");
        c.def("_from_json", "cls, api: '_API', response_json: dict -> 'AppVersion'", from_json_,
              {.decorators = Decorator::class_method});
        c.def("__repr__", "self -> str", app_version::repr);
        c.def("__eq__", "self, other: object -> bool", app_version::eq);
        c.create();
    }
    {
        auto c = m.class_("EntityType", "\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__", "self, api: '_API', id_: int, class_name: str, **_kwargs: Any", entity_type::init,
              "\n        :param id_: unique id of the entity type."
              "\n        :param class_name: name of the entity type (not its label)."
              "\n        ");
        // The shared from_json_ works here because it only renames "id"; the change from
        // class_name to name happens in the constructor.
        c.def("_from_json", "cls, api: '_API', response_json: dict -> 'EntityType'", from_json_,
              {.decorators = Decorator::class_method});
        c.def("__repr__", "self -> str", entity_type::repr);
        c.def("__eq__", "self, other: object -> bool", entity_type::eq);
        c.create();
    }
}

}  // namespace korvel::ostel
