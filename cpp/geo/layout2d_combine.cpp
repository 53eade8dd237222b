// cpp/geo/layout2d_combine.cpp — combining SoilLayout2D objects that touch along one seam: every
// layer is continued with zero thickness along the other layout's outline to the new boundaries.
#include "layout2d.h"

namespace korvel::geo {

namespace soil_layout_2d_combine {

py::object reversed(py::handle polyline) { return polyline.attr("get_reversed_polyline"_py)(); }

py::object joined(py::handle first, py::handle second) { return first.attr("combine_with"_py)(second); }

// Asks for exactly one shared stretch. Profiles that touch nowhere and profiles that touch in
// several separate stretches both give false, which sends the caller on to its next case.
bool single_overlap(py::handle first, py::handle second) {
    return py::len(first.attr("find_overlaps"_py)(second)) == 1;
}

// Folds the layouts into one from left to right: each is combined with the result of all before
// it. The order of the arguments therefore matters, because every layout must touch what has been
// built so far; a later one that would bridge a gap comes too late.
py::object combine_soil_layouts_2d(const Args& a) {
    auto [cls, soil_layouts_2d] = a.unpack<2>();
    py::tuple layouts = py::reinterpret_borrow<py::tuple>(soil_layouts_2d);
    if (py::len(layouts) < 2)
        rt::raise(PyExc_ValueError, "Combine soil_layouts_2d needs at least 2 SoilLayout2D instances"_py);
    py::object combine = cls.attr("_combine_top_bottom_layouts"_py);
    py::object result = layouts[0];
    for (std::size_t i = 1; i < py::len(layouts); ++i) {
        py::object added = layouts[i];
        // The new layout rests on the result, so it is passed as the top one. The next case is the
        // reverse, with the new layout underneath.
        if (single_overlap(result.attr("top_profile"_py), added.attr("bottom_profile"_py))) {
            result = combine(added, result);
        } else if (single_overlap(result.attr("bottom_profile"_py), added.attr("top_profile"_py))) {
            // Side by side, neither layout is above the other, so the new one is simply given the
            // role of top. This works because the outlines compared in the combine step include
            // the sides as well as the profiles.
            result = combine(result, added);
        } else if (is_close_package(a, result.attr("right_boundary"_py), added.attr("left_boundary"_py)) ||
                   is_close_package(a, result.attr("left_boundary"_py), added.attr("right_boundary"_py))) {
            result = combine(added, result);
        } else {
            rt::raise(PyExc_ValueError, "Combined soil layout 2d's have no intersection"_py);
        }
    }
    return result;
}

// Finds the seam as the single stretch shared by two open outlines, then rebuilds the layers of
// both layouts so that they reach the outer boundaries. The constructor finally tests that the
// combined stack closes.
py::object combine_top_bottom_layouts(const Args& a) {
    auto [cls, top, bottom] = a.unpack<3>();
    // Goes up the left side, along the top and down the right side of the bottom layout. The
    // outline of the top layout goes down its left side, along its bottom and up its right side.
    // Sides that touch are thus followed in the same direction: with the top layout to the right,
    // the bottom layout's right side and the top layout's left side both run downwards.
    py::object bottom_half_round =
        joined(bottom.attr("get_left_boundary_polyline"_py)(), bottom.attr("top_profile"_py));
    bottom_half_round = joined(bottom_half_round, reversed(bottom.attr("get_right_boundary_polyline"_py)()));
    py::object top_half_round =
        joined(reversed(top.attr("get_left_boundary_polyline"_py)()), top.attr("bottom_profile"_py));
    top_half_round = joined(top_half_round, top.attr("get_right_boundary_polyline"_py)());
    py::object overlaps = bottom_half_round.attr("find_overlaps"_py)(top_half_round);
    if (py::len(overlaps) != 1)
        rt::raise(PyExc_ValueError, "Two soil layouts to combine should have exactly one intersection."_py);
    py::object seem = rt::getitem(overlaps, py::int_(0));
    // The layers of the bottom layout go first and those of the top layout after them, which keeps
    // the bottom-up order that the constructor requires.
    py::list layers = rt::list(a.global("_loop_through_bottom_layout"_py)(bottom, top, seem));
    for (py::handle layer : a.global("_loop_through_top_layout"_py)(bottom, top, seem)) layers.append(layer);
    return py::reinterpret_borrow<py::object>(cls)(layers);
}

/// The layers of `own` (one of the two layouts) continued to the outer boundaries of both, along
/// the outline of `other` by the two followers.
py::list loop_through(const Args& a, py::handle own, py::handle other, py::handle seem, py::handle follow_left,
                      py::handle follow_right) {
    py::object own_left = own.attr("left_boundary"_py);
    py::object own_right = own.attr("right_boundary"_py);
    py::object other_left = other.attr("left_boundary"_py);
    py::object other_right = other.attr("right_boundary"_py);
    // The new boundaries are the outermost ones of the two layouts. With own from 0 to 10 and
    // other from 5 to 20 they become 0 and 20, so the layers of own are extended only on the right
    // and those of other only on the left.
    py::object left_boundary = rt::lt(own_left, other_left) ? own_left : other_left;
    py::object right_boundary = rt::gt(own_right, other_right) ? own_right : other_right;
    py::object polyline = a.global("Polyline"_py);
    py::object follow_old = a.global("_follow_old_layer_profiles"_py);
    py::object layer_class = a.global("SoilLayer2D"_py);
    py::list result;
    for (py::handle layer : own.attr("layers"_py)) {
        // Both lines start empty and are built strictly from left to right: left continuation, the
        // layer's own profiles, right continuation. Changing the order of these steps would join
        // pieces that do not follow one another.
        py::object bottom_line = polyline(py::list());
        py::object top_line = polyline(py::list());
        auto extend = [&](py::object pair) {
            auto [new_bottom, new_top] = rt::unpack<2>(pair);
            bottom_line = joined(bottom_line, new_bottom);
            top_line = joined(top_line, new_top);
        };
        // Boundaries the constructors take as equal need no continuation.
        if (clearly_greater(a, own_left, left_boundary))
            extend(follow_left(own.attr("get_left_boundary_polyline"_py)(), other, layer, seem));
        extend(follow_old(layer, seem));
        if (clearly_greater(a, right_boundary, own_right))
            extend(follow_right(own.attr("get_right_boundary_polyline"_py)(), other, layer, seem));
        // The layer takes its top line before its bottom line, whereas the pairs joined above hold
        // the bottom first.
        result.append(layer_class(layer.attr("soil"_py), top_line, bottom_line, layer.attr("properties"_py),
                                  layer.attr("piezo_line_top"_py), layer.attr("piezo_line_bottom"_py)));
    }
    return result;
}

py::object loop_through_bottom_layout(const Args& a) {
    auto [bottom, top, seem] = a.unpack<3>();
    return loop_through(a, bottom, top, seem, a.global("_follow_left_portion_of_top_profile"_py),
                        a.global("_follow_right_portion_of_top_profile"_py));
}

// Swaps the roles of the two layouts, so the layers of the top layout are extended along the
// outline of the bottom one. The parameters themselves keep the order bottom, top, seem.
py::object loop_through_top_layout(const Args& a) {
    auto [bottom, top, seem] = a.unpack<3>();
    return loop_through(a, top, bottom, seem, a.global("_follow_left_portion_of_bottom_profile"_py),
                        a.global("_follow_right_portion_of_bottom_profile"_py));
}

/// The continuation of a layer leftwards: the other layout's outline from the new left boundary to
/// the seam's start, then along the guide path (the own boundary and the seam) to each corner of
/// the layer where that is not the same point.
py::object follow_left(const Args& a, py::handle guide_boundary, py::handle outline, py::handle layer,
                       py::handle seem) {
    // Item 0 is the part of the outline before the seam starts. It is the beginning of both new
    // lines, so the layer has zero thickness along it.
    py::object portion = rt::getitem(outline.attr("split"_py)(seem.attr("start_point"_py)), py::int_(0));
    py::object new_bottom = portion;
    py::object new_top = portion;
    py::object guide = joined(guide_boundary, seem);
    py::object polyline = a.global("Polyline"_py);
    py::object end = portion.attr("end_point"_py);
    // Draws a straight segment from the end of the outline part to the corner and takes the
    // stretch it shares with the guide path, so the connection follows the guide. The segment must
    // share a stretch with the guide, as item 0 of the overlaps is read without a test.
    auto connect = [&](py::handle corner) {
        py::list segment;
        segment.append(end);
        segment.append(corner);
        py::object connector = rt::getitem(polyline(segment).attr("find_overlaps"_py)(guide), py::int_(0));
        return joined(portion, connector);
    };
    py::object bottom_corner = layer.attr("bottom_profile"_py).attr("start_point"_py);
    // When the corner already lies at the seam's start, the segment would have no length and no
    // stretch to find, so the outline part alone is the continuation.
    if (!same_point(a, end, bottom_corner)) new_bottom = connect(bottom_corner);
    py::object top_corner = layer.attr("top_profile"_py).attr("start_point"_py);
    if (!same_point(a, end, top_corner)) new_top = connect(top_corner);
    return py::make_tuple(new_bottom, new_top);
}

/// The continuation of a layer rightwards: from each corner of the layer along the guide path to
/// the seam's end where that is not the same point, then the other layout's outline from there to
/// the new right boundary.
py::object follow_right(const Args& a, py::handle guide_boundary, py::handle outline, py::handle layer,
                        py::handle seem) {
    py::object polyline = a.global("Polyline"_py);
    py::object new_bottom = polyline(py::list());
    py::object new_top = polyline(py::list());
    // Item 1 is the part of the outline after the seam's end, so the split must yield two pieces.
    // The caller asks for this continuation only where the other layout reaches clearly further
    // right.
    py::object portion = rt::getitem(outline.attr("split"_py)(seem.attr("end_point"_py)), py::int_(1));
    py::object guide = joined(guide_boundary, seem);
    py::object start = portion.attr("start_point"_py);
    auto connect = [&](py::handle corner, py::object empty) {
        py::list segment;
        segment.append(corner);
        segment.append(start);
        py::object connector = rt::getitem(polyline(segment).attr("find_overlaps"_py)(guide), py::int_(0));
        return joined(empty, connector);
    };
    py::object bottom_corner = layer.attr("bottom_profile"_py).attr("end_point"_py);
    // The connectors come before the outline part here, the mirror image of the left side. A
    // corner that coincides with the seam's end leaves its line empty until the outline part is
    // joined on.
    if (!same_point(a, bottom_corner, start)) new_bottom = connect(bottom_corner, new_bottom);
    py::object top_corner = layer.attr("top_profile"_py).attr("end_point"_py);
    if (!same_point(a, top_corner, start)) new_top = connect(top_corner, new_top);
    new_bottom = joined(new_bottom, portion);
    new_top = joined(new_top, portion);
    return py::make_tuple(new_bottom, new_top);
}

py::object follow_left_portion_of_top_profile(const Args& a) {
    auto [bottom_left_boundary, top_soil_layout, layer, seem] = a.unpack<4>();
    // The right side is included because the seam can start there when the layouts lie side by
    // side. With the top layout from 0 to 10 and the bottom one from 10 to 20, the continuation
    // runs along the top layout's bottom profile to x = 10 and then up its right side to the
    // seam's start.
    py::object outline =
        joined(top_soil_layout.attr("bottom_profile"_py), top_soil_layout.attr("get_right_boundary_polyline"_py)());
    return follow_left(a, bottom_left_boundary, outline, layer, seem);
}

py::object follow_right_portion_of_top_profile(const Args& a) {
    auto [bottom_right_boundary, top_soil_layout, layer, seem] = a.unpack<4>();
    // The left side, taken downwards, comes before the bottom profile, because a seam between
    // neighbours can end on that side when the top layout lies to the right.
    py::object outline = joined(reversed(top_soil_layout.attr("get_left_boundary_polyline"_py)()),
                                top_soil_layout.attr("bottom_profile"_py));
    return follow_right(a, bottom_right_boundary, outline, layer, seem);
}

py::object follow_left_portion_of_bottom_profile(const Args& a) {
    auto [top_left_boundary, bottom_soil_layout, layer, seem] = a.unpack<4>();
    // Here the right side runs downwards after the top profile, matching the direction of the
    // bottom layout's outline in combine_top_bottom_layouts. The seam can then start on that side
    // when the top layout lies to the right.
    py::object outline = joined(bottom_soil_layout.attr("top_profile"_py),
                                reversed(bottom_soil_layout.attr("get_right_boundary_polyline"_py)()));
    return follow_left(a, top_left_boundary, outline, layer, seem);
}

py::object follow_right_portion_of_bottom_profile(const Args& a) {
    auto [top_right_boundary, bottom_soil_layout, layer, seem] = a.unpack<4>();
    // Up the left side and then along the top, so that a seam ending on the left side still leaves
    // the whole top profile as the part to follow to the right.
    py::object outline =
        joined(bottom_soil_layout.attr("get_left_boundary_polyline"_py)(), bottom_soil_layout.attr("top_profile"_py));
    return follow_right(a, top_right_boundary, outline, layer, seem);
}

/// A profile with its one stretch along the seam joined in; with none or several, the profile itself.
py::object along_seem(py::handle profile, py::handle seem) {
    py::object overlaps = profile.attr("find_overlaps"_py)(seem);
    if (py::len(overlaps) != 1) return py::reinterpret_borrow<py::object>(profile);
    return joined(profile, rt::getitem(overlaps, py::int_(0)));
}

// Runs for every layer, including those that need no continuation on either side. The pair is
// ordered bottom, top, as loop_through expects when it joins it.
py::object follow_old_layer_profiles(const Args& a) {
    auto [layer, seem] = a.unpack<2>();
    py::object new_bottom = along_seem(layer.attr("bottom_profile"_py), seem);
    py::object new_top = along_seem(layer.attr("top_profile"_py), seem);
    return py::make_tuple(new_bottom, new_top);
}

}  // namespace soil_layout_2d_combine

// The bodies above reach these functions through the module's globals, so each name must match the
// string used there, including the spelling "seem". The order of the parameters must match the
// order in which each body unpacks them; the two loop functions take the bottom layout first,
// unlike _combine_top_bottom_layouts.
void declare_combine_functions(rt::Module& m) {
    namespace sc = soil_layout_2d_combine;
    m.def("_loop_through_bottom_layout",
          "bottom_soil_layout: SoilLayout2D, top_soil_layout: SoilLayout2D, seem: Polyline -> List[SoilLayer2D]",
          sc::loop_through_bottom_layout);
    m.def("_loop_through_top_layout",
          "bottom_soil_layout: SoilLayout2D, top_soil_layout: SoilLayout2D, seem: Polyline -> List[SoilLayer2D]",
          sc::loop_through_top_layout);
    m.def("_follow_left_portion_of_top_profile",
          "bottom_left_boundary: Polyline, top_soil_layout: SoilLayout2D, layer: SoilLayer2D, seem: Polyline "
          "-> Tuple[Polyline, Polyline]",
          sc::follow_left_portion_of_top_profile);
    m.def("_follow_right_portion_of_top_profile",
          "bottom_right_boundary: Polyline, top_soil_layout: SoilLayout2D, layer: SoilLayer2D, seem: Polyline "
          "-> Tuple[Polyline, Polyline]",
          sc::follow_right_portion_of_top_profile);
    m.def("_follow_left_portion_of_bottom_profile",
          "top_left_boundary: Polyline, bottom_soil_layout: SoilLayout2D, layer: SoilLayer2D, seem: Polyline "
          "-> Tuple[Polyline, Polyline]",
          sc::follow_left_portion_of_bottom_profile);
    m.def("_follow_right_portion_of_bottom_profile",
          "top_right_boundary: Polyline, bottom_soil_layout: SoilLayout2D, layer: SoilLayer2D, seem: Polyline "
          "-> Tuple[Polyline, Polyline]",
          sc::follow_right_portion_of_bottom_profile);
    m.def("_follow_old_layer_profiles", "layer: SoilLayer2D, seem: Polyline -> Tuple[Polyline, Polyline]",
          sc::follow_old_layer_profiles);
}

}  // namespace korvel::geo
