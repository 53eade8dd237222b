import json

import pytest

import korvel.external.trevia.object as trevia


def encode(obj):
    """The model's whole collection as the builder writes it: JSON with `_serialize()` as the hook."""
    return json.loads(json.dumps(obj, default=lambda value: value._serialize()))


@pytest.fixture
def material():
    return trevia.Material(7, "C30/37")


@pytest.fixture
def nodes():
    return [trevia.Node(i, f"K{i}", float(i), 0.0, 0.0) for i in range(1, 7)]


@pytest.fixture
def beam(nodes, material):
    section = trevia.RectangularCrossSection(2, "R", material, 0.3, 0.5)
    return trevia.Beam(5, "B5", nodes[0], nodes[1], section)


@pytest.fixture
def plane(nodes, material):
    """A plane with four corner nodes and one internal node."""
    return trevia.Plane(3, "P3", 0.2, material, corner_nodes=nodes[:4], internal_nodes=[nodes[4]])


@pytest.fixture
def internal_edge(nodes, plane):
    return trevia.InternalEdge(11, "E", plane, nodes[4], nodes[0])
