// cpp/geo/cpt_table_plot.cpp — _QualificationTablePlot: the rows of a TableMethod qualification
// table drawn as coloured areas of friction ratio against cone resistance (and, where the table
// gives it, normalised cone resistance), written as PDF, PNG or SVG into an in-memory stream.
#include "geo.h"

namespace korvel::geo {

namespace qualification_table_plot {

/// The values of one bound column ("<parameter>_<min_or_max>") that are not None, in table order.
py::list column_values(py::handle table, py::handle key) {
    // Dropping None makes the list shorter than the table, so a position in it does not point back
    // to a row; callers that need the row read it again themselves.
    py::list values;
    for (py::handle row : table) {
        py::object value = rt::getitem(row, key);
        if (!value.is_none()) values.append(value);
    }
    return values;
}

// For example, "qc_norm" and "min" give "qc_norm_min", the key under which a row holds that bound.
py::str bound_key(py::handle parameter, py::handle min_or_max) { return rt::cat(parameter, "_"_py, min_or_max); }

/// (lower, upper) of one row for `variable`; a side without a bound runs to the bound given.
std::pair<py::object, py::object> row_extent(py::handle row, py::handle variable, py::handle lower_bound,
                                             py::handle upper_bound) {
    py::object min = rt::getitem(row, bound_key(variable, "min"_py));
    py::object max = rt::getitem(row, bound_key(variable, "max"_py));
    // A row with neither bound collapses to zero extent at 0 instead of filling the axis. While
    // drawing, this can only happen for rf, because rows without a bound on the chosen qc are
    // skipped before their extent is asked.
    if (min.is_none() && max.is_none()) return {py::float_(0.0), py::float_(0.0)};
    // With bounds 0 and 20, a row (None, 5) becomes (0, 5), and a row (5, None) becomes (5, 20) on
    // the next line.
    if (min.is_none()) return {py::reinterpret_borrow<py::object>(lower_bound), max};
    if (max.is_none()) return {min, py::reinterpret_borrow<py::object>(upper_bound)};
    return {min, max};
}

py::object init(const Args& a) {
    auto [self, filename, qualification_table] = a.unpack<3>();
    self.attr("filename"_py) = filename;
    // The table is stored as given, without a check. The other methods read it again on each call,
    // so a missing bound only shows up once the plot is requested.
    self.attr("qualification_table"_py) = qualification_table;
    return {};
}

py::object get_values_column_parameter_(const Args& a) {
    auto [self, parameter, min_or_max] = a.unpack<3>();
    return column_values(a.attr("qualification_table"_py), bound_key(parameter, min_or_max));
}

py::object get_bounds_for_parameter_(const Args& a) {
    auto [self, parameter] = a.unpack<2>();
    py::object table = a.attr("qualification_table"_py);
    py::str min_key = bound_key(parameter, "min"_py);
    py::str max_key = bound_key(parameter, "max"_py);
    py::list mins = column_values(table, min_key);
    py::list maxs = column_values(table, max_key);
    // One bound in a single row is enough to pass. Only a column pair without a single value ends
    // here, and for qc_norm the pair of None tells draw() to leave out the normalised axes.
    if (mins.empty() && maxs.empty()) {
        // The normalised cone resistance may be left out of a table altogether.
        if (rt::eq(parameter, "qc_norm"_py)) return py::make_tuple(py::none(), py::none());
        rt::raise(PyExc_ValueError, rt::cat("Provide at least one upper- or lowerbound for parameter "_py, parameter));
    }
    // The flags look at rows, not columns: a row with one bound sets one flag, while a row with
    // both or neither sets none. If no row is open downwards, each row with an upper bound also
    // has a lower one, so mins cannot be empty when min() is taken of it. The same holds for maxs
    // and max() when no row is open upwards.
    bool open_downwards = false, open_upwards = false;
    for (py::handle row : table) {
        bool has_min = !rt::getitem(row, min_key).is_none();
        bool has_max = !rt::getitem(row, max_key).is_none();
        open_downwards = open_downwards || (!has_min && has_max);
        open_upwards = open_upwards || (has_min && !has_max);
    }
    // An area open downwards reaches zero; one open upwards reaches twice the largest upper bound, or
    // 999 when no row has one.
    py::object lower = open_downwards ? py::object(py::int_(0)) : a.global("min"_py)(mins);
    py::object upper;
    // Rows (None, 2), (2, 10) and (10, None) are open on both sides: lower is 0 and upper is 2 *
    // 10 = 20. Without the last row, upper would be 10, the largest bound itself.
    if (!open_upwards) upper = a.global("max"_py)(maxs);
    else if (maxs.empty()) upper = py::int_(999);
    else upper = py::int_(2) * a.global("max"_py)(maxs);
    return py::make_tuple(lower, upper);
}

py::object get_ticks_and_labels_(const Args& a) {
    auto [self, parameter, lowerbound_parameter, upperbound_parameter] = a.unpack<4>();
    py::object table = a.attr("qualification_table"_py);
    py::list mins = column_values(table, bound_key(parameter, "min"_py));
    py::list maxs = column_values(table, bound_key(parameter, "max"_py));
    // Each value once (1 and 1.0 are one value), in the order of first appearance.
    py::list ticks = rt::list(py::dict(a.global("dict"_py).attr("fromkeys"_py)(mins + maxs)));
    // A separate list, because the two may get different entries at the ends: the tick holds a
    // position and the label what is shown there. Both must keep the same length and order, as the
    // axes pair them by index.
    py::list labels = rt::list(ticks);
    // With the bounds from _get_bounds_for_parameter, the lower bound differs from the smallest
    // minimum only when a row is open downwards, and it is then 0, which makes the label "0"
    // correct. If some row already has 0 as its minimum, no second tick is added.
    if (mins.empty() || !rt::eq(a.global("min"_py)(mins), lowerbound_parameter)) {
        ticks.insert(0, lowerbound_parameter);
        labels.insert(0, "0"_py);
    }
    // The upper bound differs from the largest maximum when a row is open upwards. With maxima 2
    // and 10 and an upper bound of 20, a tick is added at 20 but labelled as infinity, since 20 is
    // only where the drawing stops.
    if (maxs.empty() || !rt::eq(a.global("max"_py)(maxs), upperbound_parameter)) {
        ticks.append(upperbound_parameter);
        labels.append("\u221e"_py);
    }
    return py::make_tuple(ticks, labels);
}

py::object get_plot_values_parameter_in_row_(const Args& a) {
    auto [material_entry, variable, lower_bound, upper_bound] = a.unpack<4>();
    // The same helper gives the rectangles their sides, so this method answers with the extents
    // that are drawn.
    auto [lower, upper] = row_extent(material_entry, variable, lower_bound, upper_bound);
    return py::make_tuple(lower, upper);
}

py::object plot_rf_qc_of_choice_classification_table_(const Args& a) {
    auto [self, qc_choice, mpl_axes_object, lowerbound_rf, upperbound_rf, lowerbound_qc_of_choice,
          upperbound_qc_of_choice] = a.unpack<7>();
    py::object table = a.attr("qualification_table"_py);
    const Py_ssize_t count = py::len(table);
    py::str min_key = bound_key(qc_choice, "min"_py);
    py::str max_key = bound_key(qc_choice, "max"_py);
    py::object to_float = a.global("float"_py);
    py::object rectangle_type = a.global("Rectangle"_py);
    py::object two = py::int_(2);
    Py_ssize_t number = 0;
    for (py::handle row : table) {
        ++number;  // used up by skipped rows too, so that both axes number the rows as the table does
        // Such a row has no place on this axis. This is the usual case for the normalised plot,
        // where a table may give qc_norm for some rows only.
        if (rt::getitem(row, min_key).is_none() && rt::getitem(row, max_key).is_none()) continue;
        auto [min_rf, max_rf] = row_extent(row, "rf"_py, lowerbound_rf, upperbound_rf);
        auto [min_qc, max_qc] = row_extent(row, qc_choice, lowerbound_qc_of_choice, upperbound_qc_of_choice);
        py::list channels;
        // The colour is text with comma-separated channels on a scale of 255, while matplotlib
        // expects fractions from 0 to 1: "255,51,0" becomes (1.0, 0.2, 0.0).
        for (py::handle part : rt::getitem(row, "color"_py).attr("split"_py)(","_py))
            channels.append(to_float(part) / py::float_(255.0));
        py::tuple colour = rt::tuple(channels);
        // Matplotlib draws higher values later, so in a table of three rows the first gets 2 and
        // the last 0. Where areas overlap, the earlier row therefore covers the later one. The
        // number in the area shares the value of its rectangle.
        py::int_ zorder(count - number);
        // The number is centred in the area: rf from 1 to 4 and qc from 2 to 10 put it at (2.5,
        // 6).
        py::object x = (min_rf + max_rf) / two;
        py::object y = (min_qc + max_qc) / two;
        rt::call_method(mpl_axes_object, "text"_py)(x, y, rt::str(py::int_(number)),
                                                    rt::kw<"horizontalalignment">("center"_py),
                                                    rt::kw<"verticalalignment">("center"_py), rt::kw<"zorder">(zorder));
        py::object width = max_rf - min_rf;
        py::object height = max_qc - min_qc;
        // The label starts with the number drawn in the area, which is how a reader matches a
        // legend entry to its rectangle. The figure legend is later collected from these patch
        // labels.
        py::str label = rt::cat(py::int_(number), ": "_py, mathtext_escaped(rt::getitem(row, "name"_py)));
        py::object patch = rt::call(rectangle_type)(
            rt::kw<"xy">(py::make_tuple(min_rf, min_qc)), rt::kw<"width">(width), rt::kw<"height">(height),
            rt::kw<"color">(colour), rt::kw<"alpha">(0.8), rt::kw<"zorder">(zorder), rt::kw<"label">(label));
        mpl_axes_object.attr("add_patch"_py)(patch);
    }
    return {};
}

/// The bounds of qc, qc_norm and rf, in that order: taken before the figure exists, so that a table
/// without bounds leaves no figure behind.
struct Bounds {
    // Each is a (lower, upper) pair; qc_norm may be (None, None), while qc and rf always hold
    // values because their lookup raises otherwise.
    py::object qc, qc_norm, rf;
};

Bounds bounds(const Args& a) {
    py::object get = a.attr("_get_bounds_for_parameter"_py);
    py::object qc = get("qc"_py);
    py::object qc_norm = get("qc_norm"_py);
    py::object rf = get("rf"_py);
    return {qc, qc_norm, rf};
}

/// Draws the axes, areas and legend of the table on the current figure.
void draw(const Args& a, const Bounds& b) {
    // The axes are created through pyplot, which places them on its current figure, so
    // write_figure() has to create the figure first and no other may become current in between.
    py::object plt = a.global("plt"_py);
    auto [qc_lower, qc_upper] = rt::unpack<2>(b.qc);
    auto [qc_norm_lower, qc_norm_upper] = rt::unpack<2>(b.qc_norm);
    auto [rf_lower, rf_upper] = rt::unpack<2>(b.rf);
    py::object ticks_and_labels = a.attr("_get_ticks_and_labels"_py);
    auto [rf_ticks, rf_labels] = rt::unpack<2>(ticks_and_labels("rf"_py, rf_lower, rf_upper));
    auto [qc_ticks, qc_labels] = rt::unpack<2>(ticks_and_labels("qc"_py, qc_lower, qc_upper));
    // The bounds are either both None or both set, so this tells whether the table has a
    // normalised cone resistance at all.
    const bool normalised = !(qc_norm_lower.is_none() && qc_norm_upper.is_none());
    py::object ax_rf_qc, ax_rf_qc_norm;
    if (!normalised) {
        // The numbers are fractions of the figure: left, bottom, width and height. The axes end at
        // 0.1 + 0.65 = 0.75, which leaves the right side free for the legend.
        ax_rf_qc = plt.attr("axes"_py)(rectangle(0.1, 0.1, 0.65, 0.8));
    } else {
        auto [qc_norm_ticks, qc_norm_labels] =
            rt::unpack<2>(ticks_and_labels("qc_norm"_py, qc_norm_lower, qc_norm_upper));
        ax_rf_qc_norm = plt.attr("axes"_py)(rectangle(0.1, 0.55, 0.55, 0.4));
        // The axis starts at 0 even when the lowest rf bound is higher; a table starting at 1
        // shows an empty strip from 0 to 1.
        ax_rf_qc_norm.attr("set_xlim"_py)(0, rf_upper);
        ax_rf_qc_norm.attr("set_xticks"_py)(rf_ticks);
        ax_rf_qc_norm.attr("set_xticklabels"_py)(rf_labels);
        // Limits before the ticks: a tick beyond the upper bound widens the shown range.
        ax_rf_qc_norm.attr("set_ylim"_py)(0, qc_norm_upper);
        ax_rf_qc_norm.attr("set_yticks"_py)(qc_norm_ticks);
        ax_rf_qc_norm.attr("set_yticklabels"_py)(qc_norm_labels);
        ax_rf_qc_norm.attr("set_ylabel"_py)("Qc genormeerd [MPa]"_py);
        // The lower axes reach from 0.075 to 0.475 and the upper ones start at 0.55, so the gap
        // has room for the tick labels between them. Both share the rf limits and ticks, which
        // keeps a soil at the same horizontal place in each.
        ax_rf_qc = plt.attr("axes"_py)(rectangle(0.1, 0.075, 0.55, 0.4));
    }
    ax_rf_qc.attr("set_xlim"_py)(0, rf_upper);
    ax_rf_qc.attr("set_xticks"_py)(rf_ticks);
    ax_rf_qc.attr("set_xticklabels"_py)(rf_labels);
    ax_rf_qc.attr("set_yticks"_py)(qc_ticks);
    ax_rf_qc.attr("set_yticklabels"_py)(qc_labels);
    // Limits after the ticks: the qc axis shows exactly 0 to its upper bound.
    ax_rf_qc.attr("set_ylim"_py)(0, qc_upper);
    ax_rf_qc.attr("set_xlabel"_py)("Rf [%]"_py);
    ax_rf_qc.attr("set_ylabel"_py)("Qc [MPa]"_py);

    py::object plot_areas = a.attr("_plot_rf_qc_of_choice_classification_table"_py);
    // The rf and qc bounds passed here are the ones that set the axis limits, so a row open
    // upwards ends exactly at the edge of the plot.
    plot_areas("qc"_py, ax_rf_qc, rf_lower, rf_upper, qc_lower, qc_upper);
    if (normalised) plot_areas("qc_norm"_py, ax_rf_qc_norm, rf_lower, rf_upper, qc_norm_lower, qc_norm_upper);
    // Has to follow the drawing of the areas: without explicit handles, the legend takes its
    // entries from the labelled artists already present on the figure's axes.
    rt::call_method(plt, "figlegend"_py)(rt::kw<"bbox_to_anchor">(py::make_tuple(0.95, 0.8)),
                                         rt::kw<"borderaxespad">(0.0));
}

/// Builds the figure and writes it into `stream` in `fileformat`; the figure is closed afterwards.
void write_figure(const Args& a, const Bounds& b, py::handle stream, py::handle fileformat) {
    py::object figure = rt::call_method(a.global("plt"_py), "figure"_py)(rt::kw<"figsize">(py::make_tuple(11.7, 8.3)));
    // Drawing and saving both run inside the callback, so the figure is still open when savefig
    // renders it. The empty object returned carries no result; the output is in the stream.
    with_figure_closed(a, figure, [&]() -> py::object {
        draw(a, b);
        rt::call_method(figure, "savefig"_py)(stream, rt::kw<"format">(fileformat));
        return {};
    });
}

bool known_format(py::handle fileformat) {
    // The comparison below needs a str object, so None or a number is turned away first. The match
    // is exact and case-sensitive: "PDF" is not accepted.
    if (!PyUnicode_Check(fileformat.ptr())) return false;
    for (const char* known : {"pdf", "png", "svg"})
        if (PyUnicode_CompareWithASCIIString(fileformat.ptr(), known) == 0) return true;
    return false;
}

py::object get_visualization_(const Args& a) {
    auto [self, fileformat] = a.unpack<2>();
    if (!known_format(fileformat))
        rt::raise(PyExc_TypeError, rt::cat("Unknown fileformat specified for qualification table plot: "_py, fileformat,
                                           ". Choose either pdf/png/svg"_py));
    // The format is checked before the table is read, and both checks come before a figure or
    // stream exists, so a refused call leaves nothing to clean up.
    Bounds b = bounds(a);
    const bool svg = PyUnicode_CompareWithASCIIString(fileformat.ptr(), "svg") == 0;
    // SVG is written as text and needs a text stream; PDF and PNG are binary.
    py::object stream = a.global(svg ? "StringIO"_py : "BytesIO"_py)();
    write_figure(a, b, stream, fileformat);
    // Saving leaves the position at the end of the stream; without the rewind, a caller's read()
    // would return nothing.
    stream.attr("seek"_py)(0);
    return stream;
}

py::object body(const Args& a) {
    // Nothing is kept between calls: each run reads the table again and renders a new PDF.
    Bounds b = bounds(a);
    py::object stream = a.global("BytesIO"_py)();
    write_figure(a, b, stream, "pdf"_py);
    // Has to come before close(), which discards the buffer. getvalue() returns the whole content
    // whatever the position, so no rewind is needed here.
    py::object value = stream.attr("getvalue"_py)();
    stream.attr("close"_py)();
    return value;
}

}  // namespace qualification_table_plot

void declare_qualification_table_plot(rt::Module& m) {
    namespace qt = qualification_table_plot;
    auto c = m.class_("_QualificationTablePlot",
                      "Class to generate a plot of a qualification table used in the TableMethod.\n"
                      "\n"
                      "Each row of the table specifies a soil by its lower and upper bounds of Rf (friction number)\n"
                      "and Qc (cone pressure), and is drawn as a rectangle, which shows where soil areas overlap and\n"
                      "where gaps remain.\n");
    c.def("__init__", "self, filename: str, qualification_table: list", qt::init,
          ":param filename: name of the plot\n"
          ":param qualification_table: rows defining a soil\n");
    c.def("_get_visualization", "self, fileformat: str -> Union[BytesIO, StringIO]", qt::get_visualization_,
          "The plot as a byte stream for \"pdf\" or \"png\", and as a text stream for \"svg\".\n");
    c.property("body", qt::body, nullptr, {.returns = "bytes"});
    // This name, like those of the ticks and area methods below, is looked up as text by bounds()
    // and draw(); renaming one means changing it there as well.
    c.def("_get_bounds_for_parameter", "self, parameter: str -> Tuple", qt::get_bounds_for_parameter_,
          "(lower, upper) bound of the axis of a parameter; (None, None) for a qc_norm that no row bounds.\n");
    c.def("_get_ticks_and_labels",
          "self, parameter: str, lowerbound_parameter: float, upperbound_parameter: float -> Tuple",
          qt::get_ticks_and_labels_,
          "(ticks, labels) of the axis of a parameter: the bounds of the table, with \"0\" and \"\u221e\" for the\n"
          "axis bounds that no row gives.\n");
    c.def("_get_values_column_parameter", "self, parameter: str, min_or_max: str -> List",
          qt::get_values_column_parameter_, "The bounds of one column that are not None, in table order.\n");
    c.def("_plot_rf_qc_of_choice_classification_table",
          "self, qc_choice: str, mpl_axes_object: plt.Axes, lowerbound_rf: float, upperbound_rf: float, "
          "lowerbound_qc_of_choice: float, upperbound_qc_of_choice: float -> None",
          qt::plot_rf_qc_of_choice_classification_table_,
          "Draw every row with a bound on qc_choice (\"qc\" or \"qc_norm\") as a numbered rectangle; the first row\n"
          "lies on top.\n");
    // Declared static, which is why its function unpacks four arguments and no self.
    c.def("_get_plot_values_parameter_in_row",
          "material_entry: dict, variable: str, lower_bound: float, upper_bound: float -> Tuple",
          qt::get_plot_values_parameter_in_row_,
          {.doc = "(lower, upper) of one row for a parameter; a side without a bound runs to the bound given.\n",
           .decorators = rt::Decorator::static_method});
    c.create();
}

}  // namespace korvel::geo
