// cpp/ostel/entity.cpp — `_ResolvedEntity` (one entity record of the platform, parameters
// converted), `EntityRevision` (one stored revision) and `Entity`, the lazy handle that resolves
// an origin id and its parent steps on first use.
#include "ostel.h"

namespace korvel::ostel {

namespace {

/// `mapping.get(key)`.
py::object get(py::handle mapping, py::handle key) { return mapping.attr("get"_py)(key); }

namespace resolved_entity {

// A `params` or `summary` of None means the record came without one. It is stored as None here,
// and the two `last_saved_*` getters turn it into an AttributeError when it is read.
py::object init(const Args& a) {
    auto [self, api, name, id_, entity_type, params, summary] = a.unpack<7>();
    self.attr("_api"_py) = api;
    self.attr("name"_py) = name;
    self.attr("id"_py) = id_;
    self.attr("entity_type"_py) = entity_type;
    self.attr("_last_saved_params"_py) = params;
    self.attr("_last_saved_summary"_py) = summary;
    return {};
}

py::object repr(const Args& a) { return rt::cat("Entity(id="_py, a.attr("id"_py), ")"_py); }

// Builds the record from one entity answer. The id, name and type fields are read by subscript, so
// the answer must carry them; `properties`, `param_types` and `summary` go through `get` and may
// be missing, in which case they read as None.
py::object from_json(const Args& a) {
    auto [cls, response_json, api, workspace_id] = a.unpack<4>();
    py::object id = rt::getitem(response_json, "id"_py);
    py::object entity_type = a.global("EntityType"_py)(api, rt::getitem(response_json, "entity_type"_py),
                                                       rt::getitem(response_json, "entity_type_name"_py));
    py::object properties = get(response_json, "properties"_py);
    py::object param_types = get(response_json, "param_types"_py);
    py::object params = py::none();
    // Missing, None and empty `properties` all leave `params` at None. An answer with
    // `"properties": {}` therefore gives a record whose `last_saved_params` raises, and which
    // `Entity._resolve` does not accept when parameters are asked for.
    if (truthy(properties)) {
        params = rt::call(parametrization("_deserialize_params"_py))(
            param_types, properties, rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_id">(id), rt::kw<"api">(api));
    }
    py::object summary = get(response_json, "summary"_py);
    // Tested against None and not for truth, unlike `properties`: an empty summary is still
    // deserialized and then counts as present.
    if (!summary.is_none()) summary = parametrization("_deserialize_summary"_py)(summary);
    // Goes through `cls`, so a subclass builds its own kind. The arguments are positional and must
    // follow the order of `__init__`: api, name, id, entity type, params, summary.
    return cls(api, rt::getitem(response_json, "name"_py), id, entity_type, params, summary);
}

// Never returns None. Since the error is an AttributeError, `hasattr(record, "last_saved_params")`
// is False for a record without parameters. `Entity._resolve` looks at `_last_saved_params`
// directly because it needs to test for None without raising.
py::object last_saved_params(const Args& a) {
    py::object params = a.attr("_last_saved_params"_py);
    if (params.is_none()) {
        rt::raise(PyExc_AttributeError,
                  "`params` are not present because the entity type has no parametrization, or `include_params` is "
                  "not set to `True`");
    }
    return params;
}

// The summary does not depend on whether parameters were requested: `from_json` takes it from
// whatever answer it is given, so `Entity.last_saved_summary` resolves without asking for them.
py::object last_saved_summary(const Args& a) {
    py::object summary = a.attr("_last_saved_summary"_py);
    if (summary.is_none()) rt::raise(PyExc_AttributeError, "`last_saved_summary` is not present");
    return summary;
}

}  // namespace resolved_entity

namespace entity_revision {

py::object init(const Args& a) {
    auto [self, api, id_, params, created_date] = a.unpack<5>();
    self.attr("_api"_py) = api;
    self.attr("id"_py) = id_;
    self.attr("params"_py) = params;
    self.attr("created_date"_py) = created_date;
    return {};
}

// Uses the name of the object's actual class, so a subclass prints its own name, while
// `_ResolvedEntity` prints the fixed text `Entity`.
py::object repr(const Args& a) {
    py::handle self = a.self();
    return rt::cat(py::type::handle_of(self).attr("__name__"_py), "(created_date="_py, a.attr("created_date"_py),
                   ")"_py);
}

/// The revision's time of creation: "%Y-%m-%dT%H:%M:%S.%fZ", or the same without a fraction, which
/// the platform writes for a revision made on a whole second.
py::object created_date(const Args& a, py::handle text) {
    py::object strptime = a.global("datetime"_py).attr("datetime"_py).attr("strptime"_py);
    try {
        // `%f` takes one to six digits and pads on the right, so "10:20:30.5" gives 500000
        // microseconds. The Z is matched as a plain letter, so the result is a datetime without
        // tzinfo.
        return strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ"_py);
    } catch (py::error_already_set& with_fraction) {
        // Only a ValueError, meaning the text does not fit the format, leads to the second
        // attempt. Anything else, such as the TypeError for a value that is not a string, goes
        // straight to the caller.
        if (!with_fraction.matches(PyExc_ValueError)) throw;
        try {
            // Reached for a text such as "T10:20:30Z" at its end: without the point and digits the
            // first format cannot match, and this one gives a datetime with zero microseconds.
            return strptime(text, "%Y-%m-%dT%H:%M:%SZ"_py);
        } catch (py::error_already_set& without) {
            if (!without.matches(PyExc_ValueError)) throw;
            // When neither format fits, the caller gets the error of the first attempt, which
            // names the format with the fraction. The variable must be named: a bare `throw;` here
            // would pass on the inner error instead.
            throw with_fraction;
        }
    }
}

// Two ids are in play: `entity_id` comes from the caller, names the entity and goes to the
// deserializer, while the `id` in the answer belongs to the revision and is stored on it. Unlike
// in `_ResolvedEntity.from_json`, `properties` is read by subscript and deserialized even when
// empty, so a revision does not fall back to None for its parameters.
py::object from_json_(const Args& a) {
    auto [cls, response_json, api, workspace_id, entity_id] = a.unpack<5>();
    py::object param_types = get(response_json, "param_types"_py);
    py::object params = rt::call(parametrization("_deserialize_params"_py))(
        param_types, rt::getitem(response_json, "properties"_py), rt::kw<"workspace_id">(workspace_id),
        rt::kw<"entity_id">(entity_id), rt::kw<"api">(api));
    py::object id = rt::getitem(response_json, "id"_py);
    py::object created = created_date(a, rt::getitem(response_json, "created_at"_py));
    return cls(api, id, params, created);
}

}  // namespace entity_revision

namespace entity {

// Stores the handle's state without sending a request. `operations` is a list of (relation,
// privileged) pairs, read from the "origin" step onwards through any "parent" steps; `origin_id`
// is the id where that walk starts, not necessarily the id of the entity the handle stands for.
py::object init(const Args& a) {
    auto [self, api, workspace_id, origin_id, operations, resolved] = a.unpack<6>();
    // Exactly int: a bool, a float or a text of digits is refused, nothing is converted.
    if (!PyLong_CheckExact(origin_id.ptr())) {
        rt::raise(PyExc_TypeError, rt::cat("Incorrect entity id '", origin_id, "' (must be integer)"));
    }
    self.attr("_api"_py) = api;
    self.attr("_workspace_id"_py) = workspace_id;
    self.attr("_origin_id"_py) = origin_id;
    // The list is kept as given, not copied, so it must not be changed afterwards; `parent` builds
    // a new one for this reason.
    self.attr("_operations"_py) = operations;
    // None until `_resolve` has stored a record, unless `_from_resolved` supplied one at the
    // start.
    self.attr("_resolved"_py) = resolved;
    return {};
}

/// The number of steps of the handle the body was called on.
std::size_t steps(const Args& a) { return py::len(a.attr("_operations"_py)); }

/// The privileged flag of the last step of that handle.
py::object last_privileged(const Args& a) {
    py::object operations = a.attr("_operations"_py);
    // For the steps [("origin", False), ("parent", True)] this gives True: index -1 picks the
    // parent step and index 1 its flag. The list must hold at least one step.
    return rt::getitem(rt::getitem(operations, py::int_(-1)), py::int_(1));
}

// Shows only what the handle already knows and does not resolve it, so printing a handle causes no
// request.
py::object repr(const Args& a) {
    py::handle self = a.self();
    py::object cls_name = py::type::handle_of(self).attr("__name__"_py);
    py::object resolved = a.attr("_resolved"_py);
    if (!resolved.is_none()) {
        // With one step the origin is the entity itself. With parent steps the origin id belongs
        // to a descendant, so the id must come from the resolved record.
        py::object id = steps(a) == 1 ? a.attr("_origin_id"_py) : resolved.attr("id"_py);
        return rt::cat(cls_name, "(id="_py, id, ", name="_py, resolved.attr("name"_py), ")"_py);
    }
    if (steps(a) == 1) return rt::cat(cls_name, "(id="_py, a.attr("_origin_id"_py), ")"_py);
    // An unresolved parent handle has no id of its own yet. Printing the origin id here would name
    // the wrong entity.
    return rt::cat(cls_name, "()"_py);
}

// Wraps a record that has already been read as a one-step handle whose origin is the record's own
// id. Name, type and summary are then answered from the record; `last_saved_params` reads again
// only if the record holds no parameters, and does so with the privileged flag False set here.
py::object from_resolved_(const Args& a) {
    auto [cls, resolved, workspace_id] = a.unpack<3>();
    py::list operations;
    operations.append(py::make_tuple("origin"_py, py::bool_(false)));
    return rt::call(cls)(resolved.attr("_api"_py), workspace_id, resolved.attr("id"_py),
                         rt::kw<"operations">(operations), rt::kw<"resolved">(resolved));
}

// Calls the Python method `_resolve` on the object, not `resolve_` directly, so an override in a
// subclass takes effect for the properties below.
py::object resolve(py::handle self, py::handle include_params) {
    return rt::call_method(self, "_resolve"_py)(rt::kw<"include_params">(include_params));
}

// Asks without parameters, so a held record of either kind will do. On an unresolved handle this
// is the point where the requests are sent.
py::object name(const Args& a) { return resolve(a.self(), py::bool_(false)).attr("name"_py); }

py::object entity_type(const Args& a) { return resolve(a.self(), py::bool_(false)).attr("entity_type"_py); }

// A one-step handle answers with its origin id and needs no request. A parent handle must be
// walked first, so each method below that reads `id` may trigger that walk; once the record is
// held, later reads reuse it.
py::object id(const Args& a) {
    py::handle self = a.self();
    if (steps(a) == 1) return a.attr("_origin_id"_py);
    return resolve(self, py::bool_(false)).attr("id"_py);
}

// Asks with parameters, so a record held without them is not enough and is replaced by a fresh
// read. For an entity type without parameters the record's getter still raises AttributeError
// after that read.
py::object last_saved_params(const Args& a) { return resolve(a.self(), py::bool_(true)).attr("last_saved_params"_py); }

py::object last_saved_summary(const Args& a) {
    return resolve(a.self(), py::bool_(false)).attr("last_saved_summary"_py);
}

// Sends no request; it only appends a step. Called on a handle with origin 7 and steps [("origin",
// False)], it returns one with origin 7 and steps [("origin", False), ("parent", privileged)]. The
// record held by this handle is not passed on, so the new handle starts unresolved and walks from
// the origin.
py::object parent(const Args& a) {
    auto [self, privileged] = a.unpack<2>();
    // A new list: the steps of this handle stay as they are.
    py::list operations;
    // Earlier steps keep the privileged flag they were made with; the argument of this call
    // applies to the new step alone.
    for (py::object& step : rt::items(a.attr("_operations"_py))) operations.append(step);
    operations.append(py::make_tuple("parent"_py, privileged));
    // Always the base class, whatever class the handle is.
    return a.owner()(a.attr("_api"_py), a.attr("_workspace_id"_py), a.attr("_origin_id"_py), operations);
}

// Shared body of `children` and `siblings`, which differ only in `relation`. The handle itself is
// passed as the origin, not its id, so a parent handle is not resolved by this body. Both
// declarations must keep the same parameter order, because the arguments are unpacked by position.
py::object entity_list(const Args& a, py::handle relation) {
    auto [self, include_params, entity_type_names, privileged] = a.unpack<4>();
    return rt::call(a.global("EntityList"_py))(
        rt::kw<"api">(a.attr("_api"_py)), rt::kw<"workspace_id">(a.attr("_workspace_id"_py)),
        rt::kw<"relation">(relation), rt::kw<"origin">(self), rt::kw<"entity_type_names">(entity_type_names),
        rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged));
}

py::object children(const Args& a) { return entity_list(a, "children"_py); }

py::object siblings(const Args& a) { return entity_list(a, "siblings"_py); }

// Takes no privileged argument and uses the flag of the last step, so
// `e.parent(privileged=True).get_file()` asks for the file with privileged True. `delete`,
// `set_params` and `rename` ignore that flag and take their own.
py::object get_file(const Args& a) {
    py::object id = a.attr("id"_py);
    return rt::call_method(a.attr("_api"_py), "get_entity_file"_py)(id, rt::kw<"privileged">(last_privileged(a)),
                                                                    rt::kw<"workspace_id">(a.attr("_workspace_id"_py)));
}

py::object create_child(const Args& a) {
    auto [self, entity_type_name, name, params, privileged, kwargs] = a.unpack<6>();
    py::object id = a.attr("id"_py);
    // Works on a copy, so the received kwargs stay unchanged when the workspace is filled in. The
    // test is for truth: a `workspace_id` passed as None counts as not given and is replaced too.
    // Other extra keywords are forwarded as they are.
    py::dict extra = kwargs.attr("copy"_py)();
    // The child goes into the handle's own workspace unless the caller names one.
    if (!truthy(get(extra, "workspace_id"_py))) extra["workspace_id"_py] = a.attr("_workspace_id"_py);
    return rt::call_method(a.attr("_api"_py), "create_child_entity"_py)(
        id, entity_type_name, name, rt::kw<"params">(params), rt::kw<"privileged">(privileged), rt::kwargs(extra));
}

// As with `get_file`, there is no privileged argument, and the flag of the handle's last step is
// handed to the list.
py::object revisions(const Args& a) {
    py::handle self = a.self();
    return rt::call(a.global("EntityRevisionList"_py))(a.attr("_api"_py), rt::kw<"entity">(self),
                                                       rt::kw<"privileged">(last_privileged(a)));
}

// The handle is not changed by the deletion: a record held in `_resolved` stays, so `name` still
// answers from it afterwards.
py::object delete_(const Args& a) {
    auto [self, privileged] = a.unpack<2>();
    py::object id = a.attr("id"_py);
    rt::call_method(a.attr("_api"_py), "delete_entity"_py)(id, rt::kw<"privileged">(privileged),
                                                           rt::kw<"workspace_id">(a.attr("_workspace_id"_py)));
    return {};
}

// Returns what the API call gives and leaves this handle's own record in place. If that record
// already holds parameters, `last_saved_params` on this handle keeps returning the earlier ones.
py::object set_params(const Args& a) {
    auto [self, params, privileged] = a.unpack<3>();
    py::object id = a.attr("id"_py);
    return rt::call_method(a.attr("_api"_py), "set_entity_params"_py)(
        id, params, rt::kw<"privileged">(privileged), rt::kw<"workspace_id">(a.attr("_workspace_id"_py)));
}

// The held record is not updated, so after a rename `name` on this handle still gives the old name
// if it was resolved before.
py::object rename(const Args& a) {
    auto [self, name, privileged] = a.unpack<3>();
    py::object id = a.attr("id"_py);
    return rt::call_method(a.attr("_api"_py), "rename_entity"_py)(id, name, rt::kw<"privileged">(privileged),
                                                                  rt::kw<"workspace_id">(a.attr("_workspace_id"_py)));
}

/// Entity._resolve(*, include_params): the held record when it answers, else a walk from the
/// origin through the parent steps, each step read with its own privileged flag.
py::object resolve_(const Args& a) {
    auto [self, include_params] = a.unpack<2>();
    py::object held = a.attr("_resolved"_py);
    // A record with parameters serves both kinds of request; one without them serves only
    // `include_params=False`. When it falls short, the whole walk is done again from the origin.
    if (!held.is_none() && (!truthy(include_params) || !held.attr("_last_saved_params"_py).is_none())) return held;

    py::object api = a.attr("_api"_py);
    py::object workspace_id = a.attr("_workspace_id"_py);
    py::object id = a.attr("_origin_id"_py);
    std::vector<py::object> operations = rt::items(a.attr("_operations"_py));
    const std::size_t n = operations.size();
    py::object resolved = py::none();
    // Example with origin 7 and the steps origin, parent, parent: step 0 sends nothing, step 1
    // reads the parent of 7, say 4, without parameters, and step 2 reads the parent of 4 with
    // `include_params` as asked. That is two requests for three steps; a lone origin step costs
    // one.
    for (std::size_t i = 0; i < n; ++i) {
        auto [relation, privileged] = rt::unpack<2>(operations[i]);
        if (rt::eq(relation, "origin"_py)) {
            // The origin's own record is read only when it is the result. With parent steps after
            // it, its id is all the next request needs.
            if (n == 1) {
                resolved = rt::call_method(api, "_request_entity"_py)(
                    rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_id">(id),
                    rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged));
            }
        } else if (rt::eq(relation, "parent"_py)) {
            // Only the last read may ask for parameters.
            py::object with_params =
                i + 1 < n ? py::object(py::bool_(false)) : py::reinterpret_borrow<py::object>(include_params);
            // `id` is the child here; the answer is the record of its parent.
            resolved = rt::call_method(api, "_request_parent_entity"_py)(
                rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_id">(id), rt::kw<"include_params">(with_params),
                rt::kw<"privileged">(privileged));
            // Moves one level up, so the next step asks for the parent of the entity just read.
            id = resolved.attr("id"_py);
        } else {
            // Leaves before `_resolved` is assigned, so an unknown relation does not disturb a
            // record held earlier.
            rt::raise(py::handle(PyExc_NotImplementedError));
        }
    }
    // Stored only after the whole walk has succeeded. If a request raises midway, the handle keeps
    // its former state and the next use starts again from the origin.
    self.attr("_resolved"_py) = resolved;
    return resolved;
}

// Has no privileged argument. On a parent handle reading `id` may first resolve the handle, so
// requests can precede the computation; `timeout` is only passed on to `entity_compute` and does
// not cover them.
py::object compute(const Args& a) {
    auto [self, method_name, params, timeout] = a.unpack<4>();
    py::object id = a.attr("id"_py);
    return rt::call_method(a.attr("_api"_py), "entity_compute"_py)(
        rt::kw<"workspace_id">(a.attr("_workspace_id"_py)), rt::kw<"entity_id">(id), rt::kw<"method_name">(method_name),
        rt::kw<"params">(params), rt::kw<"timeout">(timeout));
}

}  // namespace entity

}  // namespace

