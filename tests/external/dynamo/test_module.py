import base64
import io
import logging

import pytest

import korvel.external.dynamo as dynamo_module
from korvel.core import File
from korvel.errors import ExecutionError, LicenseError
from korvel.external.dynamo import DynamoAnalysis, DynamoFile, convert_geometry_to_glb, get_dynamo_result
from korvel.external.generic import GenericAnalysis

from ...signature import assert_same_signature

MODULE = "korvel.external.dynamo"


def test_namespace_in_order():
    import json, struct, typing, xml.etree.ElementTree
    import numpy

    from korvel._vendor import trimesh

    names = [n for n in vars(dynamo_module) if not n.startswith("__") or n == "__all__"]
    assert names == ["base64", "json", "logging", "struct", "BytesIO", "np", "trimesh", "ET", "Any", "BinaryIO",
                     "List", "Tuple", "Dict", "Union", "Optional", "GenericAnalysis", "File", "__all__",
                     "trimesh_logger", "DynamoAnalysis", "DynamoFile", "get_dynamo_result", "convert_geometry_to_glb"]
    assert dynamo_module.__all__ == ["convert_geometry_to_glb", "DynamoAnalysis", "DynamoFile", "get_dynamo_result"]
    assert dynamo_module.ET is xml.etree.ElementTree and dynamo_module.np is numpy
    assert dynamo_module.trimesh is trimesh and trimesh.__name__ == "trimesh"
    assert dynamo_module.Optional is typing.Optional and dynamo_module.File is File
    assert dynamo_module.GenericAnalysis is GenericAnalysis
    assert dynamo_module.trimesh_logger is logging.getLogger("trimesh")
    assert dynamo_module.__doc__ is None


def test_declarations():
    assert DynamoAnalysis.__bases__ == (GenericAnalysis,) and type(DynamoAnalysis) is type(GenericAnalysis)
    assert [n for n in vars(DynamoAnalysis) if n != "_abc_impl" and (not n.startswith("__") or n == "__init__")] == ["_integration", "__init__"]
    assert DynamoAnalysis._integration == "dynamo"
    assert DynamoAnalysis.__doc__.startswith("::version(14.17.0)")
    assert "LicenseError" in DynamoAnalysis.__doc__ and "ExecutionError" in DynamoAnalysis.__doc__
    assert_same_signature(DynamoAnalysis.__init__,
                          "(self, files: 'Optional[List[Tuple[str, Union[BytesIO, File]]]]' = None, "
                          "executable_key: 'str' = 'dynamo', output_filenames: 'List[str]' = None)",
                          qualname="DynamoAnalysis.__init__", module=MODULE)
    assert ":raises ValueError:" in DynamoAnalysis.__init__.__doc__

    assert DynamoFile.__bases__ == (object,)
    assert DynamoFile.__doc__.strip().startswith("Dynamo file instantiated from an existing input .dyn file.")
    assert [n for n in vars(DynamoFile) if callable(vars(DynamoFile)[n])] == ["__init__", "generate", "update",
                                                                              "get_node_id"]
    assert_same_signature(DynamoFile.__init__, "self, file: File", qualname="DynamoFile.__init__", module=MODULE)
    assert_same_signature(DynamoFile.generate, "self -> File", qualname="DynamoFile.generate", module=MODULE)
    assert_same_signature(DynamoFile.update, "self, name: str, value: Any -> None", qualname="DynamoFile.update",
                          module=MODULE)
    assert_same_signature(DynamoFile.get_node_id, "self, name: str -> str", qualname="DynamoFile.get_node_id",
                          module=MODULE)
    assert "Dynamo input file (.dyn)." in DynamoFile.__init__.__doc__
    assert "Retrieve the unique node id by name." in DynamoFile.get_node_id.__doc__
    assert "Update the value of an input node with specified name." in DynamoFile.update.__doc__
    assert "Generate the (updated) Dynamo input file." in DynamoFile.generate.__doc__

    assert_same_signature(get_dynamo_result, "file: BinaryIO, id_: str -> str", qualname="get_dynamo_result",
                          module=MODULE)
    doc = get_dynamo_result.__doc__
    assert doc.strip().startswith("Extract results from a Dynamo output file (.xml) by means of a node 'id'")
    assert "Dynamo output file (.xml)." in doc and "Unique identifier of the output result node." in doc
    assert_same_signature(convert_geometry_to_glb, "file: File, filter: List[str] = None -> File",
                          qualname="convert_geometry_to_glb", module=MODULE)
    doc = " ".join(convert_geometry_to_glb.__doc__.split())
    assert "Convert a Dynamo geometry file (.json) to a GLB file, which can directly be used in a" in doc
    assert "Filter specific geometric objects by id, obtained by calling" in doc
    assert ":param file: Dynamo geometry file (.json)." in doc
    assert ":param filter: Filter geometric objects by id (default: include all)." in doc


