"""The platform layer: job context, HTTP helpers, platform files, colours and services.

Every request goes through the two sessions of ``_Context`` to the address of
``_get_api_endpoint()``. Platform files live in one private temporary directory of the process.
"""

import atexit
import collections
import enum
import functools
import importlib.metadata
import io
import json
import math
import numbers
import os
import random
import re
import shutil
import tempfile
import threading
import uuid
import warnings
import weakref

import requests
from requests.adapters import HTTPAdapter
from urllib3.util.retry import Retry

from .errors import InternalError

ISCLOSE_ATOL = 1e-9
ISCLOSE_RTOL = 1e-9

# Seconds for a request to the platform's REST and storage addresses.
_REQUEST_TIMEOUT = 10
_DOWNLOAD_CHUNK_SIZE = 1 << 16


def _sdk_version():
    try:
        return importlib.metadata.version("korvel")
    except importlib.metadata.PackageNotFoundError:  # running from a source tree
        return "0+unknown"


_USER_AGENT = f"korvel-sdk/{_sdk_version()}"


# --- job context -----------------------------------------------------------------------------


def _make_session_with_retries():
    session = requests.Session()
    # Only failures to connect are retried: a request that reached the platform may have had an
    # effect, and callers interpret every status themselves.
    retry = Retry(
        total=3,
        connect=3,
        read=0,
        status=0,
        other=0,
        allowed_methods=None,
        raise_on_status=False,
        backoff_factor=0.1,
    )
    adapter = HTTPAdapter(max_retries=retry)
    session.mount("http://", adapter)
    session.mount("https://", adapter)
    return session


class _Context:
    """The context of the running app job. Read the attributes at each use: they change."""

    job_token = None
    workspace_id = None
    entity_id = None
    session = requests.Session()
    session_with_retries = _make_session_with_retries()
    # Created once and never rebound: clients hold on to this very mapping.
    api_local_cache = collections.OrderedDict()


def _get_requests_authorization_header(token):
    return {"Authorization": f"Bearer {token}"}


def _get_requests_user_agent_header():
    return {"User-Agent": _USER_AGENT}


def _get_requests_headers(token):
    return {**_get_requests_authorization_header(token), **_get_requests_user_agent_header()}


def _url_slash(url):
    return url if url.endswith("/") else url + "/"


def _get_api_endpoint():
    """The platform's base address, ending in "/"; read from the environment at each call."""
    for name in ("KORVEL_API_ENDPOINT", "API_HOST"):
        value = os.environ.get(name)
        if value:
            return _url_slash(value)
    raise EnvironmentError(
        "The platform address is not configured: set KORVEL_API_ENDPOINT or API_HOST"
    )


_POLLING_WAIT_TIMES = (1, 1, 2, 2, 3, 5, 8)
_POLLING_WAIT_TIME_LAST = 10


def _get_wait_times_for_stepwise_polling(minimum_interval=1.0):
    """Endless iterator of the seconds to wait between two polls."""
    for wait in _POLLING_WAIT_TIMES:
        yield float(max(wait, minimum_interval))
    last = float(max(_POLLING_WAIT_TIME_LAST, minimum_interval))
    while True:
        yield last


# --- platform services -----------------------------------------------------------------------


def _post_on_addon_endpoint(path, payload, timeout=60, error_mapping=None):
    """Run the platform service at ``path`` with ``payload`` and return its answer.

    An error the service reports under a name in ``error_mapping`` raises the mapped class with
    the service's message; every other failure raises ``InternalError``.
    """
    token = _Context.job_token
    if token is None:
        raise InternalError("Platform services can only be called inside an app job")
    # A payload that cannot be written as JSON is a caller's fault, not the service's.
    body = json.dumps(payload, allow_nan=False)
    try:
        url = _get_api_endpoint() + path
    except EnvironmentError as exc:
        raise InternalError(str(exc)) from exc
    headers = {"Content-Type": "application/json", **_get_requests_headers(token)}
    try:
        response = _Context.session.post(url, data=body.encode(), headers=headers, timeout=timeout)
    except requests.RequestException as exc:
        raise InternalError(f"The platform service {path!r} could not be reached") from exc

    if response.status_code == 200:
        try:
            answer = response.json()
        except ValueError as exc:
            raise InternalError(f"The platform service {path!r} sent an invalid answer") from exc
        if not isinstance(answer, dict):
            raise InternalError(f"The platform service {path!r} sent an invalid answer")
        return answer

    name, message = None, None
    if 400 <= response.status_code < 600:
        try:
            error = response.json()
        except ValueError:
            error = None
        if isinstance(error, dict):
            name, message = error.get("error"), error.get("message")
    if error_mapping and isinstance(name, str) and name in error_mapping:
        raise error_mapping[name](message if message is not None else "")
    detail = f": {name}: {message}" if name is not None else ""
    raise InternalError(
        f"The platform service {path!r} failed with status {response.status_code}{detail}"
    )


