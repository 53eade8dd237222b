// cpp/geo/layer2d.cpp — SoilLayer2D, one soil body of a two-dimensional cross-section: a soil
// between a top and a bottom profile over the same x range, cut into faces for the 3D view.
#include "layout2d.h"

namespace korvel::geo {

namespace soil_layer_2d {

// All checks run before the first assignment to self, so a ValueError leaves the object without
// any of the layer's attributes.
py::object init(const Args& a) {
    auto [self, soil, top_profile, bottom_profile, properties, piezo_line_top, piezo_line_bottom] = a.unpack<7>();
    // The layer's own ends are compared as math.isclose does by default (no absolute tolerance).
    py::object top_start = top_profile.attr("start_point"_py).attr("x"_py);
    py::object bottom_start = bottom_profile.attr("start_point"_py).attr("x"_py);
    // The tolerance is purely relative. Starts of 100000.0 and 100000.00005 pass, since 1e-9 times
    // 100000 allows a difference of 0.0001, while 0.0 against 1e-12 fails, because near zero there
    // is no absolute margin to fall back on.
    if (!is_close(top_start, bottom_start, 1e-9, 0.0))
        rt::raise(PyExc_ValueError,
                  rt::cat("Top and bottom of soil layer 2D do not have identical start points. "
                          "top_profile.start_point.x: "_py,
                          rt::str(top_start), ", bottom_profile.start_point.x: "_py, rt::str(bottom_start)));
    py::object top_end = top_profile.attr("end_point"_py).attr("x"_py);
    py::object bottom_end = bottom_profile.attr("end_point"_py).attr("x"_py);
    if (!is_close(top_end, bottom_end, 1e-9, 0.0))
        rt::raise(PyExc_ValueError,
                  rt::cat("Top and bottom of soil layer 2D do not have identical end points. "
                          "top_profile.end_point.x: "_py,
                          rt::str(top_end), ", bottom_profile.end_point.x: "_py, rt::str(bottom_end)));

    // With lowest=false the call asks for the upper of the two profiles over the shared x range.
    // If the top is nowhere below the bottom, that upper profile is the top itself, so each of its
    // points must lie on the top profile. For a flat top at y = 0 and a bottom that rises to y = 1
    // at x = 5, the point (5, 1) is off the top and the layer is refused.
    py::object envelope = rt::call_method(a.global("Polyline"_py), "get_lowest_or_highest_profile_x"_py)(
        top_profile, bottom_profile, rt::kw<"lowest">(false));
    py::object on_top = top_profile.attr("point_is_on_polyline"_py);
    for (py::handle point : envelope.attr("points"_py)) {
        if (!rt::truthy(on_top(point)))
            rt::raise(PyExc_ValueError, "Top profile lies (partly) below bottom profile of layer"_py);
    }
    // From here on the input is accepted. The soil and both profiles are assigned as given, with
    // no copy made here, so a later change to one of those objects also shows in this layer.
    self.attr("soil"_py) = soil;
    self.attr("top_profile"_py) = top_profile;
    self.attr("bottom_profile"_py) = bottom_profile;
    self.attr("piezo_line_top"_py) = piezo_line_top;
    self.attr("piezo_line_bottom"_py) = piezo_line_bottom;
    // None is replaced by a new empty dict first, so a layer without properties still gets its own
    // mapping rather than None or one shared with other layers.
    self.attr("properties"_py) = a.global("munchify"_py)(properties.is_none() ? py::dict() : properties);
    return {};
}

py::object serialize(const Args& a) {
    py::dict d;
    d["soil"_py] = a.attr("soil"_py).attr("serialize"_py)();
    d["top_profile"_py] = a.attr("top_profile"_py).attr("serialize"_py)();
    d["bottom_profile"_py] = a.attr("bottom_profile"_py).attr("serialize"_py)();
    // unmunchify turns the Munch that init made back into plain dicts, the reverse of the munchify
    // call there.
    d["properties"_py] = a.global("unmunchify"_py)(a.attr("properties"_py));
    py::object piezo_line_top = a.attr("piezo_line_top"_py);
    // The key is left out when there is no line. from_dict relies on this: it tests for the key,
    // not for a None value.
    if (!piezo_line_top.is_none()) d["piezo_line_top"_py] = piezo_line_top.attr("serialize"_py)();
    py::object piezo_line_bottom = a.attr("piezo_line_bottom"_py);
    if (!piezo_line_bottom.is_none()) d["piezo_line_bottom"_py] = piezo_line_bottom.attr("serialize"_py)();
    return d;
}

// The keys "soil", "top_profile" and "bottom_profile" are required and a missing one raises;
// "properties" and the two phreatic lines may be absent.
py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    py::object soil = a.global("Soil"_py).attr("from_dict"_py)(d["soil"_py]);
    py::object polyline = a.global("Polyline"_py);
    py::object top_profile = polyline.attr("_deserialize"_py)(d["top_profile"_py]);
    py::object bottom_profile = polyline.attr("_deserialize"_py)(d["bottom_profile"_py]);
    py::object properties = d.attr("get"_py)("properties"_py, py::none());
    py::object piezo_line = a.global("PiezoLine"_py);
    py::object piezo_line_top = py::none();
    // A key that is present goes to PiezoLine.from_dict whatever its value, so an absent line has
    // to be a missing key, as serialize writes it.
    if (rt::contains(d, "piezo_line_top"_py)) piezo_line_top = piezo_line.attr("from_dict"_py)(d["piezo_line_top"_py]);
    py::object piezo_line_bottom = py::none();
    if (rt::contains(d, "piezo_line_bottom"_py))
        piezo_line_bottom = piezo_line.attr("from_dict"_py)(d["piezo_line_bottom"_py]);
    // Building through cls gives a subclass its own type and runs the constructor, so stored
    // profiles pass the same checks on ends and overlap as new ones.
    return py::reinterpret_borrow<py::object>(cls)(soil, top_profile, bottom_profile, properties, piezo_line_top,
                                                   piezo_line_bottom);
}

// The bottom profile stands for both. Because init compares the ends only within a relative
// tolerance, the top profile's start may differ from this value in the last digits.
py::object left_boundary(const Args& a) { return a.attr("bottom_profile"_py).attr("start_point"_py).attr("x"_py); }

py::object right_boundary(const Args& a) { return a.attr("bottom_profile"_py).attr("end_point"_py).attr("x"_py); }

py::object repr(const Args& a) {
    return rt::cat("<SoilLayer type='"_py, rt::str(a.attr("soil"_py).attr("name"_py)), "'>"_py);
}

// The call goes to the soil object itself, so layers that refer to the same soil object are
// affected together.
py::object update_soil_properties(const Args& a) {
    auto [self, properties] = a.unpack<2>();
    a.attr("soil"_py).attr("update_properties"_py)(properties);
    return {};
}

// The new mapping takes the place of the old one, so keys missing from it are gone afterwards.
// Unlike init, this does not turn None into an empty dict.
py::object update_properties(const Args& a) {
    auto [self, properties] = a.unpack<2>();
    self.attr("properties"_py) = a.global("munchify"_py)(properties);
    return {};
}

/// The ring's points for one region: the top piece left to right, then the bottom piece right
/// to left without repeating the ring's first point or its current last point.
py::list ring(py::handle top_piece, py::handle bottom_piece) {
    // A rectangle with top (0, 0), (10, 0) and bottom (0, -5), (10, -5) gives (0, 0), (10, 0),
    // (10, -5), (0, -5). The ring stays open: the edge from the last point back to the first is
    // implied.
    py::list points = rt::list(top_piece.attr("points"_py));
    py::list bottom = rt::list(bottom_piece.attr("points"_py));
    // The index is signed so that the countdown can pass 0 and end; an unsigned one would wrap
    // around. For an empty bottom piece it starts at -1 and the loop does not run.
    for (Py_ssize_t i = py::len(bottom) - 1; i >= 0; --i) {
        py::handle point = bottom[static_cast<std::size_t>(i)];
        if (py::len(points) > 0) {
            // Where the pieces meet at the right, the bottom's last point equals the ring's last
            // point; where they meet at the left, its first point equals the ring's first. Both
            // are dropped here, so a lens-shaped region names each of its tips once.
            if (rt::eq(point, points[0]) || rt::eq(point, points[py::len(points) - 1])) continue;
        }
        points.append(point);
    }
    return points;
}

// Cuts the layer at the points where the profiles meet and builds one ring for each stretch in
// between. The meetings must come in order from left to right, since neighbours in that list are
// taken as the two ends of a region.
py::object polygons(const Args& a) {
    py::object top = a.attr("top_profile"_py);
    py::object bottom = a.attr("bottom_profile"_py);
    py::list meetings = rt::list(bottom.attr("intersections_with_polyline"_py)(top));
    py::object polygon = a.global("Polygon"_py);
    py::list result;
    std::size_t n = py::len(meetings);
    // The bound is inclusive because n meetings separate n + 1 regions. With two meetings these
    // are start to meeting 0, meeting 0 to meeting 1, and meeting 1 to end; with none, the single
    // region is the whole layer.
    for (std::size_t region = 0; region <= n; ++region) {
        // Only the outer ends differ between top and bottom, where the layer may have a vertical
        // side. At an inner cut both profiles share the meeting point, so the region closes to a
        // tip there.
        py::object top_start = region == 0 ? top.attr("start_point"_py) : py::object(meetings[region - 1]);
        py::object top_end = region == n ? top.attr("end_point"_py) : py::object(meetings[region]);
        py::object bottom_start = region == 0 ? bottom.attr("start_point"_py) : py::object(meetings[region - 1]);
        py::object bottom_end = region == n ? bottom.attr("end_point"_py) : py::object(meetings[region]);
        // The cut points have to be part of both pieces, as they are corners of the ring.
        py::object top_piece =
            rt::call_method(top, "get_polyline_between"_py)(top_start, top_end, rt::kw<"inclusive">(true));
        py::object bottom_piece =
            rt::call_method(bottom, "get_polyline_between"_py)(bottom_start, bottom_end, rt::kw<"inclusive">(true));
        py::list points = ring(top_piece, bottom_piece);
        // One or two points enclose nothing. This is the case when the profiles already touch at
        // their start, so that the first region runs from that point to itself.
        if (py::len(points) <= 2) continue;
        try {
            // A longer ring can still be flat, for instance where the profiles coincide over
            // several points, so the constructor of Polygon has the last word. Its ValueError
            // skips this region only; other exceptions go on to the caller.
            result.append(polygon(points));
        } catch (py::error_already_set& error) {
            // A ring that encloses no area is a stretch of zero thickness: no face there.
            if (!error.matches(PyExc_ValueError)) throw;
        }
    }
    return result;
}

py::object visualize_geometry(const Args& a) {
    auto [self, visualize_border, opacity, material] = a.unpack<4>();
    py::object material_class = a.global("Material"_py);
    py::object border_material =
        rt::call(material_class)("soil_border"_py, rt::kw<"color">(a.global("Color"_py)(255, 0, 0)),
                                 rt::kw<"metalness">(0), rt::kw<"roughness">(1));
    py::object soil = a.attr("soil"_py);
    // One material object is shared by all faces. When the caller gives one, neither the soil's
    // colour nor the opacity argument is used.
    py::object face_material =
        rt::truthy(material) ? py::reinterpret_borrow<py::object>(material)
                             : rt::call(material_class)("soil_material"_py, rt::kw<"color">(soil.attr("color"_py)),
                                                        rt::kw<"opacity">(opacity));
    bool border = rt::truthy(visualize_border);
    py::object point = a.global("Point"_py);
    py::object line = a.global("Line"_py);
    py::object extrusion = a.global("CircularExtrusion"_py);
    py::object label = a.global("Label"_py);
    py::object name = soil.attr("name"_py);
    py::list elements;
    py::list labels;
    // Going through the Python method lets a subclass override polygons. The version above builds
    // new polygons on each call, so setting their material changes nothing stored on the layer.
    for (py::handle face : rt::call_method(self, "polygons"_py)()) {
        face.attr("material"_py) = face_material;
        elements.append(face);
        py::tuple centroid = rt::tuple(face.attr("centroid"_py));
        labels.append(label(point(*centroid), name));
        // The face and its label are already added at this point, so switching the border off
        // leaves both in place.
        if (!border) continue;
        py::list ring = rt::list(face.attr("points"_py));
        std::size_t count = py::len(ring);
        for (std::size_t i = 0; i < count; ++i) {
            py::handle from = ring[i];
            // The modulo closes the open ring: with four points the segments are 0-1, 1-2, 2-3 and
            // 3-0.
            py::handle to = ring[(i + 1) % count];
            // Only x and y come from the ring; z is fixed at 1, so all border segments lie in one
            // plane.
            py::object segment =
                line(point(from.attr("x"_py), from.attr("y"_py), 1), point(to.attr("x"_py), to.attr("y"_py), 1));
            elements.append(rt::call(extrusion)(0.05, segment, rt::kw<"material">(border_material)));
        }
    }
    return py::make_tuple(a.global("Group"_py)(elements), labels);
}

// A profile with a vertical step at x can have several hits. The first is taken here and the last
// in bottom_y_coordinate. With no hit at x there is no item to take and the lookup raises.
py::object top_y_coordinate(const Args& a) {
    auto [self, x] = a.unpack<2>();
    py::object hits = a.attr("top_profile"_py).attr("intersections_with_x_location"_py)(x);
    return rt::getitem(hits, py::int_(0)).attr("y"_py);
}

py::object bottom_y_coordinate(const Args& a) {
    auto [self, x] = a.unpack<2>();
    py::object hits = a.attr("bottom_profile"_py).attr("intersections_with_x_location"_py)(x);
    return rt::getitem(hits, py::int_(-1)).attr("y"_py);
}

// Both heights are read through the Python methods, so overrides of them count. A top at 2 and a
// bottom at -3 give 5; where the profiles coincide the result is 0.
py::object height_at_x(const Args& a) {
    auto [self, x] = a.unpack<2>();
    py::object top = rt::call_method(self, "top_y_coordinate"_py)(x);
    py::object bottom = rt::call_method(self, "bottom_y_coordinate"_py)(x);
    return top - bottom;
}

}  // namespace soil_layer_2d

