// cpp/ostel/reads.cpp — the read requests of `_API`: the current user, apps, workspaces, entities
// and their relatives, revisions, entity types, file records and chat exchanges, each one GET under
// `host` through the session with retries; and the lookups of an app or entity type by name.
#include "client.h"

namespace korvel::ostel::api {

namespace {

/// GET `address` through the session with retries, with the client's headers and the time-out.
py::object get(const Args& a, py::handle address, py::handle query = py::handle()) {
    // The session is looked up again on each request, with `retries` left at its default of true.
    // The local name hides this function from here on, so the calls below go to the session's own
    // `get`.
    py::object get = session(a).attr("get"_py);
    // A default-made handle is null and tests false, so reads without a query leave out `params`
    // entirely. An empty dict is not null and would still be passed on.
    if (!query)
        return rt::call(get)(address, rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"timeout">(request_timeout(a)));
    return rt::call(get)(address, rt::kw<"params">(query), rt::kw<"headers">(a.attr("_headers"_py)),
                         rt::kw<"timeout">(request_timeout(a)));
}

/// `"true"` or `"false"`: the lower-case text of a flag.
py::object flag(py::handle value) { return rt::str(value).attr("lower"_py)(); }

/// The relation reads of an entity's children or siblings: one page of entity records.
py::object relatives(const Args& a, py::handle path, const char* relation) {
    // The order of the names must match the positional order in which both
    // `_request_children_entities` and `_request_sibling_entities` hand over their arguments,
    // since unpacking goes by position.
    auto [self, workspace_id, entity_id, entity_type_names, include_params, privileged, limit, offset] = a.unpack<8>();
    check_privileged(a, privileged);
    // None means no filter, while an empty sequence asks for no type at all and is answered as
    // zero of zero without a request. Sending it on would not do, as an empty list writes no
    // `entity_type` into the address and so looks just like None. `Pager` stops at once on this
    // answer, because it received 0 items. The privileged rule is checked first, so it holds for
    // this short cut too.
    if (!entity_type_names.is_none() && py::len(entity_type_names) == 0) return py::make_tuple(0, py::list());
    // Going through the method on `self` instead of the C++ body means that a Python override of
    // `_entity_query_params` takes effect here.
    py::object query = rt::call_method(self, "_entity_query_params"_py)(
        rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged),
        rt::kw<"entity_type_names">(entity_type_names), rt::kw<"limit">(limit), rt::kw<"offset">(offset));
    // `host` has to end in a slash, because the path is joined straight onto it. `path` brings
    // both of its own slashes: workspace 3, entity 7 and "/siblings/" give
    // workspaces/3/entities/7/siblings/ after the host.
    py::object address =
        rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entities/"_py, segment(entity_id), path);
    py::object response = get(a, address, query);
    const long long code = status(response);
    // Both codes give one error with one text, so the caller cannot tell an absent entity from a
    // forbidden one. `raise_error` does not return, hence no else.
    if (code == 403 || code == 404) {
        raise_error(a, "EntityNotFoundError"_py,
                    rt::cat("Could not find ", relation, " of entity with id ", entity_id,
                            ", or you do not have permission to access"));
    }
    if (code != 200) internal_error(a);
    // The lambda holds `a`, `self` and `workspace_id` by reference, so it may only run while this
    // body is active. The workspace comes from the call and is handed to every record.
    return page(response.attr("json"_py)(), [&](py::handle item) { return resolved(a, item, self, workspace_id); });
}

}  // namespace

// The path has no variable part. Any status but 200 becomes a ValueError here, unlike the other
// reads, which end in `InternalError` or an error class of korvel.errors.
py::object get_current_user_(const Args& a) {
    py::handle self = a.self();
    py::object response = get(a, rt::cat(a.attr("host"_py), "users/current/"_py));
    if (status(response) != 200) rt::raise(PyExc_ValueError, "Could not retrieve current user.");
    return a.global("User"_py).attr("_from_json"_py)(self, response.attr("json"_py)());
}

