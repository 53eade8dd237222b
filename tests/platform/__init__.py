"""The fake platform server and fake worker used by the tests."""

from .multipart import Part, parse_multipart
from .server import FakePlatform, RecordedRequest
from .worker import FakeWorker, JobScript, WorkerJob

__all__ = ["FakePlatform", "FakeWorker", "JobScript", "Part", "RecordedRequest", "WorkerJob",
           "parse_multipart"]
