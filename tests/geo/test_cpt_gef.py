"""GEF files parsed through the platform's parse service, the parsed record, and classification
through the classification service, against the fake platform over HTTP."""

import base64

import munch
import pytest

import korvel.errors
from korvel.core import Color
from korvel.geo import (GEFData, GEFFile, GEFParsingException, NormalizedSoilBehaviourTypeIndexMethod,
                        RobertsonMethod, SoilLayout, TableMethod, _ClassificationMethod)

PARSE = "parsecptfile/v2/jobs/"
CLASSIFY = "classifycpt/v2/jobs/"

GEF_TEXT = "#GEFID= 1, 1, 0\n#TESTID= CPT-Ø1\n#EOH=\n0.0;1.2;0.01;\n"

ANSWER_HEADERS = {"name": "CPT-1", "height_system": "NAP", "ground_level_wrt_reference": 1200.0,
                  "max_measurement_depth_wrt_reference": -20370.0, "x_y_coordinates": [1.0, 2.0]}
ANSWER_COLUMNS = {"penetration_length": [0.0, 20.0], "fs": [0.01, 0.02], "elevation": [1200.0, 1180.0],
                  "Rf": [0.01, 0.03], "qc": [1.5, 2.5], "corrected_depth": [0.0, 20.0]}


def answer_with(columns=ANSWER_COLUMNS, headers=ANSWER_HEADERS):
    return {"headers": headers, "measurement_data": columns, "extra": "ignored"}


def gef_dict(**columns):
    return {"headers": {"name": "CPT-1"},
            "measurement_data": {"elevation": [-1000.0], "qc": [1.0], "Rf": [0.01], **columns}}


# --- parsing --------------------------------------------------------------------------------------


def test_parse_sends_the_file_and_keeps_the_requested_columns(platform):
    platform.services[PARSE] = lambda payload: answer_with()
    data = GEFFile(GEF_TEXT).parse(additional_columns=["fs", "u2", "qc"])

    (request,) = platform.requests
    assert (request.method, request.path) == ("POST", "/api/" + PARSE)
    assert request.json() == {"file_content": base64.b64encode(GEF_TEXT.encode("utf-8")).decode("ascii")}
    assert isinstance(data, GEFData)
    # Requested columns in the service's order; "u2" was not delivered and is simply absent.
    assert list(data.serialize()["measurement_data"]) == ["fs", "elevation", "Rf", "qc"]
    assert data.serialize()["headers"] is not None and data.name == "CPT-1" and data.fs == [0.01, 0.02]
    assert not hasattr(data, "u2") and not hasattr(data, "corrected_depth")


@pytest.mark.parametrize("columns", [None, []])
def test_parse_keeps_the_three_fixed_columns_by_default(platform, columns):
    platform.services[PARSE] = lambda payload: answer_with()
    result = GEFFile(GEF_TEXT).parse(columns, False, False)
    assert result == {"headers": ANSWER_HEADERS,
                      "measurement_data": {"elevation": [1200.0, 1180.0], "Rf": [0.01, 0.03], "qc": [1.5, 2.5]}}
    assert list(result) == ["headers", "measurement_data"]


@pytest.mark.parametrize("flag", [False, 1, "yes", None])
def test_only_true_itself_gives_a_record(platform, flag):
    platform.services[PARSE] = lambda payload: answer_with()
    as_dict = GEFFile(GEF_TEXT).parse(return_gef_data_obj=flag)
    record = GEFFile(GEF_TEXT).parse()
    assert type(as_dict) is dict
    assert {k: v for k, v in vars(GEFData(as_dict)).items() if k != "classification_data"} == \
           {k: v for k, v in vars(record).items() if k != "classification_data"}
    first, second = platform.requests
    assert first.body == second.body


@pytest.mark.parametrize("status, answer, error", [
    (400, {"error": "ParsingError", "message": "line 3 is broken"}, korvel.errors.GEFParsingError),
    (500, {"error": "NotImplementedError", "message": "GEF version 2 is not supported"}, NotImplementedError),
    (500, {"error": "SomethingElse", "message": "?"}, korvel.errors.InternalError),
])
def test_parse_maps_service_errors(platform, status, answer, error):
    platform.services[PARSE] = lambda payload: (status, answer)
    with pytest.raises(error) as info:
        GEFFile(GEF_TEXT).parse()
    if error is not korvel.errors.InternalError:
        assert str(info.value) == answer["message"]
    assert GEFParsingException is korvel.errors.GEFParsingError


@pytest.mark.parametrize("answer, error", [
    ({"measurement_data": {}}, "'headers'"),
    ({"headers": {"name": "x"}}, "'measurement_data'"),
    ({"headers": {}, "measurement_data": {"elevation": [], "qc": [], "Rf": []}}, "'name'"),
])
def test_incomplete_answers_fail_on_the_missing_key(platform, answer, error):
    platform.services[PARSE] = lambda payload: answer
    with pytest.raises(KeyError, match=error):
        GEFFile(GEF_TEXT).parse()


