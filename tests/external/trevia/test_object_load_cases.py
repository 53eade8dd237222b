"""Load groups, permanent and variable load cases, load combinations, result classes, strips and
sections on planes, and the project, mesh and solver setup."""
import pytest

import korvel.external.trevia.object as trevia

from .conftest import encode

G = trevia.LoadGroup
LO, RO, LT = G.LoadOption, G.RelationOption, G.LoadTypeOption
LC = trevia.LoadCase


@pytest.fixture
def group():
    return G(4, "LG4", LO.PERMANENT)


@pytest.fixture
def permanent(group):
    return trevia.PermanentLoadCase(1, "LC1", "dead", group, LC.PermanentLoadType.STANDARD)


@pytest.mark.parametrize("args, relation, load_type, record", [
    ((LO.PERMANENT, RO.TOGETHER, LT.SNOW), None, None, [None, 0, None]),
    ((LO.VARIABLE, RO.TOGETHER, LT.CAT_B), RO.TOGETHER, LT.CAT_B, [2, 1, 1]),
    ((LO.VARIABLE, RO.STANDARD, LT.WIND), RO.STANDARD, LT.WIND, [0, 1, 11]),
    ((LO.ACCIDENTAL, RO.STANDARD, LT.SNOW), RO.EXCLUSIVE, None, [1, 2, None]),
    ((LO.ACCIDENTAL,), RO.EXCLUSIVE, None, [1, 2, None]),
    ((LO.SEISMIC, RO.TOGETHER, LT.SNOW), RO.TOGETHER, None, [2, 3, None]),
    ((LO.SEISMIC, RO.EXCLUSIVE), RO.EXCLUSIVE, None, [1, 3, None]),
])
def test_load_group(args, relation, load_type, record):
    g = G(2, "LG", *args)
    assert g.load_option is args[0] and g.relation is relation and g.load_type is load_type
    assert list(g._serialize()["LoadGroup"].items()) == [
        ("object_id", 2), ("name", "LG"), *zip(["relation", "load_option", "load_type"], record)]
    g.load_option = LO.SEISMIC
    assert g._serialize_properties()["load_option"] == 3


@pytest.mark.parametrize("args, message", [
    ((LO.VARIABLE,), "Relation type 'None' is not a valid option'"),
    ((LO.VARIABLE, LT.CAT_A, LT.CAT_A), "Relation type 'LoadTypeOption.CAT_A' is not a valid option'"),
    ((LO.VARIABLE, 0, LT.CAT_A), "Relation type '0' is not a valid option'"),
    ((LO.VARIABLE, RO.STANDARD, RO.STANDARD), "Load type 'RelationOption.STANDARD' is not a valid option'"),
    ((LO.VARIABLE, RO.STANDARD, 8), "Load type '8' is not a valid option'"),
    ((LO.VARIABLE, RO.STANDARD), "Load type 'None' is not a valid option'"),
    ((LO.SEISMIC,), "Relation type 'None' is not valid in combination with load type 'seismic'"),
    ((LO.SEISMIC, RO.STANDARD, LT.SNOW),
     "Relation type 'RelationOption.STANDARD' is not valid in combination with load type 'seismic'"),
    ((1,), "Load option '1' is currently not implemented"),
    ((None, RO.STANDARD), "Load option 'None' is currently not implemented"),
    ((LC.ActionType.PERMANENT,), "Load option 'ActionType.PERMANENT' is currently not implemented"),
])
def test_load_group_checks(args, message):
    with pytest.raises(ValueError) as e:
        G(1, "LG", *args)
    assert str(e.value) == message


