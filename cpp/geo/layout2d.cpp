// cpp/geo/layout2d.cpp — SoilLayout2D, a two-dimensional cross-section of layers stacked from the
// bottom up between a left and a right boundary, built, checked, written and read back; and the
// check of the positional one-dimensional layouts it is built from.
#include "layout2d.h"

namespace korvel::geo {

namespace soil_layout_2d {

// Every check runs before the first attribute is set, so a layout that fails one raises ValueError
// and leaves these attributes unset. The boundaries are taken from the first layer and every other
// layer and line is measured against them, which is why an empty layer list has to be rejected
// before item 0 is read.
py::object init(const Args& a) {
    auto [self, soil_layers, piezo_lines] = a.unpack<3>();
    if (py::len(soil_layers) == 0) rt::raise(PyExc_ValueError, "soil layers are empty"_py);
    py::object first = rt::getitem(soil_layers, py::int_(0));
    py::object left_boundary = first.attr("left_boundary"_py);
    py::object right_boundary = first.attr("right_boundary"_py);
    // Stays a null object until the first layer has been handled, which is how the loop knows that
    // the bottom layer has nothing beneath it to match.
    py::object previous_top_profile;
    std::size_t i = 0;
    for (py::handle layer : soil_layers) {
        // Boundaries are compared within the package tolerances, so x values that differ only by
        // rounding are accepted. The first layer is compared with itself here, which keeps the
        // loop free of a special case.
        if (!is_close_package(a, layer.attr("left_boundary"_py), left_boundary))
            rt::raise(PyExc_ValueError, "Left boundary of SoilLayer2D does not match with the SoilLayout2D"_py);
        if (!is_close_package(a, layer.attr("right_boundary"_py), right_boundary))
            rt::raise(PyExc_ValueError, "Right boundary of SoilLayer2D does not match with the SoilLayout2D"_py);
        // The stacking rule: the bottom profile of layer i must equal the top profile of layer i -
        // 1, or there would be a gap or an overlap between them. With three layers, the test runs
        // for i = 1 and i = 2, and the message names the upper layer of the pair, counted from 0
        // at the bottom.
        if (previous_top_profile &&
            !rt::truthy(layer.attr("bottom_profile"_py).attr("is_equal_to"_py)(previous_top_profile)))
            rt::raise(PyExc_ValueError, rt::cat("Bottom profile of layer "_py, rt::str(py::int_(i)),
                                                " does not coincide with top profile of previous layer"_py));
        previous_top_profile = layer.attr("top_profile"_py);
        ++i;
    }
    // None and an empty sequence both end as a fresh empty list, so the loop below and later
    // readers of piezo_lines can iterate without testing for None.
    py::object lines = rt::truthy(piezo_lines) ? py::reinterpret_borrow<py::object>(piezo_lines) : py::list();
    for (py::handle line : lines) {
        // Only the x of the two end points is tested, so a line has to run from left to right: one
        // drawn from right to left fails unless both boundaries are equal within tolerance.
        if (!is_close_package(a, line.attr("start_point"_py).attr("x"_py), left_boundary) ||
            !is_close_package(a, line.attr("end_point"_py).attr("x"_py), right_boundary))
            rt::raise(PyExc_ValueError, "Not all pl lines span the entire soil layout from left to right boundary."_py);
    }
    self.attr("left_boundary"_py) = left_boundary;
    self.attr("right_boundary"_py) = right_boundary;
    self.attr("piezo_lines"_py) = lines;
    self.attr("layers"_py) = soil_layers;
    return {};
}

/// The lower (or upper) envelope of a layer line and the ground profile.
py::object held_below(const Args& a, py::handle line, py::handle ground) {
    // Takes the lower of the two lines at each x. For a line from (0, -2) to (10, -4) under a
    // level ground at -3, the result follows the ground up to x = 5, where the line itself reaches
    // -3, and the line from there on.
    return rt::call_method(a.global("Polyline"_py), "get_lowest_or_highest_profile_x"_py)(line, ground,
                                                                                          rt::kw<"lowest">(true));
}

// Turns columns of levels into layers by joining, for each layer index, the levels of all columns
// into one top line and one bottom line, and then cutting both off at the ground. The finished
// layers go through the constructor, so the stacking and boundary rules are tested there again.
py::object from_positional_soil_layouts(const Args& a) {
    auto [cls, positional_soil_layouts, top_profile, piezo_lines] = a.unpack<4>();
    // Has to come first: it ensures at least two layouts, x values that do not descend, and the
    // same number of layers with equal soils in each. The code below relies on that when it reads
    // layouts[0] and uses index i in every layout.
    a.global("_check_soil_layouts"_py)(positional_soil_layouts);
    if (!rt::truthy(top_profile.attr("is_monotonic_ascending_x"_py)(false)))
        rt::raise(PyExc_ValueError, "X values of top profile points are not ascending"_py);
    py::object point = a.global("Point"_py);
    py::object polyline = a.global("Polyline"_py);
    py::object layer_2d = a.global("SoilLayer2D"_py);
    py::list layouts = rt::list(positional_soil_layouts);
    // The first layout serves as the pattern: it gives the number of layers and, further down, the
    // soil and properties of each one. Any layout would do, because the check has found these
    // equal in all of them.
    py::list first_layers = rt::list(layouts[0].attr("layers"_py));
    std::size_t count = py::len(first_layers);
    py::list soil_layers;
    for (std::size_t i = 0; i < count; ++i) {
        py::handle layer = first_layers[i];
        py::list top_points;
        py::list bottom_points;
        // Gathers one point per layout, in the order of the layouts, so the lines run from left to
        // right. Layouts at x = 0 and x = 10 with tops at -2 and -4 give the top line (0, -2),
        // (10, -4).
        for (py::handle layout : layouts) {
            py::object x = layout.attr("x"_py);
            py::object current = rt::getitem(layout.attr("layers"_py), py::int_(i));
            top_points.append(point(x, current.attr("top_of_layer"_py)));
            bottom_points.append(point(x, current.attr("bottom_of_layer"_py)));
        }
        // The uppermost layer gets the ground profile itself as its top, so it is filled up to the
        // ground even where its own levels end lower. The other tops are only cut off, never
        // raised.
        py::object layer_top = i + 1 == count ? py::reinterpret_borrow<py::object>(top_profile)
                                              : held_below(a, polyline(top_points), top_profile);
        // Bottoms are cut by the same ground line as the tops, so the top of one layer and the
        // bottom of the next remain together after cutting. A layer that lies wholly above the
        // ground ends with both profiles on the ground line and thus with zero thickness, but it
        // keeps its place in the stack.
        py::object layer_bottom = held_below(a, polyline(bottom_points), top_profile);
        soil_layers.append(layer_2d(layer.attr("soil"_py), layer_top, layer_bottom, layer.attr("properties"_py)));
    }
    return py::reinterpret_borrow<py::object>(cls)(soil_layers, piezo_lines);
}

// Places the same layers at both boundaries and hands over to from_positional_soil_layouts. Since
// each level occurs with the same height at both x values, the layer lines are horizontal before
// the ground cuts them. A left boundary greater than the right one is rejected by the ordering
// check there.
py::object from_single_soil_layout(const Args& a) {
    auto [cls, soil_layout, left_boundary, right_boundary, top_profile, piezo_lines] = a.unpack<6>();
    py::object positional = a.global("PositionalSoilLayout"_py);
    py::object layers = soil_layout.attr("layers"_py);
    py::list both;
    both.append(positional(left_boundary, layers));
    both.append(positional(right_boundary, layers));
    return cls.attr("from_positional_soil_layouts"_py)(both, top_profile, piezo_lines);
}

// Reads only the "layers" entry, in its stored order, which must be bottom layer first. The
// boundaries need no entry because the constructor derives them from the first layer.
py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    py::object layer_from_dict = a.global("SoilLayer2D"_py).attr("from_dict"_py);
    py::list layers;
    for (py::handle entry : d["layers"_py]) layers.append(layer_from_dict(entry));
    return py::reinterpret_borrow<py::object>(cls)(layers);
}

py::object serialize(const Args& a) {
    py::list layers;
    for (py::handle layer : a.attr("layers"_py)) layers.append(layer.attr("serialize"_py)());
    return rt::record({{"layers"_py, layers}});
}

// Layers are ordered from the bottom up, so the last one carries the top of the whole layout and
// item 0 carries its bottom. The constructor refuses an empty list, so both items exist in a
// constructed layout.
py::object top_profile(const Args& a) { return rt::getattr(rt::item(a.attr("layers"_py), -1), "top_profile"_py); }

py::object bottom_profile(const Args& a) { return rt::getattr(rt::item(a.attr("layers"_py), 0), "bottom_profile"_py); }

py::object visualize_geometry(const Args& a) {
    auto [self, visualize_border, opacity] = a.unpack<3>();
    py::list geometry;
    py::list labels;
    for (py::handle layer : a.attr("layers"_py)) {
        // Each layer returns a pair of its group and a sequence of labels. The groups stay
        // separate inside one outer group, while the labels are flattened into a single list.
        auto [group, layer_labels] = rt::unpack<2>(layer.attr("visualize_geometry"_py)(visualize_border, opacity));
        geometry.append(group);
        for (py::handle label : layer_labels) labels.append(label);
    }
    return py::make_tuple(a.global("Group"_py)(geometry), labels);
}

/// The points on one boundary, bottom to top: one where every layer's top meets it, unless that
/// is the point below (a layer without thickness there).
py::object boundary_polyline(const Args& a, py::handle corner) {
    py::list points;
    bool first = true;
    for (py::handle layer : a.attr("layers"_py)) {
        // Only the lowest layer contributes its bottom corner. The bottom of any higher layer
        // coincides with the top of the layer beneath, which has already been considered.
        if (first) points.append(layer.attr("bottom_profile"_py).attr(corner));
        first = false;
        py::object point = layer.attr("top_profile"_py).attr(corner);
        // Compares with the last point kept. Layers whose corners lie at -10 for the lowest bottom
        // and at -5, -5 and 0 for the tops give the points -10, -5, 0: the second -5 belongs to a
        // layer that has pinched out at this boundary and would only repeat a vertex.
        if (!rt::eq(point, points[py::len(points) - 1])) points.append(point);
    }
    return a.global("Polyline"_py)(points);
}

// Taking start_point as the left end relies on profiles that run from left to right; the right
// boundary uses end_point in the same way.
py::object get_left_boundary_polyline(const Args& a) { return boundary_polyline(a, "start_point"_py); }

py::object get_right_boundary_polyline(const Args& a) { return boundary_polyline(a, "end_point"_py); }

}  // namespace soil_layout_2d

