"""Pile shapes: their checks, kinds and dimension records."""

import pytest

from korvel.errors import ModelError
from korvel.external.pelmar import (DrivenBasePile, HollowOpenPile, HollowPile, HShapedPile, LostTipPile, RectEnlPile,
                                    RectPile, RoundEnlPile, RoundPile, SectionPile, TaperPile, UserPile, _PileShape)

Shape = _PileShape._Shape


@pytest.mark.parametrize("shape, record", [
    (RectPile(1, 2), {"num": 1, "name": "Rectangular pile", "data": [(1, "Width [m)"), (2, "Length [m)")]}),
    (RectEnlPile(1.0, 2.0, 0.5, 0.4, 0.6),
     {"num": 3, "name": "Rectangular pile with enlarged base",
      "data": [(1.0, "Base width [m)"), (2.0, "Base length [m)"), (0.5, "Base height [m)"), (0.4, "Shaft width [m)"),
               (0.6, "Shaft length [m)")]}),
    (SectionPile(0.3, 0.4), {"num": 8, "name": "Section", "data": [(0.3, "Width [m)"), (0.4, "Length [m)")]}),
    (UserPile(1.2, 0.1), {"num": 11, "name": "User defined",
                          "data": [(1.2, "Circumference of pile [m)"), (0.1, "Pile area [m)")]}),
    (RoundPile(0.4), {"num": 0, "name": "Round pile", "data": [(0.4, "Diameter [m)")]}),
    (TaperPile(0.3, 0.01), {"num": 4, "name": "Round tapered pile",
                            "data": [(0.3, "Diameter [m)"), (0.01, "Increase in diameter [m/m)")]}),
    (HollowPile(0.5, 10), {"num": 5, "name": "Round hollow pile with closed base",
                           "data": [(0.5, "External diameter [m)"), (0.48, "Internal diameter [m)")]}),
    (HollowOpenPile(0.5, 10), {"num": 9, "name": "Round open-ended hollow pile",
                               "data": [(0.5, "External diameter [m)"), (0.48, "Internal diameter [m)")]}),
    (LostTipPile(0.8, 0.5), {"num": 6, "name": "Round pile with lost tip",
                             "data": [(0.8, "Base diameter [m)"), (0.5, "Pile diameter [m)")]}),
    (RoundEnlPile(0.8, 0.5, 1.0), {"num": 2, "name": "Round pile with enlarged base",
                                   "data": [(0.8, "Base diameter [m)"), (0.5, "Pile diameter [m)"),
                                            (1.0, "Base height [m)")]}),
    (DrivenBasePile(0.8, 0.5, 1.0), {"num": 7, "name": "Round pile with in situ formed base",
                                     "data": [(0.8, "Base diameter [m)"), (0.5, "Pile diameter [m)"),
                                              (1.0, "Base height [m)")]}),
    (HShapedPile(0.3, 0.3, 20, 15), {"num": 10, "name": "H-shaped profile",
                                     "data": [(0.3, "Height H-shape [m)"), (0.3, "Width H-shape [m)"),
                                              (0.02, "Thickness web [m)"), (0.015, "Thickness flange [m)")]}),
])
def test_shape_records(shape, record):
    data = shape._serialize()
    assert data == record and list(data) == ["num", "name", "data"]
    assert shape._shape is Shape(tuple(record[k] for k in ("num", "name")))


@pytest.mark.parametrize("make, message", [
    (lambda: RectEnlPile(1, 2, 0.5, 1, 3), "'shaft_width' must be smaller than 'base_width' (currently 1 >= 1)"),
    (lambda: RectEnlPile(1, 2, 0.5, 2, 1), "'shaft_width' must be smaller than 'base_width' (currently 2 >= 1)"),
    (lambda: RectEnlPile(1, 2, 0.5, 0.5, 2.0),
     "'shaft_length' must be smaller than 'base_length' (currently 2.0 >= 2)"),
    (lambda: HollowPile(external_diameter=0.5, wall_thickness=250),
     "'wall_thickness' must be smaller than half of 'external_diameter' (currently 0.25 >= 0.25)"),
    (lambda: HollowOpenPile(0.5, 300),
     "'wall_thickness' must be smaller than half of 'external_diameter' (currently 0.3 >= 0.25)"),
    (lambda: RoundEnlPile(0.8, 0.8, 1.0), "'pile_diameter' must be smaller than 'base_diameter' (currently 0.8 >= 0.8)"),
    (lambda: DrivenBasePile(0.5, 0.8, 1.0),
     "'pile_diameter' must be smaller than 'base_diameter' (currently 0.8 >= 0.5)"),
    (lambda: HShapedPile(0.3, 0.01, 20, 150), "'thickness_web' must be smaller than 'width' (currently 0.02 >= 0.01)"),
    (lambda: HShapedPile(height=0.3, width=0.3, thickness_web=20, thickness_flange=150),
     "'thickness_flange' must be smaller than half of 'height' (currently 0.15 >= 0.15)"),
])
def test_shape_checks(make, message):
    with pytest.raises(ModelError) as e:
        make()
    assert str(e.value) == message


def test_shapes_keep_attributes_and_follow_changes():
    pile = HollowPile(0.5, 249)
    assert (pile.external_diameter, pile.wall_thickness) == (0.5, 249)
    pile.wall_thickness = 300
    assert pile.internal_diameter == 0.5 - 600 / 1000 and pile._data[1][0] == pile.internal_diameter
    h = HShapedPile(0.3, 0.3, 20, 15)
    assert (h.thickness_web, h.thickness_flange) == (20, 15)
    driven = DrivenBasePile(0.8, 0.5, 1.0)
    assert isinstance(driven, LostTipPile) and not isinstance(driven, RoundPile)
    assert not isinstance(HollowOpenPile(0.5, 10), HollowPile) and isinstance(SectionPile(1, 1), RectPile)
    with pytest.raises(AttributeError):
        pile.internal_diameter = 1.0
    with pytest.raises(TypeError, match="_data, _shape|_shape, _data|abstract"):
        _PileShape()
    with pytest.raises(TypeError):
        HollowPile(0.5, "10")


def test_kinds():
    assert len(Shape) == 12 and Shape((8, "Section")) is Shape.SECTION
    assert Shape.H.value == (10, "H-shaped profile")
    assert _PileShape.__abstractmethods__ == frozenset({"_data", "_shape"})
