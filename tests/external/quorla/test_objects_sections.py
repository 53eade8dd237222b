"""Cross sections and components, reinforced sections with bars, bar layers and stirrups, internal
forces and loadings, check sections and their extremes."""
import pytest

import korvel.external.quorla.objects as q
from tests.external.quorla.conftest import encode

TRIANGLE = [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)]
OUTLINE_MESSAGE = "'outline' of subcomponent of CrossSectionComponent should have at least three points"
OPENINGS_MESSAGE = "'openings' of subcomponent of CrossSectionComponent should have at least three points"
START_MESSAGE = "First entry of 'points' is the start-point and must be of type Tuple[float, float]."


def test_parametric_cross_section(concrete):
    material = q._ReferenceElement(concrete.id, "MatConcrete")
    section = q.CrossSectionParameter(2, "R", q.CrossSectionType.RECT, material, Width=0.3, Height=0.5)
    data = section._serialize()
    assert list(data) == ["id", "name", "cross_section_type", "material", "parameters"]
    assert data["material"] is material and list(data["parameters"].items()) == [("Width", 0.3), ("Height", 0.5)]
    assert encode(section)["cross_section_type"] == 27
    assert encode(q.CrossSectionParameter(3, "U", q.CrossSectionType.UNIQUE_NAME, material))["parameters"] == {}
    with pytest.raises(TypeError):
        q.CrossSectionParameter(2, "R", q.CrossSectionType.RECT, material, name="twice")
    with pytest.raises(TypeError, match="abstract"):
        q.CrossSection(1, "C")


def test_component_cross_section(concrete):
    section = q.CrossSectionComponent(5, "G")
    assert section._serialize() == {"id": 5, "name": "G", "components": []}
    assert section.create_component(TRIANGLE, concrete) is None
    with pytest.raises(ValueError, match=OUTLINE_MESSAGE):
        section.create_component(TRIANGLE[:2], concrete, openings=[TRIANGLE[:1]])  # the outline is checked first
    with pytest.raises(ValueError, match=OPENINGS_MESSAGE):
        section.create_component(TRIANGLE, concrete, openings=[TRIANGLE, TRIANGLE[:2]])
    with pytest.raises(AttributeError):
        section.create_component(TRIANGLE, object())
    with pytest.raises(TypeError):
        section.create_component(TRIANGLE, concrete, [])
    section.create_component(TRIANGLE, concrete, openings=[])
    encoded = encode(section)
    assert [c["id"] for c in encoded["components"]] == [1, 2]
    assert encoded["components"][0] == {"id": 1, "material": {"type_name": "MatConcrete", "id": 1},
                                        "outline": [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]], "openings": None}
    assert encoded["components"][1]["openings"] == []


def test_bars(section, reinforcement):
    assert section._serialize() == {"id": 4, "name": "RC", "cross_section": section._cross_section}
    position = (0.1, 0.2)
    assert section.create_bar(position, 0.016, reinforcement) is None
    section.create_bar((0.3, 0.2), 0.016, reinforcement)
    first, second = section.bars
    assert first.coordinates is position and first.diameter == 0.016 and first.material_id == 2
    assert first._material is not second._material and first._material._serialize() == second._material._serialize()
    assert list(section._serialize()) == ["id", "name", "cross_section", "bars"]
    assert encode(first) == {"coordinates": [0.1, 0.2], "diameter": 0.016,
                             "material": {"type_name": "MatReinforcement", "id": 2}}
    with pytest.raises(AttributeError):
        section.create_bar(position, 0.016, object())
    assert len(section.bars) == 2


@pytest.mark.parametrize("given", [None, [], (), "list"])
def test_section_owns_its_lists(given, reinforcement):
    bars = [q.ReinforcedBar((0, 0), 0.01, q._ReferenceElement(1, "MatReinforcement"))] if given == "list" else given
    stirrups = None if given == "list" else given
    section = q.ReinforcedCrossSection(1, "R", q._ReferenceElement(1, "CrossSection"), bars, stirrups)
    held = section._bars
    assert type(held) is list and held is not bars
    if isinstance(bars, list):
        bars.append("stranger")
    section.bars.append("stranger")
    assert "stranger" not in section.bars and section.bars == section.bars and section.bars is not section.bars
    assert section.stirrups == []


