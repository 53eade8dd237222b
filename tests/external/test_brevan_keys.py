"""brevan's shortcuts and dicts whose keys are not exact str: a look-up in such a dict runs the
key's __eq__ on a hash collision (and hashing the key runs its __hash__), which may delete the key,
raise or switch greenlets. Wherever such a key sits in a dict that a shortcut looks in (a file
object's, the view's or its File's instance dict, a module's globals), korvel takes the loop's
steps and gives the loop's result."""

import base64
import binascii
import builtins
import gzip
import io
import random
import zlib

import pytest

import korvel.core as core
from korvel.core import File
from korvel.external.brevan import Brevan, _StreamedDict
from tests.external import file_calls
from tests.external.brevan_fixtures import beside_a_thread  # noqa: F401 - fixture
from tests.runtime import fresh

PAYLOAD = random.Random(21).randbytes(300_000)
SOURCE = random.Random(22).randbytes(200_000)
RESULT = b'{"a": 1, "k": "' + base64.b64encode(gzip.compress(PAYLOAD, 1)) + b'", "z": "end"}'


class Key(str):
    """A key whose hash is that of `name`, so that a look-up of `name` compares with it; once armed,
    the next hash or comparison runs `action(key)`."""

    def __new__(cls, name, home, action):
        key = super().__new__(cls, "key that runs code")
        key.name, key.home, key.action, key.armed = name, home, action, False
        return key

    def fire(self):
        if self.armed:
            self.armed = False
            self.action(self)

    def __hash__(self):
        self.fire()
        return hash(self.name)

    def __eq__(self, other):
        self.fire()
        return str.__eq__(self, other)


def deletes_itself(key):
    del key.home[key]


def raises(key):
    raise RuntimeError("raised by a key")


def switches(key):
    # To the scheduler's greenlet, which switches straight back.
    greenlet = pytest.importorskip("greenlet")
    if greenlet.getcurrent().parent is not None:
        greenlet.getcurrent().parent.switch("switched")


ACTIONS = {"deletes itself": deletes_itself, "raises": raises, "switches greenlets": switches}


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the failure itself is compared
        if isinstance(error, SystemError) and isinstance(error.__cause__, RuntimeError):
            # The interpreter's specializer may look the key up too, and lose its error to the
            # next call: the error is the key's all the same.
            error = error.__cause__
        return type(error), str(error)


def copy(tmp_path, write):
    """A base64 copy from a reader of the caller's into a StringIO."""
    path = tmp_path / "source"
    path.write_bytes(SOURCE)
    r, w = open(path, "rb"), io.StringIO()

    def call():
        with r:
            result = outcome(lambda: write(w, r, base64_encoding=True))
            return result, r.tell(), w.getvalue()

    return {"reader": r.__dict__, "writer": w.__dict__}, call


def search(tmp_path, find):
    """The key search on a reader of the caller's, long enough to read ahead in."""
    path = tmp_path / "searched"
    path.write_bytes(b"." * (1 << 20) + b"WORD")
    r = open(path, "rb")

    def call():
        with r:
            return outcome(lambda: find(r, b"WORD")), r.tell()

    return {"reader": r.__dict__}, call


def extraction(tmp_path, extract):
    """get_value_as_file(decompress=True) of a view over a File."""
    path = tmp_path / "r.json"
    path.write_bytes(RESULT)
    view = _StreamedDict(File.from_path(path))

    def call():
        result = outcome(lambda: extract(view))
        return result.getvalue_binary() if isinstance(result, File) else result

    return {"view": view.__dict__, "File": view._file.__dict__}, call


MODULES = {"base64": vars(base64), "binascii": vars(binascii), "zlib": vars(zlib), "korvel.core": vars(core),
           "builtins": vars(builtins)}

