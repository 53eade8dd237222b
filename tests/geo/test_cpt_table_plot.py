"""The qualification table plot of TableMethod: axis bounds, ticks, the soil areas, the figure with
one or two axes and its legend, and the PDF, PNG and SVG outputs."""

import io

import matplotlib
import matplotlib.image
import matplotlib.pyplot as plt
import numpy as np
import pytest

from korvel.geo import TableMethod, _QualificationTablePlot

BOUNDS = ("qc_min", "qc_max", "qc_norm_min", "qc_norm_max", "rf_min", "rf_max")


def row(name, color, *bounds):
    return {"name": name, "color": color, **dict(zip(BOUNDS, bounds)),
            "gamma_dry_min": 10, "gamma_dry_max": 12, "gamma_wet_min": 11, "gamma_wet_max": 13}


FIVE_ROWS = [
    row("Peat", "166,42,42", 0, None, None, None, 8, None),
    row("Clay", "0, 128, 0", None, 2, None, None, 1, 8),
    row("Loam", "200,200,0", 2, None, None, None, 1, 8),
    row("Sand", "240,220,130", None, None, 22, None, 0, 1),
    row("Gravel", "0, 50, 255", None, None, None, 22, 0, 1),
]
QC_ONLY = FIVE_ROWS[:3]


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


@pytest.fixture
def figures(monkeypatch):
    made = []
    create = plt.figure

    def figure(*args, **kwargs):
        made.append(create(*args, **kwargs))
        return made[-1]

    monkeypatch.setattr(plt, "figure", figure)
    return made


# --- bounds, ticks and areas ----------------------------------------------------------------------


@pytest.mark.parametrize("parameter, bounds, ticks, labels", [
    ("rf", (0, 16), [0, 1, 8, 16], [0, 1, 8, "∞"]),
    ("qc", (0, 4), [0, 2, 4], [0, 2, "∞"]),
    ("qc_norm", (0, 44), [0, 22, 44], ["0", 22, "∞"]),
])
def test_bounds_and_ticks_of_the_five_row_table(parameter, bounds, ticks, labels):
    plot = _QualificationTablePlot("plot", FIVE_ROWS)
    assert plot._get_bounds_for_parameter(parameter) == bounds
    got_ticks, got_labels = plot._get_ticks_and_labels(parameter, *bounds)
    assert sorted(zip(got_ticks, map(str, got_labels))) == sorted(zip(ticks, map(str, labels)))
    assert len(got_ticks) == len(got_labels)


@pytest.mark.parametrize("columns, bounds, ticks", [
    ([(None, 5), (5, None)], (0, 10), [(0, "0"), (5, 5), (10, "∞")]),
    ([(1, None), (3, None)], (1, 999), [(1, 1), (3, 3), (999, "∞")]),
    ([(0, 2), (None, 3), (1, 1.0)], (0, 3), [(0, 0), (2, 2), (3, 3), (1, 1)]),
])
def test_open_sides(columns, bounds, ticks):
    table = [{"x_min": low, "x_max": high} for low, high in columns]
    plot = _QualificationTablePlot("plot", table)
    assert plot._get_values_column_parameter("x", "min") == [low for low, _ in columns if low is not None]
    assert plot._get_bounds_for_parameter("x") == bounds
    got = plot._get_ticks_and_labels("x", *bounds)
    assert sorted(zip(*got), key=lambda t: t[0]) == sorted(ticks, key=lambda t: t[0])


def test_missing_bounds():
    plot = _QualificationTablePlot("plot", [row("Clay", "1,2,3", 1, 2, None, None, None, None)])
    assert plot._get_bounds_for_parameter("qc_norm") == (None, None)
    with pytest.raises(ValueError, match="^Provide at least one upper- or lowerbound for parameter rf$"):
        plot._get_bounds_for_parameter("rf")
    with pytest.raises(KeyError):
        _QualificationTablePlot("plot", [{"name": "x"}])._get_bounds_for_parameter("qc")


@pytest.mark.parametrize("low, high, expected", [
    (None, None, (0.0, 0.0)), (None, 5, (-1, 5)), (2, None, (2, 99)), (2, 5, (2, 5)),
])
def test_row_extent(low, high, expected):
    got = _QualificationTablePlot._get_plot_values_parameter_in_row({"rf_min": low, "rf_max": high}, "rf", -1, 99)
    assert got == expected and type(got) is tuple and type(got[0]) is type(expected[0])