# --- platform files --------------------------------------------------------------------------

_temp_lock = threading.Lock()
_temp_dir_path = None
_temp_dir_pid = None
# Temporary file path -> its owner; every File on the path keeps the owner alive.
_temp_owners = weakref.WeakValueDictionary()


def _remove_temp_dir(path, pid):
    if os.getpid() == pid:
        shutil.rmtree(path, ignore_errors=True)


def _temp_dir():
    global _temp_dir_path, _temp_dir_pid
    with _temp_lock:
        # A forked child makes its own directory: the parent removes its one at its own exit.
        if _temp_dir_path is None or _temp_dir_pid != os.getpid():
            _temp_dir_path = tempfile.mkdtemp(prefix="korvel-")
            _temp_dir_pid = os.getpid()
            atexit.register(_remove_temp_dir, _temp_dir_path, _temp_dir_pid)
        return _temp_dir_path


def _unlink_temp_file(path, pid):
    if os.getpid() == pid:
        try:
            os.unlink(path)
        except OSError:
            pass


class _TempPath:
    """Owns one temporary file; the file goes when the last ``File`` using it is dropped."""

    __slots__ = ("path", "__weakref__")

    def __init__(self):
        fd, self.path = tempfile.mkstemp(dir=_temp_dir(), prefix="file-")
        os.close(fd)
        weakref.finalize(self, _unlink_temp_file, self.path, os.getpid())
        with _temp_lock:
            _temp_owners[self.path] = self


class File:
    """A platform file, stored under a path of its own.

    ``File()`` is a new, empty file to write; ``from_data``, ``from_path`` and ``from_url`` make
    files from bytes or text, an existing path and a download address.
    """

    class SourceType(enum.Enum):
        PATH = "path"
        DATA = "data"
        URL = "url"

    def __init__(self):
        self._owner = _TempPath()
        self._path = self._owner.path
        self._source_type = File.SourceType.DATA
        self._url = None
        self._headers = None
        # A new file opens as a writer until it has been opened or has content.
        self._new = True

    @classmethod
    def _blank(cls, source_type):
        file = cls.__new__(cls)
        file._owner = None
        file._path = None
        file._source_type = source_type
        file._url = None
        file._headers = None
        file._new = False
        return file

    @classmethod
    def from_data(cls, data):
        """A file holding ``data``: bytes, or text stored as UTF-8."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        elif isinstance(data, (bytearray, memoryview)):
            data = bytes(data)
        elif not isinstance(data, bytes):
            raise TypeError(f"data must be bytes or str, not {type(data).__name__}")
        file = cls._blank(File.SourceType.DATA)
        file._owner = _TempPath()
        file._path = file._owner.path
        with open(file._path, "wb") as writer:
            writer.write(data)
        return file

    @classmethod
    def from_path(cls, path):
        """A file referring to ``path``; nothing is copied or read now."""
        path = os.fsdecode(os.fspath(path))
        file = cls._blank(File.SourceType.PATH)
        file._path = path
        with _temp_lock:
            # A path of our own temporary files stays while this file refers to it.
            file._owner = _temp_owners.get(os.path.abspath(path))
        return file

    @classmethod
    def from_url(cls, url, headers=None):
        """A file downloaded from ``url`` at its first use, sending exactly ``headers``."""
        file = cls._blank(File.SourceType.URL)
        file._url = url
        file._headers = dict(headers) if headers else {}
        return file

    @property
    def source_type(self):
        return self._source_type

    @property
    def source(self):
        """The path holding the file's bytes."""
        self._ensure_local()
        return self._path

    def _ensure_local(self):
        if self._path is None:
            self._download()

    def _download(self):
        owner = _TempPath()
        response = _Context.session_with_retries.get(
            self._url, headers=self._headers, stream=True, timeout=_REQUEST_TIMEOUT
        )
        with response:
            response.raise_for_status()
            with open(owner.path, "wb") as writer:
                for chunk in response.iter_content(_DOWNLOAD_CHUNK_SIZE):
                    writer.write(chunk)
        self._owner = owner
        self._path = owner.path

    def _opens_as_writer(self):
        if not self._new:
            return False
        self._new = False
        # Content written through ``source`` makes the file a readable one.
        return os.path.getsize(self._path) == 0

    def open_binary(self):
        """A binary file object: a writer on a new file, otherwise a reader."""
        self._ensure_local()
        return open(self._path, "wb" if self._opens_as_writer() else "rb")

    def open(self, encoding="utf-8"):
        """A text file object: a writer on a new file, otherwise a reader."""
        self._ensure_local()
        return open(self._path, "w" if self._opens_as_writer() else "r", encoding=encoding)

    def getvalue_binary(self):
        self._ensure_local()
        with open(self._path, "rb") as reader:
            return reader.read()

    def getvalue(self, encoding="utf-8"):
        return self.getvalue_binary().decode(encoding)

    def copy(self):
        """A new file with the same bytes (downloaded now for a file from an address)."""
        self._ensure_local()
        file = self._blank(File.SourceType.DATA)
        file._owner = _TempPath()
        file._path = file._owner.path
        shutil.copyfile(self._path, file._path)
        return file

    def __repr__(self):
        if self._source_type is File.SourceType.URL:
            return "File(source_type=URL)"
        return f"File(source_type={self._source_type.name}, source={self._path!r})"