@pytest.mark.parametrize("number, origin, delta_y, delta_z, expected", [
    (2, (0.0, -0.2), 0.3, None, [(0.0, -0.2), (0.3, -0.2)]),
    (5, (0.1, 0.0), None, 0.5, [(0.1, 0.0), (0.1, 0.125), (0.1, 0.25), (0.1, 0.375), (0.1, 0.5)]),
    (3, (0, 0), 1, 2, [(0.0, 0.0), (0.5, 1.0), (1.0, 2.0)]),
    (3, (0.1, 0.1), 0.0, None, [(0.1, 0.1)] * 3),
    (3, (0.0, 0.0), -1.0, None, [(0.0, 0.0), (-0.5, 0.0), (-1.0, 0.0)]),
])
def test_bar_layer(section, reinforcement, number, origin, delta_y, delta_z, expected):
    section.create_bar((9.0, 9.0), 0.02, reinforcement)
    assert section.create_bar_layer(origin=origin, diameter=0.016, material=reinforcement, number_of_bars=number,
                                    delta_y=delta_y, delta_z=delta_z) is None
    bars = section.bars
    assert [b.coordinates for b in bars[1:]] == expected and bars[0].coordinates == (9.0, 9.0)
    assert all(type(c) is float for b in bars[1:] for c in b.coordinates)
    assert len({id(b._material) for b in bars[1:]}) == 1 and bars[1].material_id == 2


def test_bar_layer_accumulates_no_rounding(section, reinforcement):
    section.create_bar_layer(origin=(0.0, 0.0), diameter=0.01, material=reinforcement, number_of_bars=11, delta_y=1.0)
    assert [b.coordinates[0] for b in section.bars] == [0.1 * i for i in range(11)]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"number_of_bars": 1, "delta_y": 1.0}, ValueError, "'number_of_bars' should be > 1"),
    ({"number_of_bars": 0}, ValueError, "'number_of_bars' should be > 1"),
    ({"number_of_bars": 3}, ValueError, "Either 'delta_y' or 'delta_z' should be defined"),
    ({"number_of_bars": 3, "delta_z": 1.0, "material": object()}, AttributeError, None),
    ({"number_of_bars": 3, "delta_z": 1.0, "origin": (0.0,)}, IndexError, None),
    ({"number_of_bars": 2.5, "delta_z": 1.0}, TypeError, None),
    ({"number_of_bars": "3", "delta_z": 1.0}, TypeError, None),
])
def test_bar_layer_errors_leave_the_section_unchanged(section, reinforcement, kwargs, error, message):
    arguments = {"origin": (0.0, 0.0), "diameter": 0.01, "material": reinforcement, **kwargs}
    with pytest.raises(error) as raised:
        section.create_bar_layer(**arguments)
    if message:
        assert str(raised.value) == message
    assert section.bars == []


def test_bar_layer_is_keyword_only(section, reinforcement):
    with pytest.raises(TypeError):
        section.create_bar_layer((0, 0), 0.01, reinforcement, 3)


def test_stirrups(section, reinforcement):
    points = [(0, 0), (1.0, 0.0), ((1.0, 1.0), (1.2, 0.5))]
    assert section.create_stirrup(points, 0.008, reinforcement, 0.2) is None
    stirrup = section.stirrups[0]
    points.append((5.0, 5.0))
    assert stirrup.points == [(0, 0), (1.0, 0.0), ((1.0, 1.0), (1.2, 0.5))]
    stirrup.points.append("x")
    assert len(stirrup.points) == 3 and stirrup.material_id == 2
    assert (stirrup.shear_check, stirrup.torsion_check, stirrup.mandrel_diameter_factor,
            stirrup.anchorage_length) == (False, False, 1.0, 0.0)
    assert list(stirrup._serialize()) == ["points", "diameter", "material", "distance"]
    stirrup.diameter, stirrup.distance = 0.01, 0.15
    assert encode(stirrup) == {"points": [[0, 0], [1.0, 0.0], [[1.0, 1.0], [1.2, 0.5]]], "diameter": 0.01,
                               "material": {"type_name": "MatReinforcement", "id": 2}, "distance": 0.15}
    assert list(section._serialize()) == ["id", "name", "cross_section", "stirrups"]

    section.create_stirrup(((0.0, 0.0), (1, 1)), 0.008, reinforcement, 0.2, False, True, 2.0, 0.0)
    optioned = section.stirrups[1]
    assert type(optioned._points) is list
    assert list(optioned._serialize().items())[4:] == [("shear_check", False), ("torsion_check", True),
                                                       ("mandrel_diameter_factor", 2.0), ("anchorage_length", 0.0)]
    assert (optioned.torsion_check, optioned.mandrel_diameter_factor) == (True, 2.0)


@pytest.mark.parametrize("points, error", [
    ([((1.0, 0.0), (0.7, 0.7)), (0.0, 0.0)], ValueError),
    ([("0", 0)], ValueError),
    ([], IndexError),
    ([1.0], TypeError),
])
def test_stirrup_start_point(section, reinforcement, points, error):
    with pytest.raises(error) as raised:
        section.create_stirrup(points, 0.008, reinforcement, 0.2)
    if error is ValueError:
        assert str(raised.value) == START_MESSAGE
    assert section.stirrups == []
    assert q.Stirrup([(True, 0)], 0.008, None, 0.2)._points == [(True, 0)]


