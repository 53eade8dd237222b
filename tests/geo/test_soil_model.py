"""Soils, layers, layouts, positional layouts and piezometric lines: construction, equality and
their dictionary forms."""

import pandas as pd
import pytest
from munch import Munch

from korvel.core import Color
from korvel.errors import GEFParsingError
from korvel.geo import (PiezoLine, PositionalSoilLayout, Soil, SoilLayer, SoilLayout,
                        UndefinedSoil)
from korvel.geometry import Line, Point, Polyline

from .conftest import make_layers


class TestSoil:
    def test_equality_is_by_name_only_and_soils_are_unhashable(self):
        sand = Soil("Sand", Color(1, 2, 3), {"a": 1})
        assert sand == Soil("Sand", Color(9, 9, 9))
        assert sand != Soil("Clay", Color(1, 2, 3))
        assert UndefinedSoil() == Soil("Undefined soil layer", Color(5, 5, 5))
        with pytest.raises(TypeError):
            hash(sand)
        with pytest.raises(TypeError):
            {UndefinedSoil()}
        with pytest.raises(AttributeError):
            sand == None  # noqa: E711 - no type test: the other side needs a name

    def test_properties_are_a_new_munch_tree(self):
        given = {"a": {"b": 1}}
        soil = Soil("Sand", Color(1, 2, 3), given)
        given["a"]["b"] = 2
        assert soil.properties.a.b == 1 and isinstance(soil.properties.a, Munch)
        assert Soil("Sand", Color(1, 2, 3)).properties == Munch()
        for flat in ({"gamma": 17.5, "wet": True, "note": None}, Munch(gamma=17.5, wet=True, note=None)):
            properties = Soil("Sand", Color(1, 2, 3), flat).properties
            flat["gamma"] = 0
            assert type(properties) is Munch and properties is not flat
            assert list(properties.items()) == [("gamma", 17.5), ("wet", True), ("note", None)]
        assert soil.serialize() == {"name": "Sand", "color": (1, 2, 3), "properties": {"a": {"b": 1}}}
        assert type(soil.serialize()["properties"]["a"]) is dict

    def test_update_properties_replaces(self):
        soil = Soil("Sand", Color(1, 2, 3), {"a": 1})
        soil.update_properties({"c": 3})
        assert soil.properties == {"c": 3}
        soil.update_properties(None)
        assert soil.properties is None

    def test_round_trip_and_undefined_soil(self):
        soil = Soil("Sand", Color(1, 2, 3), {"gamma_dry": 17})
        back = Soil.from_dict(soil.serialize())
        assert back == soil and back.color.rgb == (1, 2, 3) and back.properties == {"gamma_dry": 17}
        undefined = Soil.from_dict(UndefinedSoil().serialize())
        assert type(undefined) is Soil and undefined.color.rgb == (0, 0, 0) and undefined == UndefinedSoil()
        assert Soil.from_dict({"name": "X", "color": [1, 2, 3], "properties": None}).properties == {}
        assert Soil.from_dict(Munch(name="X", color=(1, 2, 3))).properties == {}

    @pytest.mark.parametrize("d, error", [
        ({"color": [1, 2, 3]}, KeyError),
        ({"name": "X"}, KeyError),
        ({"name": "X", "color": 5}, TypeError),
        ({"name": "X", "color": [1, 2]}, TypeError),
    ])
    def test_from_dict_errors(self, d, error):
        with pytest.raises(error):
            Soil.from_dict(d)

    def test_repr_and_read_only_color(self):
        soil = Soil("Sand", Color(1, 2, 3), {"gamma_dry": 17})
        assert repr(soil) == f"Soil(name=Sand, color={Color(1, 2, 3)}, properties={{'gamma_dry': 17}})"
        with pytest.raises(AttributeError):
            soil.color = Color(0, 0, 0)


