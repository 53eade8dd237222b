"""The check models: factories, ids and references, members, the document and input generation
against the fake platform's template service."""

import base64
import gzip
import io
import json

import pytest

from korvel.core import File
from korvel.errors import InternalError
from korvel.external.quorla import objects as o
from korvel.external.quorla import quorla as q
from tests.measured import below, retried

SERVICE = "fillquorlatemplate/v3/jobs/"
LISTS = ["mat_concrete_list", "mat_reinforcement_list", "cross_section_list", "reinforced_cross_section_list",
         "check_member_list", "check_section_list", "attribute_list"]


def _service(calls):
    def handle(payload):
        assert list(payload) == ["input"]
        text = gzip.decompress(base64.b64decode(payload["input"], validate=True))
        calls.append(text)
        return 200, {"input_file": base64.b64encode(gzip.compress(b"<xml>%d</xml>" % len(text))).decode(),
                     "other": 1}
    return handle


@pytest.fixture
def open_model():
    m = q.OpenModel()
    concrete = m.create_matconcrete_ec2(o.ConcreteMaterial.C30_37)
    cs = m.create_cross_section_parameter(o.CrossSectionType.RECT, concrete, "cs", Width=2.0, Heigth=2.0)
    reinforced = m.create_reinforced_cross_section(cs)
    steel = m.create_matreinforcement_ec2(o.ReinforcementMaterial.B_500B)
    reinforced.create_bar((0.1, 0.1), 0.02, steel)
    member = m.create_check_member1d()
    m.add_check_section(member, reinforced)
    assert m.add_member_data_ec2(member, o.MemberType.BEAM, o.TwoWaySlabType.SLAB) is None
    return m


def test_new_model_document():
    document = q.OpenModel()._serialize()
    assert list(document) == LISTS + ["project_data", "code_settings"]
    assert all(document[key] == [] for key in LISTS)
    assert document["project_data"] == json.loads(json.dumps(o.ProjectData()._serialize(), default=_plain))


def _plain(value):
    return value.value if isinstance(value, q.Enum) else value._serialize()


def test_open_model_ids_names_and_references(open_model):
    m = open_model
    assert [x.id for x in m._cross_section_list] == [1]
    assert m.create_cross_section_component().id == 2 and m._create_cross_section_parameter(
        o.CrossSectionType.O, m._mat_concrete_list[0], D=1.0).id == 3
    assert m.create_check_member1d("").name == "M 2"
    document = m._serialize()
    assert document["reinforced_cross_section_list"][0][1]["name"] == "R1"
    assert document["check_member_list"][0][1]["name"] == "M 1"
    assert document["reinforced_cross_section_list"][0][1]["cross_section"] == {"type_name": "CrossSection", "id": 1}
    assert document["cross_section_list"][0][1]["parameters"] == {"Width": 2.0, "Heigth": 2.0}
    assert document["cross_section_list"][0][0] == "CrossSectionParameter"
    assert [pair[0] for pair in document["cross_section_list"]] == [
        "CrossSectionParameter", "CrossSectionComponent", "CrossSectionParameter"]
    assert document["check_section_list"][0][1]["description"] == "S1"
    assert all(isinstance(pair, list) for key in LISTS for pair in document[key])


@pytest.mark.parametrize("kwargs, fyk, ftk, epsuk", [
    ({}, 5.0e8, 5.4e8, 0.05),
    ({"fyk": 450}, 4.5e8, 5.4e8, 0.05),
    ({"fyk": 0, "epsuk": 25}, 5.0e8, 5.4e8, 0.0025),
])
def test_reinforcement_factory(kwargs, fyk, ftk, epsuk):
    steel = q.OpenModel().create_matreinforcement_ec2(o.ReinforcementMaterial.B_500B, **kwargs)
    assert (steel._name, steel._fyk, steel._ftk, steel._epsuk, steel._e_modulus) == ("B 500B", fyk, ftk, epsuk, 2e11)
    assert steel._class is o.ReinfClass.B


def test_reinforcement_of_model_follows_a_given_fyk():
    m = q.Model()
    default = m.create_reinforcement_material(o.ReinforcementMaterial.B_400C)
    assert default._ftk == 400 * 1.15 * 1000000
    steel = m.create_reinforcement_material(o.ReinforcementMaterial.B_500B, fyk=450)
    assert (steel.id, steel._fyk, steel._ftk) == (2, 4.5e8, 450 * 1.08 * 1e6)
    concrete = m.create_concrete_material(o.ConcreteMaterial.C30_37, fck=35)
    assert (concrete._name, concrete._fck) == ("C30/37", 35e6)


def test_members_of_the_model():
    m = q.Model()
    concrete = m.create_concrete_material(o.ConcreteMaterial.C30_37)
    steel = m.create_reinforcement_material(o.ReinforcementMaterial.B_500B)
    beam = m.create_beam(q.RectSection(0.5, 1.0), concrete, name="Midspan", design_member_name="D")
    slab = m.create_one_way_slab(q.GeneralShape([(0, 0), (1, 0), (1, 1)]), concrete)
    column = m.create_compression_member(q.RectSection(0.3, 0.3), concrete)
    assert [type(x) for x in (beam, slab, column)] == [q.Beam, q.OneWaySlab, q.CompressionMember]
    assert beam.bars == beam.stirrups == beam.extremes == []
    beam.create_bar((0.0, 0.1), 0.02, steel)
    beam.create_bar_layer(origin=(-0.2, -0.4), diameter=0.016, material=steel, number_of_bars=3, delta_y=0.4)
    beam.bars.append(None)
    assert len(beam.bars) == 4
    beam.create_extreme(frequent=o.LoadingSLS(o.ResultOfInternalForces()),
                        fundamental=o.LoadingULS(o.ResultOfInternalForces()))
    assert [e.description for e in beam.extremes] == ["Midspan - E 1"]
    document = m._serialize()
    assert [a[1]["member_type"] for a in document["attribute_list"]] == [
        o.MemberType.BEAM.value, o.MemberType.BEAM_SLAB.value, o.MemberType.COLUMN.value]
    assert document["check_member_list"][0][1]["name"] == "D"
    assert document["cross_section_list"][0][1]["parameters"] == {"Width": 0.5, "Height": 1.0}
    assert document["cross_section_list"][1][0] == "CrossSectionComponent"
    assert m._reinforced_cross_section_list[0].bars == beam.bars[:4]


