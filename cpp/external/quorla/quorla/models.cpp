// cpp/external/quorla/quorla/models.cpp — the check models: `_Model` with its factories and the
// input generation through the platform's template service, `_EnumEncoder`, `OpenModel` (the
// program's own object model), the section prototypes, the member handles and the
// member-oriented `Model`.
#include "quorla.h"

namespace korvel::quorla_job {

namespace model_base {

/// The next id of the list stored under `list`: its length plus one.
py::int_ next_id(const Args& a, py::handle list) { return py::int_(py::len(a.attr(list)) + 1); }

/// A reference to a model object: its id (read now) and the kind of object it names.
py::object reference(const Args& a, py::handle object, py::handle type_name) {
    // The reference carries a number, not the object, so the lists of the document stay flat and
    // point at one another by id. The kind has to go along because each list counts from 1 on its
    // own: the first material and the first cross-section both have id 1. An object made by
    // another model would bring the number it has there, which may name something else here.
    py::object id = object.attr("id"_py);
    return a.global("_ReferenceElement"_py)(id, type_name);
}

/// `value` when it is true, else `fallback()`: None, 0 and "" all count as missing.
template <class Fallback>
py::object present_or(py::handle value, Fallback fallback) {
    // The test is truth, not `is None`, so an explicit 0 for a strength or "" for a name gives the
    // default. The fallback is a callable so that its table lookup runs when it is needed and not
    // before: a caller who passes both `name` and `fck_28` for a concrete never touches the grade
    // tables.
    if (rt::truthy(value)) return py::reinterpret_borrow<py::object>(value);
    return fallback();
}

/// A grade's row in one of the module's tables.
py::object row(const Args& a, py::handle table, py::handle grade) { return rt::getitem(a.global(table), grade); }

/// `value` × `factor`, as Python multiplies them.
py::object times(py::handle value, double factor) { return value * py::float_(factor); }

/// __init__(self, project_data=None, code_settings=None)
py::object init(const Args& a) {
    auto [self, project_data, code_settings] = a.unpack<3>();
    // The ids come from the lengths of these lists, so they must exist and be empty before the
    // first factory runs. The attribute names are the ones `_serialize` reads; a list added here
    // reaches the document only if it is added there too.
    for (py::handle list : {"_mat_concrete_list"_py, "_mat_reinforcement_list"_py, "_cross_section_list"_py,
                            "_reinforced_cross_section_list"_py, "_check_member_list"_py, "_check_section_list"_py,
                            "_attribute_list"_py}) {
        // A new list is made on each pass, so the attributes do not share one and two models do
        // not share any.
        rt::setattr(self, list, py::list());
    }
    // A missing project data object is built per model at call time rather than being a default in
    // the signature, which would be one object shared between models.
    rt::setattr(
        self, "_project_data"_py,
        rt::truthy(project_data) ? py::reinterpret_borrow<py::object>(project_data) : a.global("ProjectData"_py)());
    rt::setattr(
        self, "_code_settings"_py,
        rt::truthy(code_settings) ? py::reinterpret_borrow<py::object>(code_settings) : a.global("CodeSettings"_py)());
    return {};
}

/// _create_matconcrete_ec2(self, base_material, name=None, e_modulus=32800, ...)
py::object create_matconcrete_ec2(const Args& a) {
    // The names are bound by position, so their order must stay that of the declared signature:
    // `self`, `base_material`, `name` and then the 18 parameters of QUORLA_CONCRETE_TAIL, 21 in
    // all.
    auto [self, base_material, name, e_modulus, g_modulus, poisson, unit_mass, specific_heat, thermal_expansion,
          thermal_conductivity, is_default, order_in_code, thermal_state, fck_28, stone_diameter, cement_class,
          aggregate_type, diagram_type, silica_fume, plain_concrete_diagram, dep_params] = a.unpack<21>();
    // The id is the position the material is about to take: with two materials listed it is 3.
    // That holds as long as items are appended once and not removed; taking one out of the list
    // would make the next id repeat one already in use.
    py::int_ id = next_id(a, "_mat_concrete_list"_py);
    // The grade's row is looked up inside the fallback, so a grade without a row raises here only
    // when no name was passed.
    py::object the_name =
        present_or(name, [&] { return rt::getitem(row(a, "_MATERIAL_NAMES"_py, base_material), "name"_py); });
    py::object fck =
        present_or(fck_28, [&] { return rt::getitem(row(a, "_MATERIAL_PROPERTIES"_py, base_material), "fck"_py); });
    // Callers and the table give strengths in MPa, the material object takes Pa: an `fck_28` of 30
    // becomes 30000000.0. The factor is a float, so an integer input also comes out as a float.
    py::object fck_pa = times(fck, 1000000);
    py::object state = present_or(thermal_state, [&] { return a.global("ThermalState"_py)(); });
    // The moduli are scaled in the same way: the default 32800 MPa is passed on as 3.28e10 Pa.
    // They have no table lookup, so the signature's default applies whatever the grade is.
    py::object e = times(e_modulus, 1000000);
    py::object g = times(g_modulus, 1000000);
    // The arguments go by position, so this sequence has to follow the constructor of
    // `MatConcreteEc2`. Two neighbouring floats exchanged here would raise no error and would
    // simply give a wrong material.
    py::object material = a.global("MatConcreteEc2"_py)(
        id, the_name, e, g, poisson, unit_mass, specific_heat, thermal_expansion, thermal_conductivity, is_default,
        order_in_code, state, fck_pa, stone_diameter, cement_class, aggregate_type, diagram_type, silica_fume,
        plain_concrete_diagram, dep_params);
    // Listing comes after construction: if the constructor raises, the list is unchanged and the
    // id just computed is handed out again by the next call.
    a.attr("_mat_concrete_list"_py).attr("append"_py)(material);
    return material;
}

/// _create_matreinforcement_ec2(self, base_material, name=None, e_modulus=200000, ...)
py::object create_matreinforcement_ec2(const Args& a) {
    // The order is `self`, `base_material`, `name` and then the 19 parameters of
    // QUORLA_REINFORCEMENT_TAIL. `class_` and `type_` carry an underscore because `class` is a
    // keyword and `type` a builtin in Python.
    auto [self, base_material, name, e_modulus, g_modulus, poisson, unit_mass, specific_heat, thermal_expansion,
          thermal_conductivity, is_default, order_in_code, thermal_state, bar_surface, fyk, ftk_by_fyk, epsuk, ftk,
          class_, type_, fabrication, diagram_type] = a.unpack<22>();
    py::int_ id = next_id(a, "_mat_reinforcement_list"_py);
    py::object the_name =
        present_or(name, [&] { return rt::getitem(row(a, "_MATERIAL_NAMES"_py, base_material), "name"_py); });
    py::object state = present_or(thermal_state, [&] { return a.global("ThermalState"_py)(); });
    // Reads one value of the grade's row on demand. When `fyk`, `ftk_by_fyk`, `epsuk` and `ftk`
    // are all passed, the property table is not consulted, so the grade need not have a row there.
    auto property = [&](py::handle key) { return rt::getitem(row(a, "_MATERIAL_PROPERTIES"_py, base_material), key); };
    // MPa to Pa, after the default has been chosen, so passed values and table values are scaled
    // alike: 500 becomes 5e8.
    py::object fyk_pa = times(present_or(fyk, [&] { return property("fyk"_py); }), 1000000);
    // The ratio of tensile to yield strength has no unit and is stored unscaled. It does not enter
    // the tensile strength below, which comes from `ftk` or from the table.
    py::object k = present_or(ftk_by_fyk, [&] { return property("ftk_by_fyk"_py); });
    // The default tensile strength always comes from the table, whatever fyk or k were passed.
    py::object ftk_mpa = present_or(ftk, [&] {
        // Passing `fyk=600` alone therefore raises the yield strength but leaves the tensile
        // strength at the grade's own fyk times its own k. `Model.create_reinforcement_material`
        // avoids this by computing `ftk` itself and passing it.
        py::object table_fyk = property("fyk"_py);
        py::object table_k = property("ftk_by_fyk"_py);
        return table_fyk * table_k;
    });
    py::object ftk_pa = times(ftk_mpa, 1000000);
    // The strain is given in units of 1e-4 and stored as a plain ratio: 500 becomes 0.05. The
    // table holds the same unit as the parameter, since both go through this factor.
    py::object strain = times(present_or(epsuk, [&] { return property("epsuk"_py); }), 0.0001);
    py::object e = times(e_modulus, 1000000);
    py::object g = times(g_modulus, 1000000);
    // Positional again, and in the constructor's order rather than the signature's: here `ftk_pa`
    // follows the strain, and the scaled values stand where the MPa values were.
    py::object material = a.global("MatReinforcementEc2"_py)(
        id, the_name, e, g, poisson, unit_mass, specific_heat, thermal_expansion, thermal_conductivity, is_default,
        order_in_code, state, bar_surface, fyk_pa, k, strain, ftk_pa, class_, type_, fabrication, diagram_type);
    a.attr("_mat_reinforcement_list"_py).attr("append"_py)(material);
    return material;
}

/// _create_cross_section_component(self, name=None)
py::object create_cross_section_component(const Args& a) {
    auto [self, name] = a.unpack<2>();
    py::int_ id = next_id(a, "_cross_section_list"_py);
    // A component section without a name keeps an empty one; no label is made from the id, unlike
    // reinforced sections, members and check sections.
    py::object the_name = present_or(name, [] { return py::reinterpret_borrow<py::object>(""_py); });
    // The section starts with no outline. The caller adds its polygons afterwards with
    // `create_component` on the returned object, as `_create_1d_section` does.
    py::object section = a.global("CrossSectionComponent"_py)(id, the_name);
    a.attr("_cross_section_list"_py).attr("append"_py)(section);
    return section;
}

/// _create_cross_section_parameter(self, cross_section_type, material, name=None, **parameters)
py::object create_cross_section_parameter(const Args& a) {
    auto [self, cross_section_type, material, name, parameters] = a.unpack<5>();
    // Parameter sections and component sections share one list and so one numbering: a parameter
    // section made after one component section gets id 2. A reference to a "CrossSection" is
    // therefore unambiguous without saying which of the two classes it is.
    py::int_ id = next_id(a, "_cross_section_list"_py);
    py::object the_name = present_or(name, [] { return py::reinterpret_borrow<py::object>(""_py); });
    py::object material_reference = reference(a, material, "MatConcrete"_py);
    // The shape's dimensions are spread out again as keywords, for example `Width=0.5,
    // Height=1.0`, so the constructor receives them by name. They are not checked here against the
    // cross-section type.
    py::object section = rt::call(a.global("CrossSectionParameter"_py))(id, the_name, cross_section_type,
                                                                        material_reference, rt::kwargs(parameters));
    a.attr("_cross_section_list"_py).attr("append"_py)(section);
    return section;
}

/// _create_reinforced_cross_section(self, cross_section, name=None)
py::object create_reinforced_cross_section(const Args& a) {
    auto [self, cross_section, name] = a.unpack<3>();
    py::int_ id = next_id(a, "_reinforced_cross_section_list"_py);
    // The default label is built from the id, so the first reinforced section is called "R1". The
    // id has to be computed before the name for this.
    py::object the_name = present_or(name, [&] { return rt::cat("R"_py, id); });
    // The section is named by the id it has now, so it must already have come out of one of the
    // two cross-section factories.
    py::object section_reference = reference(a, cross_section, "CrossSection"_py);
    py::object section = a.global("ReinforcedCrossSection"_py)(id, the_name, section_reference);
    a.attr("_reinforced_cross_section_list"_py).attr("append"_py)(section);
    return section;
}

/// _create_check_member1d(self, name=None)
py::object create_check_member1d(const Args& a) {
    auto [self, name] = a.unpack<2>();
    py::int_ id = next_id(a, "_check_member_list"_py);
    // The default has a blank between letter and number, giving "M 1", where reinforced sections
    // and check sections get "R1" and "S1".
    py::object the_name = present_or(name, [&] { return rt::cat("M "_py, id); });
    py::object member = a.global("CheckMember1D"_py)(id, the_name);
    a.attr("_check_member_list"_py).attr("append"_py)(member);
    return member;
}

/// _add_check_section(self, check_member, reinf_section, description=None)
py::object add_check_section(const Args& a) {
    auto [self, check_member, reinf_section, description] = a.unpack<4>();
    py::int_ id = next_id(a, "_check_section_list"_py);
    py::object the_description = present_or(description, [&] { return rt::cat("S"_py, id); });
    // The check section is the link between a member and a reinforced section: it holds both as
    // references, which is why both must be created first. Several check sections may name the
    // same member.
    py::object member_reference = reference(a, check_member, "CheckMember"_py);
    py::object section_reference = reference(a, reinf_section, "ReinforcedCrossSection"_py);
    py::object section = a.global("StandardCheckSection"_py)(id, the_description, member_reference, section_reference);
    a.attr("_check_section_list"_py).attr("append"_py)(section);
    return section;
}

/// _add_member_data_ec2(self, member, member_type, two_way_slab_type, calculation_setup=None, ...)
py::object add_member_data_ec2(const Args& a) {
    auto [self, member, member_type, two_way_slab_type, calculation_setup, coeff_kx_for_wmax, exposure_class_data,
          creep_coefficient, relative_humidity] = a.unpack<9>();
    // Member data has no id or name of its own; it is tied to its member by this reference alone.
    // Calling this twice for one member appends two entries, since nothing looks for an earlier
    // one.
    py::object element = reference(a, member, "CheckMember"_py);
    py::object data = a.global("ConcreteMemberDataEc2"_py)(element, member_type, two_way_slab_type, calculation_setup,
                                                           coeff_kx_for_wmax, exposure_class_data, creep_coefficient,
                                                           relative_humidity);
    // The entry is not returned, so after this call it is reachable only through the attribute
    // list.
    a.attr("_attribute_list"_py).attr("append"_py)(data);
    return {};
}

/// `json.loads(text)` for the text of a check model document, read a value at a time so that other
/// threads run in between, as they do between the `default` calls of the writing: the members of
/// the outer object, and the items of the arrays among them, each by the standard decoder's
/// scanner. Text of any other shape, and any value the scanner refuses, is read by `json.loads`
/// as a whole, which gives the result or raises its error at the same place.
py::object read_document_stepwise(py::handle json, py::handle text) {
    // The way out for whatever the stepwise reading does not handle. It starts again from the
    // beginning of the text and drops what was collected so far, so a partly filled result is
    // never returned.
    auto whole = [&] { return json.attr("loads"_py)(text); };
    // The scanner counts characters while the view below counts bytes, and the two agree for ASCII
    // only. `json.dumps` escapes other characters by default, so the model document passes this
    // test; a str subclass or other text is read as a whole.
    if (!PyUnicode_CheckExact(text.ptr()) || !PyUnicode_IS_ASCII(text.ptr())) return whole();
    // ASCII: a byte offset is the character index the scanner takes. The str is immutable and held.
    const std::string_view t(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text.ptr())),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())));
    // The one reading position, moved by the three helpers below and by the loops. At the top of
    // the outer loop it stands on the opening quote of a key, at the top of the inner loop on the
    // first character of an item.
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    };
    // The bound is tested before the character, so text that breaks off early answers false here
    // and ends in `whole()` instead of a read past the end.
    auto at = [&](char c) { return i < t.size() && t[i] == c; };
    py::object decoder_type = rt::getattr(json, "JSONDecoder"_py, py::none());
    if (decoder_type.is_none()) return whole();
    // `scan_once` takes the text and an index and returns the value found there with the index
    // just behind it. It is reached by `getattr` with a default, so a `json` module without it
    // leads to `json.loads` instead of an AttributeError.
    py::object scan = rt::getattr(decoder_type(), "scan_once"_py, py::none());
    if (scan.is_none()) return whole();
    // The value at `i`, or nothing where the scanner finds none (StopIteration) or refuses one.
    auto value = [&]() -> py::object {
        PyObject* got = PyObject_CallFunction(scan.ptr(), "On", text.ptr(), static_cast<Py_ssize_t>(i));
        if (!got) {
            // A failed scan means "not readable this way" only for these two types; the decoder's
            // own error is a ValueError. Others, such as a MemoryError or a KeyboardInterrupt,
            // must get through, because a second reading would hide them.
            if (!PyErr_ExceptionMatches(PyExc_StopIteration) && !PyErr_ExceptionMatches(PyExc_ValueError))
                throw py::error_already_set();
            // The Python error has to be cleared before the next call into the interpreter, which
            // `whole()` is about to make.
            PyErr_Clear();
            // An empty handle, not None, marks the failure: a JSON `null` comes back as None and
            // is a valid value.
            return {};
        }
        auto pair = py::reinterpret_steal<py::object>(got);
        auto [item, end] = rt::unpack<2>(pair);
        // The position moves only after a successful scan. In `{"a": [1, 2]}` the key is scanned
        // at 1 and ends at 4, on the colon; the items are scanned at 7 and 10 and end at 8 and 11;
        // the last brace is at 12, and the position ends at 13, the length.
        i = static_cast<std::size_t>(rt::index(end));
        return item;
    };
    py::dict out;
    skip_space();
    if (!at('{')) return whole();
    ++i;
    skip_space();
    // The loop below expects at least one member, so an empty object is left to `json.loads`.
    if (at('}')) return whole();
    for (;;) {
        rt::check_signals();
        // The scanner would accept a number or an array at this place too, so the quote is tested
        // first to make sure that the key is a string. The same test catches a comma before the
        // closing brace: in `{"a": 1,}` it meets `}` and `json.loads` raises the error.
        if (!at('"')) return whole();
        py::object key = value();
        if (!key) return whole();
        skip_space();
        if (!at(':')) return whole();
        ++i;
        skip_space();
        py::object member;
        // Only arrays directly under the outer object are split into items. An array or object
        // further down, such as the pair of class name and object that forms an item of the model
        // lists, is read by the scanner in one call.
        if (at('[')) {
            ++i;
            skip_space();
            py::list items;
            // An empty array is settled before the item loop, which begins by scanning a value and
            // would find none at the bracket.
            if (at(']')) {
                ++i;
            } else {
                for (;;) {
                    rt::check_signals();
                    py::object item = value();
                    // This also covers a comma before the closing bracket: the scanner finds no
                    // value at `]`, and the whole text goes to `json.loads`, which reports it.
                    if (!item) return whole();
                    items.append(item);
                    skip_space();
                    if (at(']')) break;
                    if (!at(',')) return whole();
                    ++i;
                    skip_space();
                }
                // The inner loop stops on the bracket without passing it. This step puts the
                // position where the scanner would have left it, just behind the array, so both
                // branches meet in the same state.
                ++i;
            }
            member = items;
        } else if (!(member = value())) {
            return whole();
        }
        // A key that occurs twice keeps its last value, as with `json.loads`.
        out[key] = member;
        skip_space();
        if (at('}')) break;
        if (!at(',')) return whole();
        ++i;
        skip_space();
    }
    ++i;
    skip_space();
    // Text left over after the closing brace is an error for `json.loads`, so it must not be
    // accepted silently here.
    if (i != t.size()) return whole();
    return out;
}