def test_areas_on_the_qc_axes():
    plot = _QualificationTablePlot("plot", FIVE_ROWS)
    figure = plt.figure()
    axes = figure.add_axes([0.1, 0.1, 0.8, 0.8])
    assert plot._plot_rf_qc_of_choice_classification_table("qc", axes, 0, 16, 0, 4) is None
    assert [(p.get_label(), p.get_x(), p.get_y(), p.get_width(), p.get_height(), p.get_zorder(), p.get_alpha())
            for p in axes.patches] == [("1: Peat", 8, 0, 8, 4, 4, 0.8), ("2: Clay", 1, 0, 7, 2, 3, 0.8),
                                       ("3: Loam", 1, 2, 7, 2, 2, 0.8)]
    assert axes.patches[1].get_facecolor()[:3] == pytest.approx((0.0, 128 / 255, 0.0))
    assert [(t.get_text(), t.get_position(), t.get_zorder(), t.get_horizontalalignment(), t.get_verticalalignment())
            for t in axes.texts] == [("1", (12.0, 2.0), 4, "center", "center"),
                                     ("2", (4.5, 1.0), 3, "center", "center"),
                                     ("3", (4.5, 3.0), 2, "center", "center")]
    norm = figure.add_axes([0.1, 0.1, 0.8, 0.8])
    plot._plot_rf_qc_of_choice_classification_table(qc_choice="qc_norm", mpl_axes_object=norm, lowerbound_rf=0,
                                                    upperbound_rf=16, lowerbound_qc_of_choice=0,
                                                    upperbound_qc_of_choice=44)
    assert [(p.get_label(), p.get_x(), p.get_y(), p.get_height(), p.get_zorder()) for p in norm.patches] == [
        ("4: Sand", 0, 22, 22, 1), ("5: Gravel", 0, 0, 22, 0)]
    assert norm.patches[1].get_facecolor()[:3] == pytest.approx((0.0, 0.19607843137254902, 1.0))


def test_area_without_rf_bounds_and_bad_rows():
    figure = plt.figure()
    axes = figure.add_axes([0, 0, 1, 1])
    plot = _QualificationTablePlot("plot", [row("Silt", "1,2,3", 1, 2, None, None, None, None)])
    plot._plot_rf_qc_of_choice_classification_table("qc", axes, 0, 10, 0, 4)
    patch, text = axes.patches[0], axes.texts[0]
    assert (patch.get_x(), patch.get_width(), text.get_position()) == (0.0, 0.0, (0.0, 1.5))
    with pytest.raises(ValueError):
        _QualificationTablePlot("plot", [row("Silt", "1,x,3", 1, 2, None, None, 0, 1)]) \
            ._plot_rf_qc_of_choice_classification_table("qc", axes, 0, 10, 0, 4)
    with pytest.raises(TypeError):
        _QualificationTablePlot("plot", [row("Silt", "1,2,3", "", 2, None, None, 0, 1)]) \
            ._plot_rf_qc_of_choice_classification_table("qc", axes, 0, 10, 0, 4)


# --- the figure and its outputs -------------------------------------------------------------------


def legend_texts(figure):
    (legend,) = figure.legends
    return [t.get_text() for t in legend.get_texts()]


def test_two_axes_layout(figures):
    stream = TableMethod(FIVE_ROWS, -1.0).get_qualification_table_plot("png")
    (figure,) = figures
    assert tuple(figure.get_size_inches()) == (11.7, 8.3)
    norm, qc = figure.axes
    assert tuple(np.round(norm.get_position().bounds, 6)) == (0.1, 0.55, 0.55, 0.4)
    assert tuple(np.round(qc.get_position().bounds, 6)) == (0.1, 0.075, 0.55, 0.4)
    assert norm.get_xlim() == qc.get_xlim() == (0, 16)
    assert (norm.get_ylim(), qc.get_ylim()) == ((0, 44), (0, 4))
    assert sorted(qc.get_xticks()) == [0, 1, 8, 16] and sorted(norm.get_yticks()) == [0, 22, 44]
    assert {t.get_text() for t in qc.get_yticklabels()} == {"0", "2", "∞"}
    assert (norm.get_xlabel(), norm.get_ylabel()) == ("", "Qc genormeerd [MPa]")
    assert (qc.get_xlabel(), qc.get_ylabel()) == ("Rf [%]", "Qc [MPa]")
    assert [p.get_label() for p in norm.patches] == ["4: Sand", "5: Gravel"]
    assert legend_texts(figure) == ["4: Sand", "5: Gravel", "1: Peat", "2: Clay", "3: Loam"]
    assert figure.legends[0].get_bbox_to_anchor().bounds == pytest.approx(
        figure.transFigure.transform_bbox(matplotlib.transforms.Bbox.from_bounds(0.95, 0.8, 0, 0)).bounds)
    assert plt.get_fignums() == []

    # The rendered image shows the areas in their colours.
    assert stream.tell() == 0
    image = matplotlib.image.imread(stream)
    pixels = {tuple(p) for p in (image[..., :3] * 255).round().astype(int).reshape(-1, 3)}
    height, width = image.shape[:2]
    # Peat, drawn from Rf 8 to 16 over qc 0 to 4 at alpha 0.8 on white, fills the right half of the lower
    # axes (its number stands at Rf 12, qc 2: look beside it).
    peat = tuple(image[int(height * (1 - 0.075 - 0.4 * 0.25)), int(width * (0.1 + 0.55 * 0.625)), :3])
    assert peat == pytest.approx(tuple(0.8 * np.array([166, 42, 42]) / 255 + 0.2), abs=0.01)
    assert len(pixels) > 50