// Each signature string fixes the order in which its body unpacks the arguments, keyword-only ones
// and `**kwargs` included. `create_child`, for example, unpacks six: self, type name, name,
// params, privileged, kwargs. A parameter added or moved in the string must be changed in the
// matching `unpack` as well.
void declare_entities(rt::Module& m) {
    using rt::Decorator;
    {
        auto c = m.class_("_ResolvedEntity",
                          "\n    Entity that has been resolved through a get-request."
                          "\n"
                          "\n    Can be done both with or without params."
                          "\n    ");
        c.def("__init__",
              "self, api: '_API', name: str, id_: int, entity_type: EntityType, params: Munch = None, "
              "summary: Munch = None",
              resolved_entity::init,
              "\n        :param api: API used to resolve the entity."
              "\n        :param name: name of the entity."
              "\n        :param id_: unique id of the entity."
              "\n        :param entity_type: type of the entity."
              "\n        :param params: params of the entity; must already be deserialized."
              "\n        :param summary: deserialized summary of the entity."
              "\n        ");
        c.def("__repr__", "self -> str", resolved_entity::repr);
        // Declared as a class method, so the first value its body unpacks is the class and not an
        // instance.
        c.def("from_json", "cls, response_json: dict, *, api: '_API', workspace_id: int -> '_ResolvedEntity'",
              resolved_entity::from_json, {.decorators = Decorator::class_method});
        c.property("last_saved_params", resolved_entity::last_saved_params, nullptr, {.returns = "Munch"});
        c.property("last_saved_summary", resolved_entity::last_saved_summary, nullptr, {.returns = "Munch"});
        c.create();
    }
    {
        auto c = m.class_("EntityRevision", "\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__", "self, api: '_API', id_: int, params: Munch, created_date: datetime.datetime",
              entity_revision::init,
              "\n        :param params: stored params in the entity's revision."
              "\n        :param created_date: date(time) of creation of the entity's revision."
              "\n        ");
        c.def("__repr__", "self -> str", entity_revision::repr);
        c.def("_from_json",
              "cls, response_json: dict, *, api: '_API', workspace_id: int, entity_id: int -> 'EntityRevision'",
              entity_revision::from_json_, {.decorators = Decorator::class_method});
        c.create();
    }
    {
        using namespace entity;
        // The `using namespace entity` above is limited to this block, so `init`, `repr` and the
        // other bare names mean the bodies for `Entity`. The blocks before it qualify theirs,
        // since all three namespaces define an `init` and a `repr`.
        auto c = m.class_("Entity", "\n" KORVEL_OSTEL_NOT_DIRECT "    ");
        c.def("__init__",
              "self, api: '_API', workspace_id: int, origin_id: int, operations: List[Tuple[str, bool]], "
              "resolved: _ResolvedEntity = None",
              init);
        c.def("__repr__", "self -> str", repr);
        c.def("_from_resolved", "cls, resolved: _ResolvedEntity, *, workspace_id: int -> 'Entity'", from_resolved_,
              {.decorators = Decorator::class_method});
        c.property("name", name, nullptr, {.doc = "Name of the entity.", .returns = "str"});
        c.property("entity_type", entity_type, nullptr, {.doc = "EntityType of the entity.", .returns = "EntityType"});
        c.property("id", id, nullptr, {.doc = "id of the entity.", .returns = "int"});
        c.property("last_saved_params", last_saved_params, nullptr,
                   {.doc = "Get the params of the last saved entity revision.", .returns = "Munch"});
        c.property("last_saved_summary", last_saved_summary, nullptr,
                   {.doc = "Get the summary of the last saved entity revision.", .returns = "Munch"});
        std::string doc = privileged_doc(m, " Get the parent of the entity.\n");
        c.def("parent", "self, *, privileged: bool = False -> 'Entity'", parent, doc.c_str());
        doc = privileged_doc(m,
                             " Get the child entities.\n"
                             "\n"
                             "        :param include_params: if True, the params of the child entities are included.\n"
                             "        :param entity_type_names: only entities of the given type(s) are returned;"
                             " None (default) returns all.\n");
        // Lists include parameters unless told otherwise, whereas a handle's `_resolve` asks for
        // them only on behalf of `last_saved_params`.
        c.def("children",
              "self, *, include_params: bool = True, entity_type_names: List[str] = None, privileged: bool = False "
              "-> 'EntityList'",
              children, doc.c_str());
        doc =
            privileged_doc(m,
                           " Get the sibling entities.\n"
                           "\n"
                           "        :param include_params: if True, the params of the sibling entities are included.\n"
                           "        :param entity_type_names: only entities of the given type(s) are returned;"
                           " None (default) returns all.\n");
        c.def("siblings",
              "self, *, include_params: bool = True, entity_type_names: List[str] = None, privileged: bool = False "
              "-> 'EntityList'",
              siblings, doc.c_str());
        c.def("get_file", "self -> File", get_file,
              "\n        Get the file of the entity."
              "\n"
              "\n        :return: File object (SourceType.URL)"
              "\n        :raises ValueError: if the entity does not have a file associated with it."
              "\n        ");
        doc =
            privileged_doc(m,
                           " Create a child entity with given name and type.\n"
                           "\n"
                           "        .. warning:: Creating an entity of a file type is not supported.\n"
                           "\n"
                           "        .. warning:: Because of internal caching, the change may not show in later calls\n"
                           "          within the same job (e.g. `API.get_entity_children`).\n"
                           "\n"
                           "        :param entity_type_name: type of the child entity; must be a child type of the"
                           " type of this entity.\n"
                           "        :param name: name of the child entity.\n"
                           "        :param params: params stored on the child entity.\n");
        c.def("create_child",
              "self, entity_type_name: str, name: str, *, params: Union[dict, Munch] = None, privileged: bool = False, "
              "**kwargs: Any -> 'Entity'",
              create_child, doc.c_str());
        c.def("revisions", "self -> 'EntityRevisionList'", revisions, "Get all revisions of the entity.");
        doc = privileged_doc(m, " Delete the entity.\n");
        c.def("delete", "self, *, privileged: bool = False -> None", delete_, doc.c_str());
        doc = privileged_doc(m,
                             " Create a new revision of the entity, storing given params.\n"
                             "\n"
                             "        .. warning:: Because of memoization, the change may not show in later calls\n"
                             "          within the same job (e.g. `Entity.last_saved_params`).\n"
                             "\n"
                             "        :param params: params stored on the new revision.\n");
        c.def("set_params", "self, params: Union[dict, Munch], *, privileged: bool = False -> 'Entity'", set_params,
              doc.c_str());
        doc = privileged_doc(m,
                             " Rename the entity (creates a revision).\n"
                             "\n"
                             "        .. warning:: Because of memoization, the change may not show in later calls\n"
                             "          within the same job (e.g. `Entity.name`).\n"
                             "\n"
                             "        :param name: name of the newly created entity revision.\n");
        c.def("rename", "self, name: str, *, privileged: bool = False -> 'Entity'", rename, doc.c_str());
        // `include_params` is keyword-only and has no default, so each caller has to state whether
        // a record without parameters is enough.
        c.def("_resolve", "self, *, include_params: bool -> _ResolvedEntity", resolve_);
        c.def("compute", "self, method_name: str, *, params: Union[dict, Munch], timeout: int = None -> dict", compute,
              "::version(v14.12.0)"
              "\n"
              "\n        Run a callable entity controller method (view-method, button-method, step-method or"
              " preprocess-method) and"
              "\n        return the result."
              "\n"
              "\n        :param method_name: name of the controller method to call."
              "\n        :param params: params to call the controller method with."
              "\n        :param timeout: maximum duration of the job, after which it times out."
              "\n        :return: the return value of the controller method."
              "\n        ");
        c.create();
    }
}

}  // namespace korvel::ostel
