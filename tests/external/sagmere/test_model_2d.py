"""Model2D: points, shared curves, ordered boundaries, pl-lines, layers, verticals, non-uniform
loads, its checks and its numbered tables."""

import gc

import greenlet
import pytest

from korvel.errors import ModelError
from korvel.external import sagmere as S
from korvel.external.sagmere import (CalculationModel, ConsolidationModel, DrainGrid, DrainType, Model2D,
                                     VerticalDrain)
from tests.key_actions import clears as _clears, deletes_itself as _deletes_itself, raises as _raises, stays as _stays
from tests.measured import below, retried

KOPPEJAN, TERZAGHI = CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI


def model(bottom=((0, -10), (10, -10)), limits=(0, 10), **options):
    return Model2D(KOPPEJAN, TERZAGHI, list(bottom), limits=limits, **options)


def points(m, *coordinates):
    return [m.create_point(x, y) for x, y in coordinates]


def error_of(call, *args):
    with pytest.raises(ModelError) as error:
        call(*args)
    return str(error.value)


def test_new_model():
    m = Model2D(KOPPEJAN, TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])
    assert (len(m._points), len(m._boundaries), m._pl_lines, m._layers, m._phreatic_line) == (2, 1, [], [], 0)
    assert m._curves == m._boundaries[0].curves and len(m._curves) == 1
    with pytest.raises(ModelError, match="^First and last points must be on the left and right boundary limits "
                                         "respectively$"):
        Model2D(KOPPEJAN, TERZAGHI, [(0.0, 0.0), (100.0, 0.0)], limits=(0.0, 50.0))
    with pytest.raises(TypeError):
        Model2D(KOPPEJAN, TERZAGHI)
    with pytest.raises(ValueError):
        Model2D(KOPPEJAN, TERZAGHI, [(0.0, 0.0, 1.0), (100.0, 0.0)])


def test_points_are_not_merged():
    m = model()
    a, b = m.create_point(1, 2), m.create_point(1, 2)
    assert a == b and a is not b and m._points[-2:] == [a, b]


@pytest.mark.parametrize("coordinates, message", [
    (((0.001, -5), (10, -5)), "First and last points must be on the left and right boundary limits respectively"),
    (((10, -5), (0, -5)), "First and last points must be on the left and right boundary limits respectively"),
    (((0, 0), (6, 0), (4, -1), (10, -1)), "Points of the boundary must be ascending in X-direction"),
    (((0, 0), (5, 0), (5, 0), (10, 0)), "Curve cannot consist of duplicate points"),
])
def test_create_boundary_refuses(coordinates, message):
    m = model()
    assert error_of(m._create_boundary, points(m, *coordinates)) == message
    assert len(m._boundaries) == 1


def test_boundaries_share_curves_and_stay_ordered():
    m = model()
    vertical_step = m._create_boundary(points(m, (0, 0), (5, 0), (5, 2), (10, 2)))
    zero = m._create_boundary(points(m, (0, -1), (10, -1)))
    minus_five = m._create_boundary(points(m, (0, -5), (10, -5)))
    assert m._boundaries == [m._boundaries[0], minus_five, zero, vertical_step]
    assert m._create_boundary(points(m, (0, -5), (10, -5))) is minus_five and len(m._boundaries) == 4
    reversed_segment = m._create_curve(m.create_point(10, -5), m.create_point(0, -5))
    assert reversed_segment is minus_five.curves[0]
    equal_area = [m._create_boundary(points(m, (0, 3), (5, 4), (10, 3))),
                  m._create_boundary(points(m, (0, 4), (5, 3), (10, 4)))]
    assert m._boundaries[-2:] == equal_area


def test_pl_lines():
    m = model()
    assert error_of(m.create_pl_line, points(m, (0, 4), (6, 4), (5, 4), (10, 4))) == \
        "Points of the pl-line must be ascending in X-direction"
    first = m.create_pl_line(points(m, (0, -1), (10, -1)), is_phreatic=True)
    assert m._phreatic_line == 1
    assert m.create_pl_line(points(m, (0, -1), (10, -1))) is first and len(m._pl_lines) == 1
    assert m.create_pl_line(points(m, (0, -1), (10, -1)), is_phreatic=True) is first
    # A refused phreatic line is not stored, so asking again cannot succeed without making it phreatic.
    for _ in range(2):
        assert error_of(m.create_pl_line, points(m, (0, -2), (10, -2)), True) == "Phreatic line is already set: 1"
    assert len(m._pl_lines) == 1
    second = m.create_pl_line(points(m, (0, -2), (10, -2)))
    assert m._pl_lines == [first, second] and m._phreatic_line == 1