@pytest.mark.parametrize("shape", [
    q.GeneralShape([(0, 0), (1, 0)]),
    q.GeneralShape([(0, 0), (1, 0), (1, 1)], openings=[[(0.1, 0.1), (0.2, 0.2)]]),
])
def test_a_failed_member_creates_nothing(shape):
    m = q.Model()
    concrete = m.create_concrete_material(o.ConcreteMaterial.C30_37)
    with pytest.raises(ValueError, match="should have at least three points"):
        m.create_beam(shape, concrete)
    assert m._cross_section_list == [] and m._reinforced_cross_section_list == []


def test_input_generation(platform, open_model):
    calls = []
    platform.services[SERVICE] = _service(calls)
    xml = open_model.generate_xml_input()
    assert calls == [json.dumps(open_model._serialize()).encode()]
    assert isinstance(xml, io.BytesIO) and xml.read() == b"<xml>%d</xml>" % len(calls[0])
    as_file = open_model.generate_xml_input(as_file=1)
    assert isinstance(as_file, File) and as_file.getvalue_binary().startswith(b"<xml>")
    with pytest.raises(TypeError):
        open_model.generate_xml_input(True)


def test_failed_service(platform):
    platform.services[SERVICE] = lambda payload: (500, {"error": "Boom", "message": "no"})
    with pytest.raises(Exception) as info:
        q.Model().generate_xml_input()
    assert type(info.value) is Exception
    assert str(info.value) == "Input file could not be generated, please check your model"
    assert isinstance(info.value.__cause__, InternalError)


def test_values_the_encoder_cannot_write():
    m = q.OpenModel()
    m._attribute_list.append(object())
    with pytest.raises(AttributeError):
        m._serialize()
    assert q.Model().project_data is not None
    with pytest.raises(AttributeError):
        q.Model().project_data = None


@pytest.fixture
def written(monkeypatch):
    """Makes `_serialize` write the text that the test puts in `written.text`: what is then tested
    is how the document is read back."""
    text = {}

    class Json:
        JSONDecoder = json.JSONDecoder
        loads = staticmethod(json.loads)

        @staticmethod
        def dumps(obj, cls):
            return text["value"]

    monkeypatch.setattr(q, "json", Json)
    return text


@pytest.mark.parametrize("text", [
    '{"a": [1, {"b": NaN, "c": [Infinity, -0.0]}], "d": {"e": [1.5, "\\u00e9"]}, "f": [], "g": null}',
    '{\n  "a": [\n    1,\n    [2]\n  ],\n  "b": 2\n}',
    '{"a": [1], "a": [2], "b": 3}',
    ' {"big": [123456789012345678901234567890]} \n',
    '{"\u00e9": [1]}', '{}', '[1, 2]', '"text"', '{"a": [1, 2,]}', '{"a": [1]} x', '{"a" [1]}', '{"a": [1]',
    '{"a": [1, 2}', '{"a": 1,}', '{"a": ["\\ud800", "\\x"]}', "\ufeff{}",
], ids=lambda t: repr(t[:24]))
def test_the_document_is_read_back_as_json_reads_it(written, text):
    """The read-back goes a value at a time; whatever the writer gave, the result, or the error,
    is that of json.loads on the whole text."""
    written["value"] = text
    try:
        expected = json.loads(text)
    except ValueError as e:
        with pytest.raises(type(e)) as got:
            q.Model()._serialize()
        assert str(got.value) == str(e)
        return
    document = q.Model()._serialize()
    assert json.dumps(document) == json.dumps(expected)


def test_a_json_module_without_a_decoder_class_reads_the_whole_text(monkeypatch):
    class Json:
        dumps = staticmethod(json.dumps)
        loads = staticmethod(lambda text: ("whole", json.loads(text)))

    monkeypatch.setattr(q, "json", Json)
    assert q.Model()._serialize()[0] == "whole"


@pytest.mark.alone
def test_other_threads_run_while_the_document_is_read(written):
    from tests.ticker import longest_wait_without_collector

    bar = {"diameter": 0.02, "material": {"type_name": "MatReinforcement", "id": 2}, "coordinates": [0.2, -0.45]}
    pair = ["ReinforcedCrossSection", {"id": 1, "name": "R1", "bars": [bar] * 20}]
    written["value"] = json.dumps({"reinforced_cross_section_list": [pair] * 3000, "project_data": {}})
    documents = []  # kept: freeing them is the interpreter's work, after the call
    retried(lambda: below(longest_wait_without_collector(lambda: documents.append(q.Model()._serialize())), 0.05,
                          "seconds the ticker waited"))
    assert len(documents[0]["reinforced_cross_section_list"]) == 3000
