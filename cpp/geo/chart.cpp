// cpp/geo/chart.cpp — SoilLayout.get_visualization: the layout as one column of stacked bars, one
// per layer and coloured by soil, drawn on a matplotlib Axes that the caller owns.
#include "geo.h"

namespace korvel::geo::soil_layout {

const char* const get_visualization_doc =
    "Draw the soil layout as a bar chart on the given axes.\n"
    "\n"
    "Each layer is one bar in the colour of its soil, labelled with the soil's name. Levels are divided by\n"
    "1e3. The layers must be ordered from top to bottom.\n"
    "\n"
    ":param axes: matplotlib Axes to draw on\n";

py::object get_visualization(const Args& a) {
    auto [self, axes] = a.unpack<2>();
    py::object layers = self.attr("layers");
    py::object scale = py::float_(1e3);
    auto level = [&](py::handle layer, const char* name) { return py::object(layer.attr(name)) / scale; };
    py::object ymin = level(layers[py::int_(-1)], "bottom_of_layer");
    py::object ymax = level(layers[py::int_(0)], "top_of_layer") + py::float_(0.25);
    // Arguments are read one statement at a time, in the order of the call they stand for: the
    // arguments of a C++ call are not sequenced.
    for (py::handle soil_layer : layers) {
        py::object bar = axes.attr("bar");
        py::object height = level(soil_layer, "thickness");
        py::object bottom = level(soil_layer, "bottom_of_layer");
        py::object color = soil_layer.attr("soil").attr("color").attr("hex");
        py::object label = soil_layer.attr("soil").attr("name");
        bar(0.5, height, py::arg("width") = 1, py::arg("bottom") = bottom, py::arg("color") = color,
            py::arg("label") = label, py::arg("edgecolor") = "none");
    }
    axes.attr("set_xticklabels")(py::list());
    axes.attr("set_xlim")(0, 1);
    py::list xticks;
    xticks.append(0);
    xticks.append(1);
    axes.attr("set_xticks")(xticks);
    axes.attr("set_xlabel")("Soil Layout");
    axes.attr("set_ylim")(ymin, ymax);
    py::object set_yticks = axes.attr("set_yticks");
    py::object np = a.global("np"_py);
    py::object arange = np.attr("arange");
    py::object start = np.attr("round")(ymin);
    py::object stop = py::object(np.attr("round")(ymax)) + py::int_(1);
    set_yticks(arange(start, stop, 1.0));
    axes.attr("yaxis").attr("tick_right")();
    return {};
}

}  // namespace korvel::geo::soil_layout