// Builds the query shared by the entity reads. Callers that want a single entity pass neither
// limit, offset nor type names and rely on the defaults of the Python signature.
py::object entity_query_params_(const Args& a) {
    auto [self, include_params, privileged, entity_type_names, limit, offset] = a.unpack<6>();
    // An offset is only accepted with a limit: offset 100 with limit None raises before anything
    // is sent, while limit 100 with offset None passes and simply leaves `offset` out.
    if (!offset.is_none() && limit.is_none()) {
        rt::raise(PyExc_TypeError, "Not possible to use offset is not None together with limit is None");
    }
    py::dict query;
    // One flag drives two parameters, and they must stay in step. It is sent as lower-case text,
    // so Python's True becomes "true" and not "True".
    query["properties"_py] = flag(include_params);
    query["param_types"_py] = flag(include_params);
    // The names go in as one value. With a list, requests repeats the key, so A and B become
    // entity_type=A&entity_type=B.
    if (!entity_type_names.is_none()) query["entity_type"_py] = entity_type_names;
    if (!limit.is_none()) query["limit"_py] = limit;
    if (!offset.is_none()) query["offset"_py] = offset;
    // `privileged` is not among the keys set above, so the merge cannot overwrite one of them.
    return rt::merged(query, rt::call_method(self, "_privileged_query_params"_py)(privileged));
}

// The flag itself is argument 0 here. No `self` comes before it, unlike in the bodies that unpack
// one, so the function has to be bound accordingly.
py::object privileged_query_params_(const Args& a) { return privileged_query(a[0]); }

py::object request_apps_(const Args& a) {
    auto [self, limit, offset, search] = a.unpack<4>();
    py::dict query;
    query["limit"_py] = limit;
    query["offset"_py] = offset;
    // The test is for None and not for truth, so an empty search text is still sent.
    if (!search.is_none()) query["search"_py] = search;
    py::object response = get(a, rt::cat(a.attr("host"_py), "apps/"_py), query);
    if (status(response) != 200) internal_error(a);
    // The constructor is fetched once, before the page is walked, and is called with the client
    // first and the record second.
    py::object app = a.global("App"_py).attr("_from_json"_py);
    return page(response.attr("json"_py)(), [&](py::handle item) { return app(self, item); });
}

/// Workspace reads need a personal access token.
static void check_personal_token(const Args& a, py::handle message) {
    // Callers run this before they build a request, so a client with another token type fails
    // without any traffic.
    if (!rt::eq(a.attr("_token_type"_py), "ncqr_suidjk_eisow"_py)) raise_error(a, "PermissionDeniedError"_py, message);
}

