// cpp/geo/layout.cpp — SoilLayout, a one-dimensional soil profile: the list of its layers from top
// to bottom. The container methods are here; merging, the thin-layer filter and the bar chart are
// in merge.cpp, filter.cpp and chart.cpp. The layout holds the very list it was given.
#include "geo.h"

namespace korvel::geo {

namespace {
/// A dict or Munch whose values munchify leaves as they are, under keys that are exact str: the
/// layers' usual properties. Any other key's __hash__ or __eq__ is caller code, which munchify runs
/// as the loop does.
bool flat_properties(PyObject* properties) {
    // The argument must already be a dict or a subclass of it, as PyDict_Next requires; both
    // callers test the type first. Keys are checked before the values are walked.
    if (rt::lookup_may_run_code(properties)) return false;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    // PyDict_Next lends its references and needs the dict to stay unchanged during the walk. That
    // holds because the tests below only look at types and run no Python code.
    while (PyDict_Next(properties, &position, &key, &value)) {
        // Exact types are required, since a subclass could bring behaviour of its own; bool cannot
        // be subclassed, so the plain check is enough. {"a": 1.5, "b": "x"} passes, while {"a":
        // [1]} does not, because munchify would rebuild the list. An empty dict passes.
        if (!(PyFloat_CheckExact(value) || PyLong_CheckExact(value) || PyUnicode_CheckExact(value) ||
              PyBool_Check(value) || value == Py_None))
            return false;
    }
    return true;
}
}  // namespace

// Gives the result of munchify but skips its recursive walk when no value needs converting.
py::object munchify_properties(const Args& a, py::handle properties) {
    // Subclasses of dict or Munch fail this test and take the general route. The test also guards
    // the next line, which may only be given a dict.
    if (PyDict_CheckExact(properties.ptr()) || py::type::handle_of(properties).is(a.global("Munch"_py))) {
        if (flat_properties(properties.ptr())) return a.global("Munch"_py)(properties);
    }
    return a.global("munchify"_py)(properties);
}

// Compares what the module's globals and the Munch class hold now with what declared() recorded.
// False means only that the shortcut cannot be relied on, so every doubtful case ends there.
bool munch_unchanged(const Args& a) {
    const Declared& d = declared();
    if (!d.munch || !PyType_Check(d.munch)) return false;
    if (a.global("Munch"_py).ptr() != d.munch || a.global("munchify"_py).ptr() != d.munchify) return false;
    // Munch(properties) copies them as dict copies a dict, and stores each item by Munch's item
    // assignment: neither may have become a method of the caller's.
    auto* munch = reinterpret_cast<PyTypeObject*>(d.munch);
    // A class inherits these two slots from dict until it, or a base before dict, defines __iter__
    // or __setitem__; a slot that differs from dict's therefore reveals such a method, even one
    // added after the class was made.
    if (munch->tp_iter != PyDict_Type.tp_iter || !munch->tp_as_mapping ||
        munch->tp_as_mapping->mp_ass_subscript != PyDict_Type.tp_as_mapping->mp_ass_subscript)
        return false;
    PyObject* names = munch->tp_dict;
    // This must come before the lookups below, which could otherwise call the __eq__ of a foreign
    // key.
    if (rt::lookup_may_run_code(names)) return false;
    PyObject* init = PyDict_GetItemWithError(names, "__init__"_py.ptr());
    // A null result has two meanings: without an error set the name is simply absent, with one the
    // lookup itself failed.
    if (!init && PyErr_Occurred()) throw py::error_already_set();
    PyObject* update = PyDict_GetItemWithError(names, "update"_py.ptr());
    if (!update && PyErr_Occurred()) throw py::error_already_set();
    // Identity is enough. A name that was absent when recorded and is still absent compares as
    // null to null and counts as unchanged.
    return init == d.munch_init && update == d.munch_update;
}

// Null is accepted as input and answered with false, so the result of a failed plain_read can be
// passed on directly. None counts as plain, as it holds no items at all.
bool plain_properties(PyObject* properties) {
    if (!properties) return false;
    if (properties == Py_None) return true;
    // If no Munch was recorded, the pointer is null and equals no object's type, so only exact
    // dicts pass. The type test has to precede flat_properties, which walks its argument as a
    // dict.
    return (PyDict_CheckExact(properties) ||
            Py_TYPE(properties) == reinterpret_cast<PyTypeObject*>(declared().munch)) &&
           flat_properties(properties);
}

// One record for the whole process, created on the first call and handed out by reference, so
// whatever is written to it is seen by all later readers.
Declared& declared() {
    // Never destroyed: daemon threads may read it while the process exits.
    static constinit rt::Once<Declared*> state;
    return *state.get([] { return new Declared(); });
}

// Searches only the type's own dict, not its bases, and raises SystemError if the name is not
// there. The caller receives a strong reference and owns it.
PyObject* own_attribute(PyTypeObject* type, const char* name) {
    PyObject* found = PyDict_GetItemString(type->tp_dict, name);
    if (!found) rt::raise(PyExc_SystemError, rt::cat("no "_py, py::str(name)));
    // The dict only lends the value. Borrowing it into a py::object adds a reference, and release
    // hands that reference over instead of dropping it at the end of the statement.
    return py::reinterpret_borrow<py::object>(found).release().ptr();
}

namespace {
/// Whether a lookup in the dict of `type` may run Python code. From 3.12 the interpreter keeps the
/// dict of a static type of its own (object) outside the type.
bool class_lookup_may_run_code(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        // PyType_GetDict returns a new reference, unlike reading tp_dict, so it is stolen here to
        // be released on return. A missing dict counts as one that may run code.
        py::object dict = py::reinterpret_steal<py::object>(PyType_GetDict(type));
        return !dict || rt::lookup_may_run_code(dict.ptr());
    }
#endif
    return !type->tp_dict || rt::lookup_may_run_code(type->tp_dict);
}
}  // namespace