def test_permanent_load_cases(group, permanent):
    P = LC.PermanentLoadType
    assert isinstance(permanent, LC) and permanent.load_group is group and permanent.action_type is LC.ActionType.PERMANENT
    # A standard case ignores direction and primary effect.
    standard = trevia.PermanentLoadCase(1, "LC1", "", group, P.STANDARD, LC.Direction.POS_X, permanent)
    assert (standard.direction, standard.primary_effect) == (None, None)
    assert list(standard._serialize_properties().items()) == [
        ("action_type", 0), ("description", ""), ("load_group", 4), ("load_type", 1)]
    weight = trevia.PermanentLoadCase(2, "SW", "self", group, P.SELF_WEIGHT, LC.Direction.NEG_Z, permanent)
    assert weight.direction is LC.Direction.NEG_Z and weight.primary_effect is None
    assert weight._serialize_properties() == {"action_type": 0, "description": "self", "load_group": 4,
                                              "load_type": 0, "direction": 0}
    assert "direction" not in trevia.PermanentLoadCase(2, "SW", "", group, P.SELF_WEIGHT)._serialize_properties()
    effect = trevia.PermanentLoadCase(3, "PE", "", group, P.PRIMARY_EFFECT, LC.Direction.NEG_Z, primary_effect=weight)
    assert effect.direction is None and effect.primary_effect is weight
    assert list(effect._serialize_properties().items())[3:] == [("load_type", 2), ("primary_effect", 2)]
    for case in (standard, weight, effect):
        assert (case.specification, case.duration, case.master) == (None, None, None)
    with pytest.raises(ValueError, match="^Primary effect must be a valid load case'$"):
        trevia.PermanentLoadCase(3, "PE", "", group, P.PRIMARY_EFFECT)
    # The load type is not validated when constructing; the record needs a member.
    untyped = trevia.PermanentLoadCase(3, "X", "", group, 1)
    with pytest.raises(AttributeError):
        untyped._serialize_properties()


def test_variable_load_cases(group, permanent):
    V, S, D = LC.VariableLoadType, LC.Specification, LC.Duration
    lc1 = trevia.VariableLoadCase(1, "LC1", "My first load case", G(1, "LG1", LO.PERMANENT), V.STATIC, S.STANDARD,
                                  D.SHORT)
    assert lc1.action_type is LC.ActionType.VARIABLE and lc1.direction is None and lc1.primary_effect is None
    assert list(lc1._serialize_properties().items()) == [
        ("action_type", 1), ("description", "My first load case"), ("load_group", 1), ("load_type", 0),
        ("specification", 100), ("duration", 2)]
    snow = trevia.VariableLoadCase(2, "S", "", group, V.STATIC, S.SNOW, D.LONG, permanent, "LC1")
    assert (snow.specification, snow.duration, snow.primary_effect, snow.master) == (S.SNOW, None, None, "LC1")
    assert list(snow._serialize_properties().items())[4:] == [("specification", 104), ("master", "LC1")]
    effect = trevia.VariableLoadCase(3, "PE", "", group, V.PRIMARY_EFFECT, S.SNOW, primary_effect=lc1, master="m")
    assert effect.specification is S.STANDARD and effect.duration is None
    assert list(effect._serialize_properties().items())[3:] == [
        ("load_type", 1), ("specification", 100), ("master", "m"), ("primary_effect", 1)]
    # The abstract properties of the base answer None when called explicitly.
    assert all(getattr(LC, name).fget(lc1) is None for name in
               ("load_type", "direction", "specification", "duration", "master", "primary_effect"))


@pytest.mark.parametrize("args, kwargs, message", [
    ((LC.VariableLoadType.STATIC,), {}, "Specification 'None' is not a valid option'"),
    ((LC.VariableLoadType.STATIC, LC.Specification.STANDARD), {}, "Duration 'None' is not a valid option'"),
    ((LC.VariableLoadType.PRIMARY_EFFECT, LC.Specification.SNOW), {}, "Primary effect must be a valid load case'"),
    ((LC.VariableLoadType.PRIMARY_EFFECT, LC.Specification.STANDARD), dict(primary_effect="p"),
     "Duration 'None' is not a valid option'"),
    ((LC.PermanentLoadType.STANDARD,), {}, "Specification 'None' is not a valid option'"),
])
def test_variable_load_case_checks(group, args, kwargs, message):
    with pytest.raises(ValueError) as e:
        trevia.VariableLoadCase(1, "LC", "", group, *args, **kwargs)
    assert str(e.value) == message


@pytest.fixture
def cases(group):
    S = LC.Specification
    return [trevia.VariableLoadCase(i, f"LC{i}", "", group, LC.VariableLoadType.STATIC, S.SNOW) for i in (1, 2, 3)]


