"""The platform's document services in the fake (spreadsheet evaluation, spreadsheet filling, Word
rendering), run as the platform runs them: the service reads its staged input from temporary
storage and writes its output to the reserved result location with the form fields it was given.

    service = OfficeService(platform, "fillspreadsheet/v2/jobs/", result=b"filled")
    ...
    payload, staged_input = service.calls[0]
"""


def storage_key(url):
    """The storage key of a temporary upload or download address."""
    return url.rstrip("/").rsplit("/", 1)[-1]


def staged(platform, download_url):
    """The bytes stored at a temporary download address (None when nothing was uploaded)."""
    return platform.rest.storage[storage_key(download_url)]


class OfficeService:
    """A document service at ``path``: each call records ``(payload, staged input bytes)`` in
    ``calls``, then answers ``error`` (a pair of error name and message) or writes ``result``
    (bytes, or a callable of the payload and the staged input) to the result location, unless
    ``writes(payload)`` is false, and answers ``answer``."""

    def __init__(self, platform, path, *, fields_key="result_upload_fields", answer=None, result=b"result",
                 error=None, writes=None):
        self.platform = platform
        self.fields_key = fields_key
        self.answer = {} if answer is None else answer
        self.result = result
        self.error = error
        self.writes = writes
        self.calls = []
        platform.services[path] = self._handle

    def _handle(self, payload):
        staged_input = staged(self.platform, payload["download_url"])
        self.calls.append((payload, staged_input))
        if self.error is not None:
            name, message = self.error
            return 400, {"error": name, "message": message}
        if self.writes is None or self.writes(payload):
            key = storage_key(payload["result_upload_url"])
            # The location accepts only the fields handed out with it, as a signed address does.
            if payload[self.fields_key] != self.platform.rest.storage_fields[key]:
                return 400, {"error": "InvalidInputError", "message": "The result upload fields do not match."}
            data = self.result(payload, staged_input) if callable(self.result) else self.result
            self.platform.rest.storage[key] = data
        return self.answer