// True when reading any of names on an instance can find nothing in its classes below object, and
// when each name in own resolves to exactly the expected object. Then an attribute can be read, or
// a known method replaced by native code, without skipping a caller's override.
bool plain_attributes(PyTypeObject* type, std::initializer_list<PyObject*> names,
                      std::initializer_list<std::pair<PyObject*, PyObject*>> own) {
    // A class that defines __getattribute__, __getattr__, __setattr__ or __delattr__ has other
    // functions in these slots.
    if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_setattro != PyObject_GenericSetAttr) return false;
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return false;
    // The last entry of an MRO is object, so this is both its index and the number of classes
    // before it.
    const Py_ssize_t last = PyTuple_GET_SIZE(mro) - 1;
    // The generic lookup searches every class dict along the MRO, object's too: none may hold a key
    // whose __eq__ a lookup would run.
    for (Py_ssize_t k = 0; k <= last; ++k) {
        if (class_lookup_may_run_code(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, k)))) return false;
    }
    std::vector<bool> settled(own.size(), false);
    // Stops before object, which is a static type and would fail the heap type test. It also
    // defines __new__, __init__ and __eq__ itself, so including it would refuse names that no
    // class below has overridden.
    for (Py_ssize_t k = 0; k < last; ++k) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, k));
        if (!(base->tp_flags & Py_TPFLAGS_HEAPTYPE) || !base->tp_dict) return false;
        // Any hit refuses the type: a property or other data descriptor would take precedence over
        // the instance's own value, and a plain class attribute would stand in for a missing one.
        for (PyObject* name : names) {
            // Exact str keys only: the lookup runs no Python code.
            if (PyDict_GetItemWithError(base->tp_dict, name)) return false;
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        std::size_t j = 0;
        for (const auto& [name, expected] : own) {
            // The first class along the MRO that has the name decides, as in a normal lookup. If a
            // subclass lacks the method and its base holds the expected one, the base settles it;
            // if the subclass has another one, the answer is false at once and the base is not
            // reached.
            if (!settled[j]) {
                PyObject* found = PyDict_GetItemWithError(base->tp_dict, name);
                if (!found && PyErr_Occurred()) throw py::error_already_set();
                if (found) {
                    if (found != expected) return false;
                    settled[j] = true;
                }
            }
            ++j;
        }
    }
    // A name that no class before object defines is a failure too, since the expected object was
    // not found.
    for (bool s : settled)
        if (!s) return false;
    return true;
}

// Returns a borrowed pointer, or null with the error cleared when the read fails. Use it only for
// names that plain_attributes has approved: a value computed by a property might have no other
// owner and be gone after the DECREF. The pointer must not be kept across code that could rebind
// the attribute.
PyObject* plain_read(PyObject* obj, PyObject* name) {
    PyObject* value = PyObject_GenericGetAttr(obj, name);
    if (!value) {
        PyErr_Clear();
        return nullptr;
    }
    Py_DECREF(value);  // the object keeps it
    return value;
}

