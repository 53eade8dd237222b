"""The CPT plots: cone resistance and friction ratio axes, the large cone resistance annotation and
the overview figure of gef_visualization, drawn on real Agg figures and checked by what they hold."""

import io

import matplotlib
import matplotlib.image
import matplotlib.pyplot as plt
import numpy as np
import pytest

from korvel.core import Color, File
from korvel.geo import GEFData, Soil, SoilLayer, SoilLayout, gef_visualization

BLUE, GREEN, RED = "#005DAB", "#008017", "#DE1D1F"


@pytest.fixture(autouse=True)
def _plot_settings():
    # The overview sets the style and font size for the whole process; keep them to each test.
    with matplotlib.rc_context():
        yield
    plt.close("all")


@pytest.fixture
def figures(monkeypatch):
    """The figures that the code under test creates through pyplot, kept after they are closed."""
    made = []
    create = plt.figure

    def figure(*args, **kwargs):
        made.append(create(*args, **kwargs))
        return made[-1]

    monkeypatch.setattr(plt, "figure", figure)
    return made


def cpt(depth=-20370.0, ground=1200.0, height_system="NAP", **columns):
    elevation = [1200.0 - 20.0 * i for i in range(1000)][: len(columns.get("qc", [])) or 1000]
    data = {"elevation": elevation, "qc": [10.0] * len(elevation), "Rf": [0.034] * len(elevation)}
    data.update(columns)
    headers = {"name": "CPT-1", "max_measurement_depth_wrt_reference": depth,
               "ground_level_wrt_reference": ground, "height_system": height_system}
    return GEFData({"headers": {k: v for k, v in headers.items() if v is not None}, "measurement_data": data})


def new_axes():
    figure = plt.figure(figsize=(8.27, 11.69))
    return figure, figure.add_axes([0.1, 0.1, 0.4, 0.9])


def colour(value):
    return matplotlib.colors.to_hex(value).upper()


# --- cone resistance and friction ratio -----------------------------------------------------------


def test_cone_resistance_with_pore_pressure():
    data = cpt(u2=[0.1] * 1000)
    figure, axes = new_axes()
    assert data.get_cone_visualization(axes) is None

    (line,) = axes.get_lines()
    assert list(line.get_xdata()[:2]) == [10.0, 10.0] and list(line.get_ydata()[:2]) == [1.2, 1.18]
    assert colour(line.get_color()) == BLUE
    assert axes.get_xlim() == (0, 30) and list(axes.get_xticks()) == [0, 5, 10, 15, 20, 25]
    assert axes.get_ylim() == pytest.approx((-20.37, 1.45))
    assert list(axes.get_yticks()) == list(range(-20, 2))
    assert axes.get_xlabel() == "Qc [MPa] (Conusweerstand)" and axes.get_ylabel() == "Diepte [m] tov NAP"
    assert colour(axes.spines["bottom"].get_edgecolor()) == BLUE
    assert colour(axes.xaxis.label.get_color()) == BLUE
    assert colour(axes.xaxis.get_major_ticks()[0].label1.get_color()) == BLUE
    assert axes.spines["right"].get_linewidth() == 2.5

    twin = next(other for other in figure.axes if other is not axes)
    assert twin.get_shared_y_axes().joined(twin, axes)
    assert twin.get_xlim() == pytest.approx((0, 0.3)) and np.allclose(twin.get_xticks(), np.arange(0, 0.31, 0.05))
    assert twin.get_xlabel() == "u2 [MPa] (Waterspanning)" and twin.get_ylim() == axes.get_ylim()
    assert colour(twin.get_lines()[0].get_color()) == GREEN
    assert colour(twin.spines["top"].get_edgecolor()) == GREEN
    assert colour(twin.xaxis.label.get_color()) == GREEN
    assert colour(twin.xaxis.get_major_ticks()[0].label2.get_color()) == GREEN


def test_cone_resistance_without_pore_pressure_has_one_axis():
    figure, axes = new_axes()
    cpt().get_cone_visualization(axes=axes)
    assert figure.axes == [axes]


