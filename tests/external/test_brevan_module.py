"""korvel.external.brevan as a module: what loading binds, the signatures and argument errors of
its functions against plain defs, re-import, reference counts and module names read at call time."""

import abc
import importlib
import io
import logging
import os
import subprocess
import sys
import textwrap
import types

import pytest

import korvel.core
import korvel.errors
import korvel.external.brevan as brevan
from korvel.external.brevan import Brevan, _JobContent, _StreamedDict, _get_file_body

from ..signature import assert_same_binding_errors, assert_same_signature, plain_def, raw

RESULT_CONTENT_NOT_PRESENT = "result_content is None, first call .execute() before calling get_output()"


SIGNATURES = [
    (raw(_JobContent, "__init__"), "_JobContent.__init__", "self, _dict: dict = None, **kwargs: Any", None),
    (raw(_JobContent, "_serialize"), "_JobContent._serialize", "self", "dict"),
    (raw(_StreamedDict, "__init__"), "_StreamedDict.__init__", "self, file: File, encoding: str = 'utf-8'", None),
    (raw(_StreamedDict, "from_url"), "_StreamedDict.from_url", "cls, url: str, encoding: str = 'utf-8'", "_StreamedDict"),
    (raw(_StreamedDict, "from_dict"), "_StreamedDict.from_dict", "cls, d: dict, encoding: str = 'utf-8'", "_StreamedDict"),
    (raw(_StreamedDict, "keys"), "_StreamedDict.keys", "self", "KeysView[str]"),
    (raw(_StreamedDict, "__contains__"), "_StreamedDict.__contains__", "self, item: Any", "bool"),
    (raw(_StreamedDict, "__getitem__"), "_StreamedDict.__getitem__", "self, item: str", "Any"),
    (raw(_StreamedDict, "get"), "_StreamedDict.get", "self, key: str, default: Any = None", "Any"),
    (raw(_StreamedDict, "items"), "_StreamedDict.items", "self", "ItemsView[str, Any]"),
    (raw(_StreamedDict, "to_dict"), "_StreamedDict.to_dict", "self", "dict"),
    (raw(_StreamedDict, "stream_dict_value"), "_StreamedDict.stream_dict_value",
     "self, key: str, *, buffer_size: int = 65536", "Iterator[str]"),
    (raw(_StreamedDict, "get_value_as_file"), "_StreamedDict.get_value_as_file",
     "self, key: str, *, base64_decode: bool = True, decompress: bool = False", "Optional[File]"),
    (raw(_StreamedDict, "_stream_between_strings"), "_StreamedDict._stream_between_strings",
     "cls, file: IO, string_from: AnyStr, string_to: AnyStr = None, *, start: int = 0, buffer_size: int = 65536",
     "Iterator[AnyStr]"),
    (raw(_StreamedDict, "_find_word_position"), "_StreamedDict._find_word_position",
     "file: IO, word: AnyStr, *, start: int = 0, buffer_size: int = 65536", "int"),
    (raw(Brevan, "__init__"), "Brevan.__init__", "self, queue_name: str, version: int", None),
    (raw(Brevan, "_generate_job_content"), "Brevan._generate_job_content", "self", "_JobContent"),
    (raw(Brevan, "_write_job_content"), "Brevan._write_job_content", "self, w: TextIO", "None"),
    (raw(Brevan, "_get_job_content"), "Brevan._get_job_content", "self, timeout: int", "Union[File, dict]"),
    (raw(Brevan, "_upload_job_content"), "Brevan._upload_job_content",
     "upload_url: str, upload_data: dict, job_content: Union[File, dict]", "None"),
    (raw(Brevan, "_handle_execution_error"), "Brevan._handle_execution_error", "self, message: str", "None"),
    (raw(Brevan, "_handle_generic_error"), "Brevan._handle_generic_error", "self, message: str, status: str", "None"),
    (raw(Brevan, "execute"), "Brevan.execute", "self, timeout: int = 25", "None"),
    (raw(Brevan, "_get_result_content"), "Brevan._get_result_content", "self", "Union[dict, _StreamedDict]"),
    (raw(Brevan, "_get_result"), "Brevan._get_result",
     "self, key: str, *, as_file: bool, base64_decode: bool = True", "Optional[Union[BytesIO, File]]"),
    (raw(Brevan, "_write_file_content_to_file"), "Brevan._write_file_content_to_file",
     "file_to: TextIO, file_from: BinaryIO, *, encoding: str = 'utf-8', base64_encoding: bool = False", "None"),
    (brevan._get_file_body, "_get_file_body", "file_content: str, encoding: str = 'utf-8'", "Optional[BytesIO]"),
    (brevan._get_zivizor_file_body, "_get_zivizor_file_body", "result_content: dict, extension: str",
     "Optional[BytesIO]"),
]


BAD_CALLS = [
    ((), {}),
    (("a", "b", "c", "d", "e", "f", "g"), {}),
    (("a",), {"nonsense": 1}),
    (("a", "b"), {"self": 1}),
    (("a",), {"key": "k"}),
]


@pytest.mark.parametrize("function, qualname, parameters, returns", SIGNATURES, ids=[s[1] for s in SIGNATURES])
def test_signature_and_argument_errors_are_those_of_a_plain_def(function, qualname, parameters, returns):
    arrow = f" -> {returns}" if returns else ""
    assert_same_signature(function, parameters + arrow, qualname=qualname, module="korvel.external.brevan",
                          calls=BAD_CALLS)


def test_bound_method_errors_are_those_of_a_plain_def():
    job = Brevan("q", 1)
    expected = types.MethodType(plain_def("self, key, *, as_file, base64_decode=True", "Brevan._get_result"), job)
    calls = [(("k",), {}), (("k", True), {}), ((), {"key": "k", "as_file": 1, "extra": 2})]
    assert_same_binding_errors(job._get_result, expected, calls)


