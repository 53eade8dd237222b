import base64
import io

import pytest

import korvel.external
from korvel.core import File
from korvel.errors import LicenseError
from korvel.external import numira as numira_module
from korvel.external.numira import NumiraAnalysis

from ..signature import assert_same_signature


def test_declarations():
    assert numira_module.__all__ == ["NumiraAnalysis"]
    assert NumiraAnalysis.__bases__ == (korvel.external.GenericAnalysis,)
    assert NumiraAnalysis._integration == "numira"
    assert [n for n in vars(NumiraAnalysis) if callable(vars(NumiraAnalysis)[n])] == ["__init__"]
    assert_same_signature(NumiraAnalysis.__init__,
                          "(self, files: 'Optional[List[Tuple[str, Union[BytesIO, File]]]]' = None, "
                          "executable_key: 'str' = 'numira', output_filenames: 'List[str]' = None)",
                          qualname="NumiraAnalysis.__init__", module="korvel.external.numira")
    assert ":raises ValueError:" in NumiraAnalysis.__init__.__doc__
    doc = NumiraAnalysis.__doc__
    assert doc.startswith("::version(14.17.0)") and '"input2.txt"' in doc
    assert doc.rstrip().endswith("korvel.errors.ExecutionError: generic error. Error message provides more information")


def test_default_job_is_exact(platform):
    job = NumiraAnalysis()
    assert (job._files, job._executable_key, job._output_filenames) == ([], "numira", [])
    job.execute()
    (sent,) = platform.jobs
    assert sent.queue == "numira"
    assert sent.content == (b'{"files": [], "output_filenames": [], "executable_key": "numira", '
                            b'"version": 1, "execution_timeout": 25}')


def test_positional_arguments_and_own_key(platform):
    platform.worker.script(result={"files": [{"filename": "output.txt", "body": "b3V0"}]})
    job = NumiraAnalysis([("input1.txt", io.BytesIO(b"in"))], "other", ["output.txt"])
    job.execute(timeout=60)
    sent = platform.jobs[0]
    assert sent.queue == "numira"
    assert sent.content_json() == {
        "files": [{"filename": "input1.txt", "body": base64.b64encode(b"in").decode()}],
        "output_filenames": ["output.txt"], "executable_key": "other", "version": 1, "execution_timeout": 60}
    assert job.get_output_file("output.txt").getvalue() == b"out"
    assert job.get_output_file("output.txt", as_file=True).getvalue_binary() == b"out"


def test_refuses_all_none_and_maps_worker_errors(platform):
    with pytest.raises(ValueError, match="Invalid call: should define `files`, `executable_key` or `output_filenames`"):
        NumiraAnalysis(executable_key=None)
    with pytest.raises(TypeError):
        NumiraAnalysis(None, "numira", None, None)
    platform.worker.script(status="FAILED", message="TOLP execution error")
    with pytest.raises(LicenseError, match="TOLP cannot be executed, please check license"):
        NumiraAnalysis().execute()


def test_subclass_sets_queue(platform):
    sub = type("Sub", (NumiraAnalysis,), {"_integration": "elsewhere"})
    sub(files=[("a.txt", File.from_data(b"a"))]).execute()
    assert platform.jobs[0].queue == "elsewhere"
