"""The fake worker: jobs of the worker queues, answered as the test scripted them."""

import collections
import json
import threading

# A result of None is sent as JSON null, so "not scripted" needs its own marker.
_DEFAULT_RESULT = object()


class JobScript:
    """How the fake worker answers one job."""

    def __init__(self, result=_DEFAULT_RESULT, status="SUCCESS", message="", polls=0, create_status=200,
                 create_detail=None, upload_status=204, poll_status=200, result_status=200,
                 never_finish=False):
        self.result = {} if result is _DEFAULT_RESULT else result
        self.status = status
        self.message = message
        self.polls = polls
        self.create_status = create_status
        self.create_detail = create_detail
        self.upload_status = upload_status
        self.poll_status = poll_status
        self.result_status = result_status
        self.never_finish = never_finish

    def result_body(self):
        if isinstance(self.result, (bytes, bytearray)):
            return bytes(self.result)
        return json.dumps(self.result).encode("utf-8")


class WorkerJob:
    """A job created on a worker queue, with what the client uploaded for it."""

    def __init__(self, queue, job_id, script, upload_data):
        self.queue = queue
        self.id = job_id
        self.script = script
        self.upload_data = upload_data  # the fields handed out with the upload address
        self.content = None  # bytes of the uploaded "file" part
        self.form = None  # the other fields of the upload
        self.uploads = 0
        self.uploaded = False  # an upload was accepted
        self.started = False
        self.polls = 0  # poll requests answered so far

    def content_json(self):
        if self.content is None:
            raise AssertionError(f"job {self.id} has no uploaded content")
        return json.loads(self.content.decode("utf-8"))

    def __repr__(self):
        return f"WorkerJob(queue={self.queue!r}, id={self.id!r}, started={self.started})"


class FakeWorker:
    """Scripts for the next jobs created, taken in order; without one a job succeeds with {}."""

    def __init__(self):
        self._lock = threading.Lock()
        self.scripts = collections.deque()

    def script(self, result=_DEFAULT_RESULT, status="SUCCESS", message="", polls=0, create_status=200,
               create_detail=None, upload_status=204, poll_status=200, result_status=200,
               never_finish=False):
        job_script = JobScript(result, status, message, polls, create_status, create_detail,
                               upload_status, poll_status, result_status, never_finish)
        with self._lock:
            self.scripts.append(job_script)
        return job_script

    def next_script(self):
        with self._lock:
            return self.scripts.popleft() if self.scripts else JobScript()

    def reset(self):
        with self._lock:
            self.scripts.clear()
