"""generate_input_file through the fake platform's template service "fillsagmeretemplate/v1/jobs/"."""

import io
import json

import pytest

from korvel.core import File
from korvel.errors import InternalError, ModelError
from korvel.external.sagmere import CalculationModel, ConsolidationModel, Metadata, Model1D, Model2D

SERVICE = "fillsagmeretemplate/v1/jobs/"


@pytest.fixture
def template(platform):
    """The template service: it writes the model JSON it was given into a small input file."""
    received = []

    def fill(payload):
        received.append(payload)
        model = payload["input"]
        return {"input_file": f"[SAGMERE INPUT] model {model['model_type']} \u00e9\r\n{json.dumps(model)}\r\n"}

    platform.services[SERVICE] = fill
    return received


def one_dimensional():
    m = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)
    m.create_material("my_mat", 21.0, 19.0)
    m.update_geometry(-1.0, [(1.0, "Loam"), (0.0, "my_mat")], -3.0)
    m.create_uniform_load("my_load", 0, 0.001, 0.0, 0.0)
    return m


def test_input_file_as_bytes_and_as_file(platform, template):
    m = one_dimensional()
    stream = m.generate_input_file()
    assert type(stream) is io.BytesIO
    text = stream.getvalue().decode("utf-8")
    assert text.startswith("[SAGMERE INPUT] model 0 \u00e9\r\n")
    (payload,) = template
    assert list(payload) == ["input"] and payload["input"] == json.loads(json.dumps(m._generate_input()))
    assert payload["input"]["title_1"] == "-" and payload["input"]["dissipation_calculation"] is None
    request = [r for r in platform.requests if r.path.endswith(SERVICE)][0]
    assert request.method == "POST" and request.headers["Authorization"]

    as_file = m.generate_input_file(Metadata(title_1="dike"), dissipation_calculation=m.verticals[0], as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue().startswith("[SAGMERE INPUT]")
    assert (template[1]["input"]["title_1"], template[1]["input"]["dissipation_calculation"]) == ("dike", 0.0)
    with pytest.raises(TypeError):
        m.generate_input_file(None, None)


def test_two_dimensional_model(platform, template):
    m = Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])
    phreatic = m.create_pl_line([m.create_point(0.0, 4.0), m.create_point(100.0, 4.0)], is_phreatic=True)
    m.create_layer([m.create_point(0.0, 10.0), m.create_point(100.0, 10.0)], "Loam", phreatic, 0)
    m.create_vertical(50.0)
    m.set_calculation_times(1, 4, 2, 5)
    assert m.generate_input_file().getvalue().startswith(b"[SAGMERE INPUT] model 1")
    sent = template[0]["input"]
    assert sent["residual_times"] == [1, 4, 2, 5] and sent["points"][0] == [0.0, 0.0, 0]


def test_invalid_model_is_not_sent(platform, template):
    m = Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])
    with pytest.raises(ModelError, match="^Model should have at least 1 layer.$"):
        m.generate_input_file()
    assert template == []


def test_failing_service(platform):
    platform.services[SERVICE] = lambda payload: (500, {"error": "TemplateError", "message": "broken"})
    with pytest.raises(Exception) as error:
        one_dimensional().generate_input_file()
    assert type(error.value) is Exception
    assert str(error.value) == "Input file could not be generated, please check your model"
    assert isinstance(error.value.__cause__, InternalError) and error.value.__suppress_context__


def test_reply_without_input_file(platform):
    platform.services[SERVICE] = lambda payload: {"other": 1}
    with pytest.raises(KeyError):
        one_dimensional().generate_input_file()