namespace check_soil_layouts {

// Works in two passes. The first looks at each layout by itself, for its place in x and for a
// closed stack of levels; the second compares every later layout with the first. Levels are not
// compared between layouts, since heights and thicknesses may vary.
py::object check(const Args& a) {
    auto [soil_layouts] = a.unpack<1>();
    if (py::len(soil_layouts) < 2)
        rt::raise(PyExc_ValueError, "A SoilLayout2D needs at least 2 positional soil layouts."_py);
    py::object previous_x;
    for (const py::object& layout : rt::iterate(soil_layouts)) {
        // Gives pending signals such as an interrupt a chance to be handled during a long loop.
        // Python handlers may run at this point.
        rt::check_signals();
        py::object x = layout.attr("x"_py);
        // Only a step back in x is an error, so two layouts at the same x pass. The values 0, 5,
        // 5, 8 are accepted and 0, 5, 4 is rejected at the 4.
        if (previous_x && rt::lt(x, previous_x))
            rt::raise(PyExc_ValueError, "X locations of positional soil layouts are not ascending."_py);
        previous_x = x;
        // Starts empty again for each layout, so the lowest layer of one column is never compared
        // with the top of the column before it.
        py::object previous_top;
        for (const py::object& layer : rt::iterate(layout.attr("layers"_py))) {
            rt::check_signals();
            // Compares each bottom with the top below it, within tolerance. Levels of -10 to -5
            // followed by -5 to 0 pass; listed from the top down, the second layer would start at
            // -10 against a previous top of 0 and raise.
            if (previous_top && !is_close_package(a, layer.attr("bottom_of_layer"_py), previous_top))
                rt::raise(PyExc_ValueError, "SoilLayout is not ordered from bottom to top or not continuous"_py);
            previous_top = layer.attr("top_of_layer"_py);
        }
    }
    // The first layout's own list, read at each index as the rule reads it: handlers, other threads
    // or the comparisons may change it, or the layouts' lists, meanwhile.
    py::object reference = rt::getitem(soil_layouts, py::int_(0)).attr("layers"_py);
    const Py_ssize_t number_of_layers = static_cast<Py_ssize_t>(py::len(reference));
    // `for layout in soil_layouts[1:]`: a slice, taken once.
    py::object later = rt::getitem(soil_layouts, py::slice(py::int_(1), py::none(), py::none()));
    for (const py::object& layout : rt::iterate(later)) {
        py::object layers = layout.attr("layers"_py);
        // The counts must be equal before layers are compared by index; otherwise a shorter layout
        // would match the start of the reference and pass unnoticed.
        if (static_cast<Py_ssize_t>(py::len(layers)) != number_of_layers)
            rt::raise(PyExc_ValueError,
                      rt::cat("Number of soil layers is not identical in all soil layouts for soil layout at "_py,
                              rt::str(layout.attr("x"_py))));
        Py_ssize_t i = 0;
        for (const py::object& layer : rt::iterate(layers)) {
            rt::check_signals();
            py::object properties = layer.attr("properties"_py);
            py::object expected_properties = rt::item(reference, i).attr("properties"_py);
            if (rt::ne(properties, expected_properties))
                rt::raise(PyExc_ValueError,
                          rt::cat("Soil layer "_py, rt::str(py::int_(i)), " is not identical in all soil layouts"_py));
            py::object name = layer.attr("soil"_py).attr("name"_py);
            py::object expected_name = rt::item(reference, i).attr("soil"_py).attr("name"_py);
            bool differs = rt::ne(name, expected_name);
            // The properties of the soil are read and compared only when the names are equal, as a
            // different name already decides the matter. Both cases end in the same message.
            if (!differs) {
                py::object soil_properties = layer.attr("soil"_py).attr("properties"_py);
                py::object expected_soil_properties = rt::item(reference, i).attr("soil"_py).attr("properties"_py);
                differs = rt::ne(soil_properties, expected_soil_properties);
            }
            if (differs)
                rt::raise(PyExc_ValueError, rt::cat("The soil in layer "_py, rt::str(py::int_(i)),
                                                    " is not identical in all soil layouts"_py));
            ++i;
        }
    }
    return {};
}

}  // namespace check_soil_layouts