@pytest.mark.parametrize("cls, kind", [(trevia.LoadCombination, "LINEAR_SERVICEABILITY"),
                                       (trevia.NonLinearLoadCombination, "SERVICEABILITY")])
def test_load_combinations(cls, kind, cases):
    factors = {cases[2]: 1.35, cases[0]: 2}
    combination = cls(1, "C", cls.Type[kind], factors)
    assert list(combination._serialize_properties().items()) == [
        ("combination_type", cls.Type[kind].value), ("load_cases", [(3, 1.35), (1, 2)])]
    assert encode(combination)[cls.__name__]["load_cases"] == [[3, 1.35], [1, 2]]
    view = combination.load_cases
    assert view == factors and view is not factors
    view[cases[1]] = 1.0
    assert len(combination._serialize_properties()["load_cases"]) == 2
    factors[cases[1]] = 1.5  # the given mapping is kept, not copied
    assert combination._serialize_properties()["load_cases"][-1] == (2, 1.5)
    described = cls(2, "D", cls.Type[kind], {}, description="")
    assert described._serialize_properties() == {"combination_type": cls.Type[kind].value, "load_cases": [],
                                                 "description": ""}
    with pytest.raises(TypeError):
        cls(2, "D", cls.Type[kind], {}, "positional description")


def test_result_class(cases):
    T = trevia.LoadCombination.Type
    c1, c2 = (trevia.LoadCombination(i, "C", T.LINEAR_ULTIMATE, {cases[0]: 1.0}) for i in (1, 2))
    n1 = trevia.NonLinearLoadCombination(5, "NC5", trevia.NonLinearLoadCombination.Type.ULTIMATE, {})
    combinations = [c2, c1]
    result = trevia.ResultClass(1, "RC", combinations, [])
    assert list(result._serialize_properties().items()) == [("combinations", [2, 1])]
    result.combinations.append(n1)
    assert result.combinations == [c2, c1] and result.combinations is not combinations
    assert result.nonlinear_combinations == []
    assert trevia.ResultClass(2, "RC", [], [n1])._serialize_properties() == {"nonlinear_combinations": [5]}
    assert trevia.ResultClass(2, "RC", (c1,), (n1,))._serialize_properties() == {
        "combinations": [1], "nonlinear_combinations": [5]}


@pytest.mark.parametrize("pick, message", [
    (lambda c, n: ([], []), "A result class should at least consist of 'combinations' or 'nonlinear_combinations'."),
    (lambda c, n: ([c, c], [n]), "A result class can only consist of a unique set of load combinations."),
    (lambda c, n: ([c, c], [n, n]), "A result class can only consist of a unique set of load combinations."),
    (lambda c, n: ([c], [n, n]), "A result class can only consist of a unique set of nonlinear load combinations."),
])
def test_result_class_checks(pick, message):
    c = trevia.LoadCombination(1, "C", trevia.LoadCombination.Type.LINEAR_ULTIMATE, {})
    n = trevia.NonLinearLoadCombination(1, "N", trevia.NonLinearLoadCombination.Type.ULTIMATE, {})
    with pytest.raises(ValueError) as e:
        trevia.ResultClass(1, "RC", *pick(c, n))
    assert str(e.value) == message


