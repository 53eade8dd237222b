// cpp/ostel/workspace.cpp — `Workspace`, one workspace of the platform: its record with its app,
// app version and labels, and the way into its entities, entity types and computations.
#include "ostel.h"

namespace korvel::ostel {

namespace {

namespace workspace {

py::object init(const Args& a) {
    // Thirteen values: self, the eleven declared parameters and the keyword catch-all. A parameter
    // added to the signature in declare_workspace has to be added here at the same position, or
    // later values shift into the wrong names.
    auto [self, api, id_, name, description, visibility, created_at, updated_at, is_archived, app, app_version, labels,
          kwargs] = a.unpack<13>();
    self.attr("_api"_py) = api;
    self.attr("id"_py) = id_;
    self.attr("name"_py) = name;
    self.attr("description"_py) = description;
    self.attr("visibility"_py) = visibility;
    self.attr("created_at"_py) = created_at;
    self.attr("updated_at"_py) = updated_at;
    self.attr("is_archived"_py) = is_archived;
    // Both None and an empty dict give None, so code reading `app` has to expect None. Otherwise
    // the nested dict becomes an App that shares this workspace's client, and it loses its "id" on
    // the way because App._from_json pops it.
    self.attr("app"_py) = truthy(app) ? a.global("App"_py).attr("_from_json"_py)(api, app) : py::none();
    self.attr("app_version"_py) =
        truthy(app_version) ? a.global("AppVersion"_py).attr("_from_json"_py)(api, app_version) : py::none();
    // Starts as an empty list, so `labels` is a list even when the answer holds null or no labels,
    // and callers can loop over it without a test.
    py::list built;
    if (truthy(labels)) {
        py::object label = a.global("Label"_py);
        // Order and duplicates are kept as received. One element that can't be built raises and
        // stops the construction of the whole workspace.
        for (py::handle element : labels) built.append(label.attr("_from_json"_py)(api, element));
    }
    self.attr("labels"_py) = built;
    return {};
}

py::object repr(const Args& a) {
    py::handle self = a.self();
    // The class name is taken from the object, so a subclass shows its own. An archived workspace
    // prints as, for example, Workspace(id=4, name=Bridge) [Archived].
    py::str text = rt::cat(py::type::handle_of(self).attr("__name__"_py), "(id="_py, a.attr("id"_py), ", name="_py,
                           a.attr("name"_py), ")"_py);
    if (truthy(a.attr("is_archived"_py))) return rt::cat(text, " [Archived]"_py);
    return text;
}

py::object eq(const Args& a) {
    auto [self, other] = a.unpack<2>();
    if (!rt::isinstance(other, a.owner())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    py::object same_name = rt::compare(a.attr("name"_py), other.attr("name"_py), Py_EQ);
    // Returns the comparison's own result, as `and` would, and leaves the ids unread. Only name
    // and id decide equality, so a workspace still equals its earlier record after being archived
    // or given other labels.
    if (!truthy(same_name)) return same_name;
    return rt::compare(a.attr("id"_py), other.attr("id"_py), Py_EQ);
}

py::object from_json_(const Args& a) {
    auto [cls, api, response_json] = a.unpack<3>();
    // Takes "id" out of the caller's dict for good, so the same dict can't be used for a second
    // call. It is passed on as id_, the name the constructor declares.
    py::object id = response_json.attr("pop"_py)("id"_py);
    // The remaining members go in as keywords: those the constructor names must all be present, as
    // none has a default, and others end in its kwargs and are not stored.
    return rt::call(cls)(rt::kw<"api">(api), rt::kw<"id_">(id), rt::kwargs(response_json));
}

/// The workspace's content is out of reach while it is archived.
void check_not_archived(const Args& a) {
    // Reads the flag stored when the record was built and sends no request. A workspace archived
    // after that still passes until it is fetched again.
    if (truthy(a.attr("is_archived"_py))) {
        raise_error(a, "ResourceNotFoundError"_py,
                    "Workspace is archived. Cannot access resources within an archived workspace."_py);
    }
}

py::object get_root_entities(const Args& a) {
    auto [self, include_params, entity_type_names, privileged] = a.unpack<4>();
    // Runs before the client is called, so an archived workspace raises without a request being
    // sent.
    check_not_archived(a);
    // The workspace's own id is added to the call, so the client works on this workspace and does
    // not have to find one from its context.
    return rt::call_method(a.attr("_api"_py), "get_root_entities"_py)(
        rt::kw<"include_params">(include_params), rt::kw<"entity_type_names">(entity_type_names),
        rt::kw<"privileged">(privileged), rt::kw<"workspace_id">(a.attr("id"_py)));
}

py::object get_entity(const Args& a) {
    auto [self, id_, privileged] = a.unpack<3>();
    check_not_archived(a);
    return rt::call_method(a.attr("_api"_py), "get_entity"_py)(id_, rt::kw<"privileged">(privileged),
                                                               rt::kw<"workspace_id">(a.attr("id"_py)));
}

py::object get_entity_types(const Args& a) {
    check_not_archived(a);
    // The client returns the types; nothing is kept on the workspace, so each call asks the client
    // again.
    return rt::call_method(a.attr("_api"_py), "get_entity_types"_py)(rt::kw<"workspace_id">(a.attr("id"_py)));
}

py::object get_entity_type(const Args& a) {
    auto [self, id_] = a.unpack<2>();
    check_not_archived(a);
    return rt::call_method(a.attr("_api"_py), "get_entity_type"_py)(id_, rt::kw<"workspace_id">(a.attr("id"_py)));
}

py::object entity_compute(const Args& a) {
    auto [self, entity_id, method_name, params, timeout] = a.unpack<5>();
    // A timeout of None is handed on as None, leaving it to the client to decide what no limit
    // means. The call returns what the client's entity_compute returns.
    return rt::call_method(a.attr("_api"_py), "entity_compute"_py)(
        rt::kw<"workspace_id">(a.attr("id"_py)), rt::kw<"entity_id">(entity_id), rt::kw<"method_name">(method_name),
        rt::kw<"params">(params), rt::kw<"timeout">(timeout));
}

}  // namespace workspace

}  // namespace

void declare_workspace(rt::Module& m) {
    using namespace workspace;
    // The builder stays open until create() at the end; the using directive above is what lets the
    // functions be named here without their namespace.
    auto c = m.class_("Workspace",
                      "\n    ::version(v14.9.0)"
                      "\n"
                      "\n" KORVEL_OSTEL_NOT_DIRECT
                      "\n    Can be used to fetch additional data within the given workspace."
                      "\n"
                      "\n    .. code-block:: python"
                      "\n"
                      "\n        workspace = api.get_workspace(workspace_id)"
                      "\n        for entity in workspace.get_root_entities():"
                      "\n            ..."
                      "\n        for entity_type in workspace.get_entity_types():"
                      "\n            ..."
                      "\n    ");
    c.def("__init__",
          "self, api: '_API', id_: int, name: str, description: str, visibility: str, created_at: str, "
          "updated_at: str, is_archived: bool, app: Optional[dict], app_version: Optional[dict], labels: List[dict], "
          "**kwargs: Any",
          init,
          "\n        :param id_: unique id of the workspace."
          "\n        :param name: name of the workspace."
          "\n        :param description: descriptive text of the content of the workspace."
          "\n        :param visibility: INTERNAL, PRIVATE, PUBLIC or DEVELOPMENT."
          "\n        :param created_at: time stamp of the creation of the workspace."
          "\n        :param updated_at: time stamp of the last update of the workspace."
          "\n        :param is_archived: whether the workspace is archived."
          "\n        :param app: the app assigned to the workspace (None for a development workspace)."
          "\n        :param app_version: the published app version assigned to the workspace (None for a development"
          "\n          workspace)."
          "\n        :param labels: the labels assigned to the workspace."
          "\n        ");
    c.def("__repr__", "self -> str", repr);
    c.def("__eq__", "self, other: object -> bool", eq);
    c.def("_from_json", "cls, api: '_API', response_json: dict -> 'Workspace'", workspace::from_json_,
          {.decorators = rt::Decorator::class_method});
    // Held in a named string because def receives only the pointer from c_str(). The string is
    // assigned again for the next method, which ends the life of this text, so the def that uses
    // it has to come before that assignment.
    std::string doc =
        privileged_doc(m,
                       " Get the root entities.\n"
                       "\n"
                       "        :param include_params: if True, the params of the root entities are included.\n"
                       "        :param entity_type_names: only entities of the given type(s) are returned;"
                       " None (default) returns all.\n");
    // The bare `*` makes all three options keyword-only, whereas get_entity below also accepts
    // `privileged` by position.
    c.def("get_root_entities",
          "self, *, include_params: bool = True, entity_type_names: List[str] = None, privileged: bool = False "
          "-> 'EntityList'",
          get_root_entities, doc.c_str());
    doc = privileged_doc(m,
                         " Get the entity with given id.\n"
                         "\n"
                         "        :param id_: id of the entity.\n");
    c.def("get_entity", "self, id_: int, privileged: bool = False -> Entity", get_entity, doc.c_str());
    c.def("get_entity_types", "self -> 'EntityTypeList'", get_entity_types, "Get the entity types in the workspace.");
    c.def("get_entity_type", "self, id_: int -> EntityType", get_entity_type,
          "Get the entity type with given id in the workspace.");
    c.def("entity_compute",
          "self, *, entity_id: int, method_name: str, params: Union[dict, Munch], timeout: int = None -> dict",
          entity_compute,
          "::version(v14.12.0)"
          "\n"
          "\n        Run a callable entity controller method (view-method, button-method, step-method or"
          " preprocess-method) and"
          "\n        return the result."
          "\n"
          "\n        :param entity_id: id of the entity whose controller method is called."
          "\n        :param method_name: name of the controller method to call."
          "\n        :param params: params to call the controller method with."
          "\n        :param timeout: maximum duration of the job, after which it times out."
          "\n        :return: the return value of the controller method."
          "\n        ");
    c.create();
}

}  // namespace korvel::ostel
