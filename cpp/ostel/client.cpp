// cpp/ostel/client.cpp — `_API`, the client of the platform's REST interface, and its public
// subclass `API`: the request helpers every body shares, construction from the environment, the job
// context and tokens, the public accessors that hand out lazy resource objects, and the
// declaration of both classes with their 48 + 1 methods in source order.
#include "client.h"

namespace korvel::ostel {

// Turns a value into text that can stand as one segment of a URL path. Bytes outside the
// unreserved set are percent-encoded, the slash among them, so a name that holds one can't split
// into two segments. For example "a b/é" becomes "a%20b%2F%C3%A9", since é is the two UTF-8 bytes
// C3 and A9.
py::str segment(py::handle value) {
    py::str text = rt::str(value);
    // Encoding works on UTF-8 bytes, not on characters. The conversion raises if the text holds a
    // lone surrogate, which has no UTF-8 form, so such a value fails here before any URL is built
    // from it.
    const std::string utf8 = text;
    // Unreserved characters stay, as urllib.parse.quote(..., safe="") keeps them.
    auto unreserved = [](unsigned char ch) {
        // The ranges are spelled out instead of using isalnum, whose answer depends on the C
        // locale. The bytes of a multi-byte UTF-8 sequence are all 0x80 or higher, so none of them
        // passes and each gets encoded.
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '.' || ch == '-' || ch == '~';
    };
    // First pass: find out whether anything needs encoding. Plain text, such as the digits of an
    // id, is returned as the str already at hand. Empty text also leaves here, because the loop
    // never runs and plain stays true.
    bool plain = true;
    for (unsigned char ch : utf8) plain = plain && unreserved(ch);
    if (plain) return text;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // One byte grows to three characters at most ("%XX"), so this reservation covers the worst
    // case and the appends below don't reallocate.
    out.reserve(utf8.size() * 3);
    for (unsigned char ch : utf8) {
        if (unreserved(ch)) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            // The high four bits pick the first digit and the low four the second: 0xC3 gives
            // hex[12] and hex[3], so "C3". The byte must be unsigned here; a negative char shifted
            // right would index before the start of the table.
            out += hex[ch >> 4];
            out += hex[ch & 0x0F];
        }
    }
    return py::str(out);
}

// Reads an attribute of the module's _Context class. The lookup is made anew on each call and
// nothing is kept here, so a value that changes on _Context is seen by the next caller.
py::object context(const Args& a, py::handle name) { return a.global("_Context"_py).attr(name); }

py::object session(const Args& a, bool retries) {
    return context(a, retries ? "session_with_retries"_py : "session"_py);
}

// Picks the workspace for a call: the argument when it is truthy, otherwise the one of the job
// context. The test is for truth and not for None, so 0 or an empty string counts as not given.
// The context is read only in that second case.
py::object workspace_or_context(const Args& a, py::handle workspace_id) {
    py::object id =
        truthy(workspace_id) ? py::reinterpret_borrow<py::object>(workspace_id) : context(a, "workspace_id"_py);
    // This checks the chosen value whichever source it came from. Since a truthy argument passes
    // by definition, the error means that no usable argument was given and the context holds no
    // workspace either. Callers can rely on a truthy id coming back.
    if (!truthy(id))
        rt::raise(PyExc_ValueError, "`workspace_id` is required if API is initiated outside of a KORVEL app.");
    return id;
}

void check_privileged(const Args& a, py::handle privileged) {
    // The token type is read only when privileged is truthy, so ordinary calls skip the property.
    // It compares with the exact text that token_type_ returns for a job token; the two literals
    // must be changed together, or privileged calls would be refused for app tokens as well.
    if (truthy(privileged) && !rt::eq(a.attr("_token_type"_py), "app_token"_py)) {
        rt::raise(PyExc_ValueError, "Can only use `privileged=True` within the context of the app.");
    }
}

py::dict privileged_query(py::handle privileged) {
    py::dict query;
    // Python writes its booleans as "True" and "False"; lowering them gives the query values
    // "true" and "false". The key is present for a false flag too, so the result is never an empty
    // dict.
    query["privileged"_py] = rt::str(privileged).attr("lower"_py)();
    return query;
}

// Converts the response's status code to a C++ integer, so that callers can compare it with plain
// numbers instead of Python objects.
long long status(py::handle response) { return rt::index(response.attr("status_code"_py)); }

void internal_error(const Args& a) { rt::raise(a.global("InternalError"_py)); }

// The exception class is given by its name and found among the module's globals at the time of the
// raise, so a name that isn't defined there fails at that moment and not at compile time.
void raise_error(const Args& a, py::handle name, py::handle message) { rt::raise(a.global(name), message); }

// The import is asked for inside the call, when a name is needed, so the other helpers here can be
// used without touching korvel.parametrization.
py::object parametrization(py::handle name) { return rt::import("korvel.parametrization").attr(name); }

