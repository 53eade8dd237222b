"""The soil layout bar chart on a real matplotlib Agg Axes."""

import numpy as np
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from korvel.core import Color
from korvel.geo import Soil, SoilLayer, SoilLayout

from .conftest import make_layers


class RecordingAxes:
    """Forwards every call to a real Axes and records it (name, args, kwargs) in order."""

    def __init__(self, axes, calls, prefix=""):
        self._axes, self._calls, self._prefix = axes, calls, prefix

    def __getattr__(self, name):
        target = getattr(self._axes, name)
        if name == "yaxis":
            return RecordingAxes(target, self._calls, "yaxis.")

        def call(*args, **kwargs):
            self._calls.append((self._prefix + name, args, kwargs))
            return target(*args, **kwargs)

        return call


@pytest.fixture
def axes():
    figure = Figure()
    FigureCanvasAgg(figure)
    return figure.add_subplot()


def test_one_layer_draws_exactly_the_chart_calls(axes):
    calls = []
    sand = Soil("Sand", Color(255, 0, 0))
    assert SoilLayout([SoilLayer(sand, 2000.0, 0.0)]).get_visualization(RecordingAxes(axes, calls)) is None
    names = [name for name, _, _ in calls]
    assert names == ["bar", "set_xticklabels", "set_xlim", "set_xticks", "set_xlabel", "set_ylim", "set_yticks",
                     "yaxis.tick_right"]
    bar = calls[0]
    assert bar[1] == (0.5, 2.0) and list(bar[2].items()) == [
        ("width", 1), ("bottom", 0.0), ("color", "#ff0000"), ("label", "Sand"), ("edgecolor", "none")]
    assert calls[1][1] == ([],) and calls[2][1] == (0, 1) and calls[3][1] == ([0, 1],)
    assert calls[4][1] == ("Soil Layout",) and calls[5][1] == (0.0, 2.25)
    np.testing.assert_array_equal(calls[6][1][0], [0.0, 1.0, 2.0])

    rectangle = axes.patches[0]
    assert (rectangle.get_x(), rectangle.get_y(), rectangle.get_width(), rectangle.get_height()) == (0, 0, 1, 2)
    assert axes.containers[0].get_label() == "Sand"
    assert axes.get_xlim() == (0, 1) and axes.get_ylim() == (0.0, 2.25) and axes.get_xlabel() == "Soil Layout"
    assert axes.yaxis.get_ticks_position() == "right"
    axes.figure.canvas.draw()


def test_every_layer_gets_a_bar_and_the_axes_are_not_cleared(axes):
    axes.plot([0, 1], [0, 1])
    layers = make_layers(("Sand", -1000, -2500), ("Sand", -2500, -4000), ("Clay", -4000, -5500))
    SoilLayout(layers).get_visualization(axes)
    assert len(axes.lines) == 1 and len(axes.patches) == 3
    assert [bars.get_label() for bars in axes.containers] == ["Sand", "Sand", "Clay"]
    assert axes.patches[0].get_facecolor() == axes.patches[1].get_facecolor()
    # Ticks from the rounded bottom (-6.0, which widens the view) up to the rounded top.
    np.testing.assert_array_equal(axes.get_yticks(), np.arange(np.round(-5.5), np.round(-0.75) + 1, 1.0))


def test_empty_layout_fails_before_drawing(axes):
    calls = []
    with pytest.raises(IndexError):
        SoilLayout([]).get_visualization(RecordingAxes(axes, calls))
    assert calls == []