void declare_soil_layer_2d(rt::Module& m) {
    namespace sl = soil_layer_2d;
    auto c = m.class_("SoilLayer2D");
    c.def("__init__",
          "self, soil: Soil, top_profile: Polyline, bottom_profile: Polyline, properties: Union[dict, Munch] = None, "
          "piezo_line_top: PiezoLine = None, piezo_line_bottom: PiezoLine = None",
          sl::init,
          "Representation of a soil body between a top and a bottom profile.\n"
          "\n"
          "A layer always has a soil and a top and a bottom profile; properties and top and bottom\n"
          "phreatic lines are optional. Both profiles run in ascending x and have identical start and\n"
          "end x, which are the layer's left and right boundaries. The profiles may overlap but not\n"
          "cross: the layer may have zero thickness over one or more ranges, but the top profile may\n"
          "never lie below the bottom profile.\n"
          "\n"
          ":param soil: the soil of the layer\n"
          ":param top_profile: top of the layer, from left to right\n"
          ":param bottom_profile: bottom of the layer, from left to right\n"
          ":param properties: dictionary with optional extra parameters of the layer\n"
          ":param piezo_line_top: phreatic line belonging to the top of the layer\n"
          ":param piezo_line_bottom: phreatic line belonging to the bottom of the layer\n");
    c.def("serialize", "self -> dict", sl::serialize,
          "Serialize the layer as a dictionary with the keys \"soil\", \"top_profile\",\n"
          "\"bottom_profile\", \"properties\" and, where the layer has them, \"piezo_line_top\" and\n"
          "\"piezo_line_bottom\".\n");
    // As a class method it receives the class as its first argument, which from_dict unpacks as
    // cls and calls to build the layer.
    c.def("from_dict", "cls, soil_layer_dict: Union[dict, Munch] -> 'SoilLayer2D'", sl::from_dict,
          {.doc = "Create a layer from a dictionary in the form that :meth:`serialize` writes.\n",
           .decorators = rt::Decorator::class_method});
    c.property("left_boundary", sl::left_boundary, nullptr, {.returns = "float"});
    c.property("right_boundary", sl::right_boundary, nullptr, {.returns = "float"});
    c.def("__repr__", "self -> str", sl::repr);
    c.def("update_soil_properties", "self, properties: Union[dict, Munch] -> None", sl::update_soil_properties,
          "Replace the properties of the layer's soil with the provided new ones.\n"
          "\n"
          ":param properties: dictionary with all the new soil properties\n");
    c.def("update_properties", "self, properties: Union[dict, Munch] -> None", sl::update_properties,
          "Replace the current properties dictionary with the provided new one.\n"
          "\n"
          "This method remains for backwards compatibility. To update the existing properties, change the\n"
          "public, mutable ``properties`` in place.\n"
          "\n"
          ":param properties: dictionary with all the new properties\n");
    c.def("polygons", "self -> List[Polygon]", sl::polygons,
          "The faces of the layer from left to right: one polygon for every region between two points\n"
          "where the top and bottom profiles meet that encloses an area.\n");
    c.def("visualize_geometry",
          "self, visualize_border: bool = False, opacity: float = 1, material: Material = None "
          "-> Tuple[Group, List[Label]]",
          sl::visualize_geometry,
          "The layer as elements of a geometry view: its faces (and red border tubes) in one group, and\n"
          "a label with the soil's name on every face.\n"
          "\n"
          ":param visualize_border: draw a line around every face\n"
          ":param opacity: from 0 (transparent) to 1 (opaque); used when no material is given\n"
          ":param material: material of every face; by default one in the soil's colour\n");
    c.def("height_at_x", "self, x: float -> float", sl::height_at_x, "The thickness of the layer at x.\n");
    c.def("top_y_coordinate", "self, x: float -> float", sl::top_y_coordinate, "The height of the top profile at x.\n");
    c.def("bottom_y_coordinate", "self, x: float -> float", sl::bottom_y_coordinate,
          "The height of the bottom profile at x.\n");
    c.create();
}

}  // namespace korvel::geo
