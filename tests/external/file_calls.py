"""File objects for the brevan loops over a caller's handle: the interpreter's own kinds, and a
plain Python object that records every call, each of which must get the loop's own calls; and
those loops in Python, their calls one by one."""

import base64
import io
import zlib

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
            p -= overlap
            file.seek(p)
        buffer = file.read(buffer_size)
        if not buffer:
            return -1
        # Mended: a read that brings fewer bytes than asked before the end is read on, or reads
        # shorter than the step back would never pass it.
        while len(buffer) < buffer_size and p + len(buffer) < file_size:
            more = file.read(buffer_size - len(buffer))
            if not more:
                break
            buffer += more
        pos = buffer.find(word)
        if pos != -1:
            return file.tell() - (len(buffer) - pos)


def stream_between_strings_loop(file, string_from, string_to, start, buffer_size):
    """`_StreamedDict._stream_between_strings` as a Python loop (both markers given)."""
    pos_start = find_word_position_loop(file, string_from, start, buffer_size)
    if pos_start == -1:
        raise ValueError(f"Could not find {string_from} in file.")
    pos_start += len(string_from)
    pos_end = find_word_position_loop(file, string_to, pos_start, buffer_size)
    if pos_end == -1:
        raise ValueError(f"Could not find {string_to} in file.")
    file.seek(pos_start)
    while (n := min(buffer_size, pos_end - file.tell())) > 0:
        data = file.read(n)
        if not data:
            return
        yield data


def check_value_start_loop(handle, start, key, encoding):
    """korvel's refusal of a value that is not a string: only blanks before its opening quote."""
    quote = '"'.encode(encoding)
    blanks = [blank.encode(encoding) for blank in " \t\n\r"]
    longest = max(len(quote), *map(len, blanks))
    handle.seek(start)
    rest, at_end = b"", False
    while True:
        while not at_end and len(rest) < longest:
            more = handle.read(4096)
            if not more:
                at_end = True
            else:
                # Added as a read is to bytes, through its __radd__ too; a text stream's read
                # counts as its UTF-8.
                rest = rest + (more.encode("utf-8", "surrogatepass") if isinstance(more, str) else more)
        if len(rest) == 0 or rest[:len(quote)] == quote:
            return
        blank = next((blank for blank in blanks if rest[:len(blank)] == blank), None)
        if blank is None:
            if at_end and len(rest) < longest:
                return
            raise ValueError(f"Value of key {key} in file is not a string")
        rest = rest[len(blank):]


def stream_dict_value_loop(view, key, buffer_size=65536):
    """`_StreamedDict.stream_dict_value` as a Python loop, for a one-byte encoding."""
    key_string = f'"{key}":'.encode(view._encoding)
    # getattr: the attribute syntax, once specialized, may read `_file` at a remembered place in
    # the view's dict and skip the comparisons that a look-up makes with a key planted before it.
    with getattr(view, "_file").open_binary() as handle:
        pos = find_word_position_loop(handle, key_string)
        if pos == -1:
            raise ValueError(f"Could not find key {key} in file")
        start = pos + len(key_string)
        check_value_start_loop(handle, start, key, view._encoding)
        for chunk in stream_between_strings_loop(handle, b'"', b'"', start, buffer_size):
            yield chunk.decode(view._encoding)


def get_value_as_file_loop(view, key, base64_decode=True, decompress=False, stream=None):
    """`_StreamedDict.get_value_as_file` as a Python loop over `stream` (by default the loop of
    stream_dict_value): the bytes of the File it gives, or None."""
    decoding = base64_decode or decompress
    decompressor = zlib.decompressobj(16 + zlib.MAX_WBITS)
    out, pending, fed = [], "", False

    def blocks(size):
        nonlocal pending, fed
        while len(pending) >= size:
            block, pending = base64.b64decode(pending[:size]), pending[size:]
            fed = fed or bool(block)
            out.append(decompressor.decompress(block) if decompress else block)

    try:
        for chunk in stream or stream_dict_value_loop(view, key):
            if decoding:
                pending += chunk
                blocks(4 ** 8)
            else:
                out.append(chunk.encode(view._encoding))
        for size in (4 ** 8, 4 ** 7, 4 ** 6, 4 ** 5, 4 ** 4, 4 ** 3, 4 ** 2, 4) if decoding else ():
            blocks(size)
        if pending:
            raise ValueError("Value could not be decoded with base64 properly")
    except ValueError:
        return None
    if decompress and fed and not decompressor.eof:  # korvel refuses a truncated stream
        raise zlib.error("Error -5 while decompressing data: incomplete or truncated stream")
    return b"".join(out)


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

    def __enter__(self):
        self.calls.append(("__enter__",))
        return self

    def __exit__(self, *error):
        self.calls.append(("__exit__", error[0]))
        self.handle.close()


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
