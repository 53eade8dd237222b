"""File objects for the brevan loops over a caller's handle: the interpreter's own kinds, whose
reads korvel may serve from larger ones, and a plain Python object that records every call, which
must get the loop's own calls; and those loops in Python, their calls one by one."""

import base64
import io

BUFFER_ERROR = "The buffer size must be equal or larger than the string being searched for."
CHUNK = 59049


def find_word_position_loop(file, word, start=0, buffer_size=65536):
    """`_StreamedDict._find_word_position` as a Python loop."""
    if buffer_size < len(word):
        raise ValueError(BUFFER_ERROR)
    file.seek(0, io.SEEK_END)
    file_size = file.tell()
    file.seek(start)
    overlap = len(word) - 1
    while True:
        p = file.tell()
        if overlap <= p < file_size:
            file.seek(p - overlap)
        buffer = file.read(buffer_size)
        if not buffer:
            return -1
        pos = buffer.find(word)
        if pos != -1:
            return file.tell() - (len(buffer) - pos)


def write_file_content_loop(file_to, file_from, encoding="utf-8", base64_encoding=False):
    """`Brevan._write_file_content_to_file` as a Python loop."""
    position = file_from.tell()
    file_from.seek(0)
    while True:
        chunk = file_from.read(CHUNK)
        if not chunk:
            break
        if base64_encoding:
            chunk = base64.b64encode(chunk)
        file_to.write(chunk.decode(encoding))
    file_from.seek(position)


class Recording:
    """A plain file-like object over another handle, recording each call it gets."""

    def __init__(self, handle):
        self.handle = handle
        self.calls = []

    def __getattr__(self, name):
        method = getattr(self.handle, name)

        def call(*args):
            self.calls.append((name, *args))
            return method(*args)

        return call


READERS = {
    "BufferedReader": lambda path: open(path, "rb"),
    "FileIO": lambda path: open(path, "rb", buffering=0),
    "BufferedRandom": lambda path: open(path, "r+b"),
    "BytesIO": lambda path: io.BytesIO(path.read_bytes()),
    "plain object": lambda path: Recording(open(path, "rb")),
}


def outcome(call, handle):
    """(what `call(handle)` returned or raised, as a comparable value, and the handle's position)."""
    try:
        result = call(handle)
    except Exception as error:  # noqa: BLE001 - the failure itself is compared
        result = (type(error), str(error))
    handle = getattr(handle, "handle", handle)
    return result, handle.tell()