/// _serialize(self): the check model document, written through _EnumEncoder and read back.
py::object serialize(const Args& a) {
    py::dict document;
    auto pairs = [&](py::handle list_name) {
        py::list out;
        // The list is looked up on the model when the document is written, so objects added up to
        // that moment are included, in the order of their ids.
        for (py::handle object : rt::iterate(a.attr(list_name))) {
            rt::check_signals();
            // The class name has to travel beside the object because the object's own dictionary
            // is written without it, and one list may mix classes: the cross-section list holds
            // both `CrossSectionComponent` and `CrossSectionParameter`.
            py::object class_name = py::type::handle_of(object).attr("__name__"_py);
            // The object goes in as it is. It becomes a dictionary only during `dumps`, when the
            // encoder meets it and calls its `_serialize`.
            out.append(py::make_tuple(class_name, object));
        }
        return out;
    };
    document["mat_concrete_list"_py] = pairs("_mat_concrete_list"_py);
    document["mat_reinforcement_list"_py] = pairs("_mat_reinforcement_list"_py);
    document["cross_section_list"_py] = pairs("_cross_section_list"_py);
    document["reinforced_cross_section_list"_py] = pairs("_reinforced_cross_section_list"_py);
    document["check_member_list"_py] = pairs("_check_member_list"_py);
    document["check_section_list"_py] = pairs("_check_section_list"_py);
    document["attribute_list"_py] = pairs("_attribute_list"_py);
    // Project data and code settings are single objects and are stored without a class name,
    // unlike the list items above.
    document["project_data"_py] = a.attr("_project_data"_py);
    document["code_settings"_py] = a.attr("_code_settings"_py);
    py::object json = a.global("json"_py);
    py::object encoder = a.global("_EnumEncoder"_py);
    // The encoder class is passed, not an instance; `dumps` creates it and calls its `default` for
    // each value that JSON has no form for, which here means the model's objects and enumeration
    // members.
    py::object text = rt::call_method(json, "dumps"_py)(document, rt::kw<"cls">(encoder));
    // Reading the text back turns everything into plain dicts, lists, strings and numbers that are
    // separate from the model: the pairs return as two-item lists, and later changes to the model
    // do not show in the result.
    return read_document_stepwise(json, text);
}

