import base64
import io
import json
import logging

import pytest

from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external.ombrix import LoadCase, LoadCombination, Model, OmbrixAnalysis

EMPTY = {"Functions": [], "Properties": []}


def empty_model_content(command, timeout=25, **extra):
    payload = {key: EMPTY for key in ["References", "Materials", "Nodes", "CrossSections", "Lines", "Domains",
                                      "NodesSupports", "LineSupports", "LoadCases", "Loads", "LoadCombinations"]}
    payload["Calculation"] = {"Functions": [["LinearAnalysis", {"UserInteraction": 1}]], "Properties": []}
    results = {"LoadCombinations": [], "LoadCases": [], "Forces": EMPTY, "Displacements": EMPTY, "Sections": EMPTY}
    return {"Model": payload, "Results": results, "command": command, **extra, "version": 1,
            "execution_timeout": timeout}


def test_construction():
    model = Model()
    job = OmbrixAnalysis(model)
    assert (job._queue_name, job._version, job._result_content) == ("ombrix", 1, None)
    assert (job._model, job._return_results, job._return_model, job._report_template) == (model, True, False, None)
    with pytest.raises(TypeError):
        OmbrixAnalysis(model, True)
    OmbrixAnalysis(model, return_results=False, return_model=False)  # refused only when the job runs


@pytest.mark.parametrize("flags, command", [
    ({}, "Run"),
    ({"return_model": True}, "RunReturnModel"),
    ({"return_results": False, "return_model": True}, "CreateModel"),
    ({"return_results": 1, "return_model": []}, "Run"),
])
def test_job_content(platform, flags, command):
    OmbrixAnalysis(Model(), **flags).execute(timeout=10)
    (job,) = platform.jobs
    assert job.queue == "ombrix"
    assert job.content == json.dumps(empty_model_content(command, 10)).encode()


def test_result_requests_list_every_case_and_combination(platform):
    model = Model()
    model.load_cases._objects.extend(LoadCase(i, f"LC{i}") for i in (1, 2, 3))
    model.load_combinations._objects.extend(LoadCombination(i, f"C{i}") for i in (1, 2))
    model.results._force_instructions.add_function("LineForcesByLoadCaseId", {"LineId": 1})
    model.sections._instructions.add_function("Add", {"Name": "S1"})
    OmbrixAnalysis(model).execute()
    sent = platform.jobs[0].content_json()
    assert list(sent) == ["Model", "Results", "command", "version", "execution_timeout"]
    assert sent["Results"] == {
        "LoadCombinations": [1, 2], "LoadCases": [1, 2, 3],
        "Forces": {"Functions": [["LineForcesByLoadCaseId", {"LineId": 1}]], "Properties": []},
        "Displacements": EMPTY, "Sections": {"Functions": [["Add", {"Name": "S1"}]], "Properties": []}}
    assert "Sections" not in sent["Model"] and "S1" not in json.dumps(sent["Model"])


def test_both_flags_false(platform):
    model = Model()
    job = OmbrixAnalysis(model, return_results=False, return_model=False)
    with pytest.raises(ValueError, match=r"^At least one of 'return_results' or 'return_model' should be True\.$"):
        job.execute()
    assert not any(j.uploaded or j.started for j in platform.jobs)
    assert model._calculations._serialize() == EMPTY and job._result_content is None


def test_running_twice_sends_the_same_content(platform):
    model = Model()
    job = OmbrixAnalysis(model)
    job.execute()
    job.execute()
    OmbrixAnalysis(model).execute()
    first, second, third = (j.content for j in platform.jobs)
    assert first == second == third == json.dumps(empty_model_content("Run")).encode()


