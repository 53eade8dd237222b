// cpp/geo/piezo.cpp — PiezoLine, a polyline of korvel.geometry with a flag that marks the phreatic
// line; its dictionary form and the constructor that joins consecutive lines.
#include "geo.h"

namespace korvel::geo {

namespace piezo_line {

// Extends Polyline with a single flag and leaves the handling of the points to the base class.
// serialize nests the base's dictionary beside the flag, and from_dict undoes that nesting before
// it calls the constructor. from_lines reaches the same constructor with points gathered from
// lines that must join end to start. declare_piezo_line binds these functions to the Python class.
py::object init(const Args& a) {
    auto [self, points, phreatic] = a.unpack<3>();
    // The flag is set before the base takes the points, as the base may look at the instance.
    self.attr("phreatic"_py) = phreatic;
    rt::super(a).attr("__init__"_py)(points);
    return {};
}

py::object serialize(const Args& a) {
    py::dict d;
    // The base's dictionary is nested whole instead of merged, so none of its keys can collide
    // with "phreatic".
    d["points"_py] = rt::super(a).attr("serialize"_py)();
    d["phreatic"_py] = a.attr("phreatic"_py);
    return d;
}

py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    // Always the geometry's own reader, whatever class this is called on.
    py::object deserialize = a.global("Polyline"_py).attr("_deserialize"_py);
    // The entry is a serialized polyline and not a bare list of points, so a temporary Polyline is
    // read from it and only its points are passed on.
    py::object points = deserialize(d["points"_py]).attr("points"_py);
    // Indexed without a default, so a dictionary lacking the key raises instead of quietly giving
    // a line that is not phreatic.
    py::object phreatic = d["phreatic"_py];
    return cls(points, phreatic);
}

py::object from_lines(const Args& a) {
    auto [cls, lines, phreatic] = a.unpack<3>();
    py::list points;
    std::size_t i = 0;
    for (py::handle line : lines) {
        // Only the first line adds its start point; later starts repeat the previous end. Lines
        // A-B and B-C therefore give A, B, C and not A, B, B, C.
        if (i == 0) {
            points.append(line.attr("start_point"_py));
        } else if (py::object last = points[points.size() - 1]; !rt::eq(last, line.attr("start_point"_py))) {
            rt::raise(PyExc_ValueError, rt::cat("Start point of line "_py, std::to_string(i),
                                                " does not coincide with end point of previous line."_py));
        }
        points.append(line.attr("end_point"_py));
        ++i;
    }
    // An empty list of lines skips the loop and hands the constructor an empty list of points.
    return cls(points, phreatic);
}

}  // namespace piezo_line

void declare_piezo_line(rt::Module& m) {
    auto c = m.class_("PiezoLine(Polyline)",
                      "Class to represent a Piezo line.\n"
                      "\n"
                      "This is essentially a polyline, with an added flag to mark the phreatic polyline.\n");
    c.def("__init__", "self, points: List[Point], phreatic: bool = False", piezo_line::init,
          ":param points: points of the polyline\n"
          ":param phreatic: mark the phreatic waterline\n");
    c.def("serialize", "self -> dict", piezo_line::serialize,
          "Serialize the piezo line in the following dictionary structure:\n"
          "\n"
          "    {\n"
          "        \"points\": the serialized polyline,\n"
          "        \"phreatic\": bool\n"
          "    }\n");
    c.def("from_dict", "cls, piezo_line_dict: Union[dict, Munch] -> 'PiezoLine'", piezo_line::from_dict,
          {.doc = "Instantiate a piezo line from a dictionary in the form that :meth:`serialize` writes.\n",
           .decorators = rt::Decorator::class_method});
    c.def("from_lines", "cls, lines: List[Union[Line, Polyline]], phreatic: bool = False -> 'PiezoLine'",
          piezo_line::from_lines,
          {.doc = "Create a polyline object from a list of lines.\n"
                  "\n"
                  "The end of one line must always coincide with the start of the next.\n"
                  "\n"
                  ":param lines: lines and polylines, in order\n"
                  ":param phreatic: mark the phreatic waterline\n",
           .decorators = rt::Decorator::class_method});
    c.create();
}

}  // namespace korvel::geo
