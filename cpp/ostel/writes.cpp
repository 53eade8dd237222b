// cpp/ostel/writes.cpp — the requests of `_API` that change or fetch more than a record: entity
// creation, revision, renaming and deletion, the entity's file and upload address, computation
// jobs, temporary file storage and chat answers. None of them touches the read cache.
#include "client.h"

namespace korvel::ostel::api {

namespace {

/// `host` + "workspaces/<ws>/entities/<id>/" + rest.
py::str entity_address(const Args& a, py::handle workspace_id, py::handle entity_id, py::handle rest) {
    // The host must end with a slash and `rest` must begin with one, since neither is added here.
    // Workspace 4, entity 12 and "/download/" give host + "workspaces/4/entities/12/download/".
    // Both ids go through segment() before they are joined in.
    return rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/entities/"_py, segment(entity_id),
                   rest);
}

/// Refuses a parameter set that uses one of the reserved names with a true value.
void check_blacklist(const Args& a, py::handle params, py::handle error) {
    for (py::handle name : parametrization("_PARAMS_BLACKLIST"_py)) {
        // Looked up with get, so a missing name counts as unused, and so does one present with
        // None, 0 or an empty string. The params must be a mapping; None has no `get` and would
        // fail here.
        if (truthy(params.attr("get"_py)(name))) {
            raise_error(a, error, rt::cat("Not allowed to use '", name, "' as param on an entity."));
        }
    }
}

/// The handle of the entity record a write answered with.
py::object written_entity(const Args& a, py::handle response, py::handle workspace_id) {
    // The workspace passed in must be the one already settled for the request, as it is used both
    // to resolve the answer and to build the Entity.
    py::object record = resolved(a, response.attr("json"_py)(), a.self(), workspace_id);
    return rt::call_method(a.global("Entity"_py), "_from_resolved"_py)(record, rt::kw<"workspace_id">(workspace_id));
}

}  // namespace

py::object get_entity_file(const Args& a) {
    auto [self, entity_id, privileged, workspace_id] = a.unpack<4>();
    py::object workspace = workspace_or_context(a, workspace_id);
    check_privileged(a, privileged);
    // An exact type check: the text "12" is refused, and so is True, because bool is a subclass of
    // int. It runs before the request, so a wrong id costs no call.
    if (!PyLong_CheckExact(entity_id.ptr())) {
        rt::raise(PyExc_TypeError, rt::cat("Incorrect entity id '", entity_id, "' (must be integer)"));
    }
    py::object response = rt::call_method(session(a), "get"_py)(
        entity_address(a, workspace, entity_id, "/download/"_py), rt::kw<"params">(privileged_query(privileged)),
        rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"timeout">(request_timeout(a)));
    // Any status other than 200 ends in this ValueError, whatever the reason the platform gave.
    if (status(response) != 200) {
        rt::raise(PyExc_ValueError, rt::cat("Entity with id ", entity_id, " does not have a file."));
    }
    // The answer is JSON holding a temporary address, not the file itself. The File is built from
    // that address alone, without the client's headers.
    py::object download = rt::getitem(response.attr("json"_py)(), "temporary_download_url"_py);
    return a.global("File"_py).attr("from_url"_py)(download);
}

py::object entity_compute(const Args& a) {
    auto [self, workspace_id, entity_id, method_name, params, timeout] = a.unpack<6>();
    py::object job =
        rt::call_method(self, "_create_entity_job"_py)(workspace_id, entity_id, method_name, params, timeout);
    // One timeout serves twice: it is sent along with the job and it limits the wait for the
    // result. None and 0 both count as not given, and get_result then uses its own default.
    if (truthy(timeout)) return rt::call_method(job, "get_result"_py)(rt::kw<"timeout">(timeout));
    return job.attr("get_result"_py)();
}

