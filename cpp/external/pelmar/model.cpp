// cpp/external/pelmar/model.cpp — `_Model`, the base of the bearing and tension models: its
// settings, its four registries (name to building block, in registration order, never shrinking),
// the CPT import from parsed GEF data, the completeness check, the model JSON and the input file
// that the platform's template service makes from it.
#include "pelmar.h"

namespace korvel::external::pelmar {

namespace model {

/// __init__: the settings as given, four empty registries, then the default materials if asked.
py::object init(const Args& a) {
    auto [self, construction_sequence, calculation_options, excavation_level, reduction_cone_resistance,
          create_default_materials] = a.unpack<6>();
    rt::setattr(self, "_construction_sequence"_py, construction_sequence);
    rt::setattr(self, "_calculation_options"_py, calculation_options);
    rt::setattr(self, "_excavation_level"_py, excavation_level);
    rt::setattr(self, "_reduction_cone_resistance"_py, reduction_cone_resistance);
    // The registries must exist before the default materials are made, because _create_material
    // looks up and fills _materials.
    rt::setattr(self, "_materials"_py, py::dict());
    rt::setattr(self, "_profiles"_py, py::dict());
    rt::setattr(self, "_pile_types"_py, py::dict());
    rt::setattr(self, "_piles"_py, py::dict());
    // Called through self while the constructor is still running, so a subclass's
    // _default_materials must already work at this point, without fields that the subclass sets
    // after calling this constructor. The base property gives None, which cannot be iterated.
    if (rt::truthy(create_default_materials)) rt::call_method(a.self(), "_create_default_materials"_py)();
    return {};
}

/// The getter of a public view: `self.<Method>()`, so that a subclass's serialiser shows.
template <rt::Literal Method>
py::object view(const Args& a) {
    // The base serialisers build a new dict or list at each read, so adding an entry to the result
    // registers nothing in the model.
    return a.self().attr(rt::interned<Method>())();
}

/// The getter and method that subclasses must give: None here.
py::object nothing(const Args&) { return {}; }

/// _cone_resistance_reduction_type: SAFE without a distance, BEGEMANN for a number, else MANUAL.
py::object reduction_type(const Args& a) {
    py::object value = rt::getattr(a.self(), "_reduction_cone_resistance"_py);
    py::object kinds = a.global("_ReductionConeResistance"_py);
    if (value.is_none()) return rt::getattr(kinds, "SAFE"_py);
    // The test is on the type and not on the size: None gives SAFE, 0.0 gives BEGEMANN, and a list
    // gives MANUAL. A bool counts as a number, since it is a subclass of int in Python.
    const bool number = PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr());
    return rt::getattr(kinds, number ? "BEGEMANN"_py : "MANUAL"_py);
}

/// generate_input_file: the validated model JSON staged in temporary storage, turned into the
/// program's input file by the template service and downloaded from a second location.
py::object generate_input_file(const Args& a) {
    auto [self, metadata, as_file] = a.unpack<3>();
    // Runs before anything is uploaded, so an incomplete model raises ModelError without using the
    // service.
    rt::call_method(a.self(), "_validate"_py)();
    py::object input = rt::call_method(a.self(), "_generate_input"_py)(metadata);
    py::object api = a.global("API"_py)();
    // The serialised model must hold only types that json can write; an Enum member left in place
    // of its value fails here, still ahead of the upload.
    py::object text = a.global("json"_py).attr("dumps"_py)(input);
    py::object stream = a.global("BytesIO"_py)(text.attr("encode"_py)("utf-8"_py));
    py::object input_url = api.attr("_upload_temporary_file"_py)(stream);
    // The upload address and its data go to the service, which puts the result there; the download
    // address stays here and is used once the job has finished.
    auto [upload_url, upload_data, download_url] = rt::unpack<3>(api.attr("_generate_temporary_file_urls"_py)());
    py::dict payload =
        rt::record({{"input_url"_py, input_url}, {"upload_url"_py, upload_url}, {"upload_data"_py, upload_data}});
    try {
        rt::call(a.global("_post_on_addon_endpoint"_py))("fillpelmartemplate/v2/jobs/"_py, payload,
                                                         rt::kw<"timeout">(60));
    } catch (py::error_already_set& e) {
        // Only InternalError is reworded for the user. Any other failure, such as one from the
        // connection, keeps its own type and message.
        if (!e.matches(a.global("InternalError"_py))) throw;
        py::object error = py::reinterpret_borrow<py::object>(PyExc_Exception)(
            "Input file could not be generated, please check your model"_py);
        // Chains the service's error as the cause, so the traceback still shows it under the
        // general message. Control must not go past this point, since there would be no file to
        // fetch.
        rt::raise_from(error, e.value());
    }
    py::object file = a.global("File"_py).attr("from_url"_py)(download_url);
    // With as_file the File object is handed over as it is; otherwise its binary content is read
    // now and wrapped in a BytesIO.
    if (rt::truthy(as_file)) return file;
    return a.global("BytesIO"_py)(file.attr("getvalue_binary"_py)());
}

/// _generate_input: the model JSON with the metadata (default metadata when none) added last.
py::object generate_input(const Args& a) {
    auto [self, metadata] = a.unpack<2>();
    py::object header =
        rt::truthy(metadata) ? py::reinterpret_borrow<py::object>(metadata) : py::object(a.global("Metadata"_py)());
    py::dict input = rt::merged(rt::call_method(a.self(), "_serialize"_py)(), py::dict());
    // Set after the model's own entries, so this header replaces whatever a subclass's _serialize
    // may have put under the same key.
    input["metadata"_py] = header.attr("_serialize"_py)();
    return input;
}

/// _validate: a model needs a profile, a pile type and a pile.
py::object validate(const Args& a) {
    // The checks stop at the first failure, so an empty model reports only the missing profile.
    // They read the registries directly and not the public views, which would serialise every
    // block just to count them.
    if (py::len(a.attr("_profiles"_py)) == 0) {
        model_error(a, "Invalid model: create or import at least 1 profile."_py);
    }
    if (py::len(a.attr("_pile_types"_py)) == 0) {
        model_error(a, "Invalid model: create at least 1 pile type."_py);
    }
    if (py::len(a.attr("_piles"_py)) == 0) model_error(a, "Invalid model: create at least 1 pile."_py);
    return {};
}

// Both checks come before the store, so a refused material leaves the registry as it was. Refusing
// duplicates matters because profile layers refer to materials by name: replacing one would change
// profiles that already exist. A name of 25 characters passes and one of 26 fails.
py::object create_material(const Args& a) {
    auto [self, name, material] = a.unpack<3>();
    py::object materials = a.attr("_materials"_py);
    if (rt::contains(materials, name)) model_error(a, rt::cat("Material with name '", name, "' already exists"));
    if (py::len(name) > 25) model_error(a, "Name of material can be max. 25 characters long"_py);
    rt::setitem(materials, name, material);
    return {};
}

/// _create_default_materials: each row (name, soil type, dry and wet weight, phi, cohesion, cu,
/// cc, ca, e0, colour) as a material under its name.
py::object create_default_materials(const Args& a) {
    py::object rows = a.attr("_default_materials"_py);
    py::object make = a.global("_Material"_py);
    for (py::handle row : rows) {
        // A row must have exactly these eleven fields in this order. The call below takes them in
        // another order, with e0 ahead of cu, cc and ca, so the keywords are what keep each number
        // with its parameter.
        auto [name, soil_type, gam_dry, gam_wet, phi, cohesion, cu, cc, ca, e0, color] = rt::unpack<11>(row);
        py::object material = rt::call(make)(soil_type, gam_dry, gam_wet, rt::kw<"phi">(phi),
                                             rt::kw<"cohesion">(cohesion), rt::kw<"e0">(e0), rt::kw<"cu">(cu),
                                             rt::kw<"cc">(cc), rt::kw<"ca">(ca), rt::kw<"color">(color));
        // Goes through the normal method, so the default rows obey the same rules on duplicate and
        // long names.
        rt::call_method(a.self(), "_create_material"_py)(name, material);
    }
    return {};
}

// Materials must be registered before the profiles that use them. The profile is stored only after
// all its layers have passed, so a failure part way leaves nothing behind.
py::object create_profile(const Args& a) {
    auto [self, name, profile] = a.unpack<3>();
    py::object profiles = a.attr("_profiles"_py);
    const auto count = py::len(profiles);
    // Tested before the insertion: with 349 profiles present one more is accepted, with 350 it is
    // refused.
    if (count >= 350) model_error(a, rt::cat("Maximum number of profiles is 350 (currently: ", py::int_(count), ")"));
    if (rt::contains(profiles, name)) model_error(a, rt::cat("Profile with name '", name, "' already exists"));
    py::object materials = a.attr("_materials"_py);
    std::size_t position = 0;
    for (py::handle layer : rt::getattr(profile, "layers"_py)) {
        // Raised before the check so that the message counts layers from 1, the top of the list
        // being layer 1.
        ++position;
        py::object material = rt::getattr(layer, "_material"_py);
        // A layer holds the name of its material, not the material object, so this is a lookup
        // among the registry's keys.
        if (!rt::contains(materials, material)) {
            model_error(
                a, rt::cat("Material with name '", material, "' does not exist (layer ", py::int_(position), ")."));
        }
    }
    rt::setitem(profiles, name, profile);
    return {};
}

/// getattr(gef_data, name, None): only a missing attribute falls back.
py::object optional(py::handle gef_data, py::handle name) { return rt::getattr(gef_data, name, py::none()); }

/// _cpt_from_gef_data (static): the CPT's name and a `_CPT` from the parsed file's columns
/// (levels in mm to m, friction ratios to per cent behind the no-value number) and header.
py::object cpt_from_gef_data(const Args& a) {
    // There is no self to unpack, as the method is static; the result is returned to the caller
    // and is not registered in a model.
    auto [gef_data, manual_ground_level, cpt_rule, min_layer_thickness] = a.unpack<4>();
    py::object fs = rt::getattr(gef_data, "fs"_py, py::list());
    py::object rf = rt::getattr(gef_data, "Rf"_py, py::list());
    // These two flags fix the row layout for the whole file: elevation and qc, then fs if present,
    // then the filler and the friction ratio if present. A row thus has 2 values, 3 with fs only,
    // 4 with Rf only, and 5 with both.
    const bool with_fs = rt::truthy(fs), with_rf = rt::truthy(rf);
    py::list rows;
    py::object elevations = rt::getattr(gef_data, "elevation"_py), qcs = rt::getattr(gef_data, "qc"_py);
    py::object elevation_items = py::iter(elevations), qc_items = py::iter(qcs);
    py::float_ no_value(987000000.0);
    // Walks elevation and qc in step and ends with the shorter of the two. The index i serves fs
    // and Rf, which are read by position, so when present they must be at least as long as the
    // part walked.
    for (std::size_t i = 0;; ++i) {
        py::object elevation = rt::next(elevation_items);
        if (!elevation) break;
        py::object qc = rt::next(qc_items);
        if (!qc) break;
        py::list row;
        // An elevation of -1500 becomes -1.5. The division comes before the None check below, so
        // an elevation has to be a number, while the other columns may hold None.
        row.append(elevation / py::int_(1000));
        row.append(qc);
        if (with_fs) row.append(rt::getitem(fs, py::int_(i)));
        if (with_rf) {
            row.append(no_value);
            py::object ratio = rt::getitem(rf, py::int_(i));
            // A ratio of 0.015 becomes 1.5. None is passed through unmultiplied, so that the check
            // below can drop the row instead of the arithmetic failing.
            row.append(ratio.is_none() ? ratio : py::object(ratio * py::int_(100)));
        }
        // One None in any column drops the whole measurement. The test is for None and not for
        // falsy values, so a reading of 0 stays.
        bool complete = true;
        for (py::handle item : row) complete = complete && !item.is_none();
        if (complete) rows.append(row);
    }
    // A manual ground level of 0.0 is a level like any other.
    py::object ground_level;
    if (!manual_ground_level.is_none()) {
        // Taken unchanged, so it must be in metres already, unlike the level from the file. The
        // file's own level is not even read in this case and may be absent.
        ground_level = py::reinterpret_borrow<py::object>(manual_ground_level);
    } else {
        py::object level = rt::getattr(gef_data, "ground_level_wrt_reference"_py);
        // Catches a level that is present but not numeric, such as None or text. It has to precede
        // the division, which would otherwise fail with a less helpful error.
        if (!(PyLong_Check(level.ptr()) || PyFloat_Check(level.ptr()))) {
            model_error(a, "Could not read ground level from cpt. Please provide a manual ground level."_py);
        }
        // A level of -350 in the file becomes -0.35.
        ground_level = level / py::int_(1000);
    }
    // Collects keyword arguments for _CPT. Only values that were found are added, so that the
    // constructor's own defaults apply to the rest; passing None or an empty text would override
    // them.
    py::dict header;
    // Each pair is the _CPT keyword and then the attribute on the parsed file. They differ only
    // for the client, where client_name is read from client.
    const std::pair<py::handle, py::handle> texts[] = {
        {"project_name"_py, "project_name"_py}, {"project_id"_py, "project_id"_py}, {"client_name"_py, "client"_py}};
    for (const auto& [key, attribute] : texts) {
        py::object value = optional(gef_data, attribute);
        if (rt::truthy(value)) header[key] = value;
    }
    py::object coordinates = optional(gef_data, "x_y_coordinates"_py);
    if (rt::truthy(coordinates)) {
        header["x"_py] = rt::getitem(coordinates, py::int_(0));
        header["y"_py] = rt::getitem(coordinates, py::int_(1));
    }
    py::object excavation_depth = optional(gef_data, "excavation_depth"_py);
    // A depth of 0 is falsy and is left out in the same way as a missing one.
    if (rt::truthy(excavation_depth)) header["excavation_depth"_py] = excavation_depth;
    py::object version = optional(gef_data, "gef_version_number"_py);
    if (rt::truthy(version)) header["gef_version"_py] = version;
    py::object file_date = optional(gef_data, "gef_file_date"_py);
    if (rt::truthy(file_date)) {
        try {
            // Accepts year-month-day only. When parsing fails the assignment has not taken place,
            // so the header has no file_date key at all; errors other than ValueError are passed
            // on.
            header["file_date"_py] = a.global("datetime"_py).attr("strptime"_py)(file_date, "%Y-%m-%d"_py);
        } catch (py::error_already_set& e) {
            // A date in another form leaves the CPT its default date.
            if (!e.matches(PyExc_ValueError)) throw;
        }
    }
    // Read without a fallback: a file object lacking a name raises AttributeError, since the
    // caller needs the name to register the profile.
    py::object name = rt::getattr(gef_data, "name"_py);
    header["imported"_py] = py::bool_(true);
    // The header keys become keyword arguments here, so each one must match a parameter name of
    // _CPT.
    py::object cpt = a.global("_CPT"_py)(rows, ground_level, cpt_rule, min_layer_thickness, **header);
    return py::make_tuple(name, cpt);
}

// Only a duplicate name is refused; this method sets no limit on the length of the name or on the
// number of pile types.
py::object create_pile_type(const Args& a) {
    auto [self, name, pile_type] = a.unpack<3>();
    py::object pile_types = a.attr("_pile_types"_py);
    if (rt::contains(pile_types, name)) model_error(a, rt::cat("Pile type with name '", name, "' already exists"));
    rt::setitem(pile_types, name, pile_type);
    return {};
}

// A duplicate is reported first, then a long name, then a full registry. Ten characters and the
// 200th pile are accepted; eleven characters or a 201st pile are not.
py::object create_pile(const Args& a) {
    auto [self, name, pile] = a.unpack<3>();
    py::object piles = a.attr("_piles"_py);
    if (rt::contains(piles, name)) model_error(a, rt::cat("Pile with name '", name, "' already exists"));
    if (py::len(name) > 10) model_error(a, "Name of pile can be max. 10 characters long"_py);
    if (py::len(piles) >= 200) model_error(a, "Maximum number of piles reached (200)"_py);
    rt::setitem(piles, name, pile);
    return {};
}

/// _serialize: the settings and registries shared by both models; material names sorted.
py::object serialize(const Args& a) {
    py::handle self = a.self();
    py::object sequence = rt::getattr(a.attr("_construction_sequence"_py), "value"_py);
    py::object options = a.attr("_calculation_options"_py).attr("_serialize"_py)();
    py::object excavation_level = a.attr("_excavation_level"_py);
    py::object reduction_type = rt::getattr(a.attr("_cone_resistance_reduction_type"_py), "value"_py);
    // None is written as 0, so the number alone does not tell "not set" from a given zero. The
    // reduction type beside it does: None gives type 0 with reduction 0, whereas 0.0 gives type 1
    // with reduction 0.0.
    py::object reduction = or_default(self, "_reduction_cone_resistance"_py, py::int_(0));
    // A separate list of the registry's keys, so sorting it leaves the registration order of
    // _materials, and of the soils record below, untouched.
    py::list soil_names = rt::list(a.attr("_materials"_py));
    // The C call reports failure by its return value with a Python error pending, for instance
    // when names of different types cannot be compared; the throw passes that error on.
    if (PyList_Sort(soil_names.ptr()) < 0) throw py::error_already_set();
    // The registries are serialised through methods on self, so a subclass that overrides one of
    // them changes both this record and the matching public view.
    py::object soils = rt::call_method(a.self(), "_serialize_materials"_py)();
    py::object profiles = rt::call_method(a.self(), "_serialize_profiles"_py)();
    py::object pile_types = rt::call_method(a.self(), "_serialize_pile_types"_py)();
    py::object piles = rt::call_method(a.self(), "_serialize_piles"_py)();
    return rt::record({{"construction_sequence"_py, sequence},
                       {"calculation_options"_py, options},
                       {"excavation_level"_py, excavation_level},
                       {"cone_resistance_reduction_type"_py, reduction_type},
                       {"reduction_cone_resistance"_py, reduction},
                       {"soil_names"_py, soil_names},
                       {"soils"_py, soils},
                       {"profiles"_py, profiles},
                       {"pile_types"_py, pile_types},
                       {"piles"_py, piles}});
}

py::object serialize_materials(const Args& a) {
    // `{name: material.serialize() for name, material in self._materials.items()}`: a `serialize`
    // that changes the registry ends in the interpreter's RuntimeError.
    py::dict out;
    for (const auto& [name, material] : rt::iterate_items(rt::getattr(a.self(), "_materials"_py))) {
        // Unlike the other blocks, a material is not told its name: the name is the key of the
        // result.
        py::object record = rt::call_method(material, "serialize"_py)();
        rt::setitem(out, name, record);
    }
    return out;
}

/// `[block.serialize(name) for name, block in self.<registry>.items()]`.
template <rt::Literal Registry>
py::object serialize_named(const Args& a) {
    py::list out;
    for (const auto& [name, block] : rt::iterate_items(rt::getattr(a.self(), rt::interned<Registry>()))) {
        // The result is a list without keys, so the block gets its registered name as an argument
        // to put in its own record. Entries follow registration order.
        out.append(rt::call_method(block, "serialize"_py)(name));
    }
    return out;
}

}  // namespace model