namespace api {

// The timeout is read from the module on each call and not fixed in C++, so assigning a new
// _REQUEST_TIMEOUT in the module takes effect from the next call of this helper.
py::object request_timeout(const Args& a) { return a.global("_REQUEST_TIMEOUT"_py); }

// Hands the client and the workspace id to from_json beside the JSON, so the entity is tied to the
// client and workspace that its caller used, without a fresh look at the job context.
py::object resolved(const Args& a, py::handle json, py::handle self, py::handle workspace_id) {
    return rt::call_method(a.global("_ResolvedEntity"_py), "from_json"_py)(json, rt::kw<"api">(self),
                                                                           rt::kw<"workspace_id">(workspace_id));
}

namespace {

py::object init(const Args& a) {
    auto [self, token, host] = a.unpack<3>();
    // The headers are derived from the token once, here. Assigning _token later changes what
    // _token_type reports but doesn't rebuild _headers, so a different token calls for a new
    // client. If building the headers raises, neither host nor _token has been set yet.
    self.attr("_headers"_py) = a.global("_get_requests_headers"_py)(token);
    self.attr("host"_py) = host;
    self.attr("_token"_py) = token;
    return {};
}

py::object token_type_(const Args& a) {
    // The type is worked out from _token on each access and stored nowhere. The token has to be a
    // str, since its startswith is called; the public constructor refuses None before the base
    // initialiser stores it.
    py::object token = a.attr("_token"_py);
    // A personal access token carries this prefix; any other token is an app's job token.
    const bool personal = truthy(token.attr("startswith"_py)("ncqr"_py));
    // check_privileged compares against "app_token", so these return values are part of a contract
    // inside this file and not mere labels.
    return py::reinterpret_borrow<py::object>(personal ? "ncqr_suidjk_eisow"_py : "app_token"_py);
}

/// Outside a job, dropping a client empties the shared read cache; inside one it lasts the job.
py::object del(const Args& a) {
    // This reads nothing from self, so it also works when Python drops an object whose constructor
    // failed before setting its attributes. The cache hangs on _Context and not on the client:
    // outside a job, dropping one client also discards what other live clients have put there.
    if (!truthy(context(a, "job_token"_py))) context(a, "api_local_cache"_py).attr("clear"_py)();
    return {};
}

// Calls the private method through the Python object, and so reaches the memoized wrapper that
// declare_client installs under that name. Calling the C++ body directly would bypass the
// memoization and any override in a subclass.
py::object get_current_user(const Args& a) { return rt::call_method(a.self(), "_get_current_user"_py)(); }

// Sends no request of its own: it gives the list object the client and both filters, which the
// list needs to fetch its workspaces. Compare get_workspace, which asks for its one workspace
// straight away.
py::object get_workspaces(const Args& a) {
    auto [self, app_name, include_archived] = a.unpack<3>();
    return rt::call(a.global("WorkspaceList"_py))(rt::kw<"api">(self), rt::kw<"app_name">(app_name),
                                                  rt::kw<"include_archived">(include_archived));
}

py::object get_workspace(const Args& a) {
    auto [self, id_] = a.unpack<2>();
    // _request_workspace declares its parameters after a bare star, so the id must go by keyword;
    // passed by position it would be refused. The same holds for the other private request methods
    // declared that way.
    return rt::call_method(self, "_request_workspace"_py)(rt::kw<"workspace_id">(id_));
}

py::object get_entity(const Args& a) {
    auto [self, id_, privileged, workspace_id] = a.unpack<4>();
    // The workspace is settled before anything is built, so a missing one raises from this call,
    // where the user can see which call lacked it, and not from a later use of the entity.
    py::object workspace = workspace_or_context(a, workspace_id);
    py::list operations;
    // The entity starts with a single recorded step, its origin, paired with the privileged flag
    // that applies to it. The list is made afresh for each call, so two entities obtained from
    // this method don't begin by sharing one.
    operations.append(py::make_tuple("origin"_py, privileged));
    return rt::call(a.global("Entity"_py))(rt::kw<"api">(self), rt::kw<"workspace_id">(workspace),
                                           rt::kw<"origin_id">(id_), rt::kw<"operations">(operations));
}

py::object get_entity_type(const Args& a) {
    auto [self, id_, workspace_id] = a.unpack<3>();
    py::object workspace = workspace_or_context(a, workspace_id);
    // The public parameter is id_, while the request method calls it entity_type_id. The workspace
    // is passed on already resolved, so the memoized call sees the actual id and not None, which
    // could mean another workspace in another context.
    return rt::call_method(self, "_request_entity_type"_py)(rt::kw<"workspace_id">(workspace),
                                                            rt::kw<"entity_type_id">(id_));
}

py::object get_entity_types(const Args& a) {
    auto [self, workspace_id] = a.unpack<2>();
    py::object workspace = workspace_or_context(a, workspace_id);
    return rt::call(a.global("EntityTypeList"_py))(rt::kw<"api">(self), rt::kw<"workspace_id">(workspace));
}

py::object get_root_entities(const Args& a) {
    auto [self, include_params, entity_type_names, privileged, workspace_id] = a.unpack<5>();
    py::object workspace = workspace_or_context(a, workspace_id);
    // Root entities have no entity to start from, hence the origin of None; the relation "root"
    // and the workspace say what to list. The type filter, which may be None, and both flags go
    // into the list object as given.
    return rt::call(a.global("EntityList"_py))(
        rt::kw<"api">(self), rt::kw<"workspace_id">(workspace), rt::kw<"relation">("root"_py),
        rt::kw<"origin">(py::none()), rt::kw<"entity_type_names">(entity_type_names),
        rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged));
}

// Shared first step of the parent, children, siblings and revisions accessors. It goes through the
// client's own get_entity, which fills in a missing workspace from the context, so these accessors
// need no workspace check of their own and raise the same error when there is none.
py::object entity_of(py::handle self, py::handle entity_id, py::handle privileged, py::handle workspace_id) {
    return rt::call_method(self, "get_entity"_py)(entity_id, rt::kw<"privileged">(privileged),
                                                  rt::kw<"workspace_id">(workspace_id));
}

py::object get_entity_parent(const Args& a) {
    // The privileged flag is used twice: once for the origin entity in entity_of and once for the
    // step to its parent. Passing it in one place alone would leave the other step with its
    // default.
    auto [self, entity_id, privileged, workspace_id] = a.unpack<4>();
    return rt::call_method(entity_of(self, entity_id, privileged, workspace_id),
                           "parent"_py)(rt::kw<"privileged">(privileged));
}

py::object get_entity_children(const Args& a) {
    // The two filters describe the children, not the entity they are reached from, so they go to
    // children() and not to entity_of. The privileged flag goes to both. Siblings are handled in
    // the same way below.
    auto [self, entity_id, include_params, entity_type_names, privileged, workspace_id] = a.unpack<6>();
    return rt::call_method(entity_of(self, entity_id, privileged, workspace_id), "children"_py)(
        rt::kw<"include_params">(include_params), rt::kw<"entity_type_names">(entity_type_names),
        rt::kw<"privileged">(privileged));
}

py::object get_entity_siblings(const Args& a) {
    auto [self, entity_id, include_params, entity_type_names, privileged, workspace_id] = a.unpack<6>();
    return rt::call_method(entity_of(self, entity_id, privileged, workspace_id), "siblings"_py)(
        rt::kw<"include_params">(include_params), rt::kw<"entity_type_names">(entity_type_names),
        rt::kw<"privileged">(privileged));
}

py::object get_entity_revisions(const Args& a) {
    auto [self, entity_id, privileged, workspace_id] = a.unpack<4>();
    // Here the flag is given to the origin entity alone, since revisions() is called without
    // arguments.
    return entity_of(self, entity_id, privileged, workspace_id).attr("revisions"_py)();
}

py::object get_entities_by_type(const Args& a) {
    auto [self, entity_type_name, include_params, privileged, workspace_id] = a.unpack<5>();
    py::object workspace = workspace_or_context(a, workspace_id);
    // Runs after the workspace check, so a call that fails both reports the missing workspace. It
    // comes before the list is made, so a privileged request with a personal token is refused at
    // once.
    check_privileged(a, privileged);
    // EntityList takes a list of type names, so the single name is wrapped: "Beam" becomes
    // ["Beam"]. Passing the bare str would risk its being walked letter by letter.
    py::list names;
    names.append(entity_type_name);
    return rt::call(a.global("EntityList"_py))(
        self, rt::kw<"workspace_id">(workspace), rt::kw<"relation">("types"_py), rt::kw<"origin">(py::none()),
        rt::kw<"entity_type_names">(names), rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged));
}