py::object create_child_entity(const Args& a) {
    auto [self, parent_entity_id, entity_type_name, name, params, privileged, workspace_id, kwargs] = a.unpack<8>();
    py::object workspace = workspace_or_context(a, workspace_id);
    check_privileged(a, privileged);
    py::object serialize = parametrization("_serialize_params"_py);
    // Skipped for None or an empty mapping, which hold no names to refuse; None would also fail on
    // the lookup. Running it first means a reserved name is refused before any request for the new
    // entity is sent.
    if (truthy(params)) check_blacklist(a, params, "EntityCreateError"_py);
    py::dict body;
    body["name"_py] = name;
    // The platform takes the id of the type, so the name is turned into one within the same
    // workspace before the body is complete.
    body["entity_type"_py] = rt::call_method(self, "_request_entity_type_id"_py)(workspace, entity_type_name);
    // None and an empty mapping are both serialized as an empty dict, so "properties" is present
    // in the body either way.
    body["properties"_py] = serialize(truthy(params) ? py::reinterpret_borrow<py::object>(params) : py::dict());
    // The only extra keyword that is used; others given by the caller are ignored, and an empty
    // filename is left out of the body.
    py::object filename = kwargs.attr("get"_py)("filename"_py);
    if (truthy(filename)) body["filename"_py] = filename;
    py::object response = rt::call_method(session(a, false), "post"_py)(
        entity_address(a, workspace, parent_entity_id, "/entities/"_py), rt::kw<"params">(privileged_query(privileged)),
        rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"json">(body), rt::kw<"timeout">(request_timeout(a)));
    const long long code = status(response);
    // Both statuses give one message, so the caller can't tell a missing parent from a missing
    // permission.
    if (code == 403 || code == 404) {
        raise_error(a, "EntityCreateError"_py, "Could not create entity, or you do not have permission"_py);
    }
    if (code != 200) internal_error(a);
    return written_entity(a, response, workspace);
}

py::object delete_entity(const Args& a) {
    auto [self, entity_id, privileged, workspace_id] = a.unpack<4>();
    py::object workspace = workspace_or_context(a, workspace_id);
    check_privileged(a, privileged);
    py::object response = rt::call_method(session(a), "delete"_py)(
        entity_address(a, workspace, entity_id, "/"_py), rt::kw<"params">(privileged_query(privileged)),
        rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"timeout">(request_timeout(a)));
    const long long code = status(response);
    // A 204 answer has no body, so success is decided on the status alone and the response is not
    // parsed.
    if (code == 200 || code == 204) return {};
    if (code == 403 || code == 404) {
        raise_error(a, "EntityDeleteError"_py,
                    rt::cat("Could not delete entity with id ", entity_id, ", or you do not have permission"));
    }
    // The function has no return after this line and relies on internal_error leaving by an
    // exception, as raise_error does above.
    internal_error(a);
}

py::object set_entity_params(const Args& a) {
    auto [self, entity_id, params, privileged, workspace_id] = a.unpack<5>();
    py::object workspace = workspace_or_context(a, workspace_id);
    check_privileged(a, privileged);
    py::object serialize = parametrization("_serialize_params"_py);
    // Unlike in create_child_entity the check is unconditional, so params must be a mapping here,
    // though an empty one passes.
    check_blacklist(a, params, "EntityReviseError"_py);
    py::dict body;
    body["properties"_py] = serialize(params);
    py::object response = rt::call_method(session(a), "patch"_py)(
        entity_address(a, workspace, entity_id, "/"_py), rt::kw<"params">(privileged_query(privileged)),
        rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"json">(body), rt::kw<"timeout">(request_timeout(a)));
    const long long code = status(response);
    if (code == 403 || code == 404) {
        raise_error(a, "EntityReviseError"_py,
                    rt::cat("Could not create a new revision for entity with id ", entity_id,
                            ", or you do not have permission"));
    }
    if (code != 200) internal_error(a);
    // The returned Entity is built from the answer to the write, so it shows the new revision
    // without a second read.
    return written_entity(a, response, workspace);
}

py::object rename_entity(const Args& a) {
    auto [self, entity_id, name, privileged, workspace_id] = a.unpack<5>();
    py::object workspace = workspace_or_context(a, workspace_id);
    check_privileged(a, privileged);
    py::dict body;
    body["name"_py] = name;
    py::object response = rt::call_method(session(a), "post"_py)(
        entity_address(a, workspace, entity_id, "/rename/"_py), rt::kw<"params">(privileged_query(privileged)),
        rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"json">(body), rt::kw<"timeout">(request_timeout(a)));
    const long long code = status(response);
    if (code == 403 || code == 404) {
        // Uses the same error class as set_entity_params, so one except clause covers both ways of
        // revising an entity.
        raise_error(a, "EntityReviseError"_py,
                    rt::cat("Could not rename entity with id ", entity_id, ", or you do not have permission"));
    }
    if (code != 200) internal_error(a);
    return written_entity(a, response, workspace);
}