# --- streamed multipart upload ---------------------------------------------------------------


def _quote_form_name(name):
    # As browsers do, so that a name cannot end the header parameter or the header line.
    return name.replace('"', "%22").replace("\r", "%0D").replace("\n", "%0A")


def _form_bytes(value):
    if isinstance(value, bytes):
        return value
    return str(value).encode("utf-8")


class _MultipartEncoder:
    """A ``multipart/form-data`` body of form fields and a file part named "file".

    Pass it as ``data=``: it is read in pieces while the request is sent, so the file is never
    held in memory whole. The stream is sent from its start; it is neither rewound afterwards
    nor closed.
    """

    _READ_SIZE = 1 << 16

    def __init__(self, fields, file):
        self._boundary = uuid.uuid4().hex
        self.content_type = f"multipart/form-data; boundary={self._boundary}"
        head = io.BytesIO()
        for name, values in (fields or {}).items():
            if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
                values = [values]
            for value in values:
                if value is None:
                    continue
                head.write(
                    f"--{self._boundary}\r\n"
                    f'Content-Disposition: form-data; name="{_quote_form_name(str(name))}"'
                    "\r\n\r\n".encode("utf-8")
                )
                head.write(_form_bytes(value))
                head.write(b"\r\n")
        head.write(
            f"--{self._boundary}\r\n"
            'Content-Disposition: form-data; name="file"; filename="file"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n".encode("ascii")
        )
        self._head = head.getvalue()
        self._tail = f"\r\n--{self._boundary}--\r\n".encode("ascii")
        self._file = file
        self._file_size = file.seek(0, io.SEEK_END)
        file.seek(0)
        self._file_left = self._file_size
        self._pending = self._head
        self._tail_sent = False

    def __len__(self):
        return len(self._head) + self._file_size + len(self._tail)

    def read(self, size=-1):
        if size is None or size < 0:
            size = len(self)
        out = bytearray()
        while len(out) < size:
            if self._pending:
                piece = self._pending[: size - len(out)]
                self._pending = self._pending[len(piece):]
                out += piece
            elif self._file_left:
                piece = self._file.read(min(size - len(out), self._file_left, self._READ_SIZE))
                if not piece:
                    # The announced length is already on the wire: a short body must fail.
                    raise IOError("The file to upload became shorter while it was being sent")
                self._file_left -= len(piece)
                out += piece
            elif not self._tail_sent:
                self._pending = self._tail
                self._tail_sent = True
            else:
                break
        return bytes(out)


