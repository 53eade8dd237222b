// cpp/geo/chart.cpp — SoilLayout.get_visualization: the layout as one column of stacked bars, one
// per layer and coloured by soil, drawn on a matplotlib Axes that the caller owns.
#include "geo.h"

namespace korvel::geo::soil_layout {

py::object get_visualization(const Args& a) {
    auto [self, axes] = a.unpack<2>();
    py::object layers = a.attr("layers"_py);
    py::object scale = py::float_(1e3);
    auto level = [&](py::handle layer, py::handle name) { return py::object(layer.attr(name)) / scale; };
    py::object ymin = level(layers[py::int_(-1)], "bottom_of_layer"_py);
    py::object ymax = level(layers[py::int_(0)], "top_of_layer"_py) + py::float_(0.25);
    // Arguments are read one statement at a time, in the order of the call they stand for: the
    // arguments of a C++ call are not sequenced.
    for (py::handle soil_layer : layers) {
        py::object bar = axes.attr("bar"_py);
        py::object height = level(soil_layer, "thickness"_py);
        py::object bottom = level(soil_layer, "bottom_of_layer"_py);
        py::object color = soil_layer.attr("soil"_py).attr("color"_py).attr("hex"_py);
        py::object label = soil_layer.attr("soil"_py).attr("name"_py);
        rt::call(bar)(0.5, height, rt::kw<"width">(1), rt::kw<"bottom">(bottom), rt::kw<"color">(color),
                      rt::kw<"label">(label), rt::kw<"edgecolor">("none"_py));
    }
    axes.attr("set_xticklabels"_py)(py::list());
    axes.attr("set_xlim"_py)(0, 1);
    py::list xticks;
    xticks.append(0);
    xticks.append(1);
    axes.attr("set_xticks"_py)(xticks);
    axes.attr("set_xlabel"_py)("Soil Layout"_py);
    axes.attr("set_ylim"_py)(ymin, ymax);
    py::object set_yticks = axes.attr("set_yticks"_py);
    py::object np = a.global("np"_py);
    py::object arange = np.attr("arange"_py);
    py::object start = np.attr("round"_py)(ymin);
    py::object stop = py::object(np.attr("round"_py)(ymax)) + py::int_(1);
    set_yticks(arange(start, stop, 1.0));
    axes.attr("yaxis"_py).attr("tick_right"_py)();
    return {};
}

}  // namespace korvel::geo::soil_layout