def test_single_axes_layout_and_a_shared_row(figures):
    table = [*QC_ONLY, row("Both", "10,20,30", 4, 6, 1, 9, 0, 1)]
    plot = _QualificationTablePlot("plot", QC_ONLY)
    plot._get_visualization("svg")
    (axes,) = figures[0].axes
    assert tuple(np.round(axes.get_position().bounds, 6)) == (0.1, 0.1, 0.65, 0.8)
    assert (axes.get_xlabel(), axes.get_ylabel()) == ("Rf [%]", "Qc [MPa]")
    assert legend_texts(figures[0]) == ["1: Peat", "2: Clay", "3: Loam"]
    _QualificationTablePlot("plot", table)._get_visualization("pdf")
    assert legend_texts(figures[1]) == ["4: Both", "1: Peat", "2: Clay", "3: Loam", "4: Both"]


@pytest.mark.parametrize("fileformat, stream_type, start", [
    ("svg", io.StringIO, "<?xml"), ("pdf", io.BytesIO, b"%PDF"), ("png", io.BytesIO, b"\x89PNG\r\n\x1a\n"),
])
def test_output_formats(fileformat, stream_type, start):
    stream = _QualificationTablePlot("plot", FIVE_ROWS)._get_visualization(fileformat)
    assert type(stream) is stream_type and stream.tell() == 0
    assert stream.getvalue().startswith(start)
    assert plt.get_fignums() == []


def test_body_is_the_pdf(figures):
    body = _QualificationTablePlot("plot", FIVE_ROWS).body
    assert type(body) is bytes and body.startswith(b"%PDF")
    assert plt.get_fignums() == [] and len(figures[0].axes) == 2


def test_the_method_plots_its_own_table():
    method = TableMethod(FIVE_ROWS, -1.0)
    ours = method.get_qualification_table_plot(fileformat="png").getvalue()
    assert ours == _QualificationTablePlot("kwalificatie_tabel_plot", FIVE_ROWS)._get_visualization("png").getvalue()
    assert ours == _QualificationTablePlot("another name", FIVE_ROWS)._get_visualization("png").getvalue()


@pytest.mark.parametrize("fileformat", ["PDF", "jpg", None, b"png", 3])
def test_unknown_formats_are_refused_first(figures, fileformat):
    with pytest.raises(TypeError) as info:
        _QualificationTablePlot("plot", [])._get_visualization(fileformat)
    assert str(info.value) == f"Unknown fileformat specified for qualification table plot: {fileformat}. " \
                              "Choose either pdf/png/svg"
    assert figures == []


@pytest.mark.parametrize("table, message", [
    ([], "qc"),
    ([row("Clay", "1,2,3", 1, 2, None, None, None, None)], "rf"),
])
def test_tables_without_bounds_leave_no_figure(figures, table, message):
    plot = _QualificationTablePlot("plot", table)
    for output in (lambda: plot.body, lambda: plot._get_visualization("png")):
        with pytest.raises(ValueError, match=f"parameter {message}$"):
            output()
    assert figures == []


def test_failures_while_drawing_close_the_figure(figures):
    table = [row("Clay", "1,2,oops", 1, 2, None, None, 0, 1)]
    with pytest.raises(ValueError):
        _QualificationTablePlot("plot", table)._get_visualization("png")
    assert len(figures) == 1 and plt.get_fignums() == []


def test_dollar_signs_in_names_are_shown_as_written(figures):
    # Unescaped, "$a^$" is a formula that the math parser cannot read.
    table = [row("Zand $a^$ grof", "1,2,3", 1, 2, None, None, 0, 1), row("$5 klei", "4,5,6", 2, 3, None, None, 0, 1)]
    svg = _QualificationTablePlot("plot", table)._get_visualization("svg").getvalue()
    assert "</svg>" in svg
    # Escaped for the math parser, which shows "\$" as a plain dollar sign.
    assert legend_texts(figures[0]) == ["1: Zand \\$a^\\$ grof", "2: \\$5 klei"]