def test_strips_and_sections_on_planes(plane):
    I = trevia.IntegrationStrip
    strip = I(1, "IS", plane, (0.0, 0.0, 0.0), (1.0, 2.0, 0.5), 0.4)
    assert strip.plane is plane
    assert list(encode(strip)["IntegrationStrip"].items()) == [
        ("object_id", 1), ("name", "IS"), ("effective_width_geometry", 0), ("effective_width_definition", 0),
        ("width", 0.4), ("plane", 3), ("point_1", [0.0, 0.0, 0.0]), ("point_2", [1.0, 2.0, 0.5])]
    wide = I(1, "IS", plane, (0, 0, 0), (1, 0, 0), 1, I._EffectiveWidthGeometry.CONSTANT_ASYMMETRIC,
             I._EffectiveWidthDefinition.NUMBER_OF_THICKNESS)
    assert list(wide._serialize_properties().values())[:2] == [1, 1]

    A = trevia.AveragingStrip
    averaging = A(2, "RS2", plane, A.Type.POINT, (1.0, 2.0, 0.5), -1.0, 2.0, 400.0, A.Direction.BOTH)
    assert averaging.plane is plane
    assert list(averaging._serialize_properties().items()) == [
        ("plane", 3), ("type", 1), ("point_1", (1.0, 2.0, 0.5)), ("width", -1.0), ("length", 2.0), ("angle", 400.0),
        ("direction", 2)]
    averaging.direction = A.Direction.NONE
    assert averaging._serialize_properties()["direction"] == 3

    S = trevia.SectionOnPlane
    assert S(3, "S", (0, 0, 0), (1, 1, 0))._serialize_properties() == {"point_1": (0, 0, 0), "point_2": (1, 1, 0)}
    section = S(3, "S", (0, 0, 0), (1, 1, 0), S.Draw.Z_DIRECTION, (0.0, 0.0, 1.0))
    assert list(section._serialize_properties().items())[2:] == [("draw", 4), ("direction_of_cut", (0.0, 0.0, 1.0))]
    assert S(3, "S", (0, 0, 0), (1, 1, 0), S.Draw.UPRIGHT_TO_ELEMENT)._serialize_properties()["draw"] == 0


def test_project_and_mesh_setup():
    assert trevia.ProjectData()._serialize() == {"ProjectData": {"object_id": 1, "name": ""}}
    project = trevia.ProjectData(name="Bridge", date="", author="me")
    assert (project.object_id, project.name, project.name_) == (1, "", "Bridge")
    assert list(project._serialize()["ProjectData"].items()) == [
        ("object_id", 1), ("name", ""), ("name_", "Bridge"), ("author", "me"), ("date", "")]
    assert list(trevia.MeshSetup()._serialize()["MeshSetup"].items()) == [
        ("object_id", 1), ("name", ""), ("division_2d_1d", 50), ("average_2d", 1.0), ("average_1d", 1.0)]
    mesh = trevia.MeshSetup(average_1d=2, division_2d_1d=None)
    assert mesh._serialize_properties() == {"division_2d_1d": None, "average_2d": 1.0, "average_1d": 2}


def test_solver_setup():
    solver = trevia.SolverSetup()
    assert (solver.object_id, solver.name, solver.bending_theory) == (1, "", None)
    # A setting left unset keeps the template model's value, so it is left out.
    assert solver._serialize() == {"SolverSetup": {"object_id": 1, "name": ""}}
    solver = trevia.SolverSetup(neglect_shear_force_deformation=False, bending_theory="kirchhoff",
                                solver_type="iterative", number_of_sections=0, reinforcement_coefficient="x")
    assert list(solver._serialize_properties().items()) == [
        ("neglect_shear_force_deformation", False), ("bending_theory", "kirchhoff"), ("solver_type", "iterative"),
        ("number_of_sections", 0), ("reinforcement_coefficient", "x")]
    for unset in ("", 0, False):
        assert trevia.SolverSetup(bending_theory=unset, solver_type=unset).bending_theory is unset
    with pytest.raises(TypeError):
        trevia.SolverSetup(False)


@pytest.mark.parametrize("kwargs, message", [
    (dict(bending_theory="Mindlin"), "'bending_theory' should be one of 'mindlin' | 'kirchhoff'"),
    (dict(bending_theory="plate", solver_type="iterative"), "'bending_theory' should be one of 'mindlin' | 'kirchhoff'"),
    (dict(bending_theory="plate", solver_type="x"), "'bending_theory' should be one of 'mindlin' | 'kirchhoff'"),
    (dict(solver_type=1), "'solver_type' should be one of 'direct' | 'iterative'"),
    (dict(bending_theory="mindlin", solver_type="Direct"), "'solver_type' should be one of 'direct' | 'iterative'"),
])
def test_solver_setup_checks(kwargs, message):
    with pytest.raises(ValueError) as e:
        trevia.SolverSetup(**kwargs)
    assert str(e.value) == message
