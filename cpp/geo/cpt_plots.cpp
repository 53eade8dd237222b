// cpp/geo/cpt_plots.cpp — the CPT plots: GEFData's cone resistance and friction ratio axes and the
// annotation of cone resistances beyond the axis, drawn into axes the caller owns; and
// gef_visualization, the overview figure of a CPT beside two soil layouts, saved as SVG.
#include "geo.h"

namespace korvel::geo {

// Escapes each "$", also a single one, so "NAP $1" becomes "NAP \$1", which matplotlib shows as
// the plain character. It suits text for display only: a lookup by soil name has to use the
// unescaped form.
py::str mathtext_escaped(py::handle text) {
    // Between two "$" matplotlib reads a formula, and its math parser fails on ordinary text.
    return rt::str(text).attr("replace"_py)("$"_py, "\\$"_py);
}

namespace {

/// The level frame of a CPT plot in metres: (lower, upper) limits.
struct Frame {
    // Kept as Python objects, so that an int or a float from the header goes through Python's own
    // arithmetic and reaches matplotlib unchanged.
    py::object ymin, ymax;
};

// Reads an attribute of the record and treats None as missing. It counts on GEFData's init having
// set the compulsory header fields to None when the file lacks them.
py::object header_level(const Args& a, py::handle name, py::handle message) {
    py::object value = a.attr(name);
    if (value.is_none()) rt::raise(PyExc_ValueError, message);
    return value;
}

Frame level_frame(const Args& a) {
    py::object depth = header_level(a, "max_measurement_depth_wrt_reference"_py,
                                    "GEFData object misses `max_measurement_depth_wrt_reference` header field"_py);
    py::object ground = header_level(a, "ground_level_wrt_reference"_py,
                                     "GEFData object misses `ground_level_wrt_reference` header field"_py);
    // Converts mm to m by true division and leaves 0.25 m of room above ground level: a depth of
    // -25500 and a ground level of 1200 give the limits -25.5 and 1.45.
    return {depth / py::int_(1000), ground / py::int_(1000) + py::float_(0.25)};
}

// Builds a new table from the stored dictionary at each call, so it also has the columns whose
// names could not become attributes. pandas raises a ValueError when the column lists differ in
// length.
py::object measurement_table(const Args& a) {
    py::object measurement_data = rt::getitem(a.attr("classification_data"_py), "measurement_data"_py);
    return a.global("pd"_py).attr("DataFrame"_py)(measurement_data);
}

/// Ticks one metre apart from round(lower) up to, not including, round(upper + 1); numpy rounds
/// halves to even.
py::object level_ticks(const Args& a, py::handle lower, py::handle upper) {
    // For limits of -10.4 and 1.45 the start is -10 and the stop is round(2.45) = 2, so the ticks
    // run from -10 to 1. An upper limit of 1.5 gives round(2.5) = 2 and thus the same last tick.
    py::object np = a.global("np"_py);
    py::object round = np.attr("round"_py);
    py::object start = round(lower);
    py::object stop = round(py::reinterpret_borrow<py::object>(upper) + py::int_(1));
    return np.attr("arange"_py)(start, stop, 1.0);
}

// The ticks come after the limits, and matplotlib widens an axis to take in ticks that lie outside
// it. A lower limit of -10.6 has its first tick at -11, so the axis then starts at -11.
void set_level_frame(const Args& a, py::handle axes, const Frame& frame) {
    axes.attr("set_ylim"_py)(frame.ymin, frame.ymax);
    axes.attr("set_yticks"_py)(level_ticks(a, frame.ymin, frame.ymax));
}

/// Colours the spine beside an x axis, its label, and its tick marks and labels.
void colour_x_axis(py::handle axes, py::handle spine, py::handle colour) {
    axes.attr("spines"_py)[spine].attr("set_color"_py)(colour);
    axes.attr("xaxis"_py).attr("label"_py).attr("set_color"_py)(colour);
    rt::call_method(axes, "tick_params"_py)(rt::kw<"axis">("x"_py), rt::kw<"colors">(colour));
}

py::object levels_in_metres(py::handle table) { return py::object(table["elevation"_py]) / py::int_(1000); }

}  // namespace

namespace gef_data {

// The three header fields are checked and the table is built before anything is drawn, so a record
// that lacks a field leaves the caller's axes as they were.
py::object get_cone_visualization(const Args& a) {
    auto [self, axes] = a.unpack<2>();
    Frame frame = level_frame(a);
    py::object height_system =
        header_level(a, "height_system"_py, "GEFData object misses `height_system` header field"_py);
    py::object table = measurement_table(a);
    py::object np = a.global("np"_py);

    rt::call_method(axes, "plot"_py)(table["qc"_py], levels_in_metres(table), rt::kw<"color">("#005DAB"_py));
    axes.attr("set_xlabel"_py)("Qc [MPa] (Conusweerstand)"_py);
    axes.attr("set_ylabel"_py)(rt::cat("Diepte [m] tov "_py, mathtext_escaped(height_system)));
    // The pore pressure is optional, so its presence is tested on the table. Without the column
    // the plot keeps a single x axis at the bottom.
    if (rt::contains(table.attr("columns"_py), "u2"_py)) {
        // twiny adds a second x axis along the top that shares the level axis, so both curves stay
        // on the same levels while u2 gets a scale of its own.
        py::object pore_pressure = axes.attr("twiny"_py)();
        rt::call_method(pore_pressure, "plot"_py)(table["u2"_py], levels_in_metres(table),
                                                  rt::kw<"color">("#008017"_py));
        pore_pressure.attr("set_xlim"_py)(0, 0.3);
        pore_pressure.attr("set_xlabel"_py)("u2 [MPa] (Waterspanning)"_py);
        // The stop lies just past 0.3 because arange leaves its stop out; this way the tick at 0.3
        // is included.
        pore_pressure.attr("set_xticks"_py)(np.attr("arange"_py)(0, 0.31, 0.05));
        pore_pressure.attr("set_ylim"_py)(frame.ymin, frame.ymax);
        colour_x_axis(pore_pressure, "top"_py, "#008017"_py);
    }
    set_level_frame(a, axes, frame);
    // The scale is fixed, whatever the data holds: values above 30 MPa run off the axes, and
    // get_plotted_denotation_large_qc_values writes them as text.
    axes.attr("set_xlim"_py)(0, 30);
    py::object round = np.attr("round"_py);
    // The stop of 30 is itself left out, so the ticks are 0, 5 and so on up to 25.
    axes.attr("set_xticks"_py)(np.attr("arange"_py)(round(0), round(30), 5.0));
    colour_x_axis(axes, "bottom"_py, "#005DAB"_py);
    // In the overview figure this edge is the border with the friction ratio panel, which starts
    // where this one ends.
    axes.attr("spines"_py)["right"_py].attr("set_linewidth"_py)(2.5);
    return {};
}

// Needs no height_system, since the level axis carries no label here. As in the cone plot, missing
// header fields are reported before the first drawing call.
py::object get_resistance_visualization(const Args& a) {
    auto [self, axes] = a.unpack<2>();
    Frame frame = level_frame(a);
    py::object table = measurement_table(a);
    py::object np = a.global("np"_py);

    // The column holds fractions and the axis shows per cent: 0.015 is drawn at 1.5.
    py::object percentages = py::object(table["Rf"_py]) * py::int_(100);
    rt::call_method(axes, "plot"_py)(percentages, levels_in_metres(table), rt::kw<"color">("#DE1D1F"_py));
    rt::call_method(axes, "set_xlabel"_py)("Rf [%] \n (Wrijvingsgetal)"_py, rt::kw<"color">("#DE1D1F"_py));
    axes.attr("spines"_py)["bottom"_py].attr("set_color"_py)("#DE1D1F"_py);
    axes.attr("xaxis"_py).attr("label"_py).attr("set_color"_py)("#DE1D1F"_py);
    axes.attr("set_xlim"_py)(0, 10);
    py::object round = np.attr("round"_py);
    // The added 1 brings the tick at 10 inside the half-open range, giving 0, 5 and 10.
    axes.attr("set_xticks"_py)(np.attr("arange"_py)(round(0), py::object(round(10)) + py::int_(1), 5.0));
    set_level_frame(a, axes, frame);
    rt::call_method(a.global("plt"_py), "setp"_py)(axes.attr("get_yticklabels"_py)(), rt::kw<"visible">(false));
    rt::call_method(axes, "tick_params"_py)(rt::kw<"axis">("x"_py), rt::kw<"colors">("#DE1D1F"_py));
    // Done after set_xlim, because setting the limits as (0, 10) again would turn the axis back to
    // growing to the right.
    axes.attr("invert_xaxis"_py)();
    return {};
}

// Selects the samples above 30 MPa that lie above the lower plot limit, groups neighbours into
// runs, and writes one text per run. When no sample qualifies, nothing is drawn.
py::object get_plotted_denotation_large_qc_values(const Args& a) {
    auto [self, axes, x_loc_text] = a.unpack<3>();
    py::object table = measurement_table(a);
    py::object depth = header_level(a, "max_measurement_depth_wrt_reference"_py,
                                    "GEFData object misses `max_measurement_depth_wrt_reference` header field"_py);
    py::object ymin = depth / py::int_(1000);
    py::object levels = levels_in_metres(table);
    py::object qc = table["qc"_py];
    // Both comparisons work per row and are strict, so a sample of exactly 30 MPa gets no text,
    // nor does one exactly at the lower limit.
    py::object mask = rt::compare(levels, ymin, Py_GT) & rt::compare(qc, py::int_(30), Py_GT);
    if (!rt::truthy(mask.attr("any"_py)())) return {};

    // The selected rows keep their old index labels in pandas; as numpy arrays, values and levels
    // are addressed by position, which the slices below depend on.
    py::object x = qc[mask].attr("to_numpy"_py)();
    py::object y = rt::call_method(levels[mask], "to_numpy"_py)(rt::kw<"dtype">(a.global("float"_py)));
    std::vector<double> y_values;
    for (py::handle level : y.attr("tolist"_py)()) y_values.push_back(rt::to_double(level));
    py::object np = a.global("np"_py);
    py::object text = axes.attr("text"_py);
    // A run ends where the next selected sample lies more than 0.04 m below the one before it.
    std::size_t start = 0;
    // The loop goes one step past the last sample so that the final run is written too; at that
    // step the first test keeps y_values[i] from being read. Levels of -1.00, -1.02, -1.04 and
    // -1.10 give two runs: the step of -0.06 ends the first at i = 3, and i = 4 ends the second.
    for (std::size_t i = 1; i <= y_values.size(); ++i) {
        if (i < y_values.size() && !(y_values[i] - y_values[i - 1] < -0.04)) continue;
        py::slice run(static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(i), 1);
        py::object maxval = np.attr("max"_py)(x[run]);
        py::object plotheight = np.attr("average"_py)(y[run]);
        // The maximum goes to one decimal and through a C++ double, so the text is a bare number:
        // 34.26 is written as 34.3.
        const double rounded = rt::to_double(np.attr("round"_py)(maxval, 1));
        rt::call(text)(x_loc_text, plotheight, py::str(rt::float_repr(rounded)),
                       rt::kw<"horizontalalignment">("left"_py), rt::kw<"verticalalignment">("center"_py));
        start = i;
    }
    return {};
}

}  // namespace gef_data

py::list rectangle(double left, double bottom, double width, double height) {
    py::list rect;
    rect.append(left);
    rect.append(bottom);
    rect.append(width);
    rect.append(height);
    return rect;
}

// Closes the figure when draw returns and also when it throws. pyplot holds on to its figures
// until they are closed, so without this each failed drawing would stay in memory. The result of
// draw is passed on.
py::object with_figure_closed(const Args& a, py::handle figure, const std::function<py::object()>& draw) {
    py::object stack = rt::import("contextlib").attr("ExitStack"_py)();
    stack.attr("callback"_py)(a.global("plt"_py).attr("close"_py), figure);
    return rt::with(stack, [&](py::handle) { return draw(); });
}

namespace {

// Draws four panels in one figure, merges the legends of the two layouts, gives all panels the
// same level range, and saves the result before the figure is closed.
py::object gef_visualization(const Args& a) {
    auto [gef_data, soil_layout_original, soil_layout_user, as_file] = a.unpack<4>();
    py::object plt = a.global("plt"_py);
    py::object figure = rt::call_method(plt, "figure"_py)(rt::kw<"figsize">(py::make_tuple(8.27, 11.69)));
    py::object svg_image;
    with_figure_closed(a, figure, [&]() -> py::object {
        // The style and font size are set before the panels are made, because axes take these
        // settings when they are created. The font size follows the style, so it has the last
        // word.
        plt.attr("style"_py).attr("use"_py)("seaborn-v0_8-whitegrid"_py);
        plt.attr("rcParams"_py).attr("update"_py)(rt::record({{"font.size"_py, py::int_(11)}}));
        // Panels by [left, bottom, width, height] in figure fractions; the gap from 0.8 to 0.9 holds the
        // level labels of the original layout panel.
        auto panel = [&](double left, double width) { return plt.attr("axes"_py)(rectangle(left, 0.1, width, 0.9)); };
        py::object cone_axes = panel(0.1, 0.4);
        py::object resistance_axes = panel(0.5, 0.2);
        gef_data.attr("get_cone_visualization"_py)(cone_axes);
        gef_data.attr("get_resistance_visualization"_py)(resistance_axes);
        py::object soil_original_axes = panel(0.7, 0.1);
        py::object soil_user_axes = panel(0.9, 0.1);
        soil_layout_original.attr("get_visualization"_py)(soil_original_axes);
        soil_layout_user.attr("get_visualization"_py)(soil_user_axes);
        // Both labels replace the "Soil Layout" that get_visualization has just set, so they have
        // to come after those calls.
        soil_original_axes.attr("set_xlabel"_py)("Originele \n bodemopbouw"_py);
        soil_user_axes.attr("set_xlabel"_py)("Geinterpreteerde \n bodemopbouw"_py);
        rt::call_method(plt, "setp"_py)(soil_user_axes.attr("get_yticklabels"_py)(), rt::kw<"visible">(false));

        // One legend entry per soil name, in name order, for both layouts.
        auto [handles_original, labels_original] =
            rt::unpack<2>(soil_original_axes.attr("get_legend_handles_labels"_py)());
        auto [handles_user, labels_user] = rt::unpack<2>(soil_user_axes.attr("get_legend_handles_labels"_py)());
        py::object all_unique_labels = a.global("sorted"_py)(py::set(labels_original + labels_user));
        // Handles are told apart by identity, not by label, so two layers of the same soil remain
        // two entries here; the search by label below reduces them to one.
        std::vector<py::object> all_unique_handles;
        for (py::handle handle : handles_original + handles_user) {
            bool seen = false;
            for (const py::object& known : all_unique_handles) seen = seen || known.is(handle);
            if (!seen) all_unique_handles.push_back(py::reinterpret_borrow<py::object>(handle));
        }
        // Takes the first handle for each label, and the handles of the original layout come
        // first. With Clay, Sand, Clay in the original and Sand, Peat in the user's layout, the
        // legend reads Clay, Peat, Sand, and Sand has the original's colour. The label is escaped
        // after the comparison, which needs the raw name.
        py::list legend_handles, legend_labels;
        for (py::handle label : all_unique_labels) {
            for (const py::object& handle : all_unique_handles) {
                if (rt::eq(handle.attr("get_label"_py)(), label)) {
                    legend_handles.append(handle);
                    legend_labels.append(mathtext_escaped(label));
                    break;
                }
            }
        }
        // The anchor is in fractions of the user panel: 1.5 times its width of 0.1 from its left
        // edge at 0.9 is 1.05, beyond the figure's edge. The tight bounding box in savefig is what
        // brings the legend into the image.
        rt::call_method(soil_user_axes, "legend"_py)(legend_handles, legend_labels,
                                                     rt::kw<"bbox_to_anchor">(py::make_tuple(1.5, 0.5)),
                                                     rt::kw<"borderaxespad">(0.0));

        // One level range for all four panels.
        py::object panels[] = {cone_axes, resistance_axes, soil_original_axes, soil_user_axes};
        // Both start out unset, so the first panel supplies the initial range and the others can
        // only widen it: (-25, 1.45) and (-20, 2) give (-25, 2).
        py::object y_min, y_max;
        for (const py::object& axes : panels) {
            auto [lower, upper] = rt::unpack<2>(axes.attr("get_ylim"_py)());
            if (!y_max || rt::gt(upper, y_max)) y_max = upper;
            if (!y_min || rt::lt(lower, y_min)) y_min = lower;
        }
        // A second pass, because the common range is known only after all panels have been read.
        // The same limits and ticks make a level lie at the same height in each panel.
        for (const py::object& axes : panels) {
            axes.attr("set_ylim"_py)(y_min, y_max);
            axes.attr("set_yticks"_py)(level_ticks(a, y_min, y_max));
        }

        svg_image = a.global("File"_py)();
        // The stream is closed at the end of this block, so the image is complete before the file
        // is returned or read back.
        rt::with(svg_image.attr("open_binary"_py)(), [&](py::handle stream) -> py::object {
            rt::call_method(figure, "savefig"_py)(stream, rt::kw<"format">("svg"_py), rt::kw<"bbox_inches">("tight"_py),
                                                  rt::kw<"pad_inches">(0.8));
            return {};
        });
        return {};
    });
    // Any truthy value selects the File here, unlike the flags of parse and classify, which ask
    // for True itself.
    if (rt::truthy(as_file)) return svg_image;
    return svg_image.attr("getvalue"_py)();
}

}  // namespace

// The bare star in the signature makes as_file a keyword argument, while the unpack in
// gef_visualization still takes it as the fourth value.
void declare_gef_visualization(rt::Module& m) {
    m.def("gef_visualization",
          "gef_data: GEFData, soil_layout_original: SoilLayout, soil_layout_user: SoilLayout, *, as_file: bool = False"
          " -> Union[str, File]",
          gef_visualization,
          "Standard visualization for GEF File.\n"
          "\n"
          "Draws the cone resistance, the friction ratio and the two soil layouts side by side on one level scale,\n"
          "with one legend of the soils.\n"
          "\n"
          ":param gef_data: GEFData object to be visualized\n"
          ":param soil_layout_original: SoilLayout from GEFData. Layers must be sorted from top to bottom.\n"
          ":param soil_layout_user: SoilLayout that is filtered/modified by user. "
          "Layers must be sorted from top to bottom.\n"
          ":param as_file: return as str (default) or File ::version(v13.5.0)\n"
          ":return: SVG image file\n"
          "\n"
          "Example in an app's image view::\n"
          "\n"
          "    @ImageView(\"GEF plot\", duration_guess=2)\n"
          "    def visualize(self, params, **kwargs):\n"
          "        gef_data = GEFData(params.gef_dict)\n"
          "        original = gef_data.classify(method)\n"
          "        user = SoilLayout.from_dict(params.soil_layout)\n"
          "        svg_image = gef_visualization(gef_data, original, user, as_file=True)\n"
          "        return ImageResult(svg_image)\n");
}

}  // namespace korvel::geo