class TestSoilLayer:
    def test_thickness_and_repr(self):
        soil = Soil("Sand", Color(1, 2, 3))
        assert SoilLayer(soil, 0, -2).thickness == 2 and type(SoilLayer(soil, 0, -2).thickness) is int
        assert SoilLayer(soil, -2.0, 0.0).thickness == 2.0
        assert repr(SoilLayer(soil, 0.0, -1.5)) == (
            f"SoilLayer(soil='{soil!r}', top_of_layer=0.0, bottom_of_layer=-1.5, properties={{}})")
        with pytest.raises(AttributeError):
            SoilLayer(soil, 0, -2).thickness = 3

    def test_round_trip_and_required_keys(self):
        layer = SoilLayer(Soil("Sand", Color(1, 2, 3), {"s": 1}), 0, -1.5, {"q": [1, {"r": 2}]})
        d = layer.serialize()
        assert list(d) == ["soil", "top_of_layer", "bottom_of_layer", "properties"]
        back = SoilLayer.from_dict(d)
        assert back.soil is not layer.soil and back.soil == layer.soil and back.soil.properties == {"s": 1}
        assert (back.top_of_layer, back.bottom_of_layer, back.properties) == (0, -1.5, layer.properties)
        del d["properties"]
        with pytest.raises(KeyError, match="properties"):
            SoilLayer.from_dict(d)

    def test_soil_properties_are_shared_layer_properties_are_not(self):
        soil = Soil("Sand", Color(1, 2, 3), {"a": 1})
        first, second = SoilLayer(soil, 0, -1, {"a": 1}), SoilLayer(soil, -1, -2, {"a": 1})
        first.update_soil_properties({"s": 2})
        assert second.soil.properties == {"s": 2}
        first.update_properties({"c": 3})
        assert first.properties == {"c": 3} and second.properties == {"a": 1}


class TestSoilLayout:
    def test_empty_layout(self):
        layout = SoilLayout([])
        assert layout.number_of_layers == 0 and layout.serialize() == {"layers": []}
        assert layout.filter_unique_soils() == []
        layout.update_soil_properties(pd.DataFrame({"x": [1]}))
        with pytest.raises(IndexError):
            layout.top
        with pytest.raises(IndexError):
            layout.bottom

    def test_holds_the_given_list_and_append_checks_the_type(self):
        layers = make_layers(("Sand", 0, -1))
        layout = SoilLayout(layers)
        layout.append(SoilLayer(Soil("Clay", Color(1, 2, 3)), -5, -6))
        assert layout.layers is layers and len(layers) == 2
        assert (layout.top, layout.bottom) == (0, -6)
        with pytest.raises(GEFParsingError) as info:
            layout.append({"soil": None})
        assert str(info.value) == (
            "SoilClassification.append: Appended object should be an instance of SoilLayer but is dict")
        # The name is that of the object's __class__, which a proxy may set.
        disguised = type("Disguised", (), {"__class__": list})()
        with pytest.raises(GEFParsingError, match="but is list$"):
            layout.append(disguised)
        assert layout.number_of_layers == 2

    def test_layers_other_than_a_list_keep_their_own_methods(self):
        calls = []

        class Recording(list):
            def append(self, item):
                calls.append("append")
                super().append(item)

            def __getitem__(self, index):
                calls.append(index)
                return super().__getitem__(index)

        layers = Recording(make_layers(("Sand", 0, -1), ("Clay", -1, -2)))
        layout = SoilLayout(layers)
        layout.append(SoilLayer(Soil("Peat", Color(1, 2, 3)), -2, -3))
        assert (layout.top, layout.bottom) == (0, -3)
        assert calls == ["append", 0, -1] and len(layers) == 3

    def test_unique_soils_keep_the_first_object_of_each_name(self):
        layers = make_layers(("Sand", 0, -1), ("Clay", -1, -2), ("Sand", -2, -3))
        soils = SoilLayout(layers).filter_unique_soils()
        assert len(soils) == 2 and soils[0] is layers[0].soil and soils[1] is layers[1].soil

    def test_update_soil_properties_from_first_matching_row(self):
        layers = make_layers(("Sand", 0, -1), ("Clay", -1, -2), ("Sand", -2, -3))
        layers[1].soil.update_properties({"kept": True})
        df = pd.DataFrame({"name": ["Sand", "Sand"], "gamma": [17.0, 99.0], "phi": [30, 1]})
        SoilLayout(layers).update_soil_properties(df)
        assert layers[0].soil.properties == {"gamma": 17.0, "phi": 30}
        assert layers[2].soil.properties == {"gamma": 17.0, "phi": 30}
        assert layers[1].soil.properties == {"kept": True}
        with pytest.raises(KeyError):
            SoilLayout(layers).update_soil_properties(pd.DataFrame({"gamma": [1.0]}))

    def test_round_trip_and_subclasses(self):
        layout = SoilLayout(make_layers(("Sand", 0, -1, {"a": 1}), ("Clay", -1, -2.5)))
        back = SoilLayout.from_dict(layout.serialize())
        assert [(l.soil.name, l.soil.color.rgb, l.top_of_layer, l.bottom_of_layer, l.properties) for l in back.layers] \
            == [(l.soil.name, l.soil.color.rgb, l.top_of_layer, l.bottom_of_layer, l.properties) for l in layout.layers]

        class MyLayout(SoilLayout):
            pass

        assert type(MyLayout.from_dict(layout.serialize())) is MyLayout
        with pytest.raises(KeyError):
            SoilLayout.from_dict({})

    def test_repr(self):
        layers = make_layers(("Sand", 0, -1), ("Clay", -1, -2))
        assert repr(SoilLayout(layers)) == f"SoilLayout(layers=[{layers[0]!r}, {layers[1]!r}])"