// The three flags describe the classes at the moment of the call. Classes can be changed while the
// program runs, so after caller code has run the flags hold only once this is called again.
void PlainLayers::refresh() {
    const Declared& d = declared();
    // The four names must be the instance's own data, and thickness must be the recorded one,
    // because the thickness method below computes the value itself instead of calling the Python
    // attribute.
    plain_ = d.layer &&
             plain_attributes(
                 d.layer, {"soil"_py.ptr(), "properties"_py.ptr(), "top_of_layer"_py.ptr(), "bottom_of_layer"_py.ptr()},
                 {{"thickness"_py.ptr(), d.thickness}});
    // Soils need the recorded __eq__ and a name that no class intercepts, so that a comparison of
    // two soils does not reach a caller's override.
    soils_ = d.soil && plain_attributes(d.soil, {"name"_py.ptr()}, {{"__eq__"_py.ptr(), d.soil_eq}});
    // type.__call__: object's __new__, then the module's __init__.
    builds_ = plain_ && Py_TYPE(d.layer) == &PyType_Type &&
              plain_attributes(d.layer, {"__new__"_py.ptr()}, {{"__init__"_py.ptr(), d.layer_init}});
}

// False covers a missing soil, a soil that is_soil does not accept and a name that is not an exact
// str. An exact str matters because a subclass could bring its own __eq__.
bool PlainLayers::quiet_soil(PyObject* layer) const {
    PyObject* soil = plain_read(layer, "soil"_py.ptr());
    if (!soil || !is_soil(soil)) return false;
    PyObject* name = plain_read(soil, "name"_py.ptr());
    return name && PyUnicode_CheckExact(name);
}

// An empty result means that the value cannot be taken natively, not that the thickness is zero. A
// top of 0.0 and a bottom of -2.5 give 2.5, and the absolute value gives the same with the two
// swapped. Levels stored as int are declined as well, since only exact floats are read.
std::optional<double> PlainLayers::thickness(PyObject* layer) const {
    if (!is_layer(layer)) return std::nullopt;
    PyObject* top = plain_read(layer, "top_of_layer"_py.ptr());
    PyObject* bottom = top ? plain_read(layer, "bottom_of_layer"_py.ptr()) : nullptr;
    if (!bottom || !PyFloat_CheckExact(top) || !PyFloat_CheckExact(bottom)) return std::nullopt;
    return std::fabs(PyFloat_AS_DOUBLE(top) - PyFloat_AS_DOUBLE(bottom));
}

// Measures from the top of first to the bottom of last, so a run of layers counts as one block
// whatever the levels in between.
std::optional<double> PlainLayers::span(PyObject* first, PyObject* last) const {
    if (!is_layer(first) || !is_layer(last)) return std::nullopt;
    return measured_span(first, last);
}

// Does not check the types of its arguments, so the caller must have established that both are
// layers, as span does. A first top of 1.0 and a last bottom of -3.0 give 4.0.
std::optional<double> PlainLayers::measured_span(PyObject* first, PyObject* last) const {
    PyObject* top = plain_read(first, "top_of_layer"_py.ptr());
    PyObject* bottom = top ? plain_read(last, "bottom_of_layer"_py.ptr()) : nullptr;
    if (!bottom || !PyFloat_CheckExact(top) || !PyFloat_CheckExact(bottom)) return std::nullopt;
    return std::fabs(PyFloat_AS_DOUBLE(top) - PyFloat_AS_DOUBLE(bottom));
}