def test_loading_binds_the_constants():
    assert brevan.logger is logging.getLogger("korvel.external.brevan")
    assert brevan.RESULT_CONTENT_NOT_PRESENT == RESULT_CONTENT_NOT_PRESENT
    assert brevan._BASE64_MIN_DECODE_CHUNK == 4 and type(brevan._BASE64_MIN_DECODE_CHUNK) is int
    zivizor = brevan._zivizor_exception_map
    assert len(zivizor) == 6
    assert all(type(v) is tuple and v[1] is korvel.errors.ExecutionError for v in zivizor.values())
    assert brevan.File is korvel.core.File and brevan.ExecutionError is korvel.errors.ExecutionError
    for name in ("base64", "json", "time", "zlib", "ABC", "BytesIO", "SEEK_END", "cast", "_Context",
                 "_MultipartEncoder", "_get_wait_times_for_stepwise_polling"):
        assert hasattr(brevan, name), name
    assert brevan.__doc__ is None


def test_classes_have_their_bases_and_metaclass():
    assert type(Brevan) is abc.ABCMeta and Brevan.__bases__ == (abc.ABC,)
    assert Brevan.__abstractmethods__ == frozenset()
    assert Brevan._multipart_job_content is False
    assert Brevan.__annotations__ == {"_multipart_job_content": "bool"}
    assert _JobContent.__bases__ == (korvel.core._SerializableObject,)
    assert _StreamedDict.__bases__ == (object,) and not issubclass(_StreamedDict, dict)
    assert isinstance(_StreamedDict.__dict__["from_url"], classmethod)
    assert isinstance(Brevan.__dict__["_upload_job_content"], staticmethod)
    assert isinstance(Brevan.__dict__["_job_content"], property) and Brevan.__dict__["_job_content"].fset is None
    assert Brevan.__doc__ and "Brevan" not in dir(_StreamedDict)
    job = Brevan("generic", 1)
    assert (job._queue_name, job._result_content, job._version) == ("generic", None, 1)
    assert list(vars(job)) == ["_queue_name", "_result_content", "_version"]


def test_abstract_marks_of_a_python_subclass_stop_instantiation():
    class Partial(Brevan):
        @abc.abstractmethod
        def get_output_file(self):
            ...

    with pytest.raises(TypeError, match="abstract"):
        Partial("q", 1)


def test_reimport_returns_the_same_module():
    name = "korvel.external.brevan"
    assert importlib.import_module(name) is brevan
    del sys.modules[name]
    try:
        again = importlib.import_module(name)
        assert again is brevan
        assert again.Brevan is Brevan
    finally:
        sys.modules[name] = brevan


def test_module_names_are_read_at_call_time(monkeypatch, caplog):
    seen = []
    monkeypatch.setattr(brevan, "_get_file_body", lambda body: seen.append(body) or "decoded")
    job = Brevan("q", 1)
    job._result_content = {"k": "Ym9keQ=="}
    assert job._get_result("k", as_file=False) == "decoded"
    assert seen == ["Ym9keQ=="]

    monkeypatch.setattr(brevan, "RESULT_CONTENT_NOT_PRESENT", "no result yet")
    monkeypatch.setattr(brevan, "logger", logging.getLogger("rebound.logger"))
    with caplog.at_level(logging.ERROR), pytest.raises(ValueError, match="^no result yet$"):
        Brevan("q", 1)._get_result_content()
    assert [(r.name, r.getMessage()) for r in caplog.records] == [("rebound.logger", "no result yet")]


def test_no_reference_leaks_in_a_loop_of_calls():
    key = "".join(["ke", "y"])
    body = "".join(["aGVs", "bG8="])
    members = {"a": [1, 2]}
    message = "".join(["Some", "thing"])
    view = _StreamedDict.from_dict({key: body, "n": 1})
    job = Brevan("q", 1)
    job._result_content = {key: body}
    source = io.BytesIO(b"x" * 1000)
    watched = [key, body, members, message, view, job, source]
    plain = plain_def("a", "f")

    def calls():
        _get_file_body(body)
        job._handle_generic_error(message, message)
        job._get_result(key, as_file=False)
        _JobContent(members)._serialize()
        _JobContent(a=members)
        view.get(key)
        view.get("missing", members)
        list(view.stream_dict_value(key))
        next(view.stream_dict_value(key))  # dropped before its end
        Brevan._write_file_content_to_file(io.StringIO(), source, base64_encoding=True)
        for failing in (lambda: job._get_result(message, as_file=False),
                        lambda: job._get_result(key),
                        lambda: view[message],
                        lambda: list(view.stream_dict_value("n")),
                        lambda: plain()):
            try:
                failing()
            except (KeyError, TypeError, ValueError):
                pass

    calls()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(300):
        calls()
    assert [sys.getrefcount(o) for o in watched] == before


def test_a_failed_load_reports_its_init_entry_and_a_later_import_succeeds():
    # In a fresh interpreter: this one has loaded the module for good.
    code = textwrap.dedent("""
        import traceback
        import korvel.core as core
        saved = core._MultipartEncoder
        del core._MultipartEncoder
        try:
            import korvel.external.brevan
        except ImportError as error:
            print(error)
            print("".join(traceback.format_exception(type(error), error, error.__traceback__)))
        core._MultipartEncoder = saved
        import korvel.external.brevan
        print(korvel.external.brevan.Brevan.__name__)
        """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}).stdout
    assert out.startswith("cannot import name _MultipartEncoder\n")
    assert "init korvel.external.brevan" in out and "init korvel.external.generic" in out
    assert out.rstrip().endswith("Brevan")