def test_an_ordinary_pl_line_asked_for_as_phreatic_becomes_the_phreatic_line():
    m = model()
    ordinary = m.create_pl_line(points(m, (0, -1), (10, -1)))
    other = m.create_pl_line(points(m, (0, -2), (10, -2)))
    assert m.create_pl_line(points(m, (0, -2), (10, -2)), is_phreatic=True) is other
    assert m._phreatic_line == 2 and m._pl_lines == [ordinary, other]


def test_create_layer_checks_in_order_and_stores_nothing_on_failure():
    m = model()
    top = points(m, (0, 0), (10, 0))
    for args, message in [
        ((top, "nope", 0, 0), "Material with name 'nope' does not exist"),
        ((top, "Sand", True, 0), "'pl_line_top' must be 0 or 99 or of type _PlLine created with 'create_pl_line'"),
        ((top, "Sand", 0, 5), "'pl_line_bottom' must be 0 or 99 or of type _PlLine created with 'create_pl_line'"),
        ((top, "Sand", 0, 99), "Interpolation value for pl-line (99) cannot be assigned to bottom of geometry."),
        ((top, "Sand", 0, 99.0), "Interpolation value for pl-line (99) cannot be assigned to bottom of geometry."),
        ((points(m, (0, -10), (10, -10)), "Sand", 0, 0), "Boundary top is similar to boundary bottom."),
        ((points(m, (0, -11), (10, -11)), "Sand", 0, 0), "Boundary top is similar to boundary bottom."),
    ]:
        assert error_of(m.create_layer, *args) == message
        assert len(m._boundaries) == 1 and m._layers == []
    first = m.create_layer(top, "Sand", False, 0)
    assert (first.boundary_bottom, first.boundary_top, first.pl_line_top) == (m._boundaries[0], m._boundaries[1], False)
    second = m.create_layer(points(m, (0, 5), (10, 5)), "Loam", 0, 99)
    assert second.boundary_bottom is first.boundary_top
    assert error_of(m.create_layer, points(m, (0, 5), (10, 5)), "Loam", 0, 0) == \
        "Boundary top is similar to boundary bottom."
    assert len(m._layers) == 2 and len(m._boundaries) == 3


def test_verticals():
    m = model()
    for x in (5.5, 4.5, 5.0):
        m.create_vertical(x)
    assert [v.x for v in m.verticals] == [4.5, 5.0, 5.5]
    assert m.create_vertical(5) is m.verticals[1]
    assert m.create_vertical(0).x == 0 and m.create_vertical(10).x == 10
    assert error_of(m.create_vertical, -0.5) == "Vertical with x-coordinate -0.5 is smaller than left limit of geometry (0)."
    assert error_of(m.create_vertical, 11) == "Vertical with x-coordinate 11 is greater than right limit of geometry (10)."


def test_non_uniform_loads():
    m = Model2D(KOPPEJAN, TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])
    m.create_pl_line(points(m, (0.0, 4.0), (100.0, 4.0)), is_phreatic=True)
    m.create_layer(points(m, (0.0, 10.0), (25, 10.0), (75, 10.0), (100.0, 10.0)), "Loam", 0, 0)
    load = m.create_non_uniform_load("load1", [(25, 10.0), (50.0, 12.0), (75, 10.0)])
    assert m._non_uniform_loads["load1"] is load and load._serialize("load1")["time"] == 0
    m.create_non_uniform_load("x" * 25, [(50.0, 12.0), (75.0, 10.0)])  # starts on an inner point of a load
    for args, message in [
        (("x" * 26, [(25, 10.0)]), "Name of non-uniform load can be max 25 characters long (is 26 for "
                                   + "x" * 26 + ")."),
        (("load1", []), "Non-uniform load with name 'load1' already exists."),
        (("b", [(30.0, 10.0), (75, 10.0)]),
         "First point of non-uniform load (30.0, 10.0) is not in points or in points of non-uniform load."),
        (("b", [(0.0, 4.0), (100.0, 4.0)]),
         "First point of non-uniform load (0.0, 4.0) is not in points or in points of non-uniform load."),
        (("b", [(25.0, 10.0), (30.0, 1.0)]),
         "Last point of non-uniform load (30.0, 1.0) is not in points or in points of non-uniform load."),
    ]:
        assert error_of(m.create_non_uniform_load, *args) == message
    assert list(m._non_uniform_loads) == ["load1", "x" * 25]
    with pytest.raises(IndexError):
        m.create_non_uniform_load("c", [])
    with pytest.raises(TypeError):
        m.create_non_uniform_load("c", [[25, 10.0], [75, 10.0]])