namespace soil_layout {

namespace {
/// unique_soils over any walk of layers.
template <class Layers>
py::list unique_soils_of(const Layers& layers) {
    // The list is the result and the vector serves the search; both receive the same soils in the
    // same order, so the first layer with a soil fixes its place.
    py::list soils;
    std::vector<py::object> seen;
    for (const py::object& layer : layers) {
        // Gives a pending signal, such as an interrupt from the keyboard, a chance to be handled
        // during a long walk.
        rt::check_signals();
        py::object soil = layer.attr("soil"_py);
        bool found = false;
        // `soil in soils`: list_contains compares item == soil, identity first.
        for (const py::object& known : seen) {
            // Identity comes first, so a soil is recognised even if its __eq__ denies being equal
            // to itself. Soils are compared one by one and need not be hashable.
            if (known.is(soil) || rt::eq(known, soil)) {
                found = true;
                break;
            }
        }
        if (!found) {
            seen.push_back(soil);
            soils.append(soil);
        }
    }
    return soils;
}
}  // namespace

// Works on a vector the caller holds, so changes to a layout's list during the walk are not seen,
// in contrast to filter_unique_soils.
py::list unique_soils(const std::vector<py::object>& layers) { return unique_soils_of(layers); }

py::object init(const Args& a) {
    auto [self, soil_layers] = a.unpack<2>();
    self.attr("layers"_py) = soil_layers;
    return {};
}

py::object from_dict(const Args& a) {
    auto [cls, d] = a.unpack<2>();
    py::object soil_layer = a.global("SoilLayer"_py);
    // The layers go into a new list, so the layout does not share the one inside the dictionary. A
    // dictionary without "layers" raises.
    py::list layers;
    for (py::handle entry : d["layers"_py]) {
        py::object layer_from_dict = soil_layer.attr("from_dict"_py);
        layers.append(layer_from_dict(entry));
    }
    return cls(layers);
}

py::object repr(const Args& a) {
    py::list parts;
    for (py::handle layer : a.attr("layers"_py)) {
        rt::check_signals();
        parts.append(rt::repr(layer));
    }
    // Without layers the join gives an empty text and the result reads SoilLayout(layers=[]).
    py::object joined = ", "_py.attr("join"_py)(parts);
    return rt::cat("SoilLayout(layers=["_py, joined, "])"_py);
}

py::object update_soil_properties(const Args& a) {
    auto [self, df] = a.unpack<2>();
    for (py::handle layer : a.attr("layers"_py)) {
        py::object name = layer.attr("soil"_py).attr("name"_py);
        // df.loc[df["name"] == name]
        py::object loc = df.attr("loc"_py);
        py::object column = df["name"_py];
        // The comparison yields one boolean for each row, and loc keeps the rows whose name equals
        // that of the layer's soil.
        py::object selection = loc[rt::compare(column, name, Py_EQ)];
        // A soil that the table does not mention keeps its present properties.
        if (rt::truthy(selection.attr("empty"_py))) continue;
        // If a name occurs in several rows, the first one counts.
        py::object row = selection.attr("iloc"_py)[py::int_(0)];
        py::object update = layer.attr("update_soil_properties"_py);
        // The name column served only to find the row; it is dropped so that it does not end up
        // among the soil's properties.
        update(row.attr("drop"_py)("name"_py).attr("to_dict"_py)());
    }
    return {};
}

// Layers are written in list order under the key that from_dict reads, so the order from top to
// bottom survives storage.
py::object serialize(const Args& a) {
    py::list layers;
    for (py::handle layer : a.attr("layers"_py)) {
        rt::check_signals();
        layers.append(layer.attr("serialize"_py)());
    }
    py::dict d;
    d["layers"_py] = layers;
    return d;
}

// Takes the first layer's level as it is now. It relies on the list being ordered from top to
// bottom and raises when the list is empty, as does bottom.
py::object top(const Args& a) { return rt::getattr(rt::item(a.attr("layers"_py), 0), "top_of_layer"_py); }

py::object bottom(const Args& a) { return rt::getattr(rt::item(a.attr("layers"_py), -1), "bottom_of_layer"_py); }

py::object number_of_layers(const Args& a) { return py::int_(py::len(a.attr("layers"_py))); }

py::object append(const Args& a) {
    auto [self, layer] = a.unpack<2>();
    // Instances of subclasses are accepted. The check precedes the append, so a refused object
    // leaves the list as it was.
    if (!rt::isinstance(layer, a.global("SoilLayer"_py))) {
        py::object type_name = layer.attr("__class__"_py).attr("__name__"_py);
        rt::raise(a.global("GEFParsingError"_py),
                  rt::cat("SoilClassification.append: Appended object should be an instance of SoilLayer but is "_py,
                          type_name));
    }
    // The list is the one given to the constructor, so its other holders see the new layer too.
    // Levels are not compared with the present last layer; the caller keeps the order.
    rt::append(a.attr("layers"_py), layer);
    return {};
}

// `for layer in self.layers:` over the list itself: what a handler or a soil's __eq__ changes of it
// meanwhile is seen.
py::object filter_unique_soils(const Args& a) { return unique_soils_of(rt::iterate(a.attr("layers"_py))); }

}  // namespace soil_layout