void declare_model(rt::Module& m) {
    // With ABCMeta and two abstract members, _default_materials and _serialize, this class cannot
    // be instantiated itself; a concrete model has to define both.
    auto c = m.class_("_Model(metaclass=ABCMeta)");
    c.attr("_SOIL_VERSION", py::int_(1003));
    c.attr("_PELMAR_VERSION", py::int_(1011));
    c.def("__init__",
          "self, construction_sequence: ConstructionSequence, calculation_options: _CalculationOptions, "
          "excavation_level: float, reduction_cone_resistance: float = None, *, create_default_materials: bool = True",
          model::init);
    c.property("materials", model::view<"_serialize_materials">, nullptr,
               {.doc = " Lists all materials currently in de model. ", .returns = "Dict[str, Dict[str, Any]]"});
    c.property("profiles", model::view<"_serialize_profiles">, nullptr,
               {.doc = " Lists all profiles currently in de model. ", .returns = "List[Dict[str, Any]]"});
    c.property("pile_types", model::view<"_serialize_pile_types">, nullptr,
               {.doc = " Lists all pile types currently in de model. ", .returns = "List[Dict[str, Any]]"});
    c.property("piles", model::view<"_serialize_piles">, nullptr,
               {.doc = " Lists all piles currently in de model. ", .returns = "List[Dict[str, Any]]"});
    c.property("_default_materials", model::nothing, nullptr,
               {.decorators = rt::Decorator::abstract, .returns = "List[tuple]"});
    c.property("_cone_resistance_reduction_type", model::reduction_type, nullptr,
               {.returns = "_ReductionConeResistance"});
    c.def("generate_input_file", "self, metadata: Metadata = None, *, as_file: bool = False -> Union[File, BytesIO]",
          model::generate_input_file,
          " Generate a Pelmar input file."
          "\n"
          "\n        .. note:: This method needs to be mocked in (automated) unit and integration tests."
          "\n"
          "\n        :param metadata: metadata to be written to the input file. If no metadata is provided, default"
          "\n            data is used."
          "\n        :param as_file: return as BytesIO (default) or File"
          "\n        ");
    c.def("_generate_input", "self, metadata: Metadata = None -> Dict[str, Any]", model::generate_input);
    c.def("_validate", "self -> None", model::validate);
    c.def("_create_material", "self, name: str, material: _Material -> None", model::create_material);
    c.def("_create_default_materials", "self -> None", model::create_default_materials);
    c.def("_create_profile", "self, name: str, profile: _Profile -> None", model::create_profile);
    c.def("_cpt_from_gef_data",
          "gef_data: 'GEFData', manual_ground_level: float = None, *, cpt_rule: CPTRule = CPTRule.NEN, "
          "min_layer_thickness: float = 0.1 -> Tuple[str, _CPT]",
          model::cpt_from_gef_data, {.decorators = rt::Decorator::static_method});
    c.def("_create_pile_type", "self, name: str, pile_type: _PileType -> None", model::create_pile_type);
    c.def("_create_pile", "self, name: str, pile: _Pile -> None", model::create_pile);
    // Abstract but with a working body: a subclass must override it, and can call this one through
    // super to get the shared entries before adding its own.
    c.def("_serialize", "self -> Dict[str, Any]", model::serialize, {.decorators = rt::Decorator::abstract});
    c.def("_serialize_materials", "self -> Dict[str, Dict[str, Any]]", model::serialize_materials);
    // The template argument is the registry attribute to read, so these three methods share one
    // body and differ only in that name.
    c.def("_serialize_profiles", "self -> List[Dict[str, Any]]", model::serialize_named<"_profiles">);
    c.def("_serialize_pile_types", "self -> List[Dict[str, Any]]", model::serialize_named<"_pile_types">);
    c.def("_serialize_piles", "self -> List[Dict[str, Any]]", model::serialize_named<"_piles">);
    c.create();
}

}  // namespace korvel::external::pelmar