@pytest.mark.parametrize("content, columns, error", [
    (GEF_TEXT, ("fs",), TypeError),
    (b"#GEFID", None, AttributeError),
    ("lone \udc80 surrogate", None, UnicodeEncodeError),
])
def test_bad_input_fails_before_any_request(platform, content, columns, error):
    with pytest.raises(error):
        GEFFile(content).parse(columns)
    assert platform.requests == []


def test_from_file_reads_text_with_universal_newlines(tmp_path):
    path = tmp_path / "cpt.gef"
    path.write_bytes(b"#GEFID= 1\r#TESTID= \xd81\r\n#EOH=\n")

    class MyFile(GEFFile):
        pass

    read = MyFile.from_file(path)
    assert type(read) is MyFile and read.file_content == "#GEFID= 1\n#TESTID= Ø1\n#EOH=\n"
    assert GEFFile.from_file(str(path).encode(), encoding="latin-1").file_content == read.file_content
    with pytest.raises(UnicodeDecodeError):
        GEFFile.from_file(file_path=path, encoding="utf-8")
    with pytest.raises(FileNotFoundError):
        GEFFile.from_file(tmp_path / "missing.gef")


# --- the record -----------------------------------------------------------------------------------


def test_record_attributes_in_their_order_of_precedence():
    d = {"headers": {"name": "CPT-1", "ground_level_wrt_reference": 1200, "qc": "header qc",
                     "num_of_measurements": 99},
         "measurement_data": {"elevation": [1.0, 2.0, 3.0], "qc": [4.0], "Rf": [0.1], "u2": [0.2]}}
    data = GEFData(gef_dict=d)
    assert data.classification_data is d and data.serialize() is d
    assert (data.name, data.elevation, data.Rf, data.u2) == ("CPT-1", [1.0, 2.0, 3.0], [0.1], [0.2])
    assert data.qc == [4.0]  # the column wins over the header
    assert data.num_of_measurements == 99  # a header replaces the count
    assert data.ground_level_wrt_reference == 1200
    assert data.max_measurement_depth_wrt_reference is None and data.height_system is None
    assert data.elevation is d["measurement_data"]["elevation"]


def test_minimal_record_and_munch_input():
    d = munch.Munch(gef_dict())
    data = GEFData(d)
    assert data.serialize() is d and data.num_of_measurements == 1
    assert not any(hasattr(data, name) for name in ("fs", "u2", "corrected_depth"))
    assert GEFData(gef_dict(elevation=[])).num_of_measurements == 0


def test_outside_names_do_not_replace_the_record_behaviour():
    headers = {"name": "CPT-1", "classify": "x", "serialize": "x", "__class__": "x", "__dict__": {},
               "not an identifier": 1, "9lives": 2, 3: "int key", "_private": "ok"}
    d = {"headers": headers, "measurement_data": {"elevation": [], "qc": [], "Rf": [], "get_cone_visualization": []}}
    data = GEFData(d)
    assert type(data) is GEFData and data._private == "ok"
    assert data.serialize() is d
    assert not {"classify", "serialize", "get_cone_visualization", "not an identifier"} & set(vars(data))
    # The names stay readable in the dictionaries.
    assert data.classification_data["headers"]["9lives"] == 2


@pytest.mark.parametrize("d, key", [
    ({}, "headers"),
    ({"headers": {}}, "name"),
    ({"headers": {"name": "x"}}, "measurement_data"),
    ({"headers": {"name": "x"}, "measurement_data": {"qc": [], "elevation": []}}, "Rf"),
    ({"headers": {"name": "x"}, "measurement_data": {"Rf": [], "elevation": []}}, "qc"),
    ({"headers": {"name": "x"}, "measurement_data": {"Rf": [], "qc": []}}, "elevation"),
])
def test_missing_keys(d, key):
    with pytest.raises(KeyError, match=f"'{key}'"):
        GEFData(d)


# --- classification methods -----------------------------------------------------------------------


def test_robertson_method_checks_zone_names():
    properties = [{"name": "Robertson zone 9", "density": 18}, {"name": "Robertson zone unknown"}]
    assert RobertsonMethod(properties).get_method_params()["soil_properties"] is properties
    assert RobertsonMethod([]).get_method_params() == {"soil_properties": []}
    with pytest.raises(korvel.errors.GEFParsingError) as missing:
        RobertsonMethod([{"name": "Robertson zone 1"}, {"colour": "red"}])
    assert str(missing.value) == ('Error: Missing "name" key in soil_properties dict. Every soil must have at '
                                  'least a "name" key!')
    for name in ("Robertson zone 10", "robertson zone 1", 1):
        with pytest.raises(korvel.errors.GEFParsingError) as wrong:
            RobertsonMethod(soil_properties=[{"name": name}])
        assert str(wrong.value) == f'Error: "name":{name} provided in soil_properties does not match with ' \
                                   f'Robertson zone names'