py::object get_conversation_(const Args& a) {
    auto [self, latest_exchange_id, workspace_id, entity_id] = a.unpack<4>();
    // The workspace and the entity fall back to the context independently of each other, so a call
    // may name one and take the other from the job. As elsewhere, 0 counts as not given.
    py::object workspace =
        truthy(workspace_id) ? py::reinterpret_borrow<py::object>(workspace_id) : context(a, "workspace_id"_py);
    py::object entity = truthy(entity_id) ? py::reinterpret_borrow<py::object>(entity_id) : context(a, "entity_id"_py);
    // Both ids are looked up before either is checked, and the workspace is checked first. Outside
    // an app, a call that gives neither therefore reports `workspace_id`, and `entity_id` once
    // that has been supplied.
    if (!truthy(workspace))
        rt::raise(PyExc_ValueError, "`workspace_id` is required if API is initiated outside of a KORVEL app.");
    if (!truthy(entity))
        rt::raise(PyExc_ValueError, "`entity_id` is required if API is initiated outside of a KORVEL app.");
    return rt::call(a.global("ChatConversation"_py))(rt::kw<"api">(self), rt::kw<"workspace_id">(workspace),
                                                     rt::kw<"entity_id">(entity),
                                                     rt::kw<"latest_exchange_id">(latest_exchange_id));
}