@pytest.mark.parametrize("kwargs, key, files, outputs", [
    ({}, "dynamo", [], []),
    ({"files": [], "executable_key": "", "output_filenames": []}, "", [], []),
    ({"files": [("a.txt", io.BytesIO(b"a"))], "executable_key": None}, "", [{"filename": "a.txt", "body": "YQ=="}], []),
    ({"output_filenames": ["output.xml"]}, "dynamo", [], ["output.xml"]),
])
def test_job_content(platform, kwargs, key, files, outputs):
    job = DynamoAnalysis(**kwargs)
    assert (job._queue_name, job._version, job._result_content) == ("dynamo", 1, None)
    job.execute()
    (sent,) = platform.jobs
    assert sent.queue == "dynamo"
    assert sent.content_json() == {"files": files, "output_filenames": outputs, "executable_key": key,
                                   "version": 1, "execution_timeout": 25}


def test_positional_run_and_output_files(platform):
    platform.worker.script(result={"files": [{"filename": "output.xml", "body": base64.b64encode(b"<r/>").decode()}]})
    job = DynamoAnalysis([("graph.dyn", File.from_data(b"{}"))], "other", ["output.xml"])
    job.execute(timeout=60)
    sent = platform.jobs[0]
    assert sent.queue == "dynamo"
    assert sent.content_json()["executable_key"] == "other" and sent.content_json()["execution_timeout"] == 60
    first, second = job.get_output_file("output.xml"), job.get_output_file("output.xml")
    assert first is not second and first.getvalue() == second.getvalue() == b"<r/>"
    assert job.get_output_file("output.xml", as_file=True).getvalue_binary() == b"<r/>"
    assert job.get_output_file("missing.txt") is None


def test_refusals_and_worker_errors(platform):
    with pytest.raises(ValueError, match="Invalid call: should define `files`, `executable_key` or `output_filenames`"):
        DynamoAnalysis(executable_key=None)
    with pytest.raises(TypeError):
        DynamoAnalysis(None, "dynamo", None, None)
    with pytest.raises(TypeError):
        DynamoAnalysis(queue="dynamo")
    with pytest.raises(ValueError, match="first call .execute"):
        DynamoAnalysis().get_output_file("output.xml")
    platform.worker.script(status="FAILED", message="TOLP execution error")
    with pytest.raises(LicenseError, match="TOLP cannot be executed, please check license"):
        DynamoAnalysis().execute()
    platform.worker.script(status="FAILED", message="something else")
    with pytest.raises(ExecutionError, match="Something went wrong during the execution."):
        DynamoAnalysis().execute()


def test_subclass_runs_on_its_own_queue(platform):
    sub = type("Sub", (DynamoAnalysis,), {"_integration": "elsewhere"})
    sub(output_filenames=["x"]).execute()
    assert platform.jobs[0].queue == "elsewhere"
    assert platform.jobs[0].content_json()["executable_key"] == "dynamo"