def test_method_parameters():
    table, ic = [{"name": "Sand"}], [{"name": "Clay", "ic_min": 2.6}]
    params = TableMethod(table, -1.5).get_method_params()
    assert params == {"qualification_table": table, "ground_water_level": -1.5}
    assert params["qualification_table"] is table
    method = NormalizedSoilBehaviourTypeIndexMethod(ic, -1.0, 18.0)
    assert list(method.get_method_params().items()) == [
        ("ic_table", ic), ("ground_water_level", -1.0), ("specific_weight_soil", 18.0), ("resolution", None)]
    assert NormalizedSoilBehaviourTypeIndexMethod(ic, 0, 1, resolution=0.1).get_method_params()["resolution"] == 0.1
    assert method.get_method_params() is not method.get_method_params()


# --- classification -------------------------------------------------------------------------------

LAYERS = [
    {"soil": {"name": "Sand", "color": [255, 200, 0], "properties": {"gamma": 18}},
     "top_of_layer": 1200.0, "bottom_of_layer": 0.0, "properties": {"qc_mean": 12.5}},
    {"soil": {"name": "Clay", "color": [0, 128, 0], "properties": {}},
     "top_of_layer": 0.0, "bottom_of_layer": -2000.0, "properties": {}},
]


class MyTable(TableMethod):
    pass


@pytest.mark.parametrize("method, name", [
    (RobertsonMethod([{"name": "Robertson zone 1", "x": 1}]), "robertson"),
    (TableMethod([{"name": "Sand"}], -2.0), "table"),
    (MyTable([], 0.0), "table"),
    (NormalizedSoilBehaviourTypeIndexMethod([{"name": "Clay"}], -2.0, 18.0), "ic"),
])
def test_classify_sends_the_record_and_builds_the_layout(platform, method, name):
    platform.services[CLASSIFY] = lambda payload: {"soil_layers": LAYERS, "other": 1}
    d = gef_dict(fs=[0.01], corrected_depth=[0.0])
    layout = GEFData(d).classify(method)

    (request,) = platform.requests
    assert request.path == "/api/" + CLASSIFY
    sent = request.json()
    assert list(sent) == ["cpt_data", "classification_method", "method_params"]
    assert sent == {"cpt_data": d, "classification_method": name, "method_params": method.get_method_params()}
    assert type(layout) is SoilLayout
    assert [(layer.soil.name, layer.soil.color, layer.top_of_layer, layer.bottom_of_layer)
            for layer in layout.layers] == [("Sand", Color(255, 200, 0), 1200.0, 0.0),
                                            ("Clay", Color(0, 128, 0), 0.0, -2000.0)]
    assert layout.layers[0].soil.properties.gamma == 18 and layout.layers[0].properties.qc_mean == 12.5


def test_classify_as_dictionary(platform):
    platform.services[CLASSIFY] = lambda payload: {"soil_layers": LAYERS}
    data = GEFData(gef_dict())
    result = data.classify(TableMethod([], 0.0), return_soil_layout_obj=1)
    assert type(result) is dict and list(result) == ["layers"]
    assert result == SoilLayout.from_dict(result).serialize()
    assert [layer["soil"]["color"] for layer in result["layers"]] == [(255, 200, 0), (0, 128, 0)]
    platform.services[CLASSIFY] = lambda payload: {"soil_layers": []}
    assert data.classify(TableMethod([], 0.0)).layers == []


@pytest.mark.parametrize("columns, message", [
    ({}, "The corrected_depth is necessary for robertson classification"),
    ({"fs": [0.1]}, "The corrected_depth is necessary for robertson classification"),
    ({"corrected_depth": [0.0]}, "The attribute fs is necessary for robertson classification"),
])
def test_robertson_needs_its_columns_before_any_request(platform, columns, message):
    with pytest.raises(AttributeError, match=f"^{message}$"):
        GEFData(gef_dict(**columns)).classify(RobertsonMethod([]))
    assert platform.requests == []


def test_unsupported_methods_are_refused_before_any_request(platform):
    class Custom(_ClassificationMethod):
        def get_method_params(self):
            return {}

    for method in (Custom(), object(), None):
        with pytest.raises(IOError) as info:
            GEFData(gef_dict()).classify(method)
        assert info.value.args == ("Unsupported classification method of type:", type(method))
    assert platform.requests == []


@pytest.mark.parametrize("error_name", ["CPTClassificationError", "RobertsonProcessingException"])
def test_classification_errors(platform, error_name):
    platform.services[CLASSIFY] = lambda payload: (400, {"error": error_name, "message": "no layers found"})
    with pytest.raises(korvel.errors.GEFClassificationError, match="^no layers found$"):
        GEFData(gef_dict()).classify(TableMethod([], 0.0))


@pytest.mark.parametrize("answer, error", [
    ({"layers": []}, KeyError),
    ({"soil_layers": [{"soil": {"name": "Sand", "color": [1, 2, 3]}, "top_of_layer": 0}]}, KeyError),
])
def test_unreadable_answers(platform, answer, error):
    platform.services[CLASSIFY] = lambda payload: answer
    with pytest.raises(error):
        GEFData(gef_dict()).classify(TableMethod([], 0.0))

