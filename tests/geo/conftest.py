import pytest

from korvel.core import Color
from korvel.geo import Soil, SoilLayer, SoilLayout

COLORS = {"Sand": Color(255, 200, 0), "Clay": Color(0, 128, 0), "Peat": Color(90, 60, 30)}


def make_layers(*rows):
    """Layers from rows of (soil name, top, bottom[, properties]); each row gets its own Soil object."""
    layers = []
    for name, top, bottom, *properties in rows:
        soil = Soil(name, COLORS.get(name, Color(1, 2, 3)))
        layers.append(SoilLayer(soil, top, bottom, properties[0] if properties else None))
    return layers


def levels(layout):
    return [(layer.soil.name, layer.top_of_layer, layer.bottom_of_layer) for layer in layout.layers]


@pytest.fixture
def layout_of():
    def build(*rows, list_type=list):
        return SoilLayout(list_type(make_layers(*rows)))

    return build
