"""File objects for the brevan loops over a caller's handle: the interpreter's own kinds, whose
reads korvel may serve from larger ones, and a plain Python object that records every call, which
must get the loop's own calls."""

import io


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