def test_validation():
    m = model()
    assert error_of(m._validate) == "Model should have at least 1 layer."
    with_drain = model(vertical_drain=VerticalDrain(DrainType.STRIP, 0.0, 10.0, -10.0, 1.0, 0.1, 0.003,
                                                    grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0,
                                                    phreatic_level_in_drain=0.0))
    assert error_of(with_drain._validate) == "Create at least 1 layer"
    m.create_layer(points(m, (0, 0), (10, 0)), "Sand", 99, 0)
    assert error_of(m._validate) == "pl_line_top for top layer cannot have interpolation value (99): 99"
    m.create_layer(points(m, (0, 1), (10, 1)), "Sand", 0, 99)
    assert error_of(m._validate) == "No phreatic line is set for the model."
    assert error_of(m._generate_input) == "No phreatic line is set for the model."


def test_drain_limits():
    m = model(bottom=((0, -10), (10, -8)))
    m.create_layer(points(m, (0, 0), (5, 1), (10, 0)), "Sand", 0, 0)
    assert (m._min_vertical_drains, m._max_vertical_drains) == (-8, 1)


def test_serialization():
    m = model()
    pl_points = points(m, (0, 0), (10, 0), (0, -1), (10, -1))
    phreatic = m.create_pl_line(pl_points[2:], is_phreatic=True)
    m.create_layer(pl_points[:2], "Sand", phreatic, phreatic)
    d = m._serialize()
    assert list(d)[-7:] == ["model_type", "points", "curves", "boundaries", "pl_lines", "layers", "phreatic_line"]
    assert d["model_type"] == 1
    assert d["points"] == [(0, -10, 0), (10, -10, 0), (0, 0, 0), (10, 0, 0), (0, -1, 0), (10, -1, 0)]
    assert (d["curves"], d["boundaries"], d["pl_lines"]) == ([(1, 2), (3, 4), (5, 6)], [[1], [2]], [[3]])
    assert d["layers"] == [{"material": "Sand", "boundary_top": 1, "boundary_bottom": 0, "pl_top": 1, "pl_bottom": 1}]
    assert list(d["layers"][0]) == ["material", "boundary_top", "boundary_bottom", "pl_top", "pl_bottom"]
    assert d["phreatic_line"] == 1
    # A boundary below the others moves the numbers of those above it.
    m._create_boundary(points(m, (0, -5), (10, -5)))
    assert m._serialize_layers()[0]["boundary_top"] == 2


def test_shared_curves_keep_their_entries():
    m = model()
    p3, p4, p5, p6 = points(m, (0, 0), (5, 0), (10, 0), (10, 2))
    m.create_layer([p3, p4, p5], "Sand", 0, 0)
    m.create_layer([p3, p4, p6], "Loam", 0, 99)
    m.create_point(0, 0)  # an equal point after: curves refer to the first
    assert m._serialize_curves() == [(1, 2), (3, 4), (4, 5), (3, 4), (4, 6)]
    assert m._serialize_boundaries() == [[1], [2, 3], [2, 5]]
    assert [layer["pl_bottom"] for layer in m._serialize_layers()] == [0, 99]
    assert m._serialize_pl_lines() == [] and m._serialize()["phreatic_line"] == 0


class _Tagged(S._Curve):
    """A curve of an app's subclass."""


@pytest.mark.parametrize("stored, new, found", [
    ((0.0, 1.0, 10.0, 1.0), (0.0, 1.0, 10.0, 1.0), True),
    ((0, 1, 10, 1), (0.0, 1.0, 10.0, 1.0), True),          # 1 == 1.0, through the ints' own equality
    ((0.0, 1.0, 10.0, 1.0), (0.0, 1.0, 10.0, 2.0), False),  # the right ends differ
    ((0.0, float("nan"), 10.0, 1.0), (0.0, float("nan"), 10.0, 1.0), False),
    ((0.0, 1.0, 10.0, True), (0.0, 1.0, 10.0, 1.0), True),
])
def test_a_stored_curve_is_found_by_its_own_equality(stored, new, found):
    m = model()
    x1, y1, x2, y2 = stored
    curve = m.create_pl_line(points(m, (x1, y1), (x2, y2))).curves[0]
    x1, y1, x2, y2 = new
    assert (m._create_curve(m.create_point(x1, y1), m.create_point(x2, y2)) is curve) is found