def test_internal_forces_and_loadings():
    assert list(q.ResultOfInternalForces()._serialize().items()) == [
        ("N", 0.0), ("Qy", 0.0), ("Qz", 0.0), ("Mx", 0.0), ("My", 0.0), ("Mz", 0.0)]
    forces = q.ResultOfInternalForces(N=-100000, My=210000)
    assert forces._serialize() == {"N": -100000, "Qy": 0.0, "Qz": 0.0, "Mx": 0.0, "My": 210000, "Mz": 0.0}
    assert type(forces._serialize()["N"]) is int
    assert list(q.ResultOfInternalForces(1, 2, 3, 4, 5, 6)._serialize().values()) == [1, 2, 3, 4, 5, 6]

    uls = q.LoadingULS(forces)
    assert uls._serialize() == {"internal_forces": forces, "internal_forces_second_order": None,
                                "internal_forces_begin": None, "internal_forces_end": None,
                                "internal_forces_imperfection": None}
    assert list(q.LoadingULS(*"abcde")._serialize().values()) == list("abcde")
    assert q.LoadingSLS(forces)._serialize() == {"internal_forces": forces, "internal_forces_imperfection": None}
    lower = q.LoadingULS(forces)
    fatigue = q.FatigueLoading(uls, lower)
    assert list(fatigue._serialize().items()) == [("max_loading", uls), ("min_loading", lower)]
    encoded = encode(fatigue)
    assert encoded["max_loading"]["internal_forces"] == encoded["min_loading"]["internal_forces"]
    assert encoded["max_loading"]["internal_forces"]["My"] == 210000
    with pytest.raises(TypeError):
        q.FatigueLoading(uls)
    with pytest.raises(TypeError):
        q.LoadingSLS()


def test_extremes():
    extreme = q.StandardCheckSectionExtreme(description="E")
    assert list(extreme._serialize().items()) == [("description", "E")] + [
        (k, None) for k in ("accidental", "fatigue", "frequent", "fundamental", "characteristic", "quasi_permanent")]
    fatigue = q.FatigueLoading(None, None)
    assert q.StandardCheckSectionExtreme(fatigue=fatigue, description="E")._serialize()["fatigue"] is fatigue
    extreme.description = "F"
    assert extreme._serialize()["description"] == "F"
    with pytest.raises(TypeError):
        q.StandardCheckSectionExtreme()
    with pytest.raises(TypeError):
        q.StandardCheckSectionExtreme(None, description="E")
    with pytest.raises(TypeError, match="abstract"):
        q.CheckSectionExtreme(description="E")


def test_check_section(check_section):
    assert check_section.id == 1 and check_section.extremes == [] and check_section.extremes is not check_section.extremes
    assert list(check_section._serialize()) == ["id", "description", "check_member", "reinf_section"]
    check_section.extremes.append("stranger")
    assert check_section.extremes == []
    forces = q.ResultOfInternalForces(N=1)
    check_section.create_extreme()
    check_section.create_extreme(description="Mmax", frequent=q.LoadingSLS(forces), fundamental=q.LoadingULS(forces))
    check_section.create_extreme(description="")
    assert [e.description for e in check_section.extremes] == ["S1 - E 1", "Mmax", "S1 - E 3"]
    assert all(type(e) is q.StandardCheckSectionExtreme for e in check_section.extremes)
    data = check_section._serialize()
    assert [pair[0] for pair in data["extremes"]] == ["StandardCheckSectionExtreme"] * 3
    assert [pair[1] for pair in data["extremes"]] == check_section.extremes
    encoded = encode(check_section)
    assert encoded["check_member"] == {"type_name": "CheckMember", "id": 7}
    assert encoded["extremes"][1][1]["accidental"] is None and encoded["extremes"][1][1]["frequent"] is not None
    with pytest.raises(TypeError):
        check_section.create_extreme("E")
    with pytest.raises(TypeError, match="abstract"):
        q.CheckSection(1, "S", None, None)


def test_check_section_numbers_follow_given_extremes():
    given = [q.StandardCheckSectionExtreme(description="a"), q.StandardCheckSectionExtreme(description="b")]
    section = q.StandardCheckSection(2, None, None, None, given)
    given.append("stranger")
    section.create_extreme()
    assert [e.description for e in section.extremes] == ["a", "b", "None - E 3"]
    assert q.StandardCheckSection(3, "S", None, None, [])._extremes == []
    assert type(q.StandardCheckSection(3, "S", None, None, tuple(given[:1]))._extremes) is list
    with pytest.raises(TypeError):
        q.StandardCheckSection(3, "S", None, None, 5)