def test_friction_ratio():
    figure, axes = new_axes()
    assert cpt().get_resistance_visualization(axes) is None
    (line,) = axes.get_lines()
    assert line.get_xdata()[0] == pytest.approx(3.4) and colour(line.get_color()) == RED
    assert axes.get_xlim() == (10, 0)  # inverted: 0 % at the right
    assert list(axes.get_xticks()) == [0, 5, 10]
    assert axes.get_xlabel() == "Rf [%] \n (Wrijvingsgetal)" and axes.get_ylabel() == ""
    assert colour(axes.xaxis.label.get_color()) == RED and colour(axes.spines["bottom"].get_edgecolor()) == RED
    assert colour(axes.xaxis.get_major_ticks()[0].label1.get_color()) == RED
    assert list(axes.get_yticks()) == list(range(-20, 2))
    assert not any(label.get_visible() for label in axes.get_yticklabels())
    assert figure.axes == [axes]


@pytest.mark.parametrize("depth, ground, ticks, limits", [
    (-20500.0, 1250.0, (-20, 1), (-20.5, 1.5)),  # halves to even: -20.5 -> -20, 2.5 -> 2
    (-21500.0, 1200.0, (-22, 1), (-22, 1.45)),  # -21.5 -> -22: the tick widens the range
    (-20600.0, 1350.0, (-21, 2), (-21, 2)),  # 1.6 + 1 -> 3: a tick at 2 widens the top
])
def test_level_ticks_round_halves_to_even(depth, ground, ticks, limits):
    _, axes = new_axes()
    cpt(depth=depth, ground=ground).get_resistance_visualization(axes)
    assert (axes.get_yticks()[0], axes.get_yticks()[-1]) == ticks
    assert axes.get_ylim() == pytest.approx(limits)


@pytest.mark.parametrize("missing, methods", [
    ({"depth": None}, ("get_cone_visualization", "get_resistance_visualization")),
    ({"ground": None}, ("get_cone_visualization", "get_resistance_visualization")),
    ({"height_system": None}, ("get_cone_visualization",)),
])
def test_missing_header_fields_draw_nothing(missing, methods):
    field = {"depth": "max_measurement_depth_wrt_reference", "ground": "ground_level_wrt_reference",
             "height_system": "height_system"}[next(iter(missing))]
    data = cpt(**missing)
    for method in methods:
        _, axes = new_axes()
        with pytest.raises(ValueError, match=f"^GEFData object misses `{field}` header field$"):
            getattr(data, method)(axes)
        assert axes.get_lines() == []
    if "height_system" in missing:
        _, axes = new_axes()
        data.get_resistance_visualization(axes)
        assert len(axes.get_lines()) == 1


# --- large cone resistance ------------------------------------------------------------------------


def large_qc_cpt(samples, depth=-20000.0):
    elevation, qc = zip(*samples)
    return cpt(depth=depth, elevation=[e * 1000 for e in elevation], qc=list(qc), Rf=[0.01] * len(qc))


def texts(axes):
    return [(t.get_text(), t.get_position()[0], round(t.get_position()[1], 6), t.get_horizontalalignment(),
             t.get_verticalalignment()) for t in axes.texts]


def test_large_values_are_written_per_stretch():
    data = large_qc_cpt([(-9.98, 12), (-10.00, 31), (-10.02, 35.26), (-10.04, 33), (-10.06, 20),
                         (-11.98, 30), (-12.00, 40), (-12.02, 41.04), (-12.04, 29)])
    _, axes = new_axes()
    data.get_cone_visualization(axes)
    assert data.get_plotted_denotation_large_qc_values(axes, 30) is None
    assert texts(axes) == [("35.3", 30, -10.02, "left", "center"), ("41.0", 30, -12.01, "left", "center")]


@pytest.mark.parametrize("samples, expected", [
    ([(-1.0, 12), (-1.02, 30), (-1.04, 29.9)], []),  # 30 itself is not large
    ([(-1.0, 12), (-20.0, 99)], []),  # the sample at the maximum depth is never selected
    ([(-1.0, 42), (-1.05, 43), (-1.10, 44)], [("42.0", -1.0), ("43.0", -1.05), ("44.0", -1.1)]),
    ([(-1.0, 50), (-1.02, 31), (-1.04, 10), (-1.06, 10), (-1.08, 33)], [("50.0", -1.01), ("33.0", -1.08)]),
])
def test_runs(samples, expected):
    _, axes = new_axes()
    large_qc_cpt(samples).get_plotted_denotation_large_qc_values(axes=axes, x_loc_text=25.5)
    assert [(text, y) for text, x, y, *_ in texts(axes)] == expected
    assert all(x == 25.5 for _, x, *_ in texts(axes))


def test_large_values_need_the_depth():
    _, axes = new_axes()
    with pytest.raises(ValueError, match="max_measurement_depth_wrt_reference"):
        cpt(depth=None).get_plotted_denotation_large_qc_values(axes, 30)


