import base64
import importlib
import inspect
import io

import pytest

from korvel.core import File
from korvel.errors import LicenseError
from korvel.external.python import PythonAnalysis

VARIANTS = [
    ("hollin", "HollinAnalysis", "building-structure program", 1),
    ("bexar", "BexarAnalysis", "structural program", 1),
    ("terrox", "TerroxAnalysis", "geotechnical finite-element program", 1),
    ("stelva", "StelvaAnalysis", "steel-structure modelling program", 1),
    ("modrin", "ModrinAnalysis", "building-model program", 2),
]


@pytest.fixture(params=VARIANTS, ids=[v[0] for v in VARIANTS])
def variant(request):
    word, name, program, inputs = request.param
    module = importlib.import_module(f"korvel.external.{word}")
    return word, module, getattr(module, name), program, inputs


def test_declaration(variant):
    word, module, cls, program, inputs = variant
    assert module.__all__ == [cls.__name__]
    namespace = {}
    exec(f"from korvel.external.{word} import *", namespace)
    assert set(namespace) - {"__builtins__"} == {cls.__name__}
    assert cls.__bases__ == (PythonAnalysis,) and cls.__module__ == f"korvel.external.{word}"
    assert cls._integration == word
    assert set(vars(cls)) <= {"__module__", "__doc__", "_integration", "__abstractmethods__", "_abc_impl",
                              "__qualname__"}
    assert inspect.signature(cls) == inspect.signature(PythonAnalysis)
    doc = cls.__doc__
    assert doc.startswith("::version(14.17.0)") and program in " ".join(doc.split())
    assert f'"run_{word}.py"' in doc and doc.count('("input') == inputs
    assert doc.rstrip().endswith("korvel.errors.ExecutionError: generic error. Error message provides more information")


def test_runs_like_python_analysis_on_its_queue(platform, variant):
    word, _, cls, _, _ = variant

    def run(job_class):
        platform.worker.script(result={"files": [{"filename": "output.txt", "body": "b3V0"}]})
        job = job_class(File.from_data(b"run()"), "", [("input1.txt", io.BytesIO(b"in"))], ["output.txt"])
        job.execute(timeout=60)
        return platform.jobs[-1], job.get_output_file("output.txt")

    plain_job, plain_out = run(PythonAnalysis)
    job, out = run(cls)
    assert (plain_job.queue, job.queue) == ("python", word)
    assert job.content == plain_job.content
    assert out.getvalue_binary() == plain_out.getvalue_binary() == base64.b64decode("b3V0")


def test_checks_and_errors_are_inherited(platform, variant):
    _, _, cls, _, _ = variant
    with pytest.raises(ValueError, match="should define `script` or `script_key`"):
        cls()
    platform.worker.script(status="FAILED", message="TOLP execution error")
    with pytest.raises(LicenseError):
        cls(script_key="k").execute()
    with pytest.raises(TypeError):
        cls(script_key="k").get_output_file("x", as_file=True)


def test_subclass_sets_queue(platform, variant):
    _, _, cls, _, _ = variant
    sub = type("Sub", (cls,), {"_integration": "elsewhere"})
    sub(script_key="k").execute()
    assert platform.jobs[0].queue == "elsewhere"