/// generate_xml_input(self, *, as_file=False): the input XML the template service makes of the
/// gzipped, base64-encoded model document.
py::object generate_xml_input(const Args& a) {
    auto [self, as_file] = a.unpack<2>();
    py::object document = a.attr("_serialize"_py)();
    // A plain `dumps` is enough this time, without the encoder, because `_serialize` has already
    // reduced the document to basic types. `encode` gives the bytes that gzip needs.
    py::object data = a.global("json"_py).attr("dumps"_py)(document).attr("encode"_py)();
    py::object gzip = a.global("gzip"_py);
    py::object base64 = a.global("base64"_py);
    py::object compressed = rt::call_method(gzip, "compress"_py)(data, rt::kw<"compresslevel">(9));
    py::dict payload;
    // Base64 yields bytes, which a JSON payload cannot hold, hence the decoding to a str. The
    // service answers in the same wrapping, which is undone below in reverse order.
    payload["input"_py] = base64.attr("b64encode"_py)(compressed).attr("decode"_py)();
    py::object reply;
    try {
        // The request is the only call in the try block that does real work, so errors from
        // serializing or compressing the model are not mistaken for a failure of the service.
        reply = rt::call(a.global("_post_on_addon_endpoint"_py))("fillquorlatemplate/v3/jobs/"_py, payload,
                                                                 rt::kw<"timeout">(60));
    } catch (py::error_already_set& e) {
        // Other exceptions, a timeout of another type for instance, go on to the caller unchanged.
        // Only `InternalError` is turned into the advice to check the model.
        if (!e.matches(a.global("InternalError"_py))) throw;
        // raise Exception(...) from e
        py::object error = a.global("Exception"_py)("Input file could not be generated, please check your model"_py);
        // The caught error is given as cause and also as context, which is the state Python leaves
        // behind after `raise ... from e` inside an except block.
        rt::raise_from(error, e.value(), e.value());
    }
    // The field holds base64 text of gzipped XML. It is read outside the try, so a reply that
    // lacks it or cannot be unpacked raises its own error and not the message above.
    py::object input_file = rt::getitem(reply, "input_file"_py);
    py::object xml = gzip.attr("decompress"_py)(base64.attr("b64decode"_py)(input_file));
    // Both results wrap the same XML bytes. The `BytesIO` is fresh and stands at its start, so it
    // can be read at once.
    if (rt::truthy(as_file)) return a.global("File"_py).attr("from_data"_py)(xml);
    return a.global("BytesIO"_py)(xml);
}

}  // namespace model_base