def test_the_curve_search_calls_the_equality_the_classes_have(monkeypatch):
    """The walk asks `stored == new` of each stored curve in order until one is true, with
    whatever `__eq__` the classes and the module's names have at that moment."""
    m = model()
    m.create_pl_line(points(m, (0.0, 1.0), (5.0, 1.0), (10.0, 1.0)))
    tagged = _Tagged(m.create_point(0.0, 2.0), m.create_point(10.0, 2.0))
    m._pl_lines.append(S._PlLine([tagged]))
    assert m._create_curve(m.create_point(0.0, 2.0), m.create_point(10.0, 2.0)) is tagged
    stored = m._curves
    seen = []
    declared = S._Curve.__eq__

    def eq(self, other):
        seen.append(self)
        return declared(self, other)

    monkeypatch.setattr(S._Curve, "__eq__", eq)
    assert m._create_curve(m.create_point(5.0, 1.0), m.create_point(10.0, 1.0)) is stored[2]
    assert seen == stored[:3]
    monkeypatch.undo()
    # Points compared under another name `_Point` are equal only to themselves.
    fresh = S._Point(5.0, 1.0), S._Point(10.0, 1.0)
    monkeypatch.setattr(S, "_Point", type("Other", (), {}))
    assert m._create_curve(*fresh) is not stored[2]
    assert m._create_curve(stored[2].p1, stored[2].p2) is stored[2]



# ---- Keys whose lookup runs Python code ---------------------------------------------------------
# A dict that holds a key other than an exact str runs that key's __eq__ when a lookup meets it,
# even a lookup of an exact str: the search then gives what the loop gives, whatever the code does.

def _loop(m, p1, p2):
    curve = S._Curve(p1, p2)
    for c in m._curves:
        if c == curve:
            return c
    return curve


def _plant(d, name, action):
    """Puts a str-subclass key that collides with `name` in front of it in `d`; its first
    comparison runs `action(d, key)`. Returns the list of its comparisons.

    An instance dict gets two entries of padding first, so the name sits where a fresh object's
    dict never keeps it, and in the same place in every dict planted alike: there the interpreter
    meets the key as often in one lookup as in another."""
    calls, armed = [], []

    class Key(str):
        def __hash__(self):
            return hash(name)

        def __eq__(self, other):
            if armed:
                calls.append(other)
                if len(calls) == 1:
                    action(d, self)
            return False

    kept = {k: d.pop(k) for k in list(d) if k == name or d is not vars(S)}
    if d is not vars(S):
        d.update(_pad0=0, _pad1=1)
    d[Key("key")] = 0
    d.update(kept)
    armed.append(1)
    return calls


def _forget_places():
    """The runtime remembers where a name sat in a dict when last read: reads of fresh points and
    curves with dicts of their own move that elsewhere, so each search looks its names up."""
    curves = [S._Curve(S._Point(0.0, 0.0), S._Point(1.0, 1.0)) for _ in range(2)]
    for c in curves:
        vars(c), vars(c.p1), vars(c.p2)
    assert curves[0] == curves[1] and curves[0].p2.x == 1.0


def _switches(d, key):
    # Another search runs in a greenlet, which ends and comes back here.
    m = model()
    greenlet.greenlet(lambda: m._create_curve(m.create_point(0.0, 1.0), m.create_point(10.0, 1.0))).switch()


KEY_ACTIONS = [_stays, _raises, _deletes_itself, _clears, _switches]


def _seen(calls, action, where):
    # Another greenlet lets other threads in as well, and from 3.13 the interpreter may then compare
    # a key more than once in one lookup, in a def too; the module's dict is laid out anew by each
    # plant: there only whether the key ran is compared.
    return bool(calls) if action is _switches or where == "module" else len(calls)