@pytest.mark.parametrize("template, text", [
    (io.BytesIO(b"\x00report\xff"), base64.b64encode(b"\x00report\xff").decode()),
    (File.from_data(b"\x00report\xff"), base64.b64encode(b"\x00report\xff").decode()),
    (io.BytesIO(), ""),
])
def test_report_template(platform, template, text):
    if isinstance(template, io.BytesIO):
        template.read()  # the whole buffer is sent, wherever the stream stands
    OmbrixAnalysis(Model(), report_template=template).execute()
    assert platform.jobs[0].content == json.dumps(empty_model_content("Run", report_template=text)).encode()


MODEL_BYTES = bytes(range(256))
RESULT_BYTES = b"result file"
REPLY = {"ModelFile": base64.b64encode(MODEL_BYTES).decode(), "Forces": {"a": [1, 2]},
         "ResultFile": base64.b64encode(RESULT_BYTES).decode(), "Displacements": {}, "Sections": {"s": 1}}


def test_getters(platform):
    platform.worker.script(result=REPLY)
    job = OmbrixAnalysis(Model(), return_model=True)
    job.execute()
    results = job.get_results()
    assert list(results.items()) == [("Forces", {"a": [1, 2]}), ("Displacements", {}), ("Sections", {"s": 1})]
    assert results["Forces"] is job._result_content["Forces"] and results is not job.get_results()
    model_file = job.get_model_file()
    assert isinstance(model_file, io.BytesIO) and model_file.tell() == 0 and model_file.read() == MODEL_BYTES
    assert job.get_model_file() is not model_file
    as_file = job.get_model_file(as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == MODEL_BYTES
    assert job.get_result_file().getvalue() == RESULT_BYTES
    assert job.get_result_file(as_file=True).getvalue_binary() == RESULT_BYTES
    with pytest.raises(TypeError):
        job.get_model_file(True)


def test_flags_guard_the_file_getters(platform):
    platform.worker.script(result=REPLY)
    job = OmbrixAnalysis(Model(), return_results=False, return_model=True)
    job.execute()
    with pytest.raises(ValueError, match=r"^The result file is not available when return_results = False$"):
        job.get_result_file()
    assert list(job.get_results()) == ["Forces", "Displacements", "Sections"]
    job = OmbrixAnalysis(Model())
    with pytest.raises(ValueError, match=r"^The model is not available when return_model = False$"):
        job.get_model_file(as_file=True)


@pytest.mark.parametrize("getter", ["get_results", "get_result_file"])
def test_getters_before_execute(getter, caplog):
    with pytest.raises(ValueError, match=r"^result_content is None, first call \.execute\(\) before calling get_output\(\)$"):
        getattr(OmbrixAnalysis(Model()), getter)()


def test_empty_and_missing_files(platform, caplog):
    platform.worker.script(result={"ModelFile": "", "Forces": {}})
    job = OmbrixAnalysis(Model(), return_model=True)
    job.execute()
    with caplog.at_level(logging.ERROR):
        assert job.get_model_file() is None and job.get_model_file(as_file=True) is None
    assert "result_content is None" in caplog.text
    with pytest.raises(KeyError):
        job.get_result_file()


def test_failed_job_keeps_the_earlier_reply(platform):
    platform.worker.script(result=REPLY)
    job = OmbrixAnalysis(Model())
    job.execute()
    platform.worker.script(status="FAILED", message="anything")
    with pytest.raises(ExecutionError, match=r"^Something went wrong during the execution\.$"):
        job.execute()
    assert job.get_results()["Sections"] == {"s": 1}


def test_model_built_through_every_interface(platform):
    from korvel.external.ombrix import CircleArc, Domain, Load, Material

    model = Model()
    vector = model.references.create_vector((0, 0, 0), (0, 0, 1))
    material = model.materials.add_from_catalog("C30/37", Material.DesignCode.EURO_CODE)
    css = model.cross_sections.create_circular(0.3, name="D300")
    start, end = model.nodes.create(0, 0, 0), model.nodes.create(4.0, 0, 0)
    line = model.lines.create(start, end)
    arc = model.lines.create(end, start, CircleArc((2.0, 0, 0), (0, 0, 1), 3.14))
    beam = line.define_as_beam(material, css, local_z_reference=vector)
    line.split_by_number(4)
    domain = model.domains.create([line, arc], surface_type=Domain.SurfaceType.PLATE, thickness=0.25,
                                  material=material)
    domain.generate_mesh(Domain.MeshGeometry.TRIANGLE, 0.5, fit_to_line_loads=0.1)
    domain.set_eccentricity(Domain.EccentricityType.CONSTANT, ecc_1=0.05)
    support = model.node_supports.create_relative_to_member(start, stiffness_z=1e10)
    model.line_supports.create_on_member(beam, 100, 200, 300)
    dead = model.load_cases.create("Dead")
    model.loads.create_beam_self_weight(dead, beam)
    model.loads.create_domain_constant(dead, domain, (0, 0, -5.0))
    combination = model.load_combinations.create(LoadCombination.Type.ULS, {dead: 1.35})
    section = model.sections.create((0, 0, 0), (4.0, 0, 0), (0, 1, 0), name="S")
    model.results.nodal_displacements([end])
    model.results.nodal_support_forces([support], by_load_case=False)
    model.results.line_forces()
    model.results.section_surface_forces([section], [combination])
    OmbrixAnalysis(model).execute()

    zero = {"x": 0.0, "y": 0.0, "z": 0.0}
    ints = {"x": 0, "y": 0, "z": 0}
    ellipse = {"Center": ints, "NormalVector": ints, "Alfa": 0.0, "Ratio": 0.0, "StartAlfa": 0.0, "EndAlfa": 0.0}
    axes = ("x", "y", "z", "xx", "yy", "zz")

    def only(*functions, properties=()):
        return {"Functions": [list(f) for f in functions], "Properties": [list(p) for p in properties]}

    expected = {
        "Model": {
            "References": only(["Add", {"Item": {"ReferenceType": 2, "ReferenceData": {
                "Point": {"P": zero}, "Vector": {"P1": ints, "P2": {"x": 0, "y": 0, "z": 1}},
                "Axis": {"P1": zero, "P2": zero}, "Plane": {"P1": zero, "P2": zero, "P3": zero},
                "Beta": {"Beta": 0.0}}}}]),
            "Materials": only(["AddFromCatalog", {"NationalDesignCode": 2, "MaterialName": "C30/37"}]),
            "Nodes": only(["Add", {"x": 0, "y": 0, "z": 0}], ["Add", {"x": 4.0, "y": 0, "z": 0}]),
            "CrossSections": only(["AddCircle", {"Name": "D300", "d": 0.3}]),
            "Lines": only(
                ["Add", {"StartNode": 1, "EndNode": 2, "GeomType": 0, "GeomData": {
                    "CircleArc": {"Center": zero, "NormalVector": zero, "Alfa": 0.0}, "EllipseArc": ellipse}}],
                ["Add", {"StartNode": 2, "EndNode": 1, "GeomType": 1, "GeomData": {
                    "CircleArc": {"Center": {"x": 2.0, "y": 0, "z": 0}, "NormalVector": {"x": 0, "y": 0, "z": 1},
                                  "Alfa": 3.14}, "EllipseArc": ellipse}}],
                ["DefineAsBeam", {"MaterialIndex": 1, "StartCrossSectionIndex": 1, "EndCrossSectionIndex": 1,
                                  "StartEccentricity": zero, "EndEccentricity": zero, "LineIndex": 1}],
                ["SplitByN", {"N": 4, "LineIndex": 1}],
                properties=[["Reference", {"ReferenceIndex": 1, "LineIndex": 1}]]),
            "Domains": only(
                ["Add", {"LineIds": [1, 2], "SurfaceAttr": {
                    "Thickness": 0.25, "SurfaceType": 3, "RefZId": 0, "RefXId": 0, "MaterialId": 1,
                    "ElasticFoundation": zero, "NonLinearity": ints, "Resistance": zero, "Characteristics": 0}}],
                ["GenerateMeshOnSelectedDomains", {"MeshParameters": {
                    "MeshSize": 0.5, "MeshType": 1, "IsFitToPointLoad": 0, "FitToPointLoadValue": 0.0,
                    "IsFitToLineLoad": 1, "FitToLineLoadValue": 0.1, "IsFitToSurfaceLoad": 0,
                    "FitToSurfaceLoadValue": 0.0, "MeshGeometryType": 0, "QuadMeshQuality": 2}, "DomainIds": [1]}],
                ["SetExcentricity", {"Index": 1, "DomainExcentricity": {
                    "ExcentricityType": 1, "exc1": 0.05, "exc2": 0.0, "exc3": 0.0, "P1": zero, "P2": zero,
                    "P3": zero, "GroupID": 0}}]),
            "NodesSupports": only(["AddNodalBeamRelative", {
                "Stiffnesses": {**dict.fromkeys(axes, 0.0), "z": 1e10}, "NonLinearity": dict.fromkeys(axes, 0),
                "Resistances": dict.fromkeys(axes, 0.0), "NodeId": 1, "BeamId": 1}]),
            "LineSupports": only(["AddBeamElasticFoundation", {
                "BeamId": 1, "StiffnessesXYZ": {"x": 100, "y": 200, "z": 300}, "NonLinearityXYZ": ints,
                "ResistancesXYZ": zero}]),
            "LoadCases": only(["Add", {"Name": "Dead", "LoadCaseType": 0}]),
            "Loads": only(["AddBeamSelfWeight", {"LineId": 1, "LoadCaseId": 1}],
                          ["AddDomainConstant", {"Data": {"LoadCaseId": 1, "DomainId": 1, "qx": 0, "qy": 0,
                                                          "qz": -5.0, "DistributionType": 0, "SystemGLR": 0}}]),
            "LoadCombinations": only(["Add", {"Name": "1", "CombinationType": 4, "Factors": [1.35],
                                              "LoadCaseIds": [1]}]),
            "Calculation": only(["LinearAnalysis", {"UserInteraction": 1}]),
        },
        "Results": {
            "LoadCombinations": [1], "LoadCases": [1],
            "Forces": only(["NodalSupportForceByLoadCombinationId", {"NodalSupportId": 1}],
                           ["LineForcesByLoadCaseId", {"LineId": 1}]),
            "Displacements": only(["NodalDisplacementByLoadCaseId", {"NodeId": 2}]),
            "Sections": only(
                ["Add", {"Section": {
                    "SectionType": 1, "Name": "S", "Visible": 0, "P": ints, "N": {"x": 0, "y": 1, "z": 0},
                    "SegmentEndP": {"x": 4.0, "y": 0, "z": 0}, "InAllResultBlocks": 1, "ResultBlock": {
                        "AnalysisType": 0, "CombinationType": 0, "EnvelopeUID": 0, "LoadCaseId": 1,
                        "LoadCombinationId": 1, "LoadLevel": 1, "MinMaxType": 2, "ResultType": 1},
                    "ForAllResultComponents": 1, "ResultComponent": 0, "DisplayMode": 0, "L": 0, "R": 0,
                    "DiagOnBothSide": 0, "DiagInPlane": 0}}],
                ["GetSegmentChainSurfaceForcesByLoadCombinationId", {
                    "Index": 1, "ChainIndex": 1, "LoadCombinationId": 1, "LoadLevelOrModeShapeOrTimeStep": 1,
                    "AnalysisType": 0}]),
        },
        "command": "Run", "version": 1, "execution_timeout": 25,
    }
    # Byte for byte: key order, integers and floats as the worker reads them.
    assert platform.jobs[0].content == json.dumps(expected).encode()