/// API(environment=None, token=None): the host from the environment argument or variables, the
/// token from the argument or the job, then the base initialiser.
py::object public_init(const Args& a) {
    auto [self, environment, token] = a.unpack<3>();
    py::object host;
    // A truthy environment argument decides the host alone and the variables aren't read. Both
    // None and an empty string fall through to them.
    if (truthy(environment)) {
        py::object bare = rt::str(environment).attr("replace"_py)("/"_py, ""_py);
        host = rt::cat("https://"_py, bare, "/api/"_py);
    } else {
        py::object environ = a.global("os"_py).attr("environ"_py);
        // KORVEL_API_ENDPOINT wins when both variables exist. The test is for presence and not for
        // content, so a variable that is set but empty is still chosen over API_HOST.
        py::handle variable =
            rt::contains(environ, "KORVEL_API_ENDPOINT"_py) ? "KORVEL_API_ENDPOINT"_py : "API_HOST"_py;
        // This can fail only for API_HOST, because the other name is chosen only when it is
        // present. The check is made by hand so that the user gets an OSError about the
        // environment instead of a bare KeyError.
        if (!rt::contains(environ, variable)) {
            py::object missing = py::handle(PyExc_KeyError)(variable);
            py::object error = py::handle(PyExc_OSError)("Environment is not set"_py);
            // The KeyError naming the variable is attached to the OSError, so the traceback still
            // shows which name was looked for.
            rt::raise_from(error, missing, missing);
        }
        // Unlike the argument above, the variable's value gets no scheme or "/api/" added here. It
        // must already be a full address, and it goes to _url_slash as it stands.
        host = a.global("_url_slash"_py)(rt::getitem(environ, variable));
    }
    // An explicit token takes precedence over the job's, also inside an app, which is how a call
    // there can use wider rights than the job has. The context is read only when the argument is
    // falsy.
    py::object chosen = truthy(token) ? py::reinterpret_borrow<py::object>(token) : context(a, "job_token"_py);
    // Outside a job there is nothing to fall back on, and None has to be caught here: stored as
    // the token it would fail later, in token_type_, with an error that says nothing about a
    // missing token.
    if (chosen.is_none()) rt::raise(PyExc_OSError, "Token is not set");
    // The base initialiser takes token then host, while this constructor takes environment then
    // token, so mind the order. It runs last: each check above raises before any attribute of the
    // client is set.
    rt::super(a).attr("__init__"_py)(chosen, host);
    return {};
}

/// A method of `_API` wearing `_memoize`, which the module looks up at each application.
void def_memoized(rt::Module& m, rt::ClassBuilder& c, const char* name, const char* signature, rt::Body body,
                  const char* doc = nullptr) {
    // Gives the function the qualified name it would have as a plain method, for instance
    // "_API._request_workspace". The class part is fixed text, so this helper suits methods of
    // _API and no other class.
    const std::string qualname = std::string("_API.") + name;
    py::object fun = rt::make_function(name, qualname.c_str(), signature, std::move(body), m.ns, doc);
    // The wrapper is applied now, while the class is being declared, and its result becomes the
    // class attribute. So _memoize must already be in the module when declare_client runs. A plain
    // def would bind the function without it.
    c.attr(name, m.get("_memoize")(fun));
}

}  // namespace

}  // namespace api