@pytest.mark.parametrize("action", KEY_ACTIONS, ids=lambda f: f.__name__.lstrip("_"))
@pytest.mark.parametrize("where, name", [
    ("stored curve", "_p1"), ("stored curve", "_p2"), ("stored point", "_x"), ("new point", "_y"),
    ("module", "_Curve"), ("module", "_Point"),
])
def test_a_key_whose_lookup_runs_code_gets_the_loops_comparisons(where, name, action):
    if where == "module" and action is _clears:
        return  # the module's own namespace stays whole
    outcomes = []
    for search in (lambda m, p1, p2: m._create_curve(p1, p2), _loop):
        m = model()
        stored = m.create_pl_line(points(m, (0.0, 1.0), (10.0, 1.0))).curves[0]
        p1, p2 = m.create_point(0.0, 1.0), m.create_point(10.0, 1.0)
        d = {"stored curve": lambda: vars(stored), "stored point": lambda: vars(stored.p2),
             "new point": lambda: vars(p2), "module": lambda: vars(S)}[where]()
        order = list(d)
        _forget_places()
        calls = _plant(d, name, action)
        try:
            found = search(m, p1, p2)
            outcome = "stored" if found is stored else "new"
        except Exception as e:
            outcome = type(e)
        finally:
            for key in [k for k in d if type(k) is not str]:
                del d[key]
            if d is vars(S):  # the module's names in their order again
                for key in order[order.index(name):]:
                    d[key] = d.pop(key)
        outcomes.append((outcome, _seen(calls, action, where)))
    assert outcomes[0] == outcomes[1]


def test_a_class_whose_namespace_keeps_such_a_key_is_compared_by_the_interpreter(monkeypatch):
    """A class made from a namespace keeps its keys: the class check looks nothing up where that
    runs code, which here lets the class named `_Point` go while the check would hold it."""
    outcomes = []
    for search in (lambda m, p1, p2: m._create_curve(p1, p2), _loop):
        m = model()
        p1, p2 = m.create_point(0.0, 1.0), m.create_point(10.0, 1.0)
        m.create_pl_line([p1, p2])
        armed = []

        class Key(str):
            def __hash__(self):
                return hash("__eq__")

            def __eq__(self, other):
                if armed and armed.pop():
                    S._Point = None  # the class bound there was held by the module alone
                    gc.collect()
                return False

        namespace = {Key("key"): 0}
        namespace.update((name, vars(S._Curve)[name]) for name in ("__init__", "__eq__", "__hash__"))
        monkeypatch.setattr(S, "_Curve", type("_Curve", (), namespace))
        monkeypatch.setattr(S, "_Point", type("_Point", (), {}))
        armed.append(1)
        try:
            outcomes.append((type(search(m, p1, p2)).__name__, armed))
        except Exception as e:
            outcomes.append((type(e), armed))
        monkeypatch.undo()
    assert outcomes[0] == outcomes[1]


def test_a_walk_that_runs_code_gets_the_loops_comparisons(monkeypatch):
    """Curves that an override hands out one by one: code run between two of them (here, a new
    __eq__) is seen by the comparisons after it."""
    seen = []

    class Walked(Model2D):
        @property
        def _curves(self):
            for i, curve in enumerate(Model2D._curves.fget(self)):
                if i == 1:
                    monkeypatch.setattr(S._Curve, "__eq__", lambda self, other: seen.append(self) or False)
                yield curve

    outcomes = []
    for search in (lambda m, p1, p2: m._create_curve(p1, p2), _loop):
        m = Walked(KOPPEJAN, TERZAGHI, [(0, -10), (10, -10)], limits=(0, 10))
        m.create_pl_line(points(m, (0.0, 1.0), (10.0, 1.0)))
        found = search(m, m.create_point(0.0, 1.0), m.create_point(10.0, 1.0))
        outcomes.append((len(seen), any(found is c for c in Model2D._curves.fget(m))))
        monkeypatch.undo()
        seen.clear()
    assert outcomes[0] == outcomes[1] == (1, False)


@pytest.mark.alone
@pytest.mark.parametrize("call", [
    lambda m, line: m.create_pl_line(line),
    lambda m, line: m.create_layer(line, "Sand", 0, 0),
    lambda m, line: m._create_boundary(line),
], ids=["create_pl_line", "create_layer", "_create_boundary"])
def test_other_threads_run_while_curves_are_searched(call):
    from tests.ticker import longest_wait_without_collector

    def measure():
        # a model of its own each try: the call stores the line's curves
        m = model(bottom=[(float(x), 0.0) for x in range(2000)], limits=(0.0, 1999.0))
        line = points(m, *((x * 1999 / 499, 5.0) for x in range(500)))
        below(longest_wait_without_collector(lambda: call(m, line)), 0.05, "seconds the ticker waited")

    retried(measure)