py::object request_workspace_(const Args& a) {
    auto [self, workspace_id] = a.unpack<2>();
    check_personal_token(a,
                         "Cannot retrieve workspace(s) without a token. Please initialize the API class with a `token` "
                         "argument."_py);
    py::object response = get(a, rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/"_py));
    const long long code = status(response);
    // A workspace that does not exist and one that is closed to the user look the same to the
    // caller. Other codes than these and 200 end in `InternalError` below.
    if (code == 403 || code == 404) {
        raise_error(
            a, "ResourceNotFoundError"_py,
            rt::cat("Could not find workspace with id ", workspace_id, ", or you do not have permission to access"));
    }
    if (code != 200) internal_error(a);
    return a.global("Workspace"_py).attr("_from_json"_py)(self, response.attr("json"_py)());
}

py::object request_workspaces_(const Args& a) {
    auto [self, limit, offset, include_archived, app_name] = a.unpack<5>();
    check_personal_token(a,
                         "Cannot retrieve workspace(s) without a token. Please initialize the API class with a token "
                         "argument."_py);
    py::dict query;
    query["limit"_py] = limit;
    query["offset"_py] = offset;
    query["include_archived"_py] = include_archived;
    // None and an empty name both mean no filter. A real name is first turned into an id, which
    // may cost several GETs of app pages and raises ValueError for an unknown app before any
    // workspace is asked for.
    if (truthy(app_name)) query["app"_py] = rt::call_method(self, "_request_app_id"_py)(app_name);
    py::object response = get(a, rt::cat(a.attr("host"_py), "workspaces/"_py), query);
    const long long code = status(response);
    // Only 403 has its own message, since no single workspace is named in the address. A 404 falls
    // through to `InternalError`.
    if (code == 403) {
        raise_error(a, "PermissionDeniedError"_py,
                    "You do not have permission to access this resource (with the specified parameters)."_py);
    }
    if (code != 200) internal_error(a);
    py::object workspace = a.global("Workspace"_py).attr("_from_json"_py);
    return page(response.attr("json"_py)(), [&](py::handle item) { return workspace(self, item); });
}

/// The `id` of the first item of `pages` whose `name` is exactly `name`, or an empty object; no
/// page after the match is read.
static py::object first_named(py::handle pages, py::handle name) {
    // `rt::next` gives an empty object at the end of the stream, which ends the loop. An error
    // raised while a page is fetched passes through to the caller.
    while (py::object item = rt::next(pages)) {
        // Equality is exact, including case. If several items share the name, the first one in the
        // order of the pages wins.
        if (rt::eq(item.attr("name"_py), name)) return item.attr("id"_py);
    }
    return {};
}

py::object request_app_id_(const Args& a) {
    auto [self, app_name] = a.unpack<2>();
    // `search` travels through the pager into each `_request_apps` call and narrows the pages, but
    // `first_named` still decides by the full name. The pager adds `limit` and `offset` itself and
    // raises TypeError when they are given here.
    py::object pages =
        rt::call(a.global("_iter_paginated_response"_py))(a.attr("_request_apps"_py), rt::kw<"search">(app_name));
    if (py::object id = first_named(pages, app_name)) return id;
    // Reached only after the last page has been read without a match.
    rt::raise(PyExc_ValueError, rt::cat("App '", app_name, "' does not exist"));
}

py::object request_entity_(const Args& a) {
    auto [self, workspace_id, entity_id, include_params, privileged] = a.unpack<5>();
    check_privileged(a, privileged);
    // No limit, offset or type names are given, as the address already names one entity.
    py::object query = rt::call_method(self, "_entity_query_params"_py)(rt::kw<"include_params">(include_params),
                                                                        rt::kw<"privileged">(privileged));
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entities/"_py,
                                 segment(entity_id), "/"_py);
    py::object response = get(a, address, query);
    const long long code = status(response);
    if (code == 403 || code == 404) {
        raise_error(a, "EntityNotFoundError"_py,
                    rt::cat("Could not find entity with id ", entity_id, ", or you do not have permission to access"));
    }
    if (code != 200) internal_error(a);
    // The workspace id is passed along from the call, next to the client and the record.
    return resolved(a, response.attr("json"_py)(), self, workspace_id);
}

py::object request_entity_type_(const Args& a) {
    auto [self, workspace_id, entity_type_id] = a.unpack<3>();
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entity_types/"_py,
                                 segment(entity_type_id), "/"_py);
    py::object response = get(a, address);
    const long long code = status(response);
    if (code == 403 || code == 404) {
        raise_error(a, "ResourceNotFoundError"_py,
                    rt::cat("Could not find entity type with id ", entity_type_id,
                            ", or you do not have permission to access"));
    }
    if (code != 200) internal_error(a);
    return a.global("EntityType"_py).attr("_from_json"_py)(self, response.attr("json"_py)());
}

