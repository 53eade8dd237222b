// cpp/ostel/ostel.h — the declarations shared by the files of korvel.ostel, the platform's REST
// client and its resource objects. module.cpp runs the declarations in the module's order.
#pragma once

#include <korvel/rt.h>

#include <string>

namespace korvel::ostel {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;
using rt::truthy;

/// The warning block of the resource classes that only the client makes.
#define KORVEL_OSTEL_NOT_DIRECT "    .. warning:: Do not instantiate this class directly, it is created by the API.\n"

/// `_serialize_target`, `_memoize`, `_iter_paginated_response` (memo.cpp).
void declare_module_functions(rt::Module& m);
/// `FileResource`, `_FileResource`, `User`, `Label`, `App`, `AppVersion`, `EntityType` (records.cpp).
void declare_records(rt::Module& m);
/// `_ResolvedEntity`, `EntityRevision`, `Entity` (entity.cpp).
void declare_entities(rt::Module& m);
/// `Workspace` (workspace.cpp).
void declare_workspace(rt::Module& m);
/// `EntityList`, `EntityRevisionList`, `EntityTypeList`, `WorkspaceList` (lists.cpp).
void declare_lists(rt::Module& m);
/// `Job`, `_ConversationExchange`, `ChatConversation` (job_chat.cpp).
void declare_job_and_chat(rt::Module& m);
/// `_API` and `API` (client.cpp; request bodies in reads.cpp and writes.cpp).
void declare_client(rt::Module& m);

/// A docstring of a method that takes `privileged`: its own text, the module's description of the
/// argument, then a line break.
std::string privileged_doc(const rt::Module& m, const char* own);

// ---- Request helpers shared by the client's bodies (client.cpp) -------------------------------

/// One path segment of an address: the text of `value`, percent-encoded as
/// `urllib.parse.quote(str(value), safe="")` does, so an id can never change the path.
py::str segment(py::handle value);
/// The workspace a request uses: `workspace_id` when true, else the job's; ValueError otherwise.
py::object workspace_or_context(const Args& a, py::handle workspace_id);
/// The privileged rule of the client the body was called on: ValueError when `privileged` is true
/// and its token is no app token.
void check_privileged(const Args& a, py::handle privileged);
/// `{"privileged": str(privileged).lower()}`.
py::dict privileged_query(py::handle privileged);
/// The status code of a response as a C++ integer.
long long status(py::handle response);
/// Raises `InternalError` of korvel.errors, the class itself.
[[noreturn]] void internal_error(const Args& a);
/// Raises the korvel.errors class `name` with `message`.
[[noreturn]] void raise_error(const Args& a, py::handle name, py::handle message);

/// `_Context.session_with_retries` or `_Context.session`.
py::object session(const Args& a, bool retries = true);
/// The value `_Context.<name>` has now.
py::object context(const Args& a, py::handle name);

/// A function of korvel.parametrization, imported when a call needs it: that module imports this
/// one while it loads.
py::object parametrization(py::handle name);

}  // namespace korvel::ostel
