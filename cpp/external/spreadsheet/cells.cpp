// cpp/external/spreadsheet/cells.cpp — the spreadsheet cells: named and direct input and output
// cells with their records, the input cell range, the text conversion of input values and the
// rectangularity test of a block of values.
#include "spreadsheet.h"

namespace korvel::external::spreadsheet {

namespace {

/// Declares the `result` property of an output cell; its setter carries the annotations of
/// `def result(self, value: Any) -> None`, which the runtime's property() does not write.
void result_property(rt::Module& m, rt::ClassBuilder& c, rt::Body getter, rt::Body setter) {
    // Follows the Python idiom of a property with a setter: the getter is defined as a property
    // first, because its `setter` method is what makes the complete one.
    c.def("result", "self -> Any", std::move(getter), {.decorators = rt::Decorator::property});
    const std::string qualname = c.qualname() + ".result";
    py::object fset =
        rt::make_function("result", qualname.c_str(), "self, value: Any -> None", std::move(setter), m.ns);
    // `setter` returns a new property and leaves the old one as it was, so the attribute has to be
    // assigned again; without this the cell's result could not be set.
    c.attr("result", c.get("result").attr("setter"_py)(fset));
}

/// The abstract `serialize` of the two cell bases.
py::object serialize_abstract(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

}  // namespace

namespace named_input_cell {

// Keeps the value as given and, beside it, its text. Making the text also logs a warning for an
// unexpected value type as soon as the cell is made.
py::object init(const rt::Args& a) {
    auto [self, name, value] = a.unpack<3>();
    rt::super(a).attr("__init__"_py)(name);
    self.attr("value"_py) = value;
    self.attr("_stringified_value"_py) = a.global("stringify_value"_py)(value);
    return {};
}

// With the flag off the value keeps its type: a cell `w` holding 5 gives `{"name": "w", "value":
// 5}`. With the flag on it gives `"5"`.
py::object serialize(const rt::Args& a) {
    auto [self, convert_value_to_str] = a.unpack<2>();
    py::object value = a.attr("value"_py);
    if (rt::truthy(convert_value_to_str)) {
        // The text of the value as it stands now: a value reassigned after construction is the
        // one sent, and the kept text follows it.
        value = a.global("stringify_value"_py)(value);
        self.attr("_stringified_value"_py) = value;
    }
    return rt::record({{"name"_py, a.attr("name"_py)}, {"value"_py, value}});
}

// The name becomes the key here, not a field: a cell `w` holding 5 gives `{"w": {"value": 5}}`.
// The filling request merges these records into one dict, which is why it has to refuse equal
// names beforehand.
py::object serialize_for_fill_spreadsheet(const rt::Args& a) {
    py::dict record;
    rt::setitem(record, a.attr("name"_py), rt::record({{"value"_py, a.attr("value"_py)}}));
    return record;
}

// Name and value are shown by their own `repr`, so the text `"5"` and the number 5 can be told
// apart: `value='5'` against `value=5`.
py::object repr(const rt::Args& a) {
    return rt::cat("NamedInputCell(name="_py, rt::repr(a.attr("name"_py)), ", value="_py, rt::repr(a.attr("value"_py)),
                   ")"_py);
}

}  // namespace named_input_cell

namespace named_output_cell {

// None stands for a result that has not arrived; both the getter and the setter test for it.
py::object init(const rt::Args& a) {
    auto [self, name] = a.unpack<2>();
    rt::super(a).attr("__init__"_py)(name);
    self.attr("_result_value"_py) = py::none();
    return {};
}

// Reading too early raises RuntimeError instead of returning None, so a missing result cannot pass
// for an empty cell.
py::object result(const rt::Args& a) {
    py::object value = a.attr("_result_value"_py);
    if (value.is_none())
        rt::raise(PyExc_RuntimeError, "Result for named output cell is not yet available, execute first."_py);
    return value;
}

// A result can be set once; a second assignment raises AttributeError. Since None means unset,
// assigning None does not use up that one chance. `DirectOutputCell` uses this setter too, so both
// classes must keep their result in `_result_value`.
py::object set_result(const rt::Args& a) {
    auto [self, value] = a.unpack<2>();
    if (!a.attr("_result_value"_py).is_none())
        rt::raise(PyExc_AttributeError, "Result value should only be set once"_py);
    self.attr("_result_value"_py) = value;
    return {};
}

// Compares the cell with a result record, not with another cell, and by name alone; any value in
// the record is ignored. A record without the key `name` raises KeyError.
py::object equals(const rt::Args& a) {
    auto [self, named_cell_result] = a.unpack<2>();
    return py::bool_(rt::eq(a.attr("name"_py), rt::getitem(named_cell_result, "name"_py)));
}

py::object serialize(const rt::Args& a) { return rt::record({{"name"_py, a.attr("name"_py)}}); }

py::object repr(const rt::Args& a) { return rt::cat("NamedOutputCell(name="_py, rt::repr(a.attr("name"_py)), ")"_py); }

}  // namespace named_output_cell

namespace direct_input_cell {

// Unlike `NamedInputCell`, this keeps no text beside the value; `serialize` makes it anew when
// asked.
py::object init(const rt::Args& a) {
    auto [self, sheet_name, column, row, value] = a.unpack<5>();
    rt::super(a).attr("__init__"_py)(sheet_name, column, row);
    self.attr("value"_py) = value;
    // Converted once so that an unsupported value type is reported when the cell is made.
    a.global("stringify_value"_py)(value);
    return {};
}

// Gives the position as three separate fields, not as an address such as `G3`. The value keeps its
// type unless the caller asks for text; the filling request does not ask, so numbers and booleans
// reach it as they are.
py::object serialize(const rt::Args& a) {
    auto [self, convert_value_to_str] = a.unpack<2>();
    py::object value = a.attr("value"_py);
    if (rt::truthy(convert_value_to_str)) value = a.global("stringify_value"_py)(value);
    return rt::record({{"sheet_name"_py, a.attr("sheet_name"_py)},
                       {"row"_py, a.attr("row"_py)},
                       {"column"_py, a.attr("column"_py)},
                       {"value"_py, value}});
}

py::object repr(const rt::Args& a) {
    return rt::cat("DirectInputCell(sheet_name="_py, rt::repr(a.attr("sheet_name"_py)), ", column="_py,
                   rt::repr(a.attr("column"_py)), ", row="_py, rt::repr(a.attr("row"_py)), ", value="_py,
                   rt::repr(a.attr("value"_py)), ")"_py);
}

}  // namespace direct_input_cell

namespace direct_output_cell {

// The position is stored by the base class; None marks the result as not yet set, as in
// `NamedOutputCell`.
py::object init(const rt::Args& a) {
    auto [self, sheet_name, column, row] = a.unpack<4>();
    rt::super(a).attr("__init__"_py)(sheet_name, column, row);
    self.attr("_result_value"_py) = py::none();
    return {};
}

// The same rule as for the named output cell: None means not executed yet and raises RuntimeError.
py::object result(const rt::Args& a) {
    py::object value = a.attr("_result_value"_py);
    if (value.is_none())
        rt::raise(PyExc_RuntimeError, "Result for direct output cell is not yet available, execute first."_py);
    return value;
}

// Matches a result record by position, with plain equality: row 3 matches a record holding the
// number 3 but not one holding the text `"3"`.
py::object equals(const rt::Args& a) {
    auto [self, direct_cell_result] = a.unpack<2>();
    // Compared in this order, stopping at the first difference: later keys are not read.
    return py::bool_(rt::eq(a.attr("sheet_name"_py), rt::getitem(direct_cell_result, "sheet_name"_py)) &&
                     rt::eq(a.attr("row"_py), rt::getitem(direct_cell_result, "row"_py)) &&
                     rt::eq(a.attr("column"_py), rt::getitem(direct_cell_result, "column"_py)));
}

// Writes the same three keys that `equals` reads from a result record; a renamed key has to change
// in both.
py::object serialize(const rt::Args& a) {
    return rt::record(
        {{"sheet_name"_py, a.attr("sheet_name"_py)}, {"row"_py, a.attr("row"_py)}, {"column"_py, a.attr("column"_py)}});
}

py::object repr(const rt::Args& a) {
    return rt::cat("DirectOutputCell(sheet_name="_py, rt::repr(a.attr("sheet_name"_py)), ", column="_py,
                   rt::repr(a.attr("column"_py)), ", row="_py, rt::repr(a.attr("row"_py)), ")"_py);
}

}  // namespace direct_output_cell

/// _list_of_lists_is_rectangular(data): every row as long as the first.
py::object list_of_lists_is_rectangular_(const rt::Args& a) {
    // The flag separates "no row seen yet" from "first row is empty", which a width of 0 alone
    // could not do.
    bool have_width = false;
    std::size_t width = 0;
    for (py::handle row : a[0]) {
        rt::check_signals();
        const std::size_t length = py::len(row);
        // The first row sets the width and the others are held against it. For `[[1, 2], [3]]` the
        // width becomes 2, the second row has length 1, and the answer is False without reading
        // further rows.
        if (!have_width) {
            width = length;
            have_width = true;
        } else if (length != width) {
            return py::bool_(false);
        }
    }
    // Data without any rows also ends here and counts as rectangular, so a caller that needs
    // content must test for emptiness itself, as `InputCellRange` does.
    return py::bool_(true);
}

namespace input_cell_range {

// Accepts a block that has at least one value and rows of equal length. The checks run at
// construction, and the attributes are set after both have passed.
py::object init(const rt::Args& a) {
    auto [self, sheet_name, left_column, top_row, data] = a.unpack<5>();
    // The order of the two tests matters: the first row may be fetched only once `data` is known
    // to have one. Testing that row is enough, because a later empty row differs in length and
    // fails the next check. So `[[]]` is reported as empty and `[[1], []]` as not rectangular.
    if (py::len(data) == 0 || py::len(rt::getitem(data, py::int_(0))) == 0) {
        rt::raise(PyExc_ValueError, "data should be non-empty"_py);
    }
    if (!rt::truthy(a.global("_list_of_lists_is_rectangular"_py)(data))) {
        rt::raise(PyExc_ValueError, "data should be rectangular"_py);
    }
    self.attr("_sheet_name"_py) = sheet_name;
    self.attr("_left_column"_py) = left_column;
    self.attr("_top_row"_py) = top_row;
    self.attr("_data"_py) = data;
    return {};
}

// Sends the top-left cell and the rows; the extent follows from the data. With column `B`, row 3
// and two rows of two values, the block covers B3 to C4.
py::object serialize(const rt::Args& a) {
    py::dict top_left_cell = rt::record({{"column"_py, a.attr("_left_column"_py)},
                                         {"row"_py, a.attr("_top_row"_py)},
                                         {"sheet_name"_py, a.attr("_sheet_name"_py)}});
    return rt::record({{"top_left_cell"_py, top_left_cell}, {"data"_py, a.attr("_data"_py)}});
}

// The values are left out, so the text stays short however large the block is.
py::object repr(const rt::Args& a) {
    return rt::cat("InputCellRange(sheet_name="_py, rt::repr(a.attr("_sheet_name"_py)), ", left_column="_py,
                   rt::repr(a.attr("_left_column"_py)), ", top_row="_py, rt::repr(a.attr("_top_row"_py)),
                   ", data=...)"_py);
}

}  // namespace input_cell_range

/// stringify_value(value): str(value); a value of a type the workbook may not take is logged.
py::object stringify_value(const rt::Args& a) {
    py::handle value = a[0];
    // The exact type decides: subclasses (IntEnum members, numpy floats) are reported too.
    PyTypeObject* type = Py_TYPE(value.ptr());
    // `bool` needs its own entry although it is a subclass of `int`, because exact types are
    // compared; without it True would be logged as unsupported.
    if (type != &PyUnicode_Type && type != &PyLong_Type && type != &PyBool_Type && type != &PyFloat_Type) {
        // The warning does not stop the conversion: None, for example, is logged and still
        // returned as the text `None`.
        a.global("logger"_py)
            .attr("warning"_py)(rt::cat("[EXCEL] WARNING: Type "_py, py::type::handle_of(value),
                                        " probably not supported for excel insertion."_py));
    }
    return rt::str(value);
}

// Creates the classes in dependency order, since each header names its base: the abstract bases
// come before their cells, and `NamedInputCell` before `SpreadsheetCalculationInput`. The blocks
// limit each `using namespace`, because names such as `init`, `serialize` and `repr` exist in
// several of the namespaces.
void declare_cells(rt::Module& m) {
    {
        auto c = m.class_("_NamedCellBaseClass(ABC)");
        // Stores the argument under its own name; the named cells call this through `super` and
        // then read `name` from the instance.
        c.def("__init__", "self, name: str", rt::store<"name">);
        // Being abstract, this keeps the base from being instantiated; a subclass must bring its
        // own `serialize`.
        c.def("serialize", "self -> dict", serialize_abstract, {.decorators = rt::Decorator::abstract});
        c.create();
    }
    {
        using namespace named_input_cell;
        auto c = m.class_("NamedInputCell(_NamedCellBaseClass)");
        c.def("__init__", "self, name: str, value: Union[bool, int, str, float]", init,
              "\n"
              "        :param name: name of the cell, as defined in the spreadsheet\n"
              "        :param value: value to place in the cell\n"
              "        ");
        c.def("serialize", "self, convert_value_to_str: bool = False -> dict", serialize);
        c.def("serialize_for_fill_spreadsheet", "self -> dict", serialize_for_fill_spreadsheet);
        c.def("__repr__", "self -> str", repr);
        c.create();
    }
    {
        // Adds no members of its own. As a subclass it also passes the `NamedInputCell` test of
        // the filling request, so such inputs can fill a template as well.
        auto c = m.class_("SpreadsheetCalculationInput(NamedInputCell)",
                          "This class is subclassed from NamedInputCell because the same functionality is needed.");
        c.create();
    }
    {
        using namespace named_output_cell;
        auto c = m.class_("NamedOutputCell(_NamedCellBaseClass)");
        c.def("__init__", "self, name: str", init,
              "\n"
              "        :param name: name of the cell, as defined in the spreadsheet\n"
              "        ");
        result_property(m, c, result, set_result);
        c.def("equals", "self, named_cell_result: dict -> bool", equals);
        c.def("serialize", "self -> dict", serialize);
        c.def("__repr__", "self -> str", repr);
        c.create();
    }
    {
        auto c = m.class_("_DirectCellBaseClass(ABC)");
        // The three names become attributes in the order of the signature: sheet, column, row. The
        // records and the duplicate check list row before column, so positions must not be carried
        // over from one to the other.
        c.def("__init__", "self, sheet_name: str, column: str, row: int", rt::store<"sheet_name", "column", "row">);
        c.def("serialize", "self -> dict", serialize_abstract, {.decorators = rt::Decorator::abstract});
        c.create();
    }
    {
        using namespace direct_input_cell;
        auto c = m.class_("DirectInputCell(_DirectCellBaseClass)");
        c.def("__init__", "self, sheet_name: str, column: str, row: int, value: Union[bool, int, str, float]", init,
              "\n"
              "        :param sheet_name: name of the sheet\n"
              "        :param column: column letters of the cell, e.g. G\n"
              "        :param row: row number of the cell, e.g. 3\n"
              "        :param value: value to place in the cell\n"
              "        ");
        c.def("serialize", "self, convert_value_to_str: bool = False -> dict", serialize);
        c.def("__repr__", "self -> str", repr);
        c.create();
    }
    {
        using namespace direct_output_cell;
        auto c = m.class_("DirectOutputCell(_DirectCellBaseClass)");
        c.def("__init__", "self, sheet_name: str, column: str, row: int", init,
              "\n"
              "        :param sheet_name: name of the sheet\n"
              "        :param column: column letters of the cell, e.g. G\n"
              "        :param row: row number of the cell, e.g. 3\n"
              "        ");
        // The getter is this class's own, with its own message, while the setter is the one from
        // `named_output_cell`; it works here because both classes use the same attribute.
        result_property(m, c, result, named_output_cell::set_result);
        c.def("equals", "self, direct_cell_result: dict -> bool", equals);
        c.def("serialize", "self -> dict", serialize);
        c.def("__repr__", "self -> str", repr);
        c.create();
    }
    // `InputCellRange` looks this function up in the module by name when an instance is made, so
    // the name is part of the contract between the two.
    m.def("_list_of_lists_is_rectangular", "data: List[list] -> bool", list_of_lists_is_rectangular_);
    {
        using namespace input_cell_range;
        auto c = m.class_("InputCellRange");
        c.def("__init__", "self, sheet_name: str, left_column: str, top_row: int, data: List[List[Union[float, str]]]",
              init,
              "\n"
              "        A block of values placed from its top-left cell: entry j of row i goes to the cell j columns\n"
              "        right of `left_column` and i rows below `top_row`.\n"
              "\n"
              "        :param sheet_name: name of the sheet\n"
              "        :param left_column: column letters of the top-left cell, e.g. B\n"
              "        :param top_row: row number of the top-left cell, e.g. 3\n"
              "        :param data: rows of values, top to bottom; all rows of equal length\n"
              "        ");
        c.def("serialize", "self -> dict", serialize);
        c.def("__repr__", "self -> str", repr);
        c.create();
    }
    // The input cells also reach this through the module's globals, so a replacement under this
    // name changes their conversion and warnings.
    m.def("stringify_value", "value: Union[bool, int, str, float] -> str", stringify_value);
}

}  // namespace korvel::external::spreadsheet
