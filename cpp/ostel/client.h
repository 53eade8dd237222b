// cpp/ostel/client.h — the bodies of `_API`'s request methods, shared between client.cpp (which
// declares the class), reads.cpp and writes.cpp.
#pragma once

#include "ostel.h"

namespace korvel::ostel::api {

// reads.cpp: the memoised reads and the lookups by name.
py::object get_current_user_(const Args& a);
py::object entity_query_params_(const Args& a);
py::object privileged_query_params_(const Args& a);
py::object request_apps_(const Args& a);
py::object request_workspace_(const Args& a);
py::object request_workspaces_(const Args& a);
py::object request_app_id_(const Args& a);
py::object request_entity_(const Args& a);
py::object request_entity_type_(const Args& a);
py::object request_parent_entity_(const Args& a);
py::object request_children_entities_(const Args& a);
py::object request_sibling_entities_(const Args& a);
py::object request_root_entities_(const Args& a);
py::object request_entity_revisions_(const Args& a);
py::object request_entity_types_(const Args& a);
py::object request_entity_type_id_(const Args& a);
py::object request_entities_by_type_(const Args& a);
py::object get_file_resource_(const Args& a);
py::object list_conversation_exchanges_(const Args& a);

// writes.cpp: writes, entity files, computation jobs, temporary storage, chat answers.
py::object get_entity_file(const Args& a);
py::object entity_compute(const Args& a);
py::object create_child_entity(const Args& a);
py::object delete_entity(const Args& a);
py::object set_entity_params(const Args& a);
py::object rename_entity(const Args& a);
py::object generate_upload_url(const Args& a);
py::object generate_temporary_file_urls_(const Args& a);
py::object upload_temporary_file_(const Args& a);
py::object get_file_by_source_id_(const Args& a);
py::object create_entity_job_(const Args& a);
py::object get_job_(const Args& a);
py::object update_conversation_exchange_(const Args& a);

/// `_REQUEST_TIMEOUT` of the module, read at each request.
py::object request_timeout(const Args& a);
/// `_ResolvedEntity.from_json(json, api=self, workspace_id=workspace_id)`.
py::object resolved(const Args& a, py::handle json, py::handle self, py::handle workspace_id);
/// A page answer as the pair (count, [build(item) for item in results]).
template <class Build>
py::tuple page(py::handle answer, Build build) {
    py::object count = rt::getitem(answer, "count"_py);
    py::list items;
    for (py::handle item : rt::getitem(answer, "results"_py)) items.append(build(item));
    return py::make_tuple(count, items);
}

}  // namespace korvel::ostel::api
