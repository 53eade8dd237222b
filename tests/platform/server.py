"""The fake platform: a real HTTP server on 127.0.0.1 that records every request.

Addresses under ``/api/`` need an ``Authorization`` header. The addresses the platform hands
out (worker uploads under ``/worker/upload/``, results under ``/results/``) refuse one, as a
storage service with signed addresses does.
"""

import functools
import itertools
import json
import re
import sys
import threading
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from requests.structures import CaseInsensitiveDict

from .multipart import parse_multipart
from .rest import FakeRest
from .worker import FakeWorker, WorkerJob


class RecordedRequest:
    """One request as the server received it."""

    def __init__(self, method, target, headers, body):
        self.method = method
        path, _, query = target.partition("?")
        self.path = path
        self.query = urllib.parse.parse_qs(query, keep_blank_values=True)
        self.headers = CaseInsensitiveDict(headers)
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    @functools.cached_property
    def parts(self):
        content_type = self.headers.get("Content-Type", "")
        if not content_type.lower().startswith("multipart/"):
            return []
        return parse_multipart(self.body, content_type)

    def __repr__(self):
        return f"RecordedRequest({self.method} {self.path}, {len(self.body)} bytes)"


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up (its time-out ran out) is not a fault of the fake.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A response goes out as two writes (headers, then body); with Nagle's algorithm the second
    # waits for the client's delayed acknowledgement of the first, about 40 ms per request.
    disable_nagle_algorithm = True
    timeout = 30  # a client that stops sending mid-body must not hang the server thread
    platform = None  # set on the subclass each server makes

    def do_GET(self):
        self._handle()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_GET

    def log_message(self, format, *args):
        pass  # requests are recorded; the server stays quiet

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _handle(self):
        body = self._read_body()
        request = RecordedRequest(self.command, self.path, self.headers.items(), body)
        platform = self.platform
        platform._record(request)
        try:
            status, answer, content_type = platform._route(request)
        except Exception as exc:  # a fault of the fake or of a test's service handler
            platform.errors.append(traceback.format_exc())
            status, answer, content_type = 500, {"error": "FakePlatformError",
                                                  "message": repr(exc)}, None
        self._answer(status, answer, content_type)

    def _answer(self, status, answer, content_type):
        if answer is None:
            data = b""
        elif isinstance(answer, (bytes, bytearray)):
            data = bytes(answer)
            content_type = content_type or "application/octet-stream"
        else:
            data = json.dumps(answer).encode("utf-8")
            content_type = "application/json"
        self.send_response(status)
        if status == 204:
            self.end_headers()
            return
        if data:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


_NOT_FOUND = {"detail": "Not found."}


