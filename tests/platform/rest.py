"""The platform's REST interface in the fake: users, apps, workspaces, entities with their tree,
revisions, entity types, stored files, computation jobs, temporary storage and chat exchanges.

Tests seed records (``add_workspace``, ``add_entity``, ...), script failures (``script``) and
read what arrived from ``platform.requests``. Addresses under ``/storage/`` are the signed upload
and download addresses of temporary storage: they refuse an ``Authorization`` header.
"""

import itertools
import re
import threading
import uuid

_NOT_FOUND = {"detail": "Not found."}


def _first(query, key, default=None):
    values = query.get(key)
    return values[0] if values else default


def _page(items, query):
    limit = int(_first(query, "limit", len(items) or 1))
    offset = int(_first(query, "offset", 0))
    return {"count": len(items), "results": items[offset:offset + limit]}


class _Script:
    def __init__(self, method, path, status, body, times):
        self.method, self.path, self.status, self.body, self.times = method, path, status, body, times


class FakeRest:
    """State and routes of the REST interface; ``reset()`` empties it."""

    def __init__(self, origin):
        self.origin = origin
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        self.user = {"id": 1, "first_name": "Alex", "last_name": "Doe", "email": "alex@example.com",
                     "job_title": "Engineer"}
        self.apps = []  # {"id", "name"}
        self.workspaces = {}  # id -> workspace record
        self.entity_types = {}  # workspace id -> [{"id", "class_name"}]
        self.entities = {}  # workspace id -> {entity id -> entity state}
        self.revisions = {}  # (workspace id, entity id) -> [revision records], newest last
        self.files = {}  # (workspace id, source id) -> (record, bytes)
        self.entity_files = {}  # (workspace id, entity id) -> bytes
        self.job_scripts = []  # records of the next computation jobs, one list per job
        self.jobs = {}  # uid -> records still to answer (the last one repeats)
        self.exchanges = {}  # (workspace id, entity id) -> [exchange records], oldest first
        self.storage = {}  # key -> stored bytes (None until uploaded)
        self.storage_fields = {}  # key -> the form fields the upload must carry
        self.reservations = []  # the JSON bodies and view types of storage reservations
        self._scripts = []
        self._ids = itertools.count(1000)

    # --- seeding -----------------------------------------------------------------------------

    def add_workspace(self, id, name="Main", *, is_archived=False, app=None, app_version=None, labels=(),
                      **extra):
        record = {"id": id, "name": name, "description": "", "visibility": "INTERNAL",
                  "created_at": "2024-05-01T10:20:30Z", "updated_at": "2024-05-02T10:20:30Z",
                  "is_archived": is_archived, "app": app, "app_version": app_version, "labels": list(labels),
                  **extra}
        self.workspaces[id] = record
        return record

    def add_entity_type(self, workspace_id, class_name, id=None):
        types = self.entity_types.setdefault(workspace_id, [])
        for existing in types:
            if existing["class_name"] == class_name and id in (None, existing["id"]):
                return existing
        record = {"id": next(self._ids) if id is None else id, "class_name": class_name}
        types.append(record)
        return record

    def add_entity(self, workspace_id, id, name, type_name="Beam", *, parent=None, properties=None,
                   param_types=None, summary=None):
        entity_type = self.add_entity_type(workspace_id, type_name)
        state = {"id": id, "name": name, "entity_type": entity_type["id"], "entity_type_name": type_name,
                 "parent": parent, "properties": properties, "param_types": param_types, "summary": summary}
        self.entities.setdefault(workspace_id, {})[id] = state
        return state

    def add_file(self, workspace_id, source_id, filename, data, *, scope="workspace", entity_id=None):
        self.files[(workspace_id, source_id)] = (
            {"id": source_id, "scope": scope, "entity_id": entity_id, "filename": filename}, data)

    def add_exchange(self, workspace_id, entity_id, id, prompt, response=None):
        self.exchanges.setdefault((workspace_id, entity_id), []).append(
            {"id": id, "prompt": [{"text": prompt}], "response": [] if response is None else [{"text": response}]})

    def script(self, method, path, status, body=None, times=1):
        """Answer the next ``times`` requests (``None``: all) of ``method path`` (relative to the
        API base) with ``status`` and ``body``."""
        with self._lock:
            self._scripts.append(_Script(method, path, status, body, times))

    # --- routing -----------------------------------------------------------------------------

    def _scripted(self, method, rel):
        with self._lock:
            for script in self._scripts:
                if script.method == method and script.path == rel:
                    if script.times is not None:
                        script.times -= 1
                        if script.times == 0:
                            self._scripts.remove(script)
                    return script.status, script.body, None
        return None

    def route(self, request, rel, method):
        """The answer to an ``/api/`` request, or None when it is not a REST path."""
        answer = self._scripted(method, rel)
        if answer is not None:
            return answer
        for pattern, verb, handler in self._ROUTES:
            match = re.fullmatch(pattern, rel)
            if match and verb == method:
                # Every id in these paths is a number: anything else names no record.
                if not all(group.isdigit() for group in match.groups()):
                    return 404, _NOT_FOUND, None
                return handler(self, request, *match.groups())
        return None

    def route_storage(self, request):
        """The signed addresses of temporary storage, outside ``/api/``."""
        match = re.fullmatch(r"/storage/(upload|download)/([0-9a-f]+)", request.path)
        if not match:
            return None
        if "Authorization" in request.headers:
            return 400, {"detail": "Authorization is not accepted on this address."}, None
        kind, key = match.groups()
        if key not in self.storage:
            return 404, _NOT_FOUND, None
        if kind == "download" and request.method == "GET":
            data = self.storage[key]
            return (404, _NOT_FOUND, None) if data is None else (200, data, "application/octet-stream")
        if kind == "upload" and request.method == "POST":
            try:
                parts = request.parts
            except ValueError as exc:
                return 400, {"detail": f"Malformed multipart body: {exc}"}, None
            form = {part.name: part.data.decode("utf-8") for part in parts if part.name != "file"}
            files = [part for part in parts if part.name == "file"]
            if len(files) != 1 or form != self.storage_fields[key]:
                return 403, {"detail": "The upload does not match the reservation."}, None
            self.storage[key] = files[0].data
            return 204, None, None
        return 405, {"detail": "Method not allowed."}, None

    # --- records -----------------------------------------------------------------------------

    def _entity(self, ws, id):
        return self.entities.get(int(ws), {}).get(int(id)) if ws.isdigit() and id.isdigit() else None

    @staticmethod
    def _record(state, query):
        record = {key: state[key] for key in ("id", "name", "entity_type", "entity_type_name")}
        if _first(query, "properties") == "true" and state["properties"] is not None:
            record["properties"] = state["properties"]
            if state["param_types"] is not None:
                record["param_types"] = state["param_types"]
        if state["summary"] is not None:
            record["summary"] = state["summary"]
        return record

    def _entity_page(self, ws, states, query):
        names = query.get("entity_type")
        if names is not None:
            states = [s for s in states if s["entity_type_name"] in names]
        return 200, _page([self._record(s, query) for s in states], query), None

    def _get_entity(self, request, ws, id):
        state = self._entity(ws, id)
        return (404, _NOT_FOUND, None) if state is None else (200, self._record(state, request.query), None)

    def _parent(self, request, ws, id):
        state = self._entity(ws, id)
        if state is None:
            return 404, _NOT_FOUND, None
        if state["parent"] is None:
            return 204, None, None
        return 200, self._record(self.entities[int(ws)][state["parent"]], request.query), None

    def _children(self, request, ws, id):
        state = self._entity(ws, id)
        if state is None:
            return 404, _NOT_FOUND, None
        states = [s for s in self.entities[int(ws)].values() if s["parent"] == state["id"]]
        return self._entity_page(ws, states, request.query)

    def _siblings(self, request, ws, id):
        state = self._entity(ws, id)
        if state is None:
            return 404, _NOT_FOUND, None
        states = [s for s in self.entities[int(ws)].values()
                  if s["parent"] == state["parent"] and s["id"] != state["id"]]
        return self._entity_page(ws, states, request.query)

    def _roots(self, request, ws):
        states = [s for s in self.entities.get(int(ws), {}).values() if s["parent"] is None]
        return self._entity_page(ws, states, request.query)

    def _create(self, request, ws, parent):
        if self._entity(ws, parent) is None:
            return 404, _NOT_FOUND, None
        body = request.json()
        types = {t["id"]: t["class_name"] for t in self.entity_types.get(int(ws), [])}
        if body.get("entity_type") not in types:
            return 400, {"detail": "Unknown entity type."}, None
        state = self.add_entity(int(ws), next(self._ids), body["name"], types[body["entity_type"]],
                                parent=int(parent), properties=body.get("properties") or {}, param_types={})
        return 200, self._record(state, {"properties": ["true"]}), None

    def _revise(self, request, ws, id):
        state = self._entity(ws, id)
        if state is None:
            return 404, _NOT_FOUND, None
        state["properties"] = request.json()["properties"]
        revisions = self.revisions.setdefault((int(ws), int(id)), [])
        revisions.append({"id": next(self._ids), "properties": state["properties"],
                          "created_at": "2024-05-01T10:20:30.500000Z"})
        return 200, self._record(state, {"properties": ["true"]}), None

    def _delete(self, request, ws, id):
        if self._entity(ws, id) is None:
            return 404, _NOT_FOUND, None
        del self.entities[int(ws)][int(id)]
        return 204, None, None

    def _rename(self, request, ws, id):
        state = self._entity(ws, id)
        if state is None:
            return 404, _NOT_FOUND, None
        state["name"] = request.json()["name"]
        return 200, self._record(state, {}), None

    def _entity_download(self, request, ws, id):
        if not ws.isdigit() or not id.isdigit() or (int(ws), int(id)) not in self.entity_files:
            return 404, _NOT_FOUND, None
        key = self._reserve()
        self.storage[key] = self.entity_files[(int(ws), int(id))]
        return 200, {"temporary_download_url": f"{self.origin}/storage/download/{key}"}, None

    def _revisions(self, request, ws, id):
        if self._entity(ws, id) is None:
            return 404, _NOT_FOUND, None
        records = list(reversed(self.revisions.get((int(ws), int(id)), [])))
        if _first(request.query, "param_types") != "true":
            records = [{k: v for k, v in r.items() if k != "param_types"} for r in records]
        return 200, _page(records, request.query), None

    def _entity_types(self, request, ws):
        return 200, _page(list(self.entity_types.get(int(ws), [])), request.query), None

    def _entity_type(self, request, ws, tid):
        for record in self.entity_types.get(int(ws), []):
            if str(record["id"]) == tid:
                return 200, dict(record), None
        return 404, _NOT_FOUND, None

    def _entities_of_type(self, request, ws, tid):
        states = [s for s in self.entities.get(int(ws), {}).values() if str(s["entity_type"]) == tid]
        return self._entity_page(ws, states, request.query)

    def _upload_url(self, request, ws, tid):
        return 200, {"url": f"{self.origin}/storage/upload/{self._reserve()}", "fields": {"type": tid}}, None

    def _create_job(self, request, ws, id):
        if self._entity(ws, id) is None:
            return 404, {"detail": "Entity not found."}, None
        uid = next(self._ids)
        records = self.job_scripts.pop(0) if self.job_scripts else [{"status": "success", "result": {}}]
        self.jobs[uid] = list(records)
        return 201, {"uid": uid}, None

    def _job(self, request, uid):
        records = self.jobs.get(int(uid)) if uid.isdigit() else None
        if not records:
            return 404, _NOT_FOUND, None
        return 200, records.pop(0) if len(records) > 1 else records[0], None

    def _file(self, request, ws, sid):
        found = self.files.get((int(ws), int(sid))) if ws.isdigit() and sid.isdigit() else None
        return (404, _NOT_FOUND, None) if found is None else (200, found[0], None)

    def _file_download(self, request, ws, sid):
        found = self.files.get((int(ws), int(sid))) if ws.isdigit() and sid.isdigit() else None
        return (404, _NOT_FOUND, None) if found is None else (200, found[1], "application/octet-stream")

    def _reserve(self):
        key = uuid.uuid4().hex
        self.storage[key] = None
        self.storage_fields[key] = {"key": key, "signature": f"sig-{key[:8]}"}
        return key

    def _temporary_file(self, request):
        key = self._reserve()
        self.reservations.append((request.json(), _first(request.query, "view_type")))
        return 200, {"temporary_upload_url": f"{self.origin}/storage/upload/{key}",
                     "temporary_upload_kwargs": {"data": dict(self.storage_fields[key])},
                     "temporary_download_url": f"{self.origin}/storage/download/{key}"}, None

    def _exchanges(self, request, ws, id):
        exchanges = self.exchanges.get((int(ws), int(id))) if ws.isdigit() and id.isdigit() else None
        if exchanges is None:
            return 404, _NOT_FOUND, None
        latest = int(_first(request.query, "latest_exchange", 0))
        newest_first = [e for e in reversed(exchanges) if e["id"] <= latest]
        return 200, _page(newest_first, request.query), None

    def _answer_exchange(self, request, ws, id, xid):
        for exchange in self.exchanges.get((int(ws), int(id)), []):
            if str(exchange["id"]) == xid:
                exchange["response"] = request.json()["response"]
                return 200, {}, None
        return 404, _NOT_FOUND, None

    def _current_user(self, request):
        return 200, dict(self.user), None

    def _apps(self, request):
        search = _first(request.query, "search")
        apps = [a for a in self.apps if search is None or search.lower() in a["name"].lower()]
        return 200, _page(apps, request.query), None

    def _workspace(self, request, ws):
        record = self.workspaces.get(int(ws)) if ws.isdigit() else None
        return (404, _NOT_FOUND, None) if record is None else (200, dict(record), None)

    def _workspace_list(self, request):
        archived = _first(request.query, "include_archived") == "True"
        app = _first(request.query, "app")
        records = [dict(r) for r in self.workspaces.values()
                   if (archived or not r["is_archived"]) and (app is None or (r["app"] or {}).get("id") == int(app))]
        return 200, _page(records, request.query), None

    _SEG = r"([^/]+)"
    _ROUTES = [
        (r"users/current/", "GET", _current_user),
        (r"apps/", "GET", _apps),
        (r"workspaces/", "GET", _workspace_list),
        (rf"workspaces/{_SEG}/", "GET", _workspace),
        (rf"workspaces/{_SEG}/entities/", "GET", _roots),
        (rf"workspaces/{_SEG}/entities/{_SEG}/", "GET", _get_entity),
        (rf"workspaces/{_SEG}/entities/{_SEG}/", "PATCH", _revise),
        (rf"workspaces/{_SEG}/entities/{_SEG}/", "DELETE", _delete),
        (rf"workspaces/{_SEG}/entities/{_SEG}/parent/", "GET", _parent),
        (rf"workspaces/{_SEG}/entities/{_SEG}/entities/", "GET", _children),
        (rf"workspaces/{_SEG}/entities/{_SEG}/entities/", "POST", _create),
        (rf"workspaces/{_SEG}/entities/{_SEG}/siblings/", "GET", _siblings),
        (rf"workspaces/{_SEG}/entities/{_SEG}/rename/", "POST", _rename),
        (rf"workspaces/{_SEG}/entities/{_SEG}/download/", "GET", _entity_download),
        (rf"workspaces/{_SEG}/entities/{_SEG}/revisions/", "GET", _revisions),
        (rf"workspaces/{_SEG}/entities/{_SEG}/jobs/", "POST", _create_job),
        (rf"workspaces/{_SEG}/entities/{_SEG}/chatfield_exchanges/", "GET", _exchanges),
        (rf"workspaces/{_SEG}/entities/{_SEG}/chatfield_exchanges/{_SEG}/", "PATCH", _answer_exchange),
        (rf"workspaces/{_SEG}/entity_types/", "GET", _entity_types),
        (rf"workspaces/{_SEG}/entity_types/{_SEG}/", "GET", _entity_type),
        (rf"workspaces/{_SEG}/entity_types/{_SEG}/entities/", "GET", _entities_of_type),
        (rf"workspaces/{_SEG}/entity_types/{_SEG}/upload/", "POST", _upload_url),
        (rf"workspaces/{_SEG}/files/{_SEG}/", "GET", _file),
        (rf"workspaces/{_SEG}/files/{_SEG}/download/", "GET", _file_download),
        (r"jobs/(\d+)/", "GET", _job),
        (r"storage/temporary_file/", "POST", _temporary_file),
    ]