namespace enum_encoder {

/// default(self, o): the standard refusal first, then an enumeration's value or the object's
/// own dictionary.
py::object default_(const Args& a) {
    auto [self, o] = a.unpack<2>();
    try {
        // `json.JSONEncoder.default` raises a TypeError for whatever it is given, so with the
        // standard encoder as the parent the work is done below. Only that type is swallowed;
        // another exception passes through.
        return rt::super(a).attr("default"_py)(o);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    // An enumeration member is tested first and replaced by its value, which the encoder then
    // writes in turn.
    if (rt::isinstance(o, a.global("Enum"_py))) return o.attr("value"_py);
    // Anything else must have a `_serialize` method; an object without one ends in an
    // AttributeError. The returned dictionary goes back through the encoder, so enumerations and
    // objects nested in it come here again, one level at a time.
    return o.attr("_serialize"_py)();
}

}  // namespace enum_encoder

namespace open_model {

/// A public method that hands all its arguments to the private factory `Target`, by position.
template <rt::Literal Target>
py::object forward(const Args& a) {
    // The slice drops `self`, which the bound method supplies again. The rest arrives complete and
    // in declared order, keyword-only parameters and defaults included, so a public signature must
    // list its parameters in the same order as the private one. The shared QUORLA_*_TAIL macros
    // keep the long lists equal.
    return a.attr(rt::interned<Target>())(*a.slice(1));
}

/// create_cross_section_parameter(self, cross_section_type, material, name=None, **parameters)
py::object create_cross_section_parameter(const Args& a) {
    auto [self, cross_section_type, material, name, parameters] = a.unpack<5>();
    // `forward` cannot serve here: it would pass the collected dictionary as one more positional
    // argument, while the factory expects the dimensions as keywords.
    return rt::call_method(self, "_create_cross_section_parameter"_py)(cross_section_type, material, name,
                                                                       rt::kwargs(parameters));
}

/// __init__(self, *, project_data=None, code_settings=None)
py::object init(const Args& a) {
    auto [self, project_data, code_settings] = a.unpack<3>();
    // The public constructor takes keywords only, the one of `_Model` also takes positions, so the
    // two values can go on in order. `Model` uses this same function; it works for both because
    // the parent is found through `rt::super` and is not named here.
    rt::super(a).attr("__init__"_py)(project_data, code_settings);
    return {};
}

}  // namespace open_model

namespace prototype {

/// _SectionPrototype.__init__(self): nothing to keep.
py::object nothing(const Args&) { return {}; }

// Together with `rect_parameters` this supplies what `_create_cross_section_parameter` needs, so
// `_create_1d_section` can build the section without knowing that it is a rectangle.
py::object rect_type(const Args& a) { return a.global("CrossSectionType"_py).attr("RECT"_py); }

// The keys are the keywords documented for RECT, and they become keyword arguments later, so their
// spelling and capitals matter. `RectSection(0.5, 1.0)` gives Width 0.5 and Height 1.0. A new
// dictionary is built at each reading, from the sizes the prototype holds at that time.
py::object rect_parameters(const Args& a) {
    py::dict parameters;
    parameters["Width"_py] = a.attr("_width"_py);
    parameters["Height"_py] = a.attr("_height"_py);
    return parameters;
}

// `_create_1d_section` recognises a `GeneralShape` by its class and does not read this. The
// property still has to exist, because the base class declares it abstract and the class could not
// be instantiated without it.
py::object general_type(const Args& a) { return a.global("CrossSectionType"_py).attr("GENERAL"_py); }

// Empty because the shape is held as polygons in `_outline` and `_openings`, which
// `_create_1d_section` reads directly.
py::object general_parameters(const Args&) { return py::dict(); }

}  // namespace prototype

namespace member {

/// A new list of the items of the property `Name` of the stored object `Holder`.
template <rt::Literal Holder, rt::Literal Name>
py::object listed(const Args& a) {
    // The list is a copy but its items are the stored objects. Appending to it does not add a bar,
    // stirrup or extreme to the model; the `create_` methods do that.
    return rt::list(a.attr(rt::interned<Holder>()).attr(rt::interned<Name>()));
}

/// create_bar(self, coordinates, diameter, material)
py::object create_bar(const Args& a) {
    auto [self, coordinates, diameter, material] = a.unpack<4>();
    // Geometry goes to the reinforced cross-section, `_quorla`. What that call returns is dropped,
    // and the member's method gives None as its signature declares; the new bar can be reached
    // through `bars`.
    a.attr("_quorla"_py).attr("create_bar"_py)(coordinates, diameter, material);
    return {};
}

/// create_bar_layer(self, *, origin, diameter, material, number_of_bars, delta_y=None, delta_z=None)
py::object create_bar_layer(const Args& a) {
    auto [self, origin, diameter, material, number_of_bars, delta_y, delta_z] = a.unpack<7>();
    // `delta_y` and `delta_z` are passed on even when they are None. Neither they nor the number
    // of bars is checked here; that is left to the section's method.
    rt::call_method(a.attr("_quorla"_py), "create_bar_layer"_py)(
        rt::kw<"origin">(origin), rt::kw<"diameter">(diameter), rt::kw<"material">(material),
        rt::kw<"number_of_bars">(number_of_bars), rt::kw<"delta_y">(delta_y), rt::kw<"delta_z">(delta_z));
    return {};
}

/// create_stirrup(self, points, diameter, material, distance, shear_check=None, ...)
py::object create_stirrup(const Args& a) {
    auto [self, points, diameter, material, distance, shear_check, torsion_check, mandrel_diameter_factor,
          anchorage_length] = a.unpack<9>();
    // These eight go by position, so their order must match the section's own `create_stirrup`. An
    // option left out arrives there as an explicit None and not as a missing argument.
    a.attr("_quorla"_py)
        .attr("create_stirrup"_py)(points, diameter, material, distance, shear_check, torsion_check,
                                   mandrel_diameter_factor, anchorage_length);
    return {};
}

/// create_extreme(self, *, description=None, accidental=None, ...)
py::object create_extreme(const Args& a) {
    auto [self, description, accidental, fatigue, frequent, fundamental, characteristic, quasi_permanent] =
        a.unpack<8>();
    // Loads belong to the check section, while bars and stirrups belong to the reinforced
    // cross-section; that is why a member keeps both objects.
    rt::call_method(a.attr("_check_section"_py), "create_extreme"_py)(
        rt::kw<"description">(description), rt::kw<"accidental">(accidental), rt::kw<"fatigue">(fatigue),
        rt::kw<"frequent">(frequent), rt::kw<"fundamental">(fundamental), rt::kw<"characteristic">(characteristic),
        rt::kw<"quasi_permanent">(quasi_permanent));
    return {};
}

}  // namespace member

namespace member_model {

/// create_concrete_material(self, base_material, name=None, *, unit_mass=2500, fck=None, ...)
py::object create_concrete_material(const Args& a) {
    auto [self, base_material, name, unit_mass, fck, stone_diameter, cement_class, aggregate_type, diagram_type,
          silica_fume, plain_concrete_diagram, dep_params] = a.unpack<12>();
    // `fck` changes its name to `fck_28` on the way and stays in MPa, since the factory does the
    // scaling; None makes it take the grade's value. Parameters not offered here keep the
    // factory's defaults, so the E-modulus is 32800 MPa.
    return rt::call_method(self, "_create_matconcrete_ec2"_py)(
        base_material, name, rt::kw<"unit_mass">(unit_mass), rt::kw<"fck_28">(fck),
        rt::kw<"stone_diameter">(stone_diameter), rt::kw<"cement_class">(cement_class),
        rt::kw<"aggregate_type">(aggregate_type), rt::kw<"diagram_type">(diagram_type),
        rt::kw<"silica_fume">(silica_fume), rt::kw<"plain_concrete_diagram">(plain_concrete_diagram),
        rt::kw<"dep_params">(dep_params));
}

/// create_reinforcement_material(self, base_material, name=None, *, unit_mass=7850, ...): ftk is
/// passed explicitly so that it follows a given fyk or k.
py::object create_reinforcement_material(const Args& a) {
    auto [self, base_material, name, unit_mass, e_modulus, fyk, ftk_by_fyk, epsuk, type_, bar_surface, class_,
          fabrication, diagram_type] = a.unpack<13>();
    // The same lookup as in the factory, but needed here already, because the tensile strength is
    // computed before the factory is called.
    auto property = [&](py::handle key) {
        return rt::getitem(model_base::row(a, "_MATERIAL_PROPERTIES"_py, base_material), key);
    };
    py::object the_fyk = model_base::present_or(fyk, [&] { return property("fyk"_py); });
    py::object k = model_base::present_or(ftk_by_fyk, [&] { return property("ftk_by_fyk"_py); });
    // Uses the values that will really apply, passed or from the table: `fyk=500` with
    // `ftk_by_fyk=1.2` gives 600 MPa. Left out, `ftk` would fall back to the table's product in
    // the factory and ignore both.
    py::object ftk = the_fyk * k;
    // The strengths are handed over in MPa and must not be scaled here, or the factor of one
    // million would be applied twice. `epsuk` may still be None, as its default is chosen in the
    // factory.
    return rt::call_method(self, "_create_matreinforcement_ec2"_py)(
        base_material, name, rt::kw<"unit_mass">(unit_mass), rt::kw<"e_modulus">(e_modulus), rt::kw<"fyk">(the_fyk),
        rt::kw<"ftk_by_fyk">(k), rt::kw<"ftk">(ftk), rt::kw<"epsuk">(epsuk), rt::kw<"type_">(type_),
        rt::kw<"bar_surface">(bar_surface), rt::kw<"class_">(class_), rt::kw<"fabrication">(fabrication),
        rt::kw<"diagram_type">(diagram_type));
}

/// _create_1d_section(self, member_type, cs, material, ...): the cross-section, reinforced
/// cross-section, check member, check section and member data of one member.
py::object create_1d_section(const Args& a) {
    auto [self, member_type, cs, material, calculation_control, name, quorla_name, exposure_classes, coeff_kx,
          creep_coefficient, relative_humidity, design_member_name] = a.unpack<12>();
    py::object cross_section;
    // Polygon shapes become a component section; other prototypes must describe themselves through
    // `_type` and `_parameters`. A new parametric prototype therefore needs no change here.
    if (rt::isinstance(cs, a.global("GeneralShape"_py))) {
        py::object outline = cs.attr("_outline"_py);
        py::object openings = cs.attr("_openings"_py);
        // The prototype is checked before anything is listed: a failed member leaves no trace.
        auto check = [&](py::handle polygon, py::handle message) {
            // Three points are the least that enclose an area. The closing point need not be
            // repeated, so a triangle is given as exactly three.
            if (py::len(polygon) < 3) rt::raise(PyExc_ValueError, message);
        };
        check(outline, "'outline' of subcomponent of CrossSectionComponent should have at least three points"_py);
        // None means that there are no openings and cannot be iterated, so it is tested first. An
        // empty sequence passes through the loop without a check.
        if (!openings.is_none()) {
            for (const py::object& opening : rt::iterate(openings)) {
                check(opening,
                      "'openings' of subcomponent of CrossSectionComponent should have at least three points"_py);
            }
        }
        cross_section = a.attr("_create_cross_section_component"_py)();
        // The section was made without a name, so its name is empty. It gets its polygon and
        // material here, and `openings` is passed on even when it is None.
        rt::call_method(cross_section, "create_component"_py)(outline, material, rt::kw<"openings">(openings));
    } else {
        py::object type = cs.attr("_type"_py);
        py::object parameters = cs.attr("_parameters"_py);
        // The null stands for a Python None as the section's name, which the factory turns into an
        // empty one. It fills the position so that the dimensions can follow as keywords.
        cross_section = rt::call_method(self, "_create_cross_section_parameter"_py)(type, material, nullptr,
                                                                                    rt::kwargs(parameters));
    }
    // The order from here on is fixed by the references: the reinforced section names the
    // cross-section, the check section names member and reinforced section, and the member data
    // names the member. Each must have its id before the next is made.
    py::object reinforced = a.attr("_create_reinforced_cross_section"_py)(cross_section, quorla_name);
    py::object check_member = a.attr("_create_check_member1d"_py)(design_member_name);
    // `name` becomes the description of the check section, with "S1" and so on as its default;
    // `quorla_name` names the reinforced section and `design_member_name` the check member.
    py::object check_section = a.attr("_add_check_section"_py)(check_member, reinforced, name);
    // The factory requires a two-way slab type, so `SLAB` is given for beams, compression members
    // and one-way slabs alike; `member_type` tells them apart.
    py::object slab = a.global("TwoWaySlabType"_py).attr("SLAB"_py);
    // Several options change their names here: `calculation_control` becomes `calculation_setup`,
    // `coeff_kx` becomes `coeff_kx_for_wmax` and `exposure_classes` becomes `exposure_class_data`.
    rt::call_method(self, "_add_member_data_ec2"_py)(
        check_member, member_type, slab, rt::kw<"calculation_setup">(calculation_control),
        rt::kw<"coeff_kx_for_wmax">(coeff_kx), rt::kw<"exposure_class_data">(exposure_classes),
        rt::kw<"creep_coefficient">(creep_coefficient), rt::kw<"relative_humidity">(relative_humidity));
    // These are the two objects a `Member` needs, in the order of its constructor. The check
    // member is not returned; it stays in the model's list.
    return py::make_tuple(reinforced, check_section);
}

/// create_beam / create_compression_member / create_one_way_slab: one member of kind `Kind`.
template <rt::Literal Type, rt::Literal Kind>
py::object create_member(const Args& a) {
    // `design_member_name` comes before the exposure classes here but last in
    // `_create_1d_section`, so the two parameter lists must not be taken for the same.
    auto [self, cs, material, calculation_control, name, quorla_name, design_member_name, exposure_classes, coeff_kx,
          creep_coefficient, relative_humidity] = a.unpack<11>();
    py::object member_type = a.global("MemberType"_py).attr(rt::interned<Type>());
    // `design_member_name` goes by keyword because it is keyword-only in the receiving signature;
    // the ten values before it follow that signature's order.
    py::object made = rt::call_method(self, "_create_1d_section"_py)(
        member_type, cs, material, calculation_control, name, quorla_name, exposure_classes, coeff_kx,
        creep_coefficient, relative_humidity, rt::kw<"design_member_name">(design_member_name));
    auto [reinforced, check_section] = rt::unpack<2>(made);
    // The handle class is looked up by name in the module when the call is made. The handle copies
    // nothing: it holds the very objects that the model has listed, so bars and extremes added
    // through it appear in the next generated input.
    return a.global(rt::interned<Kind>())(reinforced, check_section);
}

}  // namespace member_model

// ---- Declarations ------------------------------------------------------------------------------

#define QUORLA_CONCRETE_TAIL                                                                                   \
    "e_modulus: float = 32800, g_modulus: float = 13667, poisson: float = 0.2, unit_mass: float = 2500, "      \
    "specific_heat: float = 0.6, thermal_expansion: float = 1e-05, thermal_conductivity: float = 45, "         \
    "is_default: bool = False, order_in_code: int = 1, thermal_state: ThermalState = None, "                   \
    "fck_28: float = None, stone_diameter: float = 0.016, cement_class: ConcCementClass = ConcCementClass.R, " \
    "aggregate_type: ConcAggregateType = ConcAggregateType.QUARTZITE, "                                        \
    "diagram_type: ConcDiagramType = ConcDiagramType.PARABOLIC, silica_fume: bool = False, "                   \
    "plain_concrete_diagram: bool = False, dep_params: ConcDependentParams = None -> MatConcreteEc2"

// Shared by the private factory and the public one, which differ in the `*, ` put before it. The
// order has to agree with the `unpack<22>` of `create_matreinforcement_ec2`; a parameter added
// here must be added there and counted. None marks the values that come from the grade tables.
#define QUORLA_REINFORCEMENT_TAIL                                                                          \
    "e_modulus: float = 200000, g_modulus: float = 83333, poisson: float = 0.2, unit_mass: float = 7850, " \
    "specific_heat: float = 0.6, thermal_expansion: float = 1e-05, thermal_conductivity: float = 45, "     \
    "is_default: bool = False, order_in_code: int = 1, thermal_state: ThermalState = None, "               \
    "bar_surface: BarSurface = BarSurface.RIBBED, fyk: float = None, ftk_by_fyk: float = None, "           \
    "epsuk: float = None, ftk: float = None, class_: ReinfClass = ReinfClass.B, "                          \
    "type_: ReinfType = ReinfType.BARS, fabrication: ReinfFabrication = ReinfFabrication.HOT_ROLLED, "     \
    "diagram_type: ReinfDiagramType = ReinfDiagramType.BILINEAR_INCLINED -> MatReinforcementEc2"

// The five optional values that follow the slab type in `_add_member_data_ec2` and in its public
// counterpart. They correspond to the last five names of the `unpack<9>` there.
#define QUORLA_MEMBER_DATA_TAIL                                                             \
    "calculation_setup: CalculationSetup = None, coeff_kx_for_wmax: float = None, "         \
    "exposure_class_data: ExposureClassesDataEc2 = None, creep_coefficient: float = None, " \
    "relative_humidity: float = None -> None"

// The common signature of the three member factories, matching the `unpack<11>` of
// `create_member`. It ends without a return type, so that each declaration can add its own.
#define QUORLA_MEMBER_FACTORY                                                                                    \
    "self, cs: SectionPrototype1D, material: MatConcrete, *, calculation_control: CalculationSetup = None, "     \
    "name: str = None, quorla_name: str = None, design_member_name: str = None, "                                \
    "exposure_classes: ExposureClassesDataEc2 = None, coeff_kx: float = None, creep_coefficient: float = None, " \
    "relative_humidity: float = None"

// `what` is joined to its neighbours by the compiler as adjacent string literals, so it has to be
// a literal itself and not a variable or an expression.
#define QUORLA_MEMBER_FACTORY_DOC(what)                                                                      \
    "\n        " what                                                                                        \
    "\n\n"                                                                                                   \
    "        :param cs: cross-section prototype.\n"                                                          \
    "        :param material: concrete material of the cross-section, made by `create_concrete_material`.\n" \
    "        :param calculation_control: calculation control settings.\n"                                    \
    "        :param name: name of the cross-section.\n"                                                      \
    "        :param quorla_name: name of the reinforced cross-section.\n"                                    \
    "        :param design_member_name: name of the design member ::version(v14.6.0).\n"                     \
    "        :param exposure_classes: corrosion exposure classes.\n"                                         \
    "        :param coeff_kx: (Dutch annex only) coefficient k_x according to 7.3.1.\n"                      \
    "        :param creep_coefficient: final value of the creep coefficient.\n"                              \
    "        :param relative_humidity: relative humidity in percent.\n"                                      \
    "        "

namespace {

void declare_model_base(rt::Module& m) {
    using namespace model_base;
    auto c = m.class_("_Model");
    c.def("__init__", "self, project_data: ProjectData = None, code_settings: CodeSettings = None -> None", init);
    // This gives out the object stored by the constructor, so a model created without project data
    // shows the default one, and changes made to that object reach the document.
    c.property("project_data", rt::stored<"_project_data">, nullptr, {.returns = "ProjectData"});
    c.property("code_settings", rt::stored<"_code_settings">, nullptr, {.returns = "CodeSettings"});
    c.def("_create_matconcrete_ec2", "self, base_material: ConcreteMaterial, name: str = None, " QUORLA_CONCRETE_TAIL,
          create_matconcrete_ec2);
    c.def("_create_matreinforcement_ec2",
          "self, base_material: ReinforcementMaterial, name: str = None, " QUORLA_REINFORCEMENT_TAIL,
          create_matreinforcement_ec2);
    c.def("_create_cross_section_component", "self, name: str = None -> CrossSectionComponent",
          create_cross_section_component);
    // `**parameters` arrives in the C++ function as one dictionary in the last slot, which is why
    // four named parameters are unpacked there as five values.
    c.def("_create_cross_section_parameter",
          "self, cross_section_type: CrossSectionType, material: MatConcrete, name: str = None, "
          "**parameters: Any -> CrossSectionParameter",
          create_cross_section_parameter);
    c.def("_create_reinforced_cross_section",
          "self, cross_section: CrossSection, name: str = None -> ReinforcedCrossSection",
          create_reinforced_cross_section);
    c.def("_create_check_member1d", "self, name: str = None -> CheckMember1D", create_check_member1d);
    c.def("_add_check_section",
          "self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, description: str = None "
          "-> CheckSection",
          add_check_section);
    c.def("_add_member_data_ec2",
          "self, member: CheckMember, member_type: MemberType, two_way_slab_type: "
          "TwoWaySlabType, " QUORLA_MEMBER_DATA_TAIL,
          add_member_data_ec2);
    c.def("generate_xml_input", "self, *, as_file: bool = False -> Union[BytesIO, File]", generate_xml_input,
          "\n"
          "        Generates the input file, the XML representation of the model for QUORLA.\n"
          "\n"
          "        Note: a generated input file is not necessarily a valid QUORLA model.\n"
          "\n"
          "        :param as_file: return as BytesIO (default) or File ::version(v13.5.0)\n"
          "        ");
    c.def("_serialize", "self -> Dict[str, Tuple[str, dict]]", serialize);
    c.create();

    // `_serialize` finds this class by its name in the module when it runs, so it may be declared
    // after `_Model`, but the name must stay the same in both places.
    auto encoder = m.class_("_EnumEncoder(json.JSONEncoder)", " To auto-serialize Enum type. ");
    encoder.def("default", "self, o: Any -> Any", enum_encoder::default_);
    encoder.create();
}

void declare_open_model(rt::Module& m) {
    using namespace open_model;
    auto c = m.class_("OpenModel(_Model)");
    c.def("__init__", "self, *, project_data: ProjectData = None, code_settings: CodeSettings = None -> None", init,
          "\n"
          "        Builds a model of QUORLA and generates its input XML file for `QuorlaAnalysis`. The\n"
          "        OpenModel follows the underlying interface of QUORLA; the alternative is `Model`.\n"
          "\n"
          "        Usage:\n"
          "\n"
          "        .. code-block:: python\n"
          "\n"
          "            model = OpenModel()\n"
          "            concrete = model.create_matconcrete_ec2(ConcreteMaterial.C30_37)\n"
          "            cs = model.create_cross_section_parameter(CrossSectionType.RECT, concrete,\n"
          "                                                      Width=0.5, Height=1.0)\n"
          "            reinforced = model.create_reinforced_cross_section(cs)\n"
          "            steel = model.create_matreinforcement_ec2(ReinforcementMaterial.B_500B)\n"
          "            reinforced.create_bar((0.2, -0.45), 0.02, steel)\n"
          "            member = model.create_check_member1d()\n"
          "            section = model.add_check_section(member, reinforced)\n"
          "            section.create_extreme(fundamental=LoadingULS(ResultOfInternalForces(N=-1e5)))\n"
          "            model.add_member_data_ec2(member, MemberType.BEAM, TwoWaySlabType.SLAB)\n"
          "            input_file = model.generate_xml_input()\n"
          "        ");
    // The `*, ` before the tail makes the optional values keyword-only for users, while the
    // private factory accepts them by position. `forward` depends on that difference.
    c.def("create_matconcrete_ec2", "self, base_material: ConcreteMaterial, name: str = None, *, " QUORLA_CONCRETE_TAIL,
          forward<"_create_matconcrete_ec2">, "Create a material concrete Ec2 object and add it to the model.");
    c.def("create_matreinforcement_ec2",
          "self, base_material: ReinforcementMaterial, name: str = None, *, " QUORLA_REINFORCEMENT_TAIL,
          forward<"_create_matreinforcement_ec2">,
          "Create a material reinforcement Ec2 object and add it to the model.");
    c.def("create_cross_section_component", "self, name: str = None -> CrossSectionComponent",
          forward<"_create_cross_section_component">,
          "Create a cross-section object defined by one or multiple components and add it to the model.");
    // Bound to its own function instead of `forward`, because of the `**parameters` that have to
    // be spread out again.
    c.def("create_cross_section_parameter",
          "self, cross_section_type: CrossSectionType, material: MatConcrete, name: str = None, "
          "**parameters: Any -> CrossSectionParameter",
          create_cross_section_parameter,
          "\n"
          "        Create a cross-section object defined by parameters and add it to the model.\n"
          "\n"
          "        :param material: made by `create_matconcrete_ec2`.\n"
          "        :param parameters: the keywords the cross-section type expects:\n"
          "\n"
          "            - O: D\n"
          "            - RECT: Width, Height\n"
          "            - TRAPEZOID: H, Bb, Bt\n"
          "            - IGN: H, Bh, Bs, Ts, Th, Tw\n"
          "            - IGH: H, Bh, Bs, Ts, Th, Tw, Bfh, Tfh\n"
          "            - BEAM_SHAPE_I_HAUNCH_CHAMFER: Bbf, Hbf, Hbfh, Bw, H, Htfh, Htf, Btf, Bwh\n"
          "            - TG: Height, Width, TopFlangeWidth, WallWidth\n"
          "            - TTFH: Height, Width, TopFlangeWidth, WallWidth, TopFlangeHaunch\n"
          "            - TGREV: Height, Width, TopFlangeWidth, WallWidth\n"
          "            - TCHAMFER_1: Height, Width, TopFlangeWidth, WallWidth, TopFlangeHaunch2, WallHaunch2\n"
          "            - TCHAMFER_2: Height, Width, TopFlangeWidth, WallWidth, TopFlangeHaunch2, WallHaunch1,\n"
          "              WallHaunch2\n"
          "            - TWH: Height, Width, TopFlangeWidth, WallWidth, WallHaunch\n"
          "            - TTFHREV: Height, Width, TopFlangeWidth, WallWidth, TopFlangeHaunch\n"
          "            - TWHREV: Height, Width, TopFlangeWidth, WallWidth, WallHaunch\n"
          "        ");
    c.def("create_reinforced_cross_section",
          "self, cross_section: CrossSection, name: str = None -> ReinforcedCrossSection",
          forward<"_create_reinforced_cross_section">,
          "\n"
          "        Create a reinforced cross-section object and add it to the model.\n"
          "\n"
          "        :param cross_section: made by `create_cross_section_parameter` or\n"
          "            `create_cross_section_component`.\n"
          "        ");
    c.def("create_check_member1d", "self, name: str = None -> CheckMember1D", forward<"_create_check_member1d">,
          "Create a member 1D check, which can be used in :meth:`~.add_check_section` and "
          ":meth:`~.add_member_data_ec2`.");
    c.def("add_check_section",
          "self, check_member: CheckMember, reinf_section: ReinforcedCrossSection, description: str = None "
          "-> CheckSection",
          forward<"_add_check_section">,
          "\n"
          "        Adds a single section check on the given CheckMember.\n"
          "\n"
          "        Note: `add_member_data_ec2` must be called afterwards.\n"
          "        ");
    // The public form puts a `*` before the optional values. Their order is that of the private
    // method, to which `forward` passes them by position.
    c.def("add_member_data_ec2",
          "self, member: CheckMember, member_type: MemberType, two_way_slab_type: TwoWaySlabType, "
          "*, " QUORLA_MEMBER_DATA_TAIL,
          forward<"_add_member_data_ec2">,
          "\n"
          "        Adds a concrete member Ec2 data to the model.\n"
          "\n"
          "        :param member: must already be in a check section.\n"
          "        :param member_type: must suit the reinforced section of that check section.\n"
          "        :param two_way_slab_type: must suit the reinforced section of that check section.\n"
          "        :param coeff_kx_for_wmax: (Dutch annex only) raises the limited crack width.\n"
          "        :param relative_humidity: in percent.\n"
          "        ");
    c.create();
}

void declare_prototypes(rt::Module& m) {
    using namespace prototype;
    constexpr auto abstract = rt::Decorator::abstract;
    auto base = m.class_("_SectionPrototype(ABC)", " Abstract base class of all section prototypes. ");
    // Abstract and yet with a body that does nothing, so that a subclass may call it through
    // `super` without an error. The two properties below have no usable result at this level.
    base.def("__init__", "self -> None", nothing, {.decorators = abstract});
    base.property("_type", rt::not_implemented, nullptr, {.decorators = abstract, .returns = "CrossSectionType"});
    base.property("_parameters", rt::not_implemented, nullptr, {.decorators = abstract, .returns = "dict"});
    base.create();

    // The three members are declared abstract again, so a subclass must supply its own
    // constructor, `_type` and `_parameters` before it can be instantiated. `RectSection` and
    // `GeneralShape` do so.
    auto one = m.class_("SectionPrototype1D(_SectionPrototype, ABC)",
                        " Abstract base class of all 1D (beam-like) section prototypes. ");
    one.def("__init__", "self -> None", rt::not_implemented, {.decorators = abstract});
    one.property("_type", rt::not_implemented, nullptr, {.decorators = abstract, .returns = "CrossSectionType"});
    one.property("_parameters", rt::not_implemented, nullptr, {.decorators = abstract, .returns = "dict"});
    one.create();

    auto rect = m.class_("RectSection(SectionPrototype1D)");
    // The arguments are stored in the order of the signature under the two names that
    // `rect_parameters` reads; renaming one means changing both places. The values are not checked
    // here.
    rect.def("__init__", "self, width: float, height: float -> None", rt::store<"_width", "_height">,
             "\n"
             "        Rectangular section.\n"
             "\n"
             "        The origin is located in the centroid of this section.\n"
             "\n"
             "        :param width: width of the section [m].\n"
             "        :param height: height of the section [m].\n"
             "        ");
    rect.property("_type", rect_type, nullptr, {.returns = "CrossSectionType"});
    rect.property("_parameters", rect_parameters, nullptr, {.returns = "dict"});
    rect.create();

    auto general = m.class_("GeneralShape(SectionPrototype1D)");
    // The polygons are stored unchecked. A shape with a two-point outline can therefore be
    // created, and the ValueError comes later, when a member is made from it. Since the shape
    // keeps no link to a model, it can be used for several members.
    general.def("__init__",
                "self, outline: Sequence[Tuple[float, float]], *, "
                "openings: Sequence[Sequence[Tuple[float, float]]] = None -> None",
                rt::store<"_outline", "_openings">,
                "\n"
                "        General cross-section, defined by a set of coordinates.\n"
                "\n"
                "        :param outline: vertices (y, z) [m] of the outer polygon; at least 3, closed automatically.\n"
                "        :param openings: openings, each a list of vertices (y, z) [m]; at least 3 per opening,\n"
                "            closed automatically.\n"
                "        ");
    general.property("_type", general_type, nullptr, {.returns = "CrossSectionType"});
    general.property("_parameters", general_parameters, nullptr, {.returns = "dict"});
    general.create();

    // A branch beside `SectionPrototype1D`, for shapes described by a thickness. The constructor
    // is abstract but stores its argument, so a subclass can pass the thickness up through
    // `super`.
    auto two = m.class_("_SectionPrototype2D(_SectionPrototype, ABC)",
                        " Abstract base class of all 2D (plate-like) section prototypes. ");
    two.def("__init__", "self, thickness: float -> None", rt::store<"_thickness">, {.decorators = abstract});
    two.property("_type", rt::not_implemented, nullptr, {.decorators = abstract, .returns = "CrossSectionType"});
    two.property("_parameters", rt::not_implemented, nullptr, {.decorators = abstract, .returns = "dict"});
    two.create();
}

void declare_members(rt::Module& m) {
    using namespace member;
    auto c = m.class_("Member", " Base class of all member types. ");
    // The order, reinforced section first and check section second, is the one in which
    // `create_member` passes them. The attribute names are used by `listed` and by the four
    // `create_` methods.
    c.def("__init__", "self, quorla: ReinforcedCrossSection, check_section: CheckSection -> None",
          rt::store<"_quorla", "_check_section">,
          "Do not use this __init__ directly, but create the object by a `Model` factory, e.g. "
          ":meth:`Model.create_beam`.");
    // Bars and stirrups are read from the reinforced section, extremes from the check section,
    // each time the property is used, so the lists follow later additions.
    c.property("bars", listed<"_quorla", "bars">, nullptr, {.returns = "List[ReinforcedBar]"});
    c.property("stirrups", listed<"_quorla", "stirrups">, nullptr, {.returns = "List[Stirrup]"});
    c.property("extremes", listed<"_check_section", "extremes">, nullptr, {.returns = "List[CheckSectionExtreme]"});
    c.def("create_bar", "self, coordinates: Tuple[float, float], diameter: float, material: MatReinforcement -> None",
          create_bar,
          "\n"
          "        Create a reinforced bar on the reinforced cross-section.\n"
          "\n"
          "        :param coordinates: (X, Y) of the bar [m].\n"
          "        :param diameter: diameter of the bar [m].\n"
          "        :param material: made by the model's reinforcement material factory.\n"
          "        ");
    c.def("create_bar_layer",
          "self, *, origin: Tuple[float, float], diameter: float, material: MatReinforcement, number_of_bars: int, "
          "delta_y: float = None, delta_z: float = None -> None",
          create_bar_layer,
          "\n"
          "        Create multiple reinforced bars on the reinforced cross-section, positioned on a line.\n"
          "\n"
          "        :param origin: (Y, Z) of the origin bar [m].\n"
          "        :param diameter: diameter of the bars [m].\n"
          "        :param material: made by the model's reinforcement material factory.\n"
          "        :param number_of_bars: number of bars, at least 2.\n"
          "        :param delta_y: distance in y from the origin bar to the last bar [m].\n"
          "        :param delta_z: distance in z from the origin bar to the last bar [m].\n"
          "        ");
    c.def("create_stirrup",
          "self, points: Sequence[Union[Tuple[float, float], Tuple[Tuple[float, float], Tuple[float, float]]]], "
          "diameter: float, material: MatReinforcement, distance: float, shear_check: bool = None, "
          "torsion_check: bool = None, mandrel_diameter_factor: float = None, anchorage_length: float = None -> None",
          create_stirrup,
          "\n"
          "        Create a stirrup on the reinforced cross-section.\n"
          "\n"
          "        :param points: (X, Y) vertices [m] joined by straight segments; a pair\n"
          "            ((X_end, Y_end), (X_on_arc, Y_on_arc)) gives an arc segment.\n"
          "        :param diameter: diameter of the stirrup [m].\n"
          "        :param material: made by the model's reinforcement material factory.\n"
          "        :param distance: longitudinal spacing [m].\n"
          "        :param shear_check: take the stirrup into account in the shear check.\n"
          "        :param torsion_check: take the stirrup into account in the torsion check.\n"
          "        :param mandrel_diameter_factor: inner mandrel diameter as a multiple of the diameter [-].\n"
          "        :param anchorage_length: anchorage length [m].\n"
          "        ");
    c.def("create_extreme",
          "self, *, description: str = None, accidental: LoadingULS = None, fatigue: FatigueLoading = None, "
          "frequent: LoadingSLS = None, fundamental: LoadingULS = None, characteristic: LoadingSLS = None, "
          "quasi_permanent: LoadingSLS = None -> None",
          create_extreme,
          "\n"
          "        Create an extreme case with corresponding internal forces on the beam for checking.\n"
          "\n"
          "        :param description: description of the extreme ::version(v14.6.0).\n"
          "        ");
    c.create();

    // The three subclasses add no behaviour; they let callers tell the kinds of member apart. What
    // the input file says about the kind comes from the `MemberType` in the member data, not from
    // these classes.
    m.class_("Beam(Member)", "Do not use this __init__ directly, but create the object by :meth:`Model.create_beam`.")
        .create();
    m.class_("CompressionMember(Member)",
             "Do not use this __init__ directly, but create the object by :meth:`Model.create_compression_member`.")
        .create();
    m.class_("OneWaySlab(Member)",
             "Do not use this __init__ directly, but create the object by :meth:`Model.create_one_way_slab`.")
        .create();
}

void declare_member_model(rt::Module& m) {
    using namespace member_model;
    auto c = m.class_("Model(_Model)");
    // The constructor function is shared with `OpenModel`, as both classes derive from `_Model`
    // and take the same two keywords.
    c.def("__init__", "self, *, project_data: ProjectData = None, code_settings: CodeSettings = None -> None",
          open_model::init,
          "\n"
          "        Builds a model of QUORLA and generates its input XML file for `QuorlaAnalysis`; the\n"
          "        alternative is `OpenModel`.\n"
          "\n"
          "        Usage:\n"
          "\n"
          "        .. code-block:: python\n"
          "\n"
          "            model = Model()\n"
          "            concrete = model.create_concrete_material(ConcreteMaterial.C30_37)\n"
          "            steel = model.create_reinforcement_material(ReinforcementMaterial.B_500B)\n"
          "            cs = RectSection(0.5, 1.0)\n"
          "            beam = model.create_beam(cs, concrete)\n"
          "            beam.create_bar((0.2, -0.45), 0.02, steel)\n"
          "            beam.create_extreme(frequent=LoadingSLS(ResultOfInternalForces(My=1e5)),\n"
          "                                fundamental=LoadingULS(ResultOfInternalForces(My=1.5e5)))\n"
          "            input_file = model.generate_xml_input()\n"
          "        ");
    // Offers fewer settings than the `OpenModel` counterpart: the moduli, Poisson ratio, thermal
    // values, default flag and order are left to the private factory's defaults. The order of the
    // names must match the `unpack<12>` in the function.
    c.def("create_concrete_material",
          "self, base_material: ConcreteMaterial, name: str = None, *, unit_mass: float = 2500, fck: float = None, "
          "stone_diameter: float = 0.016, cement_class: ConcCementClass = ConcCementClass.R, "
          "aggregate_type: ConcAggregateType = ConcAggregateType.QUARTZITE, "
          "diagram_type: ConcDiagramType = ConcDiagramType.PARABOLIC, silica_fume: bool = False, "
          "plain_concrete_diagram: bool = False, dep_params: ConcDependentParams = None -> MatConcreteEc2",
          create_concrete_material,
          "\n"
          "        Create a concrete material, to be used in :meth:`~.create_beam` and similar methods.\n"
          "\n"
          "        :param unit_mass: unit mass [kg/m3].\n"
          "        :param fck: characteristic compressive cylinder strength at 28 days [MPa].\n"
          "        :param stone_diameter: aggregate size [m].\n"
          "        :param dep_params: dependent parameters; when None they are calculated from fck.\n"
          "        ");
    // `ftk` is not offered here; it follows from `fyk` and `ftk_by_fyk`. To set it independently
    // one has to use `OpenModel`. The order of the names must match the `unpack<13>` in the
    // function.
    c.def("create_reinforcement_material",
          "self, base_material: ReinforcementMaterial, name: str = None, *, unit_mass: float = 7850, "
          "e_modulus: float = 200000, fyk: float = None, ftk_by_fyk: float = None, epsuk: float = None, "
          "type_: ReinfType = ReinfType.BARS, bar_surface: BarSurface = BarSurface.RIBBED, "
          "class_: ReinfClass = ReinfClass.B, fabrication: ReinfFabrication = ReinfFabrication.HOT_ROLLED, "
          "diagram_type: ReinfDiagramType = ReinfDiagramType.BILINEAR_INCLINED -> MatReinforcementEc2",
          create_reinforcement_material,
          "\n"
          "        Create a reinforcement material, to be used for the bars and stirrups of a member.\n"
          "\n"
          "        :param unit_mass: unit mass [kg/m3].\n"
          "        :param e_modulus: Young's modulus [MPa].\n"
          "        :param fyk: characteristic yield strength [MPa].\n"
          "        :param ftk_by_fyk: factor k = ftk / fyk.\n"
          "        :param epsuk: characteristic strain at maximum load, in units of 1e-4.\n"
          "        ");
    // Only `cs`, `material` and the member type are required. `design_member_name` stands behind
    // the `*`, so existing positional calls are not shifted by it, and `create_member` passes it
    // by keyword.
    c.def("_create_1d_section",
          "self, member_type: MemberType, cs: SectionPrototype1D, material: MatConcrete, "
          "calculation_control: CalculationSetup = None, name: str = None, quorla_name: str = None, "
          "exposure_classes: ExposureClassesDataEc2 = None, coeff_kx: float = None, "
          "creep_coefficient: float = None, relative_humidity: float = None, *, design_member_name: str = None "
          "-> Tuple[ReinforcedCrossSection, CheckSection]",
          create_1d_section);
    // The first template argument names the `MemberType` value written into the member data, the
    // second the handle class returned. They need not be alike: a compression member pairs
    // `COLUMN` with `CompressionMember`, a one-way slab `BEAM_SLAB` with `OneWaySlab`.
    c.def("create_beam", QUORLA_MEMBER_FACTORY " -> Beam", create_member<"BEAM", "Beam">,
          QUORLA_MEMBER_FACTORY_DOC("Create a beam section."));
    c.def("create_compression_member", QUORLA_MEMBER_FACTORY " -> CompressionMember",
          create_member<"COLUMN", "CompressionMember">,
          QUORLA_MEMBER_FACTORY_DOC("Create a compression member section."));
    c.def("create_one_way_slab", QUORLA_MEMBER_FACTORY " -> OneWaySlab", create_member<"BEAM_SLAB", "OneWaySlab">,
          QUORLA_MEMBER_FACTORY_DOC("Create a one-way slab member section."));
    c.create();
}

}  // namespace

// The order follows inheritance: `OpenModel` and `Model` are derived from `_Model`, and a Python
// class can be created only when its base exists, so `declare_model_base` comes first. Within the
// other functions the base classes are likewise created before the classes derived from them.
void declare_models(rt::Module& m) {
    declare_model_base(m);
    declare_open_model(m);
    declare_prototypes(m);
    declare_members(m);
    declare_member_model(m);
}

}  // namespace korvel::quorla_job