class TestPositionalSoilLayout:
    def test_serialize_adds_x_last(self):
        layout = PositionalSoilLayout(2.5, make_layers(("Sand", 0, -1)))
        assert list(layout.serialize()) == ["layers", "x"] and layout.serialize()["x"] == 2.5

    def test_from_dict_reads_x_without_removing_it(self):
        layout = PositionalSoilLayout(2.5, make_layers(("Sand", 0, -1, {"a": 1})))
        d = layout.serialize()
        first, second = PositionalSoilLayout.from_dict(d), PositionalSoilLayout.from_dict(Munch(d))
        assert d["x"] == 2.5
        for back in (first, second):
            assert back.x == 2.5 and back.layers[0].soil == layout.layers[0].soil
            assert back.layers[0].properties == {"a": 1}

        class Mine(PositionalSoilLayout):
            pass

        assert type(Mine.from_dict(d)) is Mine
        with pytest.raises(KeyError):
            PositionalSoilLayout.from_dict({"layers": []})

    def test_inherited_tidying_keeps_x(self):
        layout = PositionalSoilLayout(4, make_layers(("Sand", 0, -1), ("Sand", -1, -2), ("Clay", -2, -2.1)))
        layout.update_layers()
        layout.filter_layers_on_thickness(0.5)
        assert layout.x == 4 and [(l.soil.name, l.top_of_layer, l.bottom_of_layer) for l in layout.layers] == [
            ("Sand", 0, -2.1)]


class TestPiezoLine:
    def test_defaults_and_round_trip(self):
        line = PiezoLine([Point(0, 0), Point(1, -1)])
        assert line.phreatic is False
        d = line.serialize()
        assert list(d) == ["points", "phreatic"]
        for source in (d, Munch(d)):
            back = PiezoLine.from_dict(source)
            assert back.points == line.points and back.phreatic is False
        with pytest.raises(KeyError):
            PiezoLine.from_dict({"points": d["points"]})

        class Mine(PiezoLine):
            pass

        assert type(Mine.from_dict(PiezoLine([Point(0, 0)], True).serialize())) is Mine
        assert isinstance(line, Polyline)

    def test_from_lines_joins_consecutive_elements(self):
        joined = PiezoLine.from_lines([Line(Point(0, 0), Point(1, 0)), Line(Point(1, 0), Point(2, 1))], True)
        assert joined.points == [Point(0, 0), Point(1, 0), Point(2, 1)] and joined.phreatic is True
        polyline = Polyline([Point(i, 0) for i in range(5)])
        assert PiezoLine.from_lines([polyline, Line(Point(4, 0), Point(5, 5))]).points == [
            Point(0, 0), Point(4, 0), Point(5, 5)]
        assert PiezoLine.from_lines([]).points == []

    def test_from_lines_refuses_a_gap(self):
        with pytest.raises(ValueError) as info:
            PiezoLine.from_lines([Line(Point(0, 0), Point(1, 0)), Line(Point(5, 0), Point(6, 0))])
        assert str(info.value) == "Start point of line 1 does not coincide with end point of previous line."