// Builds both Python classes in the given module. Methods that fetch are mostly declared through
// def_memoized, while those that create, change or delete use plain def: a memoized write would be
// skipped when repeated with the same arguments. Keep to this split when adding a method.
void declare_client(rt::Module& m) {
    using namespace api;
    using rt::Decorator;
    auto c = m.class_("_API");
    c.def("__init__", "self, token: str, host: str", init);
    // The null stands where a setter would go, so the token type can be read but not assigned; it
    // follows from _token.
    c.property("_token_type", token_type_, nullptr, {.returns = "str"});
    c.def("__del__", "self -> None", del);
    c.def("get_current_user", "self -> User", get_current_user, "Get the current user in the environment.");
    // The memoization sits on this private method, and the public get_current_user above reaches
    // it by name, so renaming one means changing the other.
    def_memoized(m, c, "_get_current_user", "self -> User", get_current_user_,
                 "Retrieve information on the current user.");
    c.def("get_workspaces", "self, *, app_name: Optional[str] = None, include_archived: bool = False -> WorkspaceList",
          get_workspaces,
          "::version(v14.9.0)"
          "\n"
          "\n        Get the workspaces in the environment."
          "\n"
          "\n        (Requires a `token` to be set on the API class)"
          "\n"
          "\n        :param app_name: filter the workspaces by app name."
          "\n        :param include_archived: True to include the archived workspaces (Only permitted for"
          " Organization Admins)."
          "\n"
          "\n        .. code-block:: python"
          "\n"
          "\n            api = API(token=token)"
          "\n            for workspace in api.get_workspaces():"
          "\n                for entity in workspace.get_root_entities():"
          "\n                    ..."
          "\n        ");
    c.def("get_workspace", "self, id_: int -> Workspace", get_workspace,
          "::version(v14.9.0)"
          "\n"
          "\n        Get the workspace with given id."
          "\n"
          "\n        (Requires a `token` to be set on the API class)"
          "\n"
          "\n        :param id_: workspace id."
          "\n        ");
    // Text for a method with a privileged parameter is composed by privileged_doc, which needs the
    // module, so it can't be a literal like the others. This one string is refilled for each later
    // method, so a pointer from c_str() holds good only until the next assignment; each def must
    // directly follow its own text.
    std::string doc = privileged_doc(m,
                                     "Get the entity with given id.\n"
                                     "\n"
                                     "        :param id_: entity id.\n"
                                     "        :param workspace_id: (optional) workspace id, to reach the resource from"
                                     " outside the context of the app.\n");
    c.def("get_entity", "self, id_: int, *, privileged: bool = False, workspace_id: int = None -> Entity", get_entity,
          doc.c_str());
    c.def(
        "get_entity_type", "self, id_: int, *, workspace_id: int = None -> EntityType", get_entity_type,
        "::version(v14.9.0)"
        "\n"
        "\n        Get the entity type with given id."
        "\n"
        "\n        :param id_: entity type id."
        "\n        :param workspace_id: (optional) workspace id, to reach entity types outside the context of the app."
        "\n        ");
    c.def("get_entity_types", "self, *, workspace_id: int = None -> EntityTypeList", get_entity_types,
          "::version(v14.9.0)"
          "\n"
          "\n        Get the entity types."
          "\n"
          "\n        :param workspace_id: (optional) workspace id, to reach the resource from outside the context of"
          " the app."
          "\n        ");
    doc = privileged_doc(m,
                         "Get the root entities.\n"
                         "\n"
                         "        :param include_params: True to include the params of the root entities.\n"
                         "        :param entity_type_names: only entities of the given type(s) are returned;"
                         " None (default) returns all.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    c.def("get_root_entities",
          "self, *, include_params: bool = True, entity_type_names: List[str] = None, privileged: bool = False, "
          "workspace_id: int = None -> EntityList",
          get_root_entities, doc.c_str());
    doc = privileged_doc(m,
                         "Get the parent entity of the entity with given id.\n"
                         "\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    c.def("get_entity_parent", "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None -> Entity",
          get_entity_parent, doc.c_str());
    doc = privileged_doc(m,
                         "Get the child entities of the entity with given id.\n"
                         "\n"
                         "        :param include_params: True to include the params of the child entities.\n"
                         "        :param entity_type_names: only entities of the given type(s) are returned;"
                         " None (default) returns all.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    c.def("get_entity_children",
          "self, entity_id: int, *, include_params: bool = True, entity_type_names: List[str] = None, "
          "privileged: bool = False, workspace_id: int = None -> EntityList",
          get_entity_children, doc.c_str());
    doc = privileged_doc(m,
                         "Get the sibling entities of the entity with given id.\n"
                         "\n"
                         "        :param include_params: True to include the params of the sibling entities.\n"
                         "        :param entity_type_names: only entities of the given type(s) are returned;"
                         " None (default) returns all.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    c.def("get_entity_siblings",
          "self, entity_id: int, *, include_params: bool = True, entity_type_names: List[str] = None, "
          "privileged: bool = False, workspace_id: int = None -> EntityList",
          get_entity_siblings, doc.c_str());
    doc = privileged_doc(m,
                         "Get the file of the entity with given id.\n"
                         "\n"
                         "        :param entity_id: entity to get the file from.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    // Removes one character whatever it is, so this relies on privileged_doc returning text that
    // isn't empty and ends in a single line break. If that ending changes, the spacing before the
    // return line changes with it, or a letter is lost.
    doc.pop_back();  // two empty lines, then the return and the raise, take the place of the closing break
    doc +=
        "\n\n:return: File object (SourceType.URL)\n:raises ValueError: if file does not have a file associated with "
        "it.\n";
    c.def("get_entity_file", "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None -> File",
          api::get_entity_file, doc.c_str());
    // Both ids are required keywords without a default, unlike the optional workspace of the
    // accessors above: even inside an app, the caller has to name the entity and its workspace.
    c.def("entity_compute",
          "self, *, workspace_id: int, entity_id: int, method_name: str, params: Union[dict, Munch], "
          "timeout: int = None -> dict",
          api::entity_compute,
          "::version(v14.12.0)"
          "\n"
          "\n        Run a callable entity controller method (view-method, button-method, step-method or"
          " preprocess-method) and"
          "\n        return the result."
          "\n"
          "\n        :param workspace_id: workspace in which the entity resides."
          "\n        :param entity_id: entity to call the controller method from."
          "\n        :param method_name: name of the controller method."
          "\n        :param params: params to call the controller method with."
          "\n        :param timeout: maximum duration of the job, after which it times out."
          "\n        :return: the return value of the controller method."
          "\n        ");
    doc = privileged_doc(m,
                         "Create a child entity with given name and type from parent entity with given id.\n"
                         "\n"
                         "        .. warning:: Creating an entity of a file type is not possible with this method.\n"
                         "\n"
                         "        .. warning:: Because of memoization, the change may not show in later calls within\n"
                         "          the same job (e.g. `API.get_entity_children`).\n"
                         "\n"
                         "        :param parent_entity_id: id of the parent entity.\n"
                         "        :param entity_type_name: type of the new entity; must be a child type of the type of"
                         " the parent.\n"
                         "        :param name: name of the new entity.\n"
                         "        :param params: params stored on the new entity.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    // The open **kwargs lets keywords beyond the listed ones through the signature, so a misspelt
    // option isn't rejected at this level. The method is declared without _memoize, so two equal
    // calls both run the body.
    c.def("create_child_entity",
          "self, parent_entity_id: int, entity_type_name: str, name: str, *, params: Union[dict, Munch] = None, "
          "privileged: bool = False, workspace_id: int = None, **kwargs: Any -> Entity",
          api::create_child_entity, doc.c_str());
    doc = privileged_doc(m,
                         "Get all revisions of the entity with given id.\n"
                         "\n"
                         "        :param entity_id: entity whose revisions are returned.\n");
    c.def("get_entity_revisions",
          "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None -> EntityRevisionList",
          get_entity_revisions, doc.c_str());
    doc = privileged_doc(m,
                         "Delete the entity with given id.\n"
                         "\n"
                         "        :param entity_id: entity to delete.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    c.def("delete_entity", "self, entity_id: int, *, privileged: bool = False, workspace_id: int = None -> None",
          api::delete_entity, doc.c_str());
    doc = privileged_doc(m,
                         "Create a new revision of the entity with given id, storing given params.\n"
                         "\n"
                         "        .. warning:: Because of memoization, the change may not show in later calls within\n"
                         "          the same job (e.g. `Entity.last_saved_params`).\n"
                         "\n"
                         "        :param entity_id: entity to revise.\n"
                         "        :param params: params stored on the new revision.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    // The params stand before the star and may go by position, whereas the flags must be named.
    // Reads made earlier in the job may be memoized, which is why the text above warns that a
    // change may not show.
    c.def("set_entity_params",
          "self, entity_id: int, params: Union[dict, Munch], *, privileged: bool = False, workspace_id: int = None "
          "-> Entity",
          api::set_entity_params, doc.c_str());
    doc = privileged_doc(m,
                         "Rename the entity with given id (creates a revision).\n"
                         "\n"
                         "        .. warning:: Because of memoization, the change may not show in later calls within\n"
                         "          the same job (e.g. `Entity.name`).\n"
                         "\n"
                         "        :param entity_id: entity to rename.\n"
                         "        :param name: name of the new revision.\n");
    c.def("rename_entity",
          "self, entity_id: int, name: str, *, privileged: bool = False, workspace_id: int = None -> Entity",
          api::rename_entity, doc.c_str());
    doc = privileged_doc(m,
                         "Get all entities of the given type.\n"
                         "\n"
                         "        :param entity_type_name: type of the entities to return.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    c.def("get_entities_by_type",
          "self, entity_type_name: str, *, include_params: bool = True, privileged: bool = False, "
          "workspace_id: int = None -> EntityList",
          get_entities_by_type, doc.c_str());
    doc = privileged_doc(m,
                         "Generate a URL to enable the uploading of a file along with the creation of\n"
                         "        a child entity.\n"
                         "\n"
                         "        .. warning:: This method exists to avoid hard-coded backend endpoints in app code;\n"
                         "          any other use is highly discouraged.\n"
                         "\n"
                         "        :param entity_type_name: type of the entity to generate the URL for.\n"
                         "        :param workspace_id: (optional) workspace id, to reach the resource from outside the"
                         " context of the app.\n");
    c.def("generate_upload_url",
          "self, entity_type_name: str, *, privileged: bool = False, workspace_id: int = None -> dict",
          api::generate_upload_url, doc.c_str());
    c.def("_get_conversation",
          "self, latest_exchange_id: int, *, workspace_id: int = None, entity_id: int = None -> ChatConversation",
          get_conversation_);
    c.def("_entity_query_params",
          "self, *, include_params: bool, privileged: bool, entity_type_names: List[str] = None, limit: int = None, "
          "offset: int = None -> dict",
          entity_query_params_);
    // The signature has no self, so the static decorator is needed; without it, a call on an
    // instance would bind the client itself to privileged.
    c.def("_privileged_query_params", "privileged: bool -> dict", privileged_query_params_,
          {.decorators = Decorator::static_method});
    // Limit and offset are arguments of the memoized call, so each page is remembered by itself:
    // offset 0 and offset 50 are two entries, and asking for the first page again can be answered
    // without a request.
    def_memoized(m, c, "_request_apps", "self, *, limit: int, offset: int, search: str = None -> Tuple[int, List[App]]",
                 request_apps_);
    def_memoized(m, c, "_request_workspace", "self, *, workspace_id: int -> Workspace", request_workspace_);
    def_memoized(m, c, "_request_workspaces",
                 "self, *, limit: int, offset: int, include_archived: bool, app_name: Optional[str] "
                 "-> Tuple[int, List[Workspace]]",
                 request_workspaces_);
    c.def("_request_app_id", "self, app_name: str -> int", request_app_id_);
    // The flags are part of the call as well as the ids. An entity fetched without its params is
    // thus kept apart from the same entity fetched with them, and can't be handed to a caller who
    // asked for the params.
    def_memoized(
        m, c, "_request_entity",
        "self, *, workspace_id: int, entity_id: int, include_params: bool, privileged: bool -> _ResolvedEntity",
        request_entity_);
    def_memoized(m, c, "_request_entity_type", "self, *, workspace_id: int, entity_type_id: int -> EntityType",
                 request_entity_type_);
    def_memoized(
        m, c, "_request_parent_entity",
        "self, *, workspace_id: int, entity_id: int, include_params: bool, privileged: bool -> _ResolvedEntity",
        request_parent_entity_);
    def_memoized(m, c, "_request_children_entities",
                 "self, *, workspace_id: int, entity_id: int, entity_type_names: Optional[List[str]], "
                 "include_params: bool, privileged: bool, limit: int, offset: int -> Tuple[int, List[_ResolvedEntity]]",
                 request_children_entities_);
    def_memoized(m, c, "_request_sibling_entities",
                 "self, *, workspace_id: int, entity_id: int, entity_type_names: Optional[List[str]], "
                 "include_params: bool, privileged: bool, limit: int, offset: int -> Tuple[int, List[_ResolvedEntity]]",
                 request_sibling_entities_);
    def_memoized(m, c, "_request_root_entities",
                 "self, *, workspace_id: int, entity_type_names: Optional[List[str]], include_params: bool, "
                 "privileged: bool, limit: int, offset: int -> Tuple[int, List[_ResolvedEntity]]",
                 request_root_entities_);
    def_memoized(m, c, "_request_entity_revisions",
                 "self, *, workspace_id: int, entity_id: int, include_params: bool, privileged: bool, limit: int, "
                 "offset: int -> Tuple[int, List[EntityRevision]]",
                 request_entity_revisions_);
    def_memoized(m, c, "_request_entity_types",
                 "self, *, workspace_id: int, limit: int, offset: int -> Tuple[int, List[EntityType]]",
                 request_entity_types_);
    c.def("_request_entity_type_id", "self, workspace_id: int, entity_type_name: str -> int", request_entity_type_id_);
    def_memoized(m, c, "_request_entities_by_type",
                 "self, *, workspace_id: int, entity_type_id: int, include_params: bool, privileged: bool, limit: int, "
                 "offset: int -> Tuple[int, List[_ResolvedEntity]]",
                 request_entities_by_type_);
    // Declared without _memoize, as the URLs are temporary: a remembered tuple could be handed out
    // after it had lapsed.
    c.def("_generate_temporary_file_urls", "self, file_name: str = '', view_type: str = None -> Tuple[str, dict, str]",
          generate_temporary_file_urls_,
          "\n        Generate temporary upload and download url required for file upload."
          "\n"
          "\n        :param file_name: name of the file (extension included) when the user downloads it."
          "\n        :param view_type: \"web\" gives the downloaded file the content type \"text/html\"."
          "\n        :return: tuple of the temporary upload url, the upload data and the temporary download url."
          "\n        ");
    c.def("_upload_temporary_file", "self, file: BinaryIO, file_name: str = '', view_type: str = None -> str",
          upload_temporary_file_,
          "\n        The file is uploaded using a temporary upload link and a temporary download url is returned."
          "\n"
          "\n        :param file: file object."
          "\n        :param file_name: name of the file (extension included) when the user downloads it."
          "\n        :param view_type: \"web\" gives the downloaded file the content type \"text/html\"."
          "\n        ");
    def_memoized(m, c, "_get_file_resource", "self, *, workspace_id: int, source_id: int -> _FileResource",
                 get_file_resource_, "Retrieve a File object based on the id.");
    // Plain, while the resource lookup above it is memoized: by its own description this one makes
    // no request, so there would be no round trip to save.
    c.def("_get_file_by_source_id", "self, *, workspace_id: int, source_id: int -> File", get_file_by_source_id_,
          "Retrieve the File by its source id. No request required.");
    c.def("_create_entity_job",
          "self, workspace_id: int, entity_id: int, method_name: str, params: Union[dict, Munch], timeout: int = None "
          "-> Job",
          create_entity_job_);
    // A job moves on between two calls with the same id. Memoized, a caller that polls would keep
    // getting the first answer.
    c.def("_get_job", "self, job_id: int -> dict", get_job_);
    // The latest exchange id is among the arguments, so once a conversation has a newer exchange,
    // asking with that id is a new call and doesn't return the older list.
    def_memoized(m, c, "_list_conversation_exchanges",
                 "self, *, workspace_id: int, entity_id: int, limit: int, offset: int, latest_exchange_id: int "
                 "-> Tuple[int, List[_ConversationExchange]]",
                 list_conversation_exchanges_,
                 "All latest exchange and all historical exchanges in the conversation, ordered from new to old.");
    c.def("_update_conversation_exchange",
          "self, message: str, *, workspace_id: int, entity_id: int, exchange_id: int -> None",
          update_conversation_exchange_);
    // Completes _API before the next class is opened. API names it as its base, and a Python class
    // can be derived only from one that exists, so these two blocks can't change places.
    c.create();

    // The subclass adds nothing but its own constructor; the accessors and request methods are
    // inherited. A new public method therefore belongs in the _API block above, where objects of
    // either class get it.
    auto public_api = m.class_("API(_API)",
                               "\n    Starting point of making an API call to, for example, retrieve properties of an"
                               " entity."
                               "\n"
                               "\n    The class can be initialized in three ways:"
                               "\n"
                               "\n    - within a KORVEL app without arguments: calls reach any data of the app's own"
                               " workspace;"
                               "\n    - **(new in v14.9.0)** within a KORVEL app with the `token` argument: calls reach"
                               " any data of the"
                               "\n      environment, across workspaces;"
                               "\n    - **(new in v14.9.0)** outside a KORVEL app with the `token` and `environment`"
                               " arguments: calls reach"
                               "\n      any data of that environment."
                               "\n"
                               "\n    .. note:: The permissions of the user (group) apply to the calls: a user with"
                               " read-navigate or"
                               "\n      read-basic permission only cannot read the params (read-all) of an object"
                               " through this class."
                               "\n"
                               "\n    Example: the last saved params of the parent of an entity:"
                               "\n"
                               "\n    .. code-block:: python"
                               "\n"
                               "\n        api = API()"
                               "\n        entity = api.get_entity(entity_id)"
                               "\n        parent_params = entity.parent().last_saved_params"
                               "\n"
                               "\n    Example: all workspaces and their root entities, with a token from the"
                               " environment:"
                               "\n"
                               "\n    .. code-block:: python"
                               "\n"
                               "\n        api = API(token=os.environ[\"TOKEN\"])"
                               "\n        for workspace in api.get_workspaces():"
                               "\n            for entity in workspace.get_root_entities():"
                               "\n                ..."
                               "\n"
                               "\n    Example: the same from a stand-alone script:"
                               "\n"
                               "\n    .. code-block:: python"
                               "\n"
                               "\n        from korvel.ostel import API"
                               "\n"
                               "\n        api = API(environment=\"cloud.korvel.example\", token=os.environ[\"TOKEN\"])"
                               "\n        for workspace in api.get_workspaces():"
                               "\n            for entity in workspace.get_root_entities():"
                               "\n                ..."
                               "\n    ");
    // Replaces the inherited constructor with one whose arguments are both optional. The text
    // lists the public methods by name for the documentation, so a new one has to be added here by
    // hand to appear there.
    public_api.def("__init__", "self, environment: Optional[str] = None, token: Optional[str] = None -> None",
                   public_init,
                   "\n        .. automethod:: get_workspace"
                   "\n        .. automethod:: get_workspaces"
                   "\n        .. automethod:: get_entity_type"
                   "\n        .. automethod:: get_entity_types"
                   "\n        .. automethod:: get_entity"
                   "\n        .. automethod:: get_entities_by_type"
                   "\n        .. automethod:: get_root_entities"
                   "\n        .. automethod:: get_entity_parent"
                   "\n        .. automethod:: get_entity_children"
                   "\n        .. automethod:: get_entity_siblings"
                   "\n        .. automethod:: get_entity_revisions"
                   "\n        .. automethod:: get_entity_file"
                   "\n        .. automethod:: get_current_user"
                   "\n        .. automethod:: create_child_entity"
                   "\n        .. automethod:: delete_entity"
                   "\n        .. automethod:: rename_entity"
                   "\n        .. automethod:: set_entity_params"
                   "\n        ");
    public_api.create();
}

}  // namespace korvel::ostel