class FakePlatform:
    """The fake platform server and its state; start once, ``reset()`` between tests."""

    def __init__(self):
        self.worker = FakeWorker()
        # service path (as given to _post_on_addon_endpoint) -> callable(payload) -> (status, json)
        self.services = {}
        self.requests = []
        self.jobs = []
        self.errors = []  # tracebacks of faults inside the fake or a service handler
        self._lock = threading.Lock()
        self._job_ids = itertools.count(1)
        self._jobs_by_id = {}
        handler = type("Handler", (_Handler,), {"platform": self})
        self._server = _Server(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self._server.server_address[1]}"
        self.url = self.origin + "/api/"
        self.rest = FakeRest(self.origin)
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, name="fake-platform",
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def reset(self):
        with self._lock:
            self.requests.clear()
            self.jobs.clear()
            self.errors.clear()
            self._jobs_by_id.clear()
        self.services.clear()
        self.worker.reset()
        self.rest.reset()

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    # --- routing -----------------------------------------------------------------------------

    def _route(self, request):
        path, method = request.path, request.method
        if path.startswith("/api/"):
            if not request.headers.get("Authorization"):
                return 401, {"detail": "Authentication credentials were not provided."}, None
            return self._route_api(request, path[len("/api/"):], method)
        match = re.fullmatch(r"/worker/upload/(\d+)", path)
        if match and method == "POST":
            return self._signed_address(request) or self._upload(request, int(match[1]))
        match = re.fullmatch(r"/results/(\d+)", path)
        if match and method == "GET":
            return self._signed_address(request) or self._result(int(match[1]))
        return self.rest.route_storage(request) or (404, _NOT_FOUND, None)

    def _route_api(self, request, rel, method):
        if method == "POST" and rel in self.services:
            return self._service(request, self.services[rel])
        # Paths are matched exactly: the poll address has no trailing slash.
        match = re.fullmatch(r"jobs/([^/]+)/", rel)
        if match and method == "POST":
            return self._create(match[1])
        match = re.fullmatch(r"jobs/([^/]+)/(\d+)/start/", rel)
        if match and method == "POST":
            return self._start(match[1], int(match[2]))
        match = re.fullmatch(r"jobs/([^/]+)/(\d+)", rel)
        if match and method == "GET":
            return self._poll(match[1], int(match[2]))
        return self.rest.route(request, rel, method) or (404, _NOT_FOUND, None)

    @staticmethod
    def _signed_address(request):
        if "Authorization" in request.headers:
            return 400, {"detail": "Authorization is not accepted on this address."}, None
        return None

    # --- worker jobs -------------------------------------------------------------------------

    def _job(self, job_id, queue=None):
        with self._lock:
            job = self._jobs_by_id.get(job_id)
        if job is None or (queue is not None and job.queue != queue):
            return None
        return job

    def _create(self, queue):
        script = self.worker.next_script()
        if script.create_status != 200:
            detail = {} if script.create_detail is None else {"detail": script.create_detail}
            return script.create_status, detail, None
        job_id = next(self._job_ids)
        upload_data = {"key": f"jobs/{queue}/{job_id}/content.json", "signature": f"sig-{job_id}"}
        job = WorkerJob(queue, job_id, script, upload_data)
        with self._lock:
            self.jobs.append(job)
            self._jobs_by_id[job_id] = job
        return 200, {"id": job_id, "upload_url": f"{self.origin}/worker/upload/{job_id}",
                     "upload_data": dict(upload_data)}, None

    def _upload(self, request, job_id):
        job = self._job(job_id)
        if job is None:
            return 404, _NOT_FOUND, None
        try:
            parts = request.parts
        except ValueError as exc:
            return 400, {"detail": f"Malformed multipart body: {exc}"}, None
        files = [part for part in parts if part.name == "file"]
        form = {part.name: part.data.decode("utf-8") for part in parts if part.name != "file"}
        if len(files) != 1:
            return 400, {"detail": "Exactly one part named 'file' is required."}, None
        if any(form.get(key) != str(value) for key, value in job.upload_data.items()):
            return 403, {"detail": "The upload fields do not match the upload address."}, None
        job.uploads += 1
        job.content = files[0].data
        job.form = form
        status = job.script.upload_status
        job.uploaded = job.uploaded or status == 204
        return status, None if status == 204 else {"detail": "Upload refused."}, None

    def _start(self, queue, job_id):
        job = self._job(job_id, queue)
        if job is None:
            return 404, _NOT_FOUND, None
        job.started = True
        return 200, {}, None

    def _poll(self, queue, job_id):
        job = self._job(job_id, queue)
        if job is None:
            return 404, _NOT_FOUND, None
        script = job.script
        job.polls += 1
        # A job never uploaded or started never finishes, as on the platform.
        if (script.never_finish or not job.uploaded or not job.started
                or job.polls <= script.polls):
            return 404, _NOT_FOUND, None
        if script.poll_status != 200:
            return script.poll_status, {"detail": "Job status unavailable."}, None
        return 200, {"status": script.status, "message": script.message,
                     "result_url": f"{self.origin}/results/{job_id}"}, None

    def _result(self, job_id):
        job = self._job(job_id)
        if job is None:
            return 404, _NOT_FOUND, None
        if job.script.result_status != 200:
            return job.script.result_status, {"detail": "Result unavailable."}, None
        return 200, job.script.result_body(), "application/json"

    # --- platform services -------------------------------------------------------------------

    def _service(self, request, handler):
        try:
            payload = request.json()
        except ValueError:
            return 400, {"error": "BadRequest", "message": "The payload is not JSON."}, None
        answer = handler(payload)
        if isinstance(answer, tuple):
            status, body = answer
        else:
            status, body = 200, answer
        return status, body, "application/json"