# --- overview figure ------------------------------------------------------------------------------

SAND, CLAY, PEAT = Color(230, 190, 40), Color(30, 140, 60), Color(110, 70, 30)


def layout(*rows):
    return SoilLayout([SoilLayer(Soil(name, color), top, bottom) for name, color, top, bottom in rows])


ORIGINAL = layout(("sand", SAND, 1000.0, -4000.0), ("Clay", CLAY, -4000.0, -9000.0), ("sand", SAND, -9000.0, -18000.0))
USER = layout(("Peat", PEAT, 800.0, -3000.0), ("sand", SAND, -3000.0, -22000.0))


def test_overview_figure(figures):
    before = plt.get_fignums()
    svg = gef_visualization(cpt(u2=[0.1] * 1000), ORIGINAL, USER)

    assert isinstance(svg, str) and svg.lstrip().startswith("<?xml") and "</svg>" in svg
    assert plt.get_fignums() == before  # closed
    (figure,) = figures
    assert tuple(figure.get_size_inches()) == (8.27, 11.69)
    (twin,) = [axes for axes in figure.axes if axes.get_xlabel() == "u2 [MPa] (Waterspanning)"]
    cone, resistance, original, user = [axes for axes in figure.axes if axes is not twin]
    assert [tuple(np.round(a.get_position().bounds, 6)) for a in (cone, resistance, original, user)] == [
        (0.1, 0.1, 0.4, 0.9), (0.5, 0.1, 0.2, 0.9), (0.7, 0.1, 0.1, 0.9), (0.9, 0.1, 0.1, 0.9)]
    assert twin.get_shared_y_axes().joined(twin, cone)

    # One range from the deepest bottom (the user layout, -22 m) to 0.25 m above the CPT's ground level.
    for axes in (cone, resistance, original, user):
        assert axes.get_ylim() == pytest.approx((-22.0, 1.45))
        assert list(axes.get_yticks()) == list(range(-22, 2))
    assert original.get_xlabel() == "Originele \n bodemopbouw"
    assert user.get_xlabel() == "Geinterpreteerde \n bodemopbouw"
    assert any(label.get_visible() and label.get_text() for label in original.get_yticklabels())
    assert not any(label.get_visible() for label in user.get_yticklabels())

    legend = user.get_legend()
    assert [text.get_text() for text in legend.get_texts()] == ["Clay", "Peat", "sand"]
    assert legend.get_bbox_to_anchor().bounds == pytest.approx(
        user.transAxes.transform_bbox(matplotlib.transforms.Bbox.from_bounds(1.5, 0.5, 0, 0)).bounds)
    assert matplotlib.rcParams["font.size"] == 11
    assert matplotlib.rcParams["axes.facecolor"] == plt.style.library["seaborn-v0_8-whitegrid"]["axes.facecolor"]

    # The rendered image holds the curves and every soil colour. At 100 dpi a curve (1.5 pt) is two
    # pixels wide: thinner, whether any pixel takes its full colour depends on how the release of
    # matplotlib snaps lines to pixels (at 40 dpi its releases 3.9 and 3.10 give none).
    png = io.BytesIO()
    figure.savefig(png, format="png", dpi=100)
    pixels = {tuple(p) for p in (matplotlib.image.imread(io.BytesIO(png.getvalue()))[..., :3] * 255).round()
              .astype(int).reshape(-1, 3)}
    for expected in (SAND.rgb, CLAY.rgb, PEAT.rgb, Color.from_hex(BLUE[1:]).rgb, Color.from_hex(RED[1:]).rgb):
        assert expected in pixels


def test_overview_as_file_and_outside_text():
    # Unescaped, "$a^$" is a formula that the math parser cannot read.
    tricky = layout(("Zand $a^$ grof", SAND, 1000.0, -5000.0), ("50$ klei", CLAY, -5000.0, -20000.0))
    result = gef_visualization(cpt(height_system="NAP $a^$"), tricky, tricky, as_file="yes")
    assert isinstance(result, File)
    assert "</svg>" in result.getvalue()


def test_overview_closes_its_figure_on_failure(figures):
    before = plt.get_fignums()
    with pytest.raises(IndexError):
        gef_visualization(cpt(), ORIGINAL, SoilLayout([]))
    with pytest.raises(ValueError, match="height_system"):
        gef_visualization(cpt(height_system=None), ORIGINAL, USER)
    assert plt.get_fignums() == before and len(figures) == 2