# (the call and its loop, the dict the key sits in, the name whose look-up meets it)
CASES = {
    "copy, reader": (copy, "reader", "read"),
    "copy, writer": (copy, "writer", "write"),
    "copy, base64": (copy, "base64", "b64encode"),
    "copy, binascii": (copy, "binascii", "b2a_base64"),
    "search, reader": (search, "reader", "read"),
    "extraction, view": (extraction, "view", "_file"),
    "extraction, File": (extraction, "File", "_path"),
    "extraction, base64": (extraction, "base64", "b64decode"),
    "extraction, zlib": (extraction, "zlib", "decompressobj"),
    "extraction, korvel.core": (extraction, "korvel.core", "open"),
    "extraction, builtins": (extraction, "builtins", "open"),
}
CALLS = {
    copy: (Brevan._write_file_content_to_file, file_calls.write_file_content_loop),
    search: (_StreamedDict._find_word_position, file_calls.find_word_position_loop),
    extraction: (lambda view: view.get_value_as_file("k", decompress=True),
                 lambda view: file_calls.get_value_as_file_loop(view, "k", decompress=True)),
}


def plant(home, name, action):
    """A Key in `home` that a look-up of `name` meets, armed: put before the entry of `name`, which
    then follows it on the same probe sequence."""
    key = Key(name, home, action)
    if name in home:
        value = home.pop(name)
        home[key] = "planted"
        home[name] = value
    else:
        home[key] = "planted"
    key.armed = True
    return key


def in_a_greenlet(call):
    """`call()` in a greenlet of its own, switched back into whenever it switches out."""
    greenlet = pytest.importorskip("greenlet")
    task = greenlet.greenlet(call)
    result = task.switch()
    while not task.dead:
        result = task.switch()
    return result


def outcomes_with_a_key(tmp_path, case, action):
    """The outcomes of korvel's call and of its loop, each with the key planted and armed."""
    if action == "switches greenlets" and fresh.SANITIZED:
        pytest.skip("greenlet's stack copies read AddressSanitizer's guard zones")
    make, where, name = CASES[case]
    outcomes = []
    for i, run in enumerate(CALLS[make]):
        folder = tmp_path / str(i)
        folder.mkdir()
        dicts, call = make(folder, run)
        home = MODULES.get(where) or dicts[where]
        key = plant(home, name, ACTIONS[action])
        try:
            outcomes.append(in_a_greenlet(call) if action == "switches greenlets" else call())
        finally:
            key.armed = False
            home.pop(key, None)
    return outcomes


@pytest.mark.usefixtures("beside_a_thread")  # the copy and the search shortcut only beside one
@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize("case", CASES)
def test_a_key_that_runs_code_gets_the_loops_result(tmp_path, case, action):
    korvel, loop = outcomes_with_a_key(tmp_path, case, action)
    assert korvel == loop


# Alone, the copy calls base64's own encoder piece by piece.
@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize("case", ["copy, base64", "copy, binascii"])
def test_a_key_in_the_encoders_modules_gets_the_loops_result_alone(tmp_path, case, action):
    korvel, loop = outcomes_with_a_key(tmp_path, case, action)
    assert korvel == loop


def test_a_key_that_frees_itself_while_the_copy_checks_the_reader():
    # The key's hash, once asked, deletes the key from the reader's dict, which held its last
    # reference: under the debug allocator a use of it after that shows.
    run = fresh.run("""
        import io, os, tempfile, threading
        from korvel.external.brevan import Brevan
        stop = threading.Event(); threading.Thread(target=stop.wait).start()
        p = os.path.join(tempfile.mkdtemp(), "s"); open(p, "wb").write(b"x" * 100)
        r = open(p, "rb"); armed = []
        class Key(str):
            def __hash__(self):
                if armed and armed.pop(): del r.__dict__[self]
                return 12345
            __eq__ = str.__eq__
        r.__dict__[Key("zz")] = 1; armed.append(1)
        w = io.StringIO()
        try: print(Brevan._write_file_content_to_file(w, r, base64_encoding=True), len(w.getvalue()))
        finally: stop.set()
        """, env={"PYTHONMALLOC": "debug"})
    assert (run.returncode, run.stdout) == (0, "None 136\n"), run.stderr
