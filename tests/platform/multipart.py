"""A strict reader of multipart/form-data bodies, so tests see exactly what a client sent."""

import re

from requests.structures import CaseInsensitiveDict

_PARAM = re.compile(r';\s*([A-Za-z0-9_*-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;\s]*))')


def header_params(value):
    """The main value and the parameters of a header such as Content-Type."""
    main, _, rest = value.partition(";")
    params = {}
    for match in _PARAM.finditer(";" + rest):
        quoted, token = match.group(2), match.group(3)
        params[match.group(1).lower()] = (
            re.sub(r"\\(.)", r"\1", quoted) if quoted is not None else token
        )
    return main.strip().lower(), params


class Part:
    """One part of a multipart body."""

    def __init__(self, headers, data):
        self.headers = headers
        self.data = data
        _, params = header_params(headers.get("content-disposition", ""))
        self.name = params.get("name")
        self.filename = params.get("filename")

    def __repr__(self):
        return f"Part(name={self.name!r}, filename={self.filename!r}, {len(self.data)} bytes)"


def parse_multipart(body, content_type):
    """Split ``body`` into its parts; raises ``ValueError`` for anything malformed."""
    kind, params = header_params(content_type or "")
    if kind != "multipart/form-data" or not params.get("boundary"):
        raise ValueError(f"not a multipart/form-data content type: {content_type!r}")
    delimiter = b"--" + params["boundary"].encode("latin-1")
    if not body.startswith(delimiter):
        raise ValueError("multipart body does not start with its boundary")
    parts = []
    pos = len(delimiter)
    while True:
        if body.startswith(b"--", pos):
            if body[pos + 2:] not in (b"", b"\r\n"):
                raise ValueError("data after the closing boundary")
            return parts
        if not body.startswith(b"\r\n", pos):
            raise ValueError("boundary not followed by a line end")
        pos += 2
        head_end = body.find(b"\r\n\r\n", pos)
        if head_end < 0:
            raise ValueError("part headers are not terminated")
        headers = CaseInsensitiveDict()
        for line in body[pos:head_end].split(b"\r\n"):
            if not line:
                continue
            name, sep, value = line.decode("utf-8").partition(":")
            if not sep:
                raise ValueError(f"malformed part header: {line!r}")
            headers[name.strip()] = value.strip()
        data_start = head_end + 4
        data_end = body.find(b"\r\n" + delimiter, data_start)
        if data_end < 0:
            raise ValueError("part is not closed by a boundary")
        parts.append(Part(headers, body[data_start:data_end]))
        pos = data_end + 2 + len(delimiter)
