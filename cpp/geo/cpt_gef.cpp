// cpp/geo/cpt_gef.cpp — GEFFile, the text of a CPT file in the GEF format, parsed by the platform's
// parse service into GEFData, the parsed record; and GEFData.classify, which has the platform's
// classification service divide the record into the layers of a SoilLayout. The plots of GEFData
// are in cpt_plots.cpp.
#include "geo.h"

namespace korvel::geo {

namespace gef_data {

/// Whether a header or column name may become an attribute: an identifier that is no dunder name
/// and does not hide a method or property of the class. The file comes from outside; its names
/// must not replace the record's behaviour.
bool attribute_name(py::handle cls, py::handle name) {
    // Dictionary keys need not be str, and the character macros below are valid for str objects
    // only, so this test has to come first.
    if (!PyUnicode_Check(name.ptr())) return false;
    if (!PyUnicode_IsIdentifier(name.ptr())) return false;
    // The length test guards the read of the second character: a name of the single character "_"
    // is a valid identifier and passes. Two leading underscores are enough to be refused, whether
    // or not the name also ends in them.
    if (PyUnicode_GET_LENGTH(name.ptr()) >= 2 && PyUnicode_READ_CHAR(name.ptr(), 0) == '_' &&
        PyUnicode_READ_CHAR(name.ptr(), 1) == '_')
        return false;
    // Asks the class, not the instance, so "classify" or "serialize" is refused while "qc" or
    // "height_system", which init sets on the instance, can still be written. Names that every
    // Python class inherits from object are covered as well.
    return !rt::hasattr(cls, name);
}

// Copies the accepted entries onto the record and passes over the others without an error; those
// remain reachable through classification_data. An attribute that is already set is overwritten,
// which is how header values replace the None defaults of init.
void set_attributes(py::handle self, py::handle cls, py::handle entries) {
    for (py::handle item : entries.attr("items"_py)()) {
        auto [name, value] = rt::unpack<2>(item);
        if (attribute_name(cls, name)) rt::setattr(self, name, value);
    }
}

// The name header and the three columns elevation, qc and Rf are looked up without a fallback, so
// a dictionary that lacks one of them fails here and not later in a plot. The remaining entries
// are optional and arrive through set_attributes. The dictionary itself is kept, not a copy.
py::object init(const Args& a) {
    auto [self, gef_dict] = a.unpack<2>();
    self.attr("classification_data"_py) = gef_dict;
    py::object headers = rt::getitem(gef_dict, "headers"_py);
    self.attr("name"_py) = rt::getitem(headers, "name"_py);
    py::object measurement_data = rt::getitem(gef_dict, "measurement_data"_py);
    self.attr("Rf"_py) = rt::getitem(measurement_data, "Rf"_py);
    self.attr("qc"_py) = rt::getitem(measurement_data, "qc"_py);
    py::object elevation = rt::getitem(measurement_data, "elevation"_py);
    self.attr("elevation"_py) = elevation;
    // Counted on the elevation column alone; the lengths of the other columns are not compared
    // with it here.
    self.attr("num_of_measurements"_py) = py::int_(py::len(elevation));
    // These defaults make the three attributes exist even when the file has no such header. The
    // plots rely on that: they test for None and raise a ValueError that names the missing field,
    // where an absent attribute would give a plain AttributeError.
    self.attr("max_measurement_depth_wrt_reference"_py) = py::none();
    self.attr("ground_level_wrt_reference"_py) = py::none();
    self.attr("height_system"_py) = py::none();
    py::handle cls = py::type::handle_of(self);
    // Columns after headers: a column wins over a header of the same name.
    set_attributes(self, cls, headers);
    set_attributes(self, cls, measurement_data);
    return {};
}

// Turns the method object into the name and parameters the service expects, sends them with the
// complete record, and builds a SoilLayout from the answer. An unsupported method type, or a
// missing Robertson column, is reported before a request is made.
py::object classify(const Args& a) {
    auto [self, method, return_soil_layout_obj] = a.unpack<3>();
    py::object method_name;
    // The test is isinstance, so a subclass of one of the three methods is accepted and sent under
    // its parent's name; the first match decides.
    if (rt::isinstance(method, a.global("RobertsonMethod"_py)))
        method_name = py::reinterpret_borrow<py::object>("robertson"_py);
    else if (rt::isinstance(method, a.global("TableMethod"_py)))
        method_name = py::reinterpret_borrow<py::object>("table"_py);
    else if (rt::isinstance(method, a.global("NormalizedSoilBehaviourTypeIndexMethod"_py)))
        method_name = py::reinterpret_borrow<py::object>("ic"_py);
    else
        rt::raise(
            py::handle(PyExc_OSError)("Unsupported classification method of type:"_py, py::type::handle_of(method)));

    // GEFFile.parse keeps neither column unless it is listed in additional_columns, so a record
    // parsed with the defaults usually stops here. The check looks at the attributes that init
    // made from the dictionary.
    if (method_name.is("robertson"_py)) {
        if (!rt::hasattr(self, "corrected_depth"_py))
            rt::raise(PyExc_AttributeError, "The corrected_depth is necessary for robertson classification"_py);
        if (!rt::hasattr(self, "fs"_py))
            rt::raise(PyExc_AttributeError, "The attribute fs is necessary for robertson classification"_py);
    }
    // What goes out is the stored dictionary, not the attributes: an attribute changed after
    // construction has no effect on the classification, while a change inside the dictionary does.
    py::object cpt_data = rt::call_method(self, "serialize"_py)();
    py::object method_params = method.attr("get_method_params"_py)();
    py::dict body = rt::record(
        {{"cpt_data"_py, cpt_data}, {"classification_method"_py, method_name}, {"method_params"_py, method_params}});

    // Both service errors lead to the same exception class, so callers have a single type to
    // catch, whichever of the two the service reports.
    py::object error = a.global("GEFClassificationError"_py);
    py::dict error_mapping =
        rt::record({{"CPTClassificationError"_py, error}, {"RobertsonProcessingException"_py, error}});
    py::object post = a.global("_post_on_addon_endpoint"_py);
    py::object answer =
        rt::call(post)("classifycpt/v2/jobs/"_py, body, rt::kw<"timeout">(60), rt::kw<"error_mapping">(error_mapping));

    // The layers pass through SoilLayout in either case, so the dictionary form is the serialized
    // layout and not the raw answer of the service.
    py::object layers = rt::getitem(answer, "soil_layers"_py);
    py::object from_dict = a.global("SoilLayout"_py).attr("from_dict"_py);
    py::object layout = from_dict(rt::record({{"layers"_py, layers}}));
    // Compares with the True object itself: a truthy value such as 1 gives the dictionary form.
    if (return_soil_layout_obj.is(py::handle(Py_True))) return layout;
    return layout.attr("serialize"_py)();
}

}  // namespace gef_data

namespace gef_file {

// Calls cls and not GEFFile by name, so a subclass gets an instance of its own type from this
// constructor.
py::object from_file(const Args& a) {
    auto [cls, file_path, encoding] = a.unpack<3>();
    // Text mode with universal newlines: "\r\n" and a lone "\r" arrive as "\n".
    py::object file = rt::call(a.global("open"_py))(file_path, rt::kw<"encoding">(encoding));
    // The whole text is read inside the with block, so the file is closed again, also when reading
    // or decoding fails, before the object is made.
    py::object content = rt::with(file, [](py::handle f) { return f.attr("read"_py)(); });
    return cls(content);
}

// Sends the text to the service, then narrows the answer to the requested columns. The selection
// happens on this side: the request holds the file content alone, and the headers are passed on
// complete.
py::object parse(const Args& a) {
    auto [self, additional_columns, verbose, return_gef_data_obj] = a.unpack<4>();
    (void)verbose;  // accepted for compatibility; it changes nothing
    py::list fixed;
    fixed.append("elevation"_py);
    fixed.append("qc"_py);
    fixed.append("Rf"_py);
    // List concatenation, so anything but a list is refused before a request is made.
    py::object columns =
        additional_columns.is_none() ? py::object(py::list()) : py::reinterpret_borrow<py::object>(additional_columns);
    // The set drops duplicates: additional_columns of ["fs", "qc"] gives elevation, qc, Rf and fs.
    // Its order does not matter, because the loop below follows the order of the answer.
    py::set requested(fixed + columns);

    // The text is encoded as UTF-8, Python's default, whatever encoding the file was read with,
    // and then as base64. The last decode turns the base64 bytes into a str, which a JSON body can
    // carry.
    py::object encoded = a.attr("file_content"_py).attr("encode"_py)();
    py::object content = a.global("base64"_py).attr("b64encode"_py)(encoded).attr("decode"_py)();
    py::object post = a.global("_post_on_addon_endpoint"_py);
    py::dict error_mapping = rt::record({{"NotImplementedError"_py, py::handle(PyExc_NotImplementedError)},
                                         {"ParsingError"_py, a.global("GEFParsingError"_py)}});
    py::object answer = rt::call(post)("parsecptfile/v2/jobs/"_py, rt::record({{"file_content"_py, content}}),
                                       rt::kw<"timeout">(60), rt::kw<"error_mapping">(error_mapping));

    py::object headers = rt::getitem(answer, "headers"_py);
    py::object measurement_data = rt::getitem(answer, "measurement_data"_py);
    // A requested column that the service did not deliver is left out without an error. If it is
    // elevation, qc or Rf, constructing GEFData fails on it; the plain dictionary form is returned
    // without that check.
    py::dict kept;
    for (py::handle item : measurement_data.attr("items"_py)()) {
        auto [name, column] = rt::unpack<2>(item);
        if (rt::contains(requested, name)) rt::setitem(kept, name, column);
    }
    py::dict gef_dict = rt::record({{"headers"_py, headers}, {"measurement_data"_py, kept}});
    if (return_gef_data_obj.is(py::handle(Py_True)))
        return rt::call(a.global("GEFData"_py))(rt::kw<"gef_dict">(gef_dict));
    return gef_dict;
}

}  // namespace gef_file

// Each method defined here also reserves its name: attribute_name refuses headers and columns that
// the class already has. Adding a method called "u2", for example, would stop the u2 column from
// becoming an attribute.
void declare_gef_data(rt::Module& m) {
    namespace gd = gef_data;
    auto c = m.class_("GEFData",
                      "A cone penetration test after parsing: the header fields and measurement columns of one GEF\n"
                      "file as attributes.\n"
                      "\n"
                      "Made from the dictionary that :meth:`GEFFile.parse` returns (or that :meth:`serialize` gave\n"
                      "back):\n"
                      "\n"
                      "    {\n"
                      "        \"headers\": {\"name\": ..., ...},\n"
                      "        \"measurement_data\": {\"elevation\": [...], \"qc\": [...], \"Rf\": [...], ...},\n"
                      "    }\n"
                      "\n"
                      "Levels (``elevation``, ``max_measurement_depth_wrt_reference``,\n"
                      "``ground_level_wrt_reference``) are in mm with respect to the reference level of\n"
                      "``height_system``; ``qc`` and ``u2`` in MPa; ``Rf`` is a fraction. Headers and columns whose\n"
                      "names are not identifiers, or that would hide a method of this class, stay in\n"
                      "``classification_data`` only.\n");
    c.def("__init__", "self, gef_dict: Union[dict, Munch]", gd::init,
          ":param gef_dict: dictionary with the keys \"headers\" (with \"name\") and \"measurement_data\" (with\n"
          "    \"elevation\", \"qc\" and \"Rf\")\n");
    c.def("classify",
          "self, method: _ClassificationMethod, return_soil_layout_obj: bool = True -> Union[dict, SoilLayout]",
          gd::classify,
          "Classify the CPT into soil layers through the platform's classification service.\n"
          "\n"
          ":param method: a RobertsonMethod, TableMethod or NormalizedSoilBehaviourTypeIndexMethod; the Robertson\n"
          "    method needs the columns \"corrected_depth\" and \"fs\" (ask for them when parsing)\n"
          ":param return_soil_layout_obj: True gives a SoilLayout, any other value its dictionary form\n"
          ":raises GEFClassificationError: when the service cannot classify the CPT\n");
    // Since the caller receives the record's own dictionary, changes to it reach later plots and
    // classifications, which read it again, but not the attributes, which were copied out in init.
    c.def("serialize", "self -> Union[dict, Munch]", rt::stored<"classification_data">,
          "The dictionary this record was made from (the same object), to store and pass to GEFData again.\n");
    c.def("get_cone_visualization", "self, axes: plt.Axes -> None", gd::get_cone_visualization,
          "Draw the cone resistance qc, and the pore pressure u2 when the CPT has it, against the level.\n"
          "\n"
          "Compulsory header fields: max_measurement_depth_wrt_reference, ground_level_wrt_reference, height_system.\n"
          "Give a clean, empty axes. Example::\n"
          "\n"
          "    fig = plt.figure(figsize=(8.27, 11.69))\n"
          "    axes = plt.axes([0.1, 0.1, 0.4, 0.9])\n"
          "    gef_data.get_cone_visualization(axes)\n"
          "    svg_data = StringIO()\n"
          "    fig.savefig(svg_data, format=\"svg\", bbox_inches=\"tight\", pad_inches=0.8)\n"
          "    plt.close(fig)\n"
          "\n"
          ":param axes: matplotlib Axes to draw on\n");
    c.def("get_resistance_visualization", "self, axes: plt.Axes -> None", gd::get_resistance_visualization,
          "Draw the friction ratio Rf in per cent against the level, on an axis that grows to the left and\n"
          "without level labels, to stand beside the cone resistance.\n"
          "\n"
          "Compulsory header fields: max_measurement_depth_wrt_reference, ground_level_wrt_reference.\n"
          "Give a clean, empty axes. Example::\n"
          "\n"
          "    fig = plt.figure(figsize=(8.27, 11.69))\n"
          "    axes = plt.axes([0.1, 0.1, 0.4, 0.9])\n"
          "    gef_data.get_resistance_visualization(axes)\n"
          "    svg_data = StringIO()\n"
          "    fig.savefig(svg_data, format=\"svg\", bbox_inches=\"tight\", pad_inches=0.8)\n"
          "    plt.close(fig)\n"
          "\n"
          ":param axes: matplotlib Axes to draw on\n");
    c.def("get_plotted_denotation_large_qc_values", "self, axes: plt.Axes, x_loc_text: float -> None",
          gd::get_plotted_denotation_large_qc_values,
          "Write the largest cone resistance of every stretch above 30 MPa beside the axes, at the stretch's\n"
          "mean level, so that values cut off by the cone resistance plot stay readable.\n"
          "\n"
          "Compulsory header field: max_measurement_depth_wrt_reference.\n"
          "\n"
          ":param axes: matplotlib Axes drawn by get_cone_visualization\n"
          ":param x_loc_text: horizontal position of the texts, the maximum qc value of the plot (30 for a plot\n"
          "    capped at a qc of 30 MPa)\n");
    c.create();
}

void declare_gef_file(rt::Module& m) {
    auto c = m.class_("GEFFile");
    c.def("__init__", "self, file_content: str", rt::store<"file_content">,
          ":param file_content: the text of the GEF file\n");
    // The default encoding maps each of the 256 byte values to a character, so reading with it
    // cannot fail on decoding; a stricter encoding such as UTF-8 can.
    c.def("from_file", "cls, file_path: Union[str, bytes, os.PathLike], encoding: str = 'ISO-8859-1' -> 'GEFFile'",
          gef_file::from_file,
          {.doc = "Read a GEF file from a path.\n"
                  "\n"
                  ":param file_path: path of the file\n"
                  ":param encoding: text encoding of the file\n",
           .decorators = rt::Decorator::class_method});
    // The signature text and the unpack in parse have to agree in number and order of parameters.
    // That is why verbose keeps its place between the other two although nothing reads it.
    c.def("parse",
          "self, additional_columns: List[str] = None, verbose: bool = True, return_gef_data_obj: bool = True"
          " -> Union[dict, GEFData]",
          gef_file::parse,
          "Parse the file through the platform's parse service.\n"
          "\n"
          ":param additional_columns: columns to keep beside \"elevation\", \"qc\" and \"Rf\"; the service may\n"
          "    deliver \"penetration_length\", \"corrected_depth\", \"fs\", \"u2\", \"inclination\",\n"
          "    \"inclination_n_s\" and \"inclination_e_w\"\n"
          ":param verbose: kept for compatibility; it has no effect\n"
          ":param return_gef_data_obj: True gives a GEFData, any other value its dictionary\n"
          ":raises GEFParsingError: when the service cannot parse the file\n");
    c.create();
}

}  // namespace korvel::geo