// Differs from `request_entity_` in its path and in giving every failure its own text, so that
// having no parent can be told from having no access.
py::object request_parent_entity_(const Args& a) {
    auto [self, workspace_id, entity_id, include_params, privileged] = a.unpack<5>();
    check_privileged(a, privileged);
    py::object query = rt::call_method(self, "_entity_query_params"_py)(rt::kw<"include_params">(include_params),
                                                                        rt::kw<"privileged">(privileged));
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entities/"_py,
                                 segment(entity_id), "/parent/"_py);
    py::object response = get(a, address, query);
    // Each case returns or raises through a function that does not return, so none falls into the
    // next.
    switch (status(response)) {
        case 200:
            return resolved(a, response.attr("json"_py)(), self, workspace_id);
        // 204 is a success without a body, so it must be caught before `json` is called. It raises
        // the same class as 403 and 404, and only the message differs.
        case 204:
            raise_error(a, "EntityNotFoundError"_py, rt::cat("Entity ", entity_id, " has no parent"));
        case 403:
            raise_error(a, "EntityNotFoundError"_py,
                        rt::cat("Not permitted to access parent of entity with id ", entity_id));
        case 404:
            raise_error(a, "EntityNotFoundError"_py, rt::cat("Entity ", entity_id, " not found"));
        default:
            internal_error(a);
    }
}

// Children live under a second "/entities/" after the entity's id. The word is used only in the
// error text.
py::object request_children_entities_(const Args& a) { return relatives(a, "/entities/"_py, "children"); }

py::object request_sibling_entities_(const Args& a) { return relatives(a, "/siblings/"_py, "siblings"); }

// Follows the same steps as `relatives`, but the address ends at the workspace's entities and
// holds no entity id.
py::object request_root_entities_(const Args& a) {
    auto [self, workspace_id, entity_type_names, include_params, privileged, limit, offset] = a.unpack<7>();
    check_privileged(a, privileged);
    // As in `relatives`, an empty filter selects nothing and is answered without a request,
    // whereas None selects all types.
    if (!entity_type_names.is_none() && py::len(entity_type_names) == 0) return py::make_tuple(0, py::list());
    py::object query = rt::call_method(self, "_entity_query_params"_py)(
        rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged),
        rt::kw<"entity_type_names">(entity_type_names), rt::kw<"limit">(limit), rt::kw<"offset">(offset));
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entities/"_py);
    py::object response = get(a, address, query);
    const long long code = status(response);
    // Only 403 is reported as not found. A 404 is treated like any other unexpected status.
    if (code == 403) {
        raise_error(a, "EntityNotFoundError"_py,
                    "Could not find root entities, or you do not have permission to access"_py);
    }
    if (code != 200) {
        a.global("print"_py)(response, response.attr("text"_py));
        internal_error(a);
    }
    return page(response.attr("json"_py)(), [&](py::handle item) { return resolved(a, item, self, workspace_id); });
}

py::object request_entity_revisions_(const Args& a) {
    auto [self, workspace_id, entity_id, include_params, privileged, limit, offset] = a.unpack<7>();
    check_privileged(a, privileged);
    // The query is built by hand because revisions take no `properties` or `entity_type`. Limit
    // and offset are set without a None test, so the rule of `_entity_query_params` that ties them
    // together does not apply.
    py::dict query;
    query["param_types"_py] = flag(include_params);
    query["limit"_py] = limit;
    query["offset"_py] = offset;
    query = rt::merged(query, rt::call_method(self, "_privileged_query_params"_py)(privileged));
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entities/"_py,
                                 segment(entity_id), "/revisions/"_py);
    py::object response = get(a, address, query);
    const long long code = status(response);
    if (code == 403 || code == 404) {
        raise_error(a, "EntityNotFoundError"_py,
                    rt::cat("Could not obtain revisions of entity with id ", entity_id,
                            ", or you do not have permission to access"));
    }
    if (code != 200) internal_error(a);
    py::object revision = a.global("EntityRevision"_py).attr("_from_json"_py);
    // The record is the only positional argument. Client, workspace and entity are given by name,
    // and both ids are those of the request, not values read from the response.
    return page(response.attr("json"_py)(), [&](py::handle item) {
        return rt::call(revision)(item, rt::kw<"api">(self), rt::kw<"workspace_id">(workspace_id),
                                  rt::kw<"entity_id">(entity_id));
    });
}