py::object generate_upload_url(const Args& a) {
    auto [self, entity_type_name, privileged, workspace_id] = a.unpack<4>();
    py::object workspace = workspace_or_context(a, workspace_id);
    check_privileged(a, privileged);
    py::object type_id = rt::call_method(self, "_request_entity_type_id"_py)(workspace, entity_type_name);
    // Built by hand because the address runs through the entity type, not through an entity as
    // entity_address requires.
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace), "/entity_types/"_py,
                                 segment(type_id), "/upload/"_py);
    py::object response = rt::call_method(session(a), "post"_py)(
        address, rt::kw<"params">(privileged_query(privileged)), rt::kw<"headers">(a.attr("_headers"_py)),
        rt::kw<"timeout">(request_timeout(a)));
    if (status(response) != 200) internal_error(a);
    return response.attr("json"_py)();
}

py::object generate_temporary_file_urls_(const Args& a) {
    auto [self, file_name, view_type] = a.unpack<3>();
    py::dict body;
    body["file_name"_py] = file_name;
    // The view type travels as a query parameter, so no value of it can change the address.
    py::dict query;
    // Left out of the query when None, so the parameter is absent instead of being sent as the
    // text "None".
    if (!view_type.is_none()) query["view_type"_py] = rt::str(view_type);
    py::object response = rt::call_method(session(a), "post"_py)(
        rt::cat(a.attr("host"_py), "storage/temporary_file/"_py), rt::kw<"params">(query), rt::kw<"json">(body),
        rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"timeout">(request_timeout(a)));
    response.attr("raise_for_status"_py)();
    py::object answer = response.attr("json"_py)();
    py::object upload_url = rt::getitem(answer, "temporary_upload_url"_py);
    // The form fields are optional: a missing "temporary_upload_kwargs", or one without "data",
    // ends as an empty dict. The two addresses are read by key instead and raise KeyError when
    // absent.
    py::object upload_kwargs = answer.attr("get"_py)("temporary_upload_kwargs"_py);
    py::object data = truthy(upload_kwargs) ? upload_kwargs.attr("get"_py)("data"_py) : py::none();
    if (!truthy(data)) data = py::dict();
    py::object download_url = rt::getitem(answer, "temporary_download_url"_py);
    // upload_temporary_file_ unpacks this tuple by position, so the order must change in both
    // places together.
    return py::make_tuple(upload_url, data, download_url);
}

py::object upload_temporary_file_(const Args& a) {
    auto [self, file, file_name, view_type] = a.unpack<4>();
    py::object urls = rt::call_method(self, "_generate_temporary_file_urls"_py)(rt::kw<"file_name">(file_name),
                                                                                rt::kw<"view_type">(view_type));
    auto [upload_url, upload_data, download_url] = rt::unpack<3>(urls);
    py::object encoder = a.global("_MultipartEncoder"_py)(upload_data, file);
    py::dict content_type;
    // A multipart content type names the boundary between the parts, so it has to come from the
    // same encoder that produces the body.
    content_type["Content-Type"_py] = encoder.attr("content_type"_py);
    // The upload address is signed: it gets no authorization of ours.
    py::dict headers = rt::merged(content_type, a.global("_get_requests_user_agent_header"_py)());
    py::object response = rt::call_method(session(a), "post"_py)(
        upload_url, rt::kw<"data">(encoder), rt::kw<"headers">(headers), rt::kw<"timeout">(request_timeout(a)));
    // Raises on a 4xx or 5xx answer, so the download address is only returned once the upload was
    // accepted.
    response.attr("raise_for_status"_py)();
    return download_url;
}