void declare_soil_layout_2d(rt::Module& m) {
    namespace sl = soil_layout_2d;
    auto c = m.class_("SoilLayout2D");
    // The names in the signature text correspond one to one to the values the body unpacks: self,
    // soil_layers and piezo_lines here, unpack<3> in init. Adding a parameter means changing both.
    c.def("__init__", "self, soil_layers: List[SoilLayer2D], piezo_lines: List[PiezoLine] = None", sl::init,
          "A two-dimensional soil layout: layers stacked from the bottom up, with phreatic lines.\n"
          "\n"
          "Each layer stretches from the left boundary to the right boundary; the layers are stacked\n"
          "starting from the bottom, without holes, so the top profile of each layer is identical to the\n"
          "bottom profile of the next. A layer may have zero thickness over part or all of the width.\n"
          "All layers and phreatic lines span exactly from the left boundary to the right boundary.\n"
          "\n"
          "The class is immutable: methods that would change a layout return a new one.\n"
          "\n"
          ":param soil_layers: the layers, ordered from the bottom layer to the top layer\n"
          ":param piezo_lines: phreatic lines of the layout\n");
    c.def("from_positional_soil_layouts",
          "cls, positional_soil_layouts: List[PositionalSoilLayout], top_profile: Polyline, "
          "piezo_lines: List[PiezoLine] = None -> 'SoilLayout2D'",
          sl::from_positional_soil_layouts,
          {.doc = "Build a layout from one-dimensional layouts placed at x locations, under a ground profile.\n"
                  "\n"
                  "All positional layouts must have the same layers in the same order, listed from the bottom\n"
                  "layer up; heights and thicknesses may vary. The top profile must be monotonic ascending in x.\n"
                  "\n"
                  ":param positional_soil_layouts: at least 2, in ascending x\n"
                  ":param top_profile: the ground level\n"
                  ":param piezo_lines: phreatic lines of the layout\n",
           .decorators = rt::Decorator::class_method});
    c.def("from_single_soil_layout",
          "cls, soil_layout: SoilLayout, left_boundary: float, right_boundary: float, top_profile: Polyline, "
          "piezo_lines: List[PiezoLine] = None -> 'SoilLayout2D'",
          sl::from_single_soil_layout,
          {.doc = "Stretch one soil layout, its layers ordered from the bottom up, between two x locations\n"
                  "and cut it off under a ground profile.\n"
                  "\n"
                  ":param soil_layout: the layout, layers from bottom to top\n"
                  ":param left_boundary: x of the left boundary\n"
                  ":param right_boundary: x of the right boundary\n"
                  ":param top_profile: the ground level, from the left to the right boundary, ascending in x\n"
                  ":param piezo_lines: phreatic lines of the layout\n",
           .decorators = rt::Decorator::class_method});
    // The starred parameter reaches the body as one tuple, which is why it unpacks two values, cls
    // and the tuple, however many layouts are passed.
    c.def("combine_soil_layouts_2d", "cls, *soil_layouts_2d: SoilLayout2D -> 'SoilLayout2D'",
          soil_layout_2d_combine::combine_soil_layouts_2d,
          {.doc = "Combine layouts that touch on top of, below or beside each other into one layout.\n",
           .decorators = rt::Decorator::class_method});
    c.def("from_dict", "cls, soil_layout_2d_dict: Union[dict, Munch] -> 'SoilLayout2D'", sl::from_dict,
          {.doc = "Create a layout from a dictionary in the form that :meth:`serialize` writes.\n",
           .decorators = rt::Decorator::class_method});
    c.def("serialize", "self -> dict", sl::serialize,
          "Serialize the layout as a dictionary with the key \"layers\", bottom layer first.\n");
    c.property("top_profile", sl::top_profile, nullptr, {.returns = "Polyline"});
    c.property("bottom_profile", sl::bottom_profile, nullptr, {.returns = "Polyline"});
    c.def("visualize_geometry", "self, visualize_border: bool = False, opacity: float = 1 -> Tuple[Group, List[Label]]",
          sl::visualize_geometry,
          "The layout as elements of a geometry view: a group per layer, and labels with the soil names.\n"
          "\n"
          ":param visualize_border: draw a line around the soil bodies\n"
          ":param opacity: from 0 (transparent) to 1 (opaque)\n");
    // combine_soil_layouts_2d looks this method up on cls by its name, so the name here and the
    // string there must stay the same. The top layout comes first.
    c.def("_combine_top_bottom_layouts",
          "cls, top_soil_layout: SoilLayout2D, bottom_soil_layout: SoilLayout2D -> 'SoilLayout2D'",
          soil_layout_2d_combine::combine_top_bottom_layouts, {.decorators = rt::Decorator::class_method});
    c.def("split", "self, *split_lines: Polyline -> List[SoilLayout2D]", soil_layout_2d_split::split,
          "Split the layout along polylines that cross it; a line that does not cut it leaves its piece\n"
          "whole.\n");
    c.def("_split_into_top_and_bottom", "self, polyline: Polyline -> Tuple[SoilLayout2D, SoilLayout2D]",
          soil_layout_2d_split::split_into_top_and_bottom);
    c.def("get_left_boundary_polyline", "self -> Polyline", sl::get_left_boundary_polyline,
          "The left boundary as a vertical polyline from bottom to top, with a point on every layer\n"
          "boundary.\n");
    c.def("get_right_boundary_polyline", "self -> Polyline", sl::get_right_boundary_polyline,
          "The right boundary as a vertical polyline from bottom to top, with a point on every layer\n"
          "boundary.\n");
    c.create();
}

void declare_check_soil_layouts(rt::Module& m) {
    // from_positional_soil_layouts finds this function through the module's globals under exactly
    // this name.
    m.def("_check_soil_layouts", "soil_layouts: List[PositionalSoilLayout] -> None", check_soil_layouts::check);
}

}  // namespace korvel::geo