py::object request_entity_types_(const Args& a) {
    auto [self, workspace_id, limit, offset] = a.unpack<4>();
    py::dict query;
    query["limit"_py] = limit;
    query["offset"_py] = offset;
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entity_types/"_py);
    py::object response = get(a, address, query);
    // There is no separate text for 403 or 404: whatever is not 200 becomes `InternalError`, also
    // when `request_entity_type_id_` is paging through this read.
    if (status(response) != 200) internal_error(a);
    py::object entity_type = a.global("EntityType"_py).attr("_from_json"_py);
    return page(response.attr("json"_py)(), [&](py::handle item) { return entity_type(self, item); });
}

py::object request_entity_type_id_(const Args& a) {
    auto [self, workspace_id, entity_type_name] = a.unpack<3>();
    // Without a search parameter, the types are read page by page until the name turns up. With
    // 250 types in full pages of 100, a name at position 230 takes three requests, at offsets 0,
    // 100 and 200. `workspace_id` goes by keyword because the pager accepts nothing but `f` by
    // position.
    py::object pages = rt::call(a.global("_iter_paginated_response"_py))(a.attr("_request_entity_types"_py),
                                                                         rt::kw<"workspace_id">(workspace_id));
    if (py::object id = first_named(pages, entity_type_name)) return id;
    rt::raise(PyExc_ValueError, rt::cat("Entity type '", entity_type_name, "' does not exist"));
}

py::object request_entities_by_type_(const Args& a) {
    auto [self, workspace_id, entity_type_id, include_params, privileged, limit, offset] = a.unpack<7>();
    // `entity_type_names` is left out because the type is already fixed by its id in the path.
    py::object query = rt::call_method(self, "_entity_query_params"_py)(
        rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged), rt::kw<"limit">(limit),
        rt::kw<"offset">(offset));
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entity_types/"_py,
                                 segment(entity_type_id), "/entities/"_py);
    py::object response = get(a, address, query);
    if (status(response) != 200) internal_error(a);
    return page(response.attr("json"_py)(), [&](py::handle item) { return resolved(a, item, self, workspace_id); });
}

py::object get_file_resource_(const Args& a) {
    auto [self, workspace_id, source_id] = a.unpack<3>();
    py::object address =
        rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/files/"_py, segment(source_id), "/"_py);
    py::object response = get(a, address);
    // Every status but 200 counts as a missing file, a refusal or a server error included, so
    // callers need to handle just the built-in FileNotFoundError.
    if (status(response) != 200) rt::raise(PyExc_FileNotFoundError, "Could not retrieve file.");
    // The record is built from the id that was asked for and the response. The client is not
    // passed in, unlike for users, apps and workspaces.
    return a.global("_FileResource"_py).attr("_from_json"_py)(source_id, response.attr("json"_py)());
}

py::object list_conversation_exchanges_(const Args& a) {
    auto [self, workspace_id, entity_id, limit, offset, latest_exchange_id] = a.unpack<6>();
    py::dict query;
    query["limit"_py] = limit;
    query["offset"_py] = offset;
    // Set even when the id is None. The key differs from the argument's name: `latest_exchange`,
    // not `latest_exchange_id`.
    query["latest_exchange"_py] = latest_exchange_id;
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entities/"_py,
                                 segment(entity_id), "/chatfield_exchanges/"_py);
    py::object response = get(a, address, query);
    const long long code = status(response);
    if (code == 403 || code == 404) {
        raise_error(a, "ResourceNotFoundError"_py,
                    rt::cat("Could not obtain chat-field exchanges within entity ", entity_id, ", workspace ",
                            workspace_id, ", or you do not have permission to access"));
    }
    if (code != 200) internal_error(a);
    // This constructor has no leading underscore and takes the record alone, so an exchange
    // receives neither the client nor the ids from here.
    py::object exchange = a.global("_ConversationExchange"_py).attr("from_json"_py);
    return page(response.attr("json"_py)(), [&](py::handle item) { return exchange(item); });
}

}  // namespace korvel::ostel::api