py::object get_file_by_source_id_(const Args& a) {
    auto [self, workspace_id, source_id] = a.unpack<3>();
    py::object address = rt::cat(a.attr("host"_py), "workspaces/"_py, segment(workspace_id), "/files/"_py,
                                 segment(source_id), "/download/"_py);
    py::object client_headers = a.attr("_headers"_py);
    py::dict headers;
    // Only these two headers are copied into a new dict, so the File does not share the client's
    // own headers and gets no others. No request is sent in this function; the File receives the
    // address and what it needs to fetch it.
    headers["User-Agent"_py] = rt::getitem(client_headers, "User-Agent"_py);
    headers["Authorization"_py] = rt::getitem(client_headers, "Authorization"_py);
    return rt::call_method(a.global("File"_py), "from_url"_py)(address, rt::kw<"headers">(headers));
}

py::object create_entity_job_(const Args& a) {
    auto [self, workspace_id, entity_id, method_name, params, timeout] = a.unpack<6>();
    // A job without a workspace takes the job's, as the other requests do; its address never holds "None".
    py::object workspace = workspace_or_context(a, workspace_id);
    py::dict body;
    body["params"_py] = parametrization("_serialize_params"_py)(params);
    body["method_name"_py] = method_name;
    // This limit is for the job and travels in the body, while request_timeout below limits only
    // the HTTP call that creates it. None and 0 are left out.
    if (truthy(timeout)) body["timeout"_py] = timeout;
    py::object response = rt::call_method(session(a, false), "post"_py)(
        entity_address(a, workspace, entity_id, "/jobs/"_py), rt::kw<"json">(body),
        rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"timeout">(request_timeout(a)));
    // Creation is confirmed by 201 alone; a 200 would also be treated as a failure.
    if (status(response) != 201) {
        py::object detail = response.attr("json"_py)().attr("get"_py)("detail"_py);
        raise_error(a, "ComputeError"_py, rt::cat("Computation job could not be created (details: ", detail, ")"));
    }
    py::object uid = rt::getitem(response.attr("json"_py)(), "uid"_py);
    // Receives the settled workspace, not the argument, which may have been None.
    return a.global("Job"_py)(self, workspace, uid);
}

py::object get_job_(const Args& a) {
    auto [self, job_id] = a.unpack<2>();
    py::object response = rt::call_method(session(a, false), "get"_py)(
        rt::cat(a.attr("host"_py), "jobs/"_py, segment(job_id), "/"_py), rt::kw<"headers">(a.attr("_headers"_py)),
        rt::kw<"timeout">(request_timeout(a)));
    const long long code = status(response);
    if (code == 403 || code == 404) {
        raise_error(a, "ResourceNotFoundError"_py,
                    rt::cat("Could not obtain job with id ", job_id, ", or you do not have permission to access"));
    }
    if (code != 200) internal_error(a);
    // Returns the job's state as it is at this moment; waiting for a result is not done here.
    return response.attr("json"_py)();
}

py::object update_conversation_exchange_(const Args& a) {
    auto [self, message, workspace_id, entity_id, exchange_id] = a.unpack<5>();
    py::dict part;
    part["text"_py] = message;
    py::list response_parts;
    // The answer is sent as a list of parts with a single text part: the message "Hi" gives
    // {"response": [{"text": "Hi"}]}.
    response_parts.append(part);
    py::dict body;
    body["response"_py] = response_parts;
    // Exchange 9 of entity 12 in workspace 4 gives host +
    // "workspaces/4/entities/12/chatfield_exchanges/9/". The workspace id is used as passed, with
    // no fallback to the context.
    py::object address =
        rt::cat(entity_address(a, workspace_id, entity_id, "/chatfield_exchanges/"_py), segment(exchange_id), "/"_py);
    py::object response = rt::call_method(session(a), "patch"_py)(
        address, rt::kw<"headers">(a.attr("_headers"_py)), rt::kw<"json">(body), rt::kw<"timeout">(request_timeout(a)));
    const long long code = status(response);
    if (code == 200) return {};
    // Built only after a failure and shared by the cases below: 400 uses it as it is, 403 and 404
    // add the note on permission.
    py::str text = rt::cat("Could not update chat-field exchange with id ", exchange_id, " within entity ", entity_id,
                           ", workspace ", workspace_id);
    if (code == 400) raise_error(a, "BadRequestError"_py, text);
    if (code == 403 || code == 404) {
        raise_error(a, "ResourceNotFoundError"_py, rt::cat(text, ", or you do not have permission to access"));
    }
    internal_error(a);
}

}  // namespace korvel::ostel::api
