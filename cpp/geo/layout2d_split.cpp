// cpp/geo/layout2d_split.cpp — cutting a SoilLayout2D along polylines into the part under each line
// and the part above it; the layout being cut is never changed.
#include "layout2d.h"

namespace korvel::geo {

namespace soil_layout_2d_split {

// Starts from the whole layout as the only piece and runs each line over every piece the earlier
// lines left. Two lines that each cut everything give 1, then 2, then 4 pieces. A cut piece is
// replaced in its place by its bottom part followed by its top part. With no lines, the list holds
// the layout object itself.
py::object split(const Args& a) {
    auto [self, split_lines] = a.unpack<2>();
    py::list pieces;
    pieces.append(self);
    for (py::handle line : split_lines) {
        py::list result;
        for (py::handle piece : pieces) {
            try {
                // The pair is unpacked in full before either append, so a ValueError cannot leave
                // half a cut in front of the whole piece.
                auto [bottom, top] = rt::unpack<2>(piece.attr("_split_into_top_and_bottom"_py)(line));
                result.append(bottom);
                result.append(top);
            } catch (py::error_already_set& error) {
                // A line that cannot cut this piece leaves it whole.
                if (!error.matches(PyExc_ValueError)) throw;
                result.append(piece);
            }
        }
        // Each line fills a fresh list that takes over only here, so the inner loop never walks a
        // list it is appending to.
        pieces = result;
    }
    return pieces;
}

/// Whether the point lies within the closed outline: an odd number of outline crossings below it.
bool lies_within(py::handle outline, py::handle point) {
    py::object y = point.attr("y"_py);
    std::size_t below = 0;
    // With outline crossings at -10 and 0, a point at -5 has one below it and is inside, while a
    // point at 2 has two and is outside.
    for (py::handle hit : outline.attr("intersections_with_x_location"_py)(point.attr("x"_py))) {
        if (rt::lt(hit.attr("y"_py), y)) ++below;
    }
    return below % 2 == 1;
}

bool on(py::handle polyline, py::handle point) { return rt::truthy(polyline.attr("point_is_on_polyline"_py)(point)); }

py::object head_of(py::handle profile, py::handle point) {  // the profile from its start to the point
    return rt::getitem(profile.attr("split"_py)(point), py::int_(0));
}

py::object tail_of(py::handle profile, py::handle point) {  // the profile from the point to its end
    return rt::getitem(profile.attr("split"_py)(point), py::int_(1));
}

py::object followed_by(py::handle first, py::handle second) { return first.attr("combine_with"_py)(second); }

// Trims the line to its stretch across the layout, extends that along the layout's own profiles
// into one limit per part, then clamps every layer against both limits. The refusals raised here
// are ValueErrors, which split() takes as leaving the piece whole.
py::object split_into_top_and_bottom(const Args& a) {
    auto [self, polyline] = a.unpack<2>();
    if (!rt::truthy(polyline.attr("is_monotonic_ascending_x"_py)(false)))
        rt::raise(PyExc_ValueError,
                  "A SoilLayout2D can only be split by a polyline that is monotonic ascending in x direction"_py);

    py::object polyline_class = a.global("Polyline"_py);
    py::object concatenate = polyline_class.attr("_concatenate"_py);
    py::object top_profile = a.attr("top_profile"_py);
    py::object bottom_profile = a.attr("bottom_profile"_py);
    py::object left_polyline = rt::call_method(self, "get_left_boundary_polyline"_py)();
    py::object right_polyline = rt::call_method(self, "get_right_boundary_polyline"_py)();
    py::object own_boundary = concatenate(bottom_profile, right_polyline);
    // The top profile and the left side are reversed so that the joined outline runs one way
    // round.
    own_boundary = concatenate(own_boundary, top_profile.attr("get_reversed_polyline"_py)());
    own_boundary = concatenate(own_boundary, left_polyline.attr("get_reversed_polyline"_py)());

    // This has to look at the untrimmed line, because the trimmed one below starts and ends on the
    // boundary.
    if (lies_within(own_boundary, polyline.attr("start_point"_py)) ||
        lies_within(own_boundary, polyline.attr("end_point"_py)))
        rt::raise(PyExc_ValueError, "Start point or end point of split line lies within the soil_layout to split"_py);

    py::list intersections = rt::list(polyline.attr("intersections_with_polyline"_py)(own_boundary));
    std::size_t count = py::len(intersections);
    // Two crossings are needed as the ends of the cut; with none, the unsigned count - 1 below
    // would wrap around.
    if (count < 2)
        rt::raise(PyExc_ValueError, rt::cat("A SoilLayout2D can only be split by a polyline that has at least 2 "
                                            "intersections with its boundary; "_py,
                                            rt::str(py::int_(count)), " intersections found."_py));

    // Only the first and last crossings count: with four, entries 0 and 3 become the ends and the
    // line stays whole between them.
    py::object split_line = polyline.attr("get_polyline_between"_py)(intersections[0], intersections[count - 1], true);
    // top_extended is the upper limit of the bottom part and bottom_extended the lower limit of
    // the top part. A line from side to side needs no extension, so both stay the trimmed line.
    py::object top_extended = split_line;
    py::object bottom_extended = split_line;
    py::object start = split_line.attr("start_point"_py);
    py::object end = split_line.attr("end_point"_py);
    py::object left_boundary = a.attr("left_boundary"_py);
    py::object right_boundary = a.attr("right_boundary"_py);
    // An end on a side boundary, by the constructors' closeness test, needs no extension there.
    auto right_of_left = [&](py::handle point) { return clearly_greater(a, point.attr("x"_py), left_boundary); };
    auto left_of_right = [&](py::handle point) { return clearly_greater(a, right_boundary, point.attr("x"_py)); };

    // For a layout over x 0 to 10 and a line entering the top at 3 and leaving the bottom at 7,
    // top_extended covers 0 to 7 and bottom_extended 3 to 10.
    if ((on(top_profile, start) || on(left_polyline, start)) && (on(bottom_profile, end) || on(right_polyline, end))) {
        // Down through the layout: the bottom part ends at the line, the top part starts at it.
        if (right_of_left(start)) top_extended = followed_by(head_of(top_profile, start), split_line);
        if (left_of_right(end)) bottom_extended = followed_by(split_line, tail_of(bottom_profile, end));
    } else if ((on(top_profile, end) || on(right_polyline, end)) &&
               (on(bottom_profile, start) || on(left_polyline, start))) {
        // Rising line, the mirror case: entering the bottom at 3 and leaving the top at 7,
        // bottom_extended covers 0 to 7 and top_extended 3 to 10.
        if (right_of_left(start)) bottom_extended = followed_by(head_of(bottom_profile, start), split_line);
        if (left_of_right(end)) top_extended = followed_by(split_line, tail_of(top_profile, end));
    } else if (on(top_profile, start) && on(top_profile, end)) {
        // The line dips in from the top and returns to it. The top part is just the pocket above
        // the line, so bottom_extended keeps the line's own width.
        top_extended = followed_by(followed_by(head_of(top_profile, start), split_line), tail_of(top_profile, end));
    } else {
        bottom_extended =
            followed_by(followed_by(head_of(bottom_profile, start), split_line), tail_of(bottom_profile, end));
    }

    py::object envelope = polyline_class.attr("get_lowest_or_highest_profile_x"_py);
    auto highest = [&](py::handle x, py::handle y) { return rt::call(envelope)(x, y, rt::kw<"lowest">(false)); };
    auto lowest = [&](py::handle x, py::handle y) { return rt::call(envelope)(x, y, rt::kw<"lowest">(true)); };
    py::object layer_class = a.global("SoilLayer2D"_py);
    py::list bottom_layers;
    py::list top_layers;
    for (py::handle layer : a.attr("layers"_py)) {
        py::object layer_bottom = layer.attr("bottom_profile"_py);
        py::object layer_top = layer.attr("top_profile"_py);
        // Raised to the cut, then held under the layout's top. With the cut at -4 and the top at
        // 0, a layer from -2 to -6 keeps -2 to -4 here, while one from -5 to -8 collapses to -4 on
        // both profiles.
        py::object top_sl_bottom = lowest(highest(layer_bottom, bottom_extended), top_profile);
        py::object top_sl_top = lowest(highest(layer_top, bottom_extended), top_profile);
        // The same clamp turned over: with the layout's bottom at -10, the layer from -2 to -6
        // keeps -4 to -6 in the bottom part.
        py::object bottom_sl_bottom = highest(lowest(layer_bottom, top_extended), bottom_profile);
        py::object bottom_sl_top = highest(lowest(layer_top, top_extended), bottom_profile);
        py::object soil = layer.attr("soil"_py);
        py::object properties = layer.attr("properties"_py);
        py::object piezo_line_top = layer.attr("piezo_line_top"_py);
        py::object piezo_line_bottom = layer.attr("piezo_line_bottom"_py);
        // Equal profiles mean nothing of the layer lies on this side, so it is left out. A layer
        // the line crosses goes into both lists, built with the same soil, properties and piezo
        // lines.
        if (!rt::truthy(bottom_sl_bottom.attr("is_equal_to"_py)(bottom_sl_top)))
            bottom_layers.append(
                layer_class(soil, bottom_sl_top, bottom_sl_bottom, properties, piezo_line_top, piezo_line_bottom));
        if (!rt::truthy(top_sl_bottom.attr("is_equal_to"_py)(top_sl_top)))
            top_layers.append(
                layer_class(soil, top_sl_top, top_sl_bottom, properties, piezo_line_top, piezo_line_bottom));
    }
    py::object layout_class = a.global("SoilLayout2D"_py);
    // Layers were appended in the order of the original, so both parts keep its sequence. A
    // ValueError from either constructor also makes split() keep the piece whole.
    py::object bottom_result = layout_class(bottom_layers);
    py::object top_result = layout_class(top_layers);
    return py::make_tuple(bottom_result, top_result);
}

}  // namespace soil_layout_2d_split

}  // namespace korvel::geo