void declare_soil_layout(rt::Module& m) {
    namespace sl = soil_layout;
    auto c = m.class_("SoilLayout");
    c.def("__init__", "self, soil_layers: List[SoilLayer]", sl::init,
          "Aggregation object of soil layers.\n"
          "\n"
          ":param soil_layers: list of SoilLayer objects, from top to bottom\n");
    // Registered as a class method, so the handler's first value is the class, and a subclass gets
    // a layout of its own type.
    c.def("from_dict", "cls, soil_layout_dict: Union[Dict[str, List], Munch] -> 'SoilLayout'", sl::from_dict,
          {.doc = "Create a soil layout from a dictionary that :meth:`serialize` wrote.\n"
                  "\n"
                  "This is useful when the layout was stored, for instance in the saved parameters of an entity,\n"
                  "and has to be rebuilt.\n"
                  "\n"
                  ":param soil_layout_dict: dictionary with the structure that :meth:`serialize` gives\n",
           .decorators = rt::Decorator::class_method});
    c.def("__repr__", "self -> str", sl::repr);
    c.def("update_soil_properties", "self, df: pd.DataFrame -> None", sl::update_soil_properties,
          "Update the soil layout with soil properties.\n"
          "\n"
          ":param df: dataframe with soil properties by name; it must at least have the column \"name\"\n");
    c.def("serialize", "self -> dict", sl::serialize,
          "Serialize the soil layout to a dictionary, for instance to store it, with the structure:\n"
          "\n"
          "    {\n"
          "        \"layers\": [...]\n"
          "    }\n"
          "\n"
          ":return: dictionary\n");
    c.def("get_visualization", "self, axes: plt.Axes -> None", sl::get_visualization,
          "Draw the soil layout as a bar chart on the given axes.\n"
          "\n"
          "Each layer is one bar in the colour of its soil, labelled with the soil's name. Levels are divided by\n"
          "1e3. The layers must be ordered from top to bottom.\n"
          "\n"
          ":param axes: matplotlib Axes to draw on\n");
    c.property("top", sl::top, nullptr, {.doc = " Height level of the top of the layout. ", .returns = "float"});
    c.property("bottom", sl::bottom, nullptr,
               {.doc = " Height level of the bottom of the layout. ", .returns = "float"});
    c.property("number_of_layers", sl::number_of_layers, nullptr, {.doc = "Number of layers", .returns = "int"});
    c.def("update_layers", "self -> None", sl::update_layers,
          "Merge adjacent layers of the same soil type and correct the depths of the layers.\n"
          "\n"
          "Adjacent layers with the same soil type are merged into one layer; each property of the merged layer\n"
          "is the thickness-weighted average of the properties of the two layers. Then the depths are corrected\n"
          "from top to bottom by setting each bottom_of_layer equal to the top_of_layer of the next layer.\n"
          "\n"
          "Example: layer 1 with thickness 10 and property A = 5, and layer 2 of the same soil with thickness 40\n"
          "and A = 2, merge into one layer of thickness 50 with A = (10 * 5 + 40 * 2) / (10 + 40) = 2.6.\n");
    c.def("_update_bottom_depth", "self -> None", sl::update_bottom_depth,
          "Set the bottom of each layer to the top of the layer below it. Use :meth:`update_layers` instead.\n");
    c.def("_merge_adjacent_same_soil_layers", "self -> None", sl::merge_adjacent_same_soil_layers,
          "Merge adjacent layers of the same soil type into one layer.\n"
          "\n"
          "Each property of the merged layer is the thickness-weighted average of the properties of the two\n"
          "layers; text and boolean properties must be equal.\n"
          "\n"
          "Example: layer 1 with thickness 10 and property A = 5, and layer 2 of the same soil with thickness 40\n"
          "and A = 2, merge into one layer of thickness 50 with A = (10 * 5 + 40 * 2) / (10 + 40) = 2.6.\n");
    c.def("append", "self, layer: SoilLayer -> None", sl::append,
          "Add a layer to the bottom of the soil layout.\n"
          "\n"
          ":param layer: SoilLayer instance\n");
    c.def("filter_layers_on_thickness",
          "self, min_layer_thickness: float, merge_adjacent_same_soil_layers: bool = False -> SoilLayout",
          sl::filter_layers_on_thickness,
          "Filter the layers of the soil layout on their thickness, in place.\n"
          "\n"
          "Every run of consecutive layers thinner than min_layer_thickness is handled as a block:\n"
          "\n"
          "- a block that together spans at least min_layer_thickness becomes one layer of its dominant soil, the\n"
          "  soil with the largest summed thickness, with the properties of the thickest layer of that soil;\n"
          "- a thinner block at the top of the layout is absorbed by the layer below it;\n"
          "- a thinner block directly under a layer made by this filter is added to the bottom of that layer;\n"
          "- any other thinner block is absorbed by the layer above it.\n"
          "\n"
          "A block at the top with no layer below it becomes one layer of its dominant soil.\n"
          "\n"
          ":param min_layer_thickness: layers thinner than this are filtered\n"
          ":param merge_adjacent_same_soil_layers: merge adjacent layers of the same soil afterwards\n"
          ":return: the soil layout itself\n");
    c.def("filter_unique_soils", "self -> List[Soil]", sl::filter_unique_soils,
          "The distinct soils of the layout, in the order of their first layer from the top.\n");
    c.create();
}

}  // namespace korvel::geo
