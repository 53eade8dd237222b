import json

import pytest

from korvel.core import File
from korvel.external.dynamo import DynamoFile

GRAPH = {
    "Uuid": "3c9d0464",
    "Name": "Area",
    "Nodes": [
        {"ConcreteType": "CoreNodeModels.Input.DoubleInput", "Id": "a1-b2", "InputValue": 1.0, "Tail": "x"},
        {"ConcreteType": "Dynamo.Graph.Nodes.CodeBlockNodeModel", "Id": "c3", "Code": "a*b;"},
        {"Id": "d4", "InputValue": "first"},
        {"Id": "d4", "InputValue": "second"},
    ],
    "Connectors": [],
    "View": {
        "Dynamo": {"ScaleFactor": 1.0},
        "NodeViews": [
            {"Id": "a1-b2", "Name": "Width", "X": 10.5},
            {"Id": "c3", "Name": "Area"},
            {"Id": "d4", "Name": "Twice"},
            {"Id": "c3", "Name": "Width"},
            {"Id": "zz", "Name": "Orphan"},
            {"Id": "n5", "Name": "Größe ✓"},
        ],
    },
}


@pytest.fixture
def graph():
    return DynamoFile(File.from_data(json.dumps(GRAPH).encode()))


def test_lookup_by_exact_name(graph):
    assert graph.get_node_id("Width") == "a1-b2"  # the first view of that name, hyphens kept
    assert graph.get_node_id("Area") == "c3"
    assert graph.get_node_id("Größe ✓") == "n5"
    for name, shown in [("area", "area"), ("Area ", "Area "), (5, "5")]:
        with pytest.raises(ValueError) as e:
            graph.get_node_id(name)
        assert str(e.value) == f"Could not find Node with name '{shown}'"


@pytest.mark.parametrize("value, text", [(None, "null"), (True, "true"), (1.5, "1.5"), ("ab", '"ab"'), ([1], None)])
def test_update_writes_the_value(graph, value, text):
    graph.update("Width", value)
    out = json.loads(graph.generate().getvalue_binary())
    assert out["Nodes"][0] == {**GRAPH["Nodes"][0], "InputValue": value}
    assert list(out["Nodes"][0]) == ["ConcreteType", "Id", "InputValue", "Tail"]
    if text is not None:
        assert f'"InputValue": {text},' in graph.generate().getvalue()


def test_update_adds_input_value_last_and_only_to_the_first_twin(graph):
    graph.update("Area", 3)
    graph.update("Twice", "new")
    nodes = graph._data["Nodes"]
    assert list(nodes[1]) == ["ConcreteType", "Id", "Code", "InputValue"] and nodes[1]["InputValue"] == 3
    assert [nodes[2]["InputValue"], nodes[3]["InputValue"]] == ["new", "second"]


def test_update_without_node_entry_leaves_the_graph(graph):
    before = json.dumps(graph._data)
    for name in ["Orphan", "Nowhere"]:
        with pytest.raises(ValueError) as e:
            graph.update(name, 1)
        assert str(e.value) == f"Could not find Node with name '{name}'"
    assert json.dumps(graph._data) == before


def test_update_goes_through_the_instance_lookup(graph):
    class Sub(DynamoFile):
        def get_node_id(self, name):
            return "c3"

    sub = Sub(File.from_data(json.dumps(GRAPH).encode()))
    sub.update("anything", 7)
    assert sub._data["Nodes"][1]["InputValue"] == 7


def test_generate_layout(graph):
    text = graph.generate().getvalue_binary()
    assert text == json.dumps(GRAPH, indent=2).encode()
    assert b"\\u00f6" in text and not text.endswith(b"\n") and text.isascii()
    assert graph.generate().getvalue_binary() == text


def test_byte_order_mark_is_read_and_not_written():
    graph = DynamoFile(File.from_data(b"\xef\xbb\xbf" + json.dumps(GRAPH).encode()))
    assert graph.generate().getvalue_binary().startswith(b"{")


@pytest.mark.parametrize("document, call, error", [
    ({"Nodes": []}, "get_node_id", KeyError),
    ({"View": {}}, "get_node_id", KeyError),
    ({"View": {"NodeViews": [{"Id": "x"}, {"Name": "Width", "Id": "y"}]}}, "get_node_id", KeyError),
    ({"View": {"NodeViews": [{"Name": "Width"}]}}, "get_node_id", KeyError),
    ({"View": {"NodeViews": [{"Name": "Width", "Id": "y"}]}}, "update", KeyError),
    ({"View": {"NodeViews": [{"Name": "Width", "Id": "y"}]}, "Nodes": [{}]}, "update", KeyError),
    ({"View": []}, "get_node_id", TypeError),
])
def test_malformed_graphs(document, call, error):
    graph = DynamoFile(File.from_data(json.dumps(document).encode()))
    with pytest.raises(error):
        getattr(graph, call)("Width", *([1] if call == "update" else []))


def test_bad_input_and_unserialisable_values(graph):
    with pytest.raises(json.JSONDecodeError):
        DynamoFile(File.from_data(b"{not json"))
    with pytest.raises(AttributeError):
        DynamoFile(b"{}")
    graph.update("Width", {1, 2})
    with pytest.raises(TypeError):
        graph.generate()