# --- colours ---------------------------------------------------------------------------------


def _channel(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"Color channel {name} must be a number from 0 to 255, not {value!r}")
    if isinstance(value, numbers.Integral):
        channel = int(value)
    elif math.isfinite(value) and float(value).is_integer():
        channel = int(value)
    else:
        raise ValueError(f"Color channel {name} must be a whole number from 0 to 255, not {value!r}")
    if not 0 <= channel <= 255:
        raise ValueError(f"Color channel {name} must be a number from 0 to 255, not {value!r}")
    return channel


class Color:
    """An RGB colour with channels from 0 to 255."""

    def __init__(self, r, g, b):
        self.r = _channel(r, "r")
        self.g = _channel(g, "g")
        self.b = _channel(b, "b")

    @property
    def rgb(self):
        return (self.r, self.g, self.b)

    @property
    def hex(self):
        return f"#{self.r:02x}{self.g:02x}{self.b:02x}"

    @property
    def davevaro(self):
        """The integer colour code of the D-Series programs."""
        return self.r + 256 * self.g + 65536 * self.b

    @classmethod
    def from_hex(cls, text):
        """The colour of six hex digits, such as "1e90ff"."""
        if not isinstance(text, str) or not re.fullmatch(r"#?[0-9A-Fa-f]{6}", text):
            raise ValueError(f"Not a hex colour: {text!r}")
        digits = text.lstrip("#")
        return cls(int(digits[0:2], 16), int(digits[2:4], 16), int(digits[4:6], 16))

    @classmethod
    def from_davevaro(cls, code):
        """The colour of a D-Series colour code."""
        if isinstance(code, bool) or not isinstance(code, numbers.Integral) or not 0 <= code <= 0xFFFFFF:
            raise ValueError(f"Not a D-Series colour code: {code!r}")
        code = int(code)
        return cls(code & 0xFF, (code >> 8) & 0xFF, (code >> 16) & 0xFF)

    @classmethod
    def white(cls):
        return cls(255, 255, 255)

    @classmethod
    def random(cls):
        return cls(random.randint(0, 255), random.randint(0, 255), random.randint(0, 255))

    def __eq__(self, other):
        if not isinstance(other, Color):
            return NotImplemented
        return self.rgb == other.rgb

    def __hash__(self):
        return hash(self.rgb)

    def __repr__(self):
        return f"Color(r={self.r}, g={self.g}, b={self.b})"


# --- form language support -------------------------------------------------------------------


class _OrderedClass(type):
    """Metaclass recording the names of each class body in declaration order as ``__fields__``."""

    def __new__(mcs, name, bases, namespace, **kwargs):
        cls = super().__new__(mcs, name, bases, namespace, **kwargs)
        cls.__fields__ = [
            key for key in namespace if not (key.startswith("__") and key.endswith("__"))
        ]
        return cls


def _removed_argument_deprecation(name, *, argument_index, upgrade_id):
    """Decorator warning when the argument ``name`` (position ``argument_index``) is used."""

    def decorator(func):
        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            if len(args) > argument_index or name in kwargs:
                warnings.warn(
                    f"The argument {name!r} is deprecated and will be removed "
                    f"(upgrade {upgrade_id}).",
                    DeprecationWarning,
                    stacklevel=2,
                )
            return func(*args, **kwargs)

        return wrapper

    return decorator


class _EntityTypeSettings:
    """Settings of an entity type that the form declares."""

    section_expansion_setting = None


class _SerializableObject:
    """Base of objects that serialise themselves into JSON-ready data."""

    def _serialize(self):
        raise NotImplementedError


class _Result:
    """Base of the results of view and button methods."""


# Result-type name -> class with ``_deserialize(value, *, api, workspace_id)``.
_VIEW_RESULT_TYPES = {}
_BUTTON_RESULT_TYPES = {}


def _get_view_result_types():
    return _VIEW_RESULT_TYPES


def _get_button_result_types():
    return _BUTTON_RESULT_TYPES
