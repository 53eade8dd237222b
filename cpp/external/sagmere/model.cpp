// cpp/external/sagmere/model.cpp — `_Model`, the abstract base of the settlement models (settings,
// materials, verticals, loads, calculation times and the vertical drain, with the model JSON and
// the input file the platform makes of it), and `Model1D`, the model of one soil column.
#include "sagmere.h"

namespace korvel::external::sagmere {

namespace model {

/// A shallow copy of the default drain for each model, so that changing one model's drain changes
/// no other. Made as copy.copy makes one, without the `__slotnames__` it would cache on the class.
py::object copy_of(py::handle drain) {
    // The drain's own type is used, so a default of a derived class is copied as that class.
    py::handle cls = py::type::handle_of(drain);
    // `__new__` is called without `__init__`, so no constructor arguments are needed and no
    // constructor check runs; the state comes from the next step alone.
    py::object copy = cls.attr("__new__"_py)(cls);
    // Only the attribute table is duplicated. Setting an attribute on the copy leaves the class
    // default as it was, but a mutable value inside would still be shared by both.
    copy.attr("__dict__"_py).attr("update"_py)(drain.attr("__dict__"_py));
    return copy;
}

/// __init__(self, calculation_model, consolidation_model, create_default_materials=True, *, ...):
/// stores the settings in order, checks two of them, and starts the tables.
py::object init(const Args& a) {
    // Values are bound by position, so these 19 names must keep the order of the signature string
    // given to `__init__` in declare_model. An option inserted in one place only would shift the
    // ones after it into the wrong attribute.
    auto [self, calculation_model, consolidation_model, create_default_materials, natural_strain, reliability_analysis,
          fit_for_settlement_plate, horizontal_displacements, limits, water_unit_weight, verticals_discretization,
          verticals_z_coordinate, maintain_profile, profile_time, profile_unit_weight_above_phreatic_level,
          profile_unit_weight_below_phreatic_level, end_of_settlement_calculation, stress_distribution_loads,
          vertical_drain] = a.unpack<19>();
    self.attr("_calculation_model"_py) = calculation_model;
    self.attr("_consolidation_model"_py) = consolidation_model;
    // The flag by calculation model: a table lookup, so another value raises KeyError with it.
    py::object models = a.global("CalculationModel"_py);
    // The caller's `natural_strain` counts for NEN_KOPPEJAN alone; the other two models fix the
    // flag. With NEN_BJERRUM and natural_strain=True the table yields False, and `_serialize`
    // later writes "Linear"; with ISOTACHE and natural_strain=False it yields True and "Natural".
    // A new calculation model needs an entry here before a model can be built with it.
    py::dict natural;
    natural[models.attr("NEN_BJERRUM"_py)] = py::bool_(false);
    natural[models.attr("ISOTACHE"_py)] = py::bool_(true);
    natural[models.attr("NEN_KOPPEJAN"_py)] = natural_strain;
    self.attr("_natural_strain"_py) = rt::getitem(natural, calculation_model);
    self.attr("_reliability_analysis"_py) = reliability_analysis;
    self.attr("_fit_for_settlement_plate"_py) = fit_for_settlement_plate;
    self.attr("_horizontal_displacements"_py) = horizontal_displacements;
    self.attr("_limits"_py) = limits;
    self.attr("_water_unit_weight"_py) = water_unit_weight;

    // Both ends are allowed: 5 and 500 pass, 4 and 501 raise. A NaN raises too, as its comparisons
    // are false. The check comes before the assignment, so `_verticals_discretization` never
    // receives a rejected value from here.
    if (!between(verticals_discretization, 5, 500))
        model_error(a, "verticals_discretization must be between 5 and 500"_py);
    self.attr("_verticals_discretization"_py) = verticals_discretization;
    self.attr("_verticals_z_coordinate"_py) = verticals_z_coordinate;
    self.attr("_maintain_profile"_py) = maintain_profile;

    // Two limits apply together. With the defaults, 0 lies in 0 to 100000 and is not above 10000,
    // so it passes; a profile_time of 20000 with an end of 10000 meets the first and fails the
    // second. Since Model1D leaves profile_time at 0, this test is also what makes it reject a
    // negative end of the calculation.
    if (!(between(profile_time, 0, 100000) && rt::le(profile_time, end_of_settlement_calculation)))
        model_error(a, "profile_time must be between 0 and 100000 and <= end_of_settlement_calculation"_py);
    self.attr("_profile_time"_py) = profile_time;
    self.attr("_profile_unit_weight_above_phreatic_level"_py) = profile_unit_weight_above_phreatic_level;
    self.attr("_profile_unit_weight_below_phreatic_level"_py) = profile_unit_weight_below_phreatic_level;
    self.attr("_end_of_settlement_calculation"_py) = end_of_settlement_calculation;
    self.attr("_stress_distribution_loads"_py) = stress_distribution_loads;

    // The flag records whether the caller gave a drain, before the default takes its place below.
    // Once the default copy is stored, `_vertical_drain` alone could no longer tell the two cases
    // apart, and `_validate` and `_serialize` both depend on the difference.
    const bool has_drain = rt::truthy(vertical_drain);
    self.attr("_has_vertical_drains"_py) = py::bool_(has_drain);
    // A drain is stored in either case, so `_serialize` can write one without testing for None. A
    // drain from the caller is kept as the same object, and later changes to it show in this
    // model; only the class default is copied.
    self.attr("_vertical_drain"_py) =
        has_drain ? py::reinterpret_borrow<py::object>(vertical_drain) : copy_of(a.attr("_DEFAULT_VERTICAL_DRAIN"_py));

    // The containers are made anew for each instance, so models share none of them. They must
    // exist before the default materials are created below, because `create_material` looks in
    // `_materials` for a name already taken.
    self.attr("_materials"_py) = py::dict();
    self.attr("_verticals"_py) = py::list();
    self.attr("_non_uniform_loads"_py) = a.global("OrderedDict"_py)();
    self.attr("_other_loads"_py) = py::dict();
    self.attr("_calculation_times"_py) = py::list();

    // The defaults go through the public `create_material`, found on the instance, so they meet
    // the same name checks as a caller's material and get the signature's defaults for all further
    // soil parameters. Their names are then taken: creating "Loam" again in such a model raises.
    if (rt::truthy(create_default_materials)) {
        py::object create_material = a.attr("create_material"_py);
        for (const py::object& item : rt::items(a.attr("_DEFAULT_MATERIALS"_py).attr("items"_py)())) {
            auto [name, entry] = rt::unpack<2>(item);
            // The order dry, wet, colour is the one in which declare_model builds the tuples of
            // `_DEFAULT_MATERIALS`; the two must change together.
            auto [gam_dry, gam_wet, color] = rt::unpack<3>(entry);
            rt::call(create_material)(name, gam_dry, gam_wet, rt::kw<"color">(color));
        }
    }
    return {};
}

/// materials: a new dictionary of the same materials.
py::object materials(const Args& a) { return a.global("dict"_py)(a.attr("_materials"_py)); }

// The list is new but its elements are the model's own: adding to or removing from the result does
// not change which verticals are serialized.
py::object verticals(const Args& a) { return rt::list(a.attr("_verticals"_py)); }

/// create_material(self, name, gam_dry, gam_wet, color=None, *, <106 soil parameters>): the
/// parameters go to the material under their own names, `pop` as `pop_`.
py::object create_material(const Args& a) {
    // The arguments are read by slot instead of being unpacked by name, since there are over a
    // hundred. Slots 0 to 4 hold self, name, gam_dry, gam_wet and color; the soil parameters start
    // at slot 5.
    py::handle name = a[1];
    py::object materials = a.attr("_materials"_py);
    // Names are compared exactly, so "Loam" and "loam" can stand side by side. The table is keyed
    // by name, and without this test a second material would silently replace the first, which a
    // geometry may already refer to.
    if (rt::contains(materials, name)) model_error(a, rt::cat("Material with name '", name, "' already exists"));
    // A name of 25 characters passes and one of 26 raises. The duplicate test runs first, so a
    // name that fails both is reported as a duplicate.
    if (py::len(name) > 25) model_error(a, "Name can be max. 25 characters long"_py);
    // The slots follow the code object's names: self, name, gam_dry, gam_wet, color, then the options.
    py::tuple names = a.function().attr("__code__"_py).attr("co_varnames"_py);
    py::dict options;
    options["color"_py] = a[4];
    // Slot i of the arguments pairs with entry i of `co_varnames`, where Python puts positional
    // parameters first and keyword-only ones after them, in signature order. Slot 5 is therefore
    // `initial_void_ratio`. Parameters left at their defaults are copied as well, so each material
    // carries the full set.
    for (std::size_t i = 5; i < a.size(); ++i) {
        py::handle option = names[i];
        // `_Material` keeps these options as its extra keywords and merges them into its
        // serialized form unchanged, so the key chosen here is also the key in the model JSON:
        // `pop` appears there as `pop_`.
        options[rt::eq(option, "pop"_py) ? "pop_"_py : option] = a[i];
    }
    // The entry is made last, after the material has been built, so a failure in either check or
    // in the constructor leaves the table as it was. A color of None is passed on, and `_Material`
    // then draws a random one.
    materials[name] = a.global("_Material"_py)(a[2], a[3], **options);
    return {};
}

/// create_uniform_load(self, name, time, unit_weight, height, y_application): the load is built
/// before its name is tested.
py::object create_uniform_load(const Args& a) {
    // `time` is stored as given and not compared with the calculation period, which is why the -1
    // described for an initial load is accepted here although `set_calculation_times` would reject
    // it.
    auto [self, name, time, unit_weight, height, y_application] = a.unpack<6>();
    py::object load = a.global("_UniformLoad"_py)(time, unit_weight, height, y_application);
    // Registration is left to `_add_other_load`, which raises on a name already in use; the load
    // just built is then dropped and the table stays unchanged.
    rt::call_method(a.self(), "_add_other_load"_py)(name, load);
    return {};
}

/// set_calculation_times(self, *time): unique times within 0 and the end of the calculation, kept
/// in the order given.
py::object set_calculation_times(const Args& a) {
    // The signature's `*time` arrives as one packed tuple, hence two values for any number of
    // times.
    auto [self, times] = a.unpack<2>();
    // A set drops equal values, so a shorter set means a repetition: (1, 10, 1) gives 2 against 3
    // and raises. Equality is Python's, so 1 and 1.0 count as the same time. A call with no times
    // gives 0 against 0, passes, and clears the times set earlier.
    if (py::len(py::set(py::reinterpret_borrow<py::object>(times))) != py::len(times))
        model_error(a, "All times must be unique"_py);
    py::object end = a.attr("_end_of_settlement_calculation"_py);
    py::object zero = py::int_(0);
    // Both ends are included: with the default end of 10000, the times 0 and 10000 pass and 10001
    // raises.
    for (py::handle time : times) {
        if (!(rt::le(zero, time) && rt::le(time, end)))
            model_error(a, rt::cat("All times must be >= 0 and <= end of settlement calculation (", end, ")"));
    }
    // Assigned only after the whole series has passed, so a rejected call keeps the earlier times.
    // The new series replaces the old one and does not extend it.
    self.attr("_calculation_times"_py) = rt::list(times);
    return {};
}

/// _generate_input(self, metadata=None, dissipation_calculation=None): the validated model JSON.
py::object generate_input(const Args& a) {
    auto [self, metadata, dissipation_calculation] = a.unpack<3>();
    // Validation waits until here because the geometry and the drain can still change after
    // construction; a drain that fitted one column may not fit the next. It runs before anything
    // is serialized, so a failing model yields no JSON.
    rt::call_method(a.self(), "_validate"_py)();
    py::object meta = rt::truthy(metadata) ? py::reinterpret_borrow<py::object>(metadata) : a.global("Metadata"_py)();
    // The result of `_serialize` is copied into a fresh dictionary before keys are added, so the
    // additions below cannot reach a dictionary that an override might keep.
    py::dict input = a.global("dict"_py)(rt::call_method(a.self(), "_serialize"_py)());
    // The metadata keys go on the same level as the model's keys, not into a nested block. On an
    // equal key the metadata would win, so new model keys must avoid names such as `date`, `time`
    // or `title_1`.
    input.attr("update"_py)(meta.attr("_serialize"_py)());
    // The test is on the vertical object and not on its coordinate: a `_Vertical` at x 0.0 still
    // writes 0.0, while None writes null.
    input["dissipation_calculation"_py] =
        rt::truthy(dissipation_calculation) ? py::object(dissipation_calculation.attr("x"_py)) : py::none();
    return input;
}

/// generate_input_file(self, metadata=None, *, dissipation_calculation=None, as_file=False): the
/// input file that the platform's template service makes of the model JSON.
py::object generate_input_file(const Args& a) {
    auto [self, metadata, dissipation_calculation, as_file] = a.unpack<4>();
    py::dict payload;
    // Built before the try block, so a ModelError from validation reaches the caller unchanged and
    // is not turned into the general message below.
    payload["input"_py] = rt::call_method(a.self(), "_generate_input"_py)(metadata, dissipation_calculation);
    py::object reply;
    try {
        reply = rt::call(a.global("_post_on_addon_endpoint"_py))("fillsagmeretemplate/v1/jobs/"_py, payload,
                                                                 rt::kw<"timeout">(60));
    } catch (py::error_already_set& e) {
        // Only an InternalError is translated; other failures of the request are rethrown as they
        // came, with type and traceback intact.
        if (!e.matches(a.global("InternalError"_py))) throw;
        // raise Exception(...) from e
        py::object error = a.global("Exception"_py)("Input file could not be generated, please check your model"_py);
        // `reply` is still empty at this point, so control has to leave here by the raise; the
        // lookup below relies on a completed request.
        rt::raise_from(error, e.value(), e.value());
    }
    py::object input_file = rt::getitem(reply, "input_file"_py);
    // `File.from_data` is handed the text itself, whereas BytesIO accepts only bytes and so needs
    // the UTF-8 encoding first.
    if (rt::truthy(as_file)) return a.global("File"_py).attr("from_data"_py)(input_file);
    return a.global("BytesIO"_py)(input_file.attr("encode"_py)("utf-8"_py));
}

/// _validate(self): with vertical drains on, the drain's range lies within the model limits and
/// its levels between the model's lowest and highest level for drains.
py::object validate(const Args& a) {
    // Without drains the stored one is merely the default copy, whose range and levels need not
    // fit this model, so nothing is checked.
    if (!rt::truthy(a.attr("_has_vertical_drains"_py))) return {};
    py::object drain = a.attr("_vertical_drain"_py);
    py::object limits = a.attr("_limits"_py);
    // The limits are the horizontal pair (left, right). Model1D does not pass any, so its drains
    // are held to the base default of 0.0 to 100.0.
    py::object left = rt::getitem(limits, py::int_(0));
    py::object right = rt::getitem(limits, py::int_(1));
    // `range_to` is tested first, so it is the one named in the message when both lie outside.
    // Each is compared with the limits, ends included.
    for (py::handle name : {"range_to"_py, "range_from"_py}) {
        py::object value = drain.attr(name);
        if (!(rt::le(left, value) && rt::le(value, right))) {
            model_error(a, rt::cat("Vertical drains '", name, "' (", value, ") must be between model limits (", left,
                                   " - ", right, ")"));
        }
    }
    // The limits are read anew for each test and each message, as properties may compute them.
    auto check_level = [&](py::handle name, py::handle value) {
        // The bounds come from the abstract properties, which lets this check serve any subclass.
        // For Model1D they are the bottom and top level of the current column: with its initial
        // column from 0.0 down to -10.0, a level of -10.0 passes and one of -12.0 raises.
        if (!(rt::le(a.attr("_min_vertical_drains"_py), value) && rt::le(value, a.attr("_max_vertical_drains"_py)))) {
            // The lower bound is read into a variable first because C++ leaves the order in which
            // function arguments are evaluated open; this way it is read before the upper one.
            py::object low = a.attr("_min_vertical_drains"_py);
            model_error(a, rt::cat("Vertical drains '", name, "' (", value, ") must be between top and bottom limits (",
                                   low, " - ", a.attr("_max_vertical_drains"_py), ")"));
        }
    };
    check_level("bottom_position"_py, drain.attr("bottom_position"_py));
    py::object position = drain.attr("position_drain"_py);
    // `position_drain` may be None, which has no order relative to numbers, so its check is
    // skipped in that case. `bottom_position` is checked in each run.
    if (!position.is_none()) check_level("position_drain"_py, position);
    return {};
}

/// _add_other_load(self, name, load)
py::object add_other_load(const Args& a) {
    auto [self, name, load] = a.unpack<3>();
    py::object loads = a.attr("_other_loads"_py);
    // The name is the load's only identity, as a uniform load does not store one itself; assigning
    // without this test would replace an existing load without notice.
    if (rt::contains(loads, name)) model_error(a, rt::cat("Load with name '", name, "' already exists"));
    rt::setitem(loads, name, load);
    return {};
}

/// _serialize(self): the settings, the four tables and the drain, as the model JSON's base keys.
py::object serialize(const Args& a) {
    py::dict d;
    // Enumeration members are written by their `value`, since the member objects themselves are
    // not plain JSON data.
    d["calculation_model"_py] = a.attr("_calculation_model"_py).attr("value"_py);
    d["consolidation_model"_py] = a.attr("_consolidation_model"_py).attr("value"_py);
    d["strain_type"_py] = rt::truthy(a.attr("_natural_strain"_py)) ? "Natural"_py : "Linear"_py;
    d["maintain_profile"_py] = a.attr("_maintain_profile"_py);
    d["profile_time"_py] = a.attr("_profile_time"_py);
    d["profile_unit_weight_above_phreatic_level"_py] = a.attr("_profile_unit_weight_above_phreatic_level"_py);
    d["profile_unit_weight_below_phreatic_level"_py] = a.attr("_profile_unit_weight_below_phreatic_level"_py);
    d["end_of_settlement_calculation"_py] = a.attr("_end_of_settlement_calculation"_py);
    d["verticals_discretization"_py] = a.attr("_verticals_discretization"_py);
    d["verticals_z_coordinate"_py] = a.attr("_verticals_z_coordinate"_py);
    d["stress_distribution_loads"_py] = a.attr("_stress_distribution_loads"_py);
    d["has_vertical_drains"_py] = a.attr("_has_vertical_drains"_py);
    // The tables are written through methods looked up on the instance, so a subclass can change
    // how one of them is written without repeating the rest of this function.
    d["soils"_py] = rt::call_method(a.self(), "_serialize_materials"_py)();
    d["verticals"_py] = rt::call_method(a.self(), "_serialize_verticals"_py)();
    d["non_uniform_loads"_py] = rt::call_method(a.self(), "_serialize_non_uniform_loads"_py)();
    d["other_loads"_py] = rt::call_method(a.self(), "_serialize_other_loads"_py)();
    // The times set through `set_calculation_times` appear under the key `residual_times`; the
    // list is empty when none were set.
    d["residual_times"_py] = a.attr("_calculation_times"_py);
    // Written even with drains off, so the key is present in both cases and `has_vertical_drains`
    // tells whether it counts.
    d["vertical_drain"_py] = a.attr("_vertical_drain"_py).attr("_serialize"_py)();
    return d;
}

/// _serialize_materials(self): by name, in plain string order.
py::object serialize_materials(const Args& a) {
    py::object materials = a.attr("_materials"_py);
    // Sorting a separate list of the names leaves the table in creation order and makes the output
    // independent of that order. Capitals sort before small letters: "Loam", "Sand", "my_mat".
    py::list names = rt::list(materials);
    names.attr("sort"_py)();
    py::list out;
    // The name is handed over because a `_Material` does not hold it; the table key is its only
    // source.
    for (py::handle name : names) out.append(rt::getitem(materials, name).attr("_serialize"_py)(name));
    return out;
}

// Verticals have no names and keep the order of the list, each giving a small dictionary with its
// x.
py::object serialize_verticals(const Args& a) {
    py::list out;
    for (py::handle vertical : py::iter(a.attr("_verticals"_py))) out.append(vertical.attr("_serialize"_py)());
    return out;
}

/// The loads of a table in insertion order, each written with the name it is kept under.
py::list serialize_named(py::handle table) {
    py::list out;
    for (const py::object& item : rt::items(table.attr("items"_py)())) {
        // Unlike the materials, loads are not sorted: they stay in the order in which they were
        // added.
        auto [name, load] = rt::unpack<2>(item);
        out.append(load.attr("_serialize"_py)(name));
    }
    return out;
}

py::object serialize_non_uniform_loads(const Args& a) { return serialize_named(a.attr("_non_uniform_loads"_py)); }

py::object serialize_other_loads(const Args& a) { return serialize_named(a.attr("_other_loads"_py)); }

/// The abstract members: nothing.
py::object abstract(const Args&) { return {}; }

}  // namespace model

namespace model_1d {

/// __init__(self, calculation_model, consolidation_model, create_default_materials=True, *, ...):
/// the base with its defaults for the options this model lacks, the default column and one vertical.
py::object init(const Args& a) {
    // These 13 names follow the signature string of Model1D's `__init__` and must keep its order,
    // which leaves out several of the base's options.
    auto [self, calculation_model, consolidation_model, create_default_materials, natural_strain, water_unit_weight,
          verticals_discretization, verticals_z_coordinate, maintain_profile, profile_unit_weight_above_phreatic_level,
          profile_unit_weight_below_phreatic_level, end_of_settlement_calculation, vertical_drain] = a.unpack<13>();
    // The base takes these options by keyword only, so they are collected under its parameter
    // names. Options absent here, such as `limits`, `profile_time` and
    // `stress_distribution_loads`, fall back to the defaults in the signature of `_Model`.
    py::dict options = rt::record({
        {"natural_strain"_py, natural_strain},
        {"water_unit_weight"_py, water_unit_weight},
        {"verticals_discretization"_py, verticals_discretization},
        {"verticals_z_coordinate"_py, verticals_z_coordinate},
        {"maintain_profile"_py, maintain_profile},
        {"profile_unit_weight_above_phreatic_level"_py, profile_unit_weight_above_phreatic_level},
        {"profile_unit_weight_below_phreatic_level"_py, profile_unit_weight_below_phreatic_level},
        {"end_of_settlement_calculation"_py, end_of_settlement_calculation},
        {"vertical_drain"_py, vertical_drain},
    });
    // The base must run first: it sets `_verticals` to an empty list, which would wipe out the
    // vertical assigned below if the order were reversed.
    rt::super(a).attr("__init__"_py)(calculation_model, consolidation_model, create_default_materials, **options);
    py::list layers;
    layers.append(py::make_tuple(0.0, "Undetermined"_py));
    // The column is built directly and not through `update_geometry`, which would look up
    // "Undetermined" in the materials and raise when create_default_materials is False. Its single
    // layer, top 0.0 above bottom -10.0, passes the column's own checks, so the level properties
    // work from the start.
    self.attr("_geometry"_py) = a.global("_Geometry1D"_py)(-10.0, layers, py::none());
    py::list verticals;
    verticals.append(a.global("_Vertical"_py)(0.0));
    self.attr("_verticals"_py) = verticals;
    return {};
}

/// The property of the same name of the current column.
template <rt::Literal Name>
py::object of_geometry(const Args& a) {
    // The column is looked up at each read, so the properties follow `update_geometry`, which
    // replaces the whole object.
    return a.attr("_geometry"_py).attr(rt::interned<Name>());
}

/// update_geometry(self, bottom_level, layers, phreatic_level=None): every material known first,
/// then the column's own checks; the model changes only when both pass.
py::object update_geometry(const Args& a) {
    auto [self, bottom_level, layers, phreatic_level] = a.unpack<4>();
    py::object materials = a.attr("_materials"_py);
    // Layers are counted from 1 for the message: if only the second of two layers names an unknown
    // material, it says "layer 2".
    std::size_t i = 0;
    for (py::handle layer : py::iter(layers)) {
        ++i;
        // Entry 1 of each pair is the material name; entry 0, the top level, is left to
        // `_Geometry1D`.
        py::object name = rt::getitem(layer, py::int_(1));
        if (!rt::contains(materials, name)) {
            model_error(a, rt::cat("Material with name '", name, "' does not exist (layer ", std::to_string(i), ")"));
        }
    }
    // The constructor raises before the assignment takes place, so a column with wrong levels
    // leaves the previous one in use. Drains are not compared with the new column here; that
    // happens when the input is generated.
    self.attr("_geometry"_py) = a.global("_Geometry1D"_py)(bottom_level, layers, phreatic_level);
    return {};
}

/// _serialize(self): the base keys, then the model type 0 and the column.
py::object serialize(const Args& a) {
    // The subclass extends the base dictionary instead of rebuilding it, so settings added to
    // `model::serialize` appear here without further work.
    py::dict d = a.global("dict"_py)(rt::super(a).attr("_serialize"_py)());
    d["model_type"_py] = py::int_(0);
    d["geometry"_py] = a.attr("_geometry"_py).attr("_serialize"_py)();
    return d;
}

py::object min_vertical_drains(const Args& a) { return a.attr("bottom_level"_py); }

// The top level is that of the first layer, which is the highest one because the column accepts
// only strictly falling levels.
py::object max_vertical_drains(const Args& a) { return a.attr("top_level"_py); }

}  // namespace model_1d

namespace {

/// The default soil materials: name, dry and wet unit weight, colour code.
struct DefaultMaterial {
    const char* name;
    // Dry comes first, then wet, as in the rows below and in the tuples made from them.
    double gam_dry, gam_wet;
    long colour;
};

// Each row becomes a material of each model that starts with defaults, so names must be distinct
// and at most 25 characters, or building such a model would fail or lose a row. "Undetermined" is
// also the material of Model1D's initial column and must keep that spelling.
constexpr DefaultMaterial default_materials[] = {
    {"Dense Sand", 19.0, 21.0, 15728396}, {"Gravel", 18.0, 20.0, 5244889},        {"Loam", 20.0, 20.0, 13407356},
    {"Loose Sand", 17.0, 19.0, 42495},    {"Medium Clay", 17.0, 17.0, 11141025},  {"Muck", 11.0, 11.0, 4163021},
    {"Peat", 12.0, 12.0, 7077877},        {"Sand", 18.0, 20.0, 851951},           {"Soft Clay", 14.0, 14.0, 16575398},
    {"Stiff Clay", 19.0, 19.0, 2763429},  {"Undetermined", 0.01, 0.02, 16777215},
};

}  // namespace

// `Color`, `DrainType`, `VerticalDrain` and `DrainGrid` are fetched from the module while this
// runs, so they must be declared beforehand.
void declare_model(rt::Module& m) {
    using namespace model;
    // Marks members that a subclass has to supply before it can be instantiated: `__init__`,
    // `_serialize` and the two drain bounds. The first two still have working bodies, which
    // Model1D reaches through super.
    constexpr auto abstract_method = rt::Opts{.decorators = rt::Decorator::abstract};

    auto c = m.class_("_Model(metaclass=ABCMeta)");
    c.attr("_SOIL_VERSION", py::int_(1005));
    c.attr("_GEOMETRY_VERSION", py::int_(1000));
    c.attr("_SAGMERE_VERSION", py::int_(1007));
    py::object from_davevaro = m.get("Color").attr("from_davevaro");
    py::dict defaults;
    // The colour codes are converted once, while the class is declared, and the resulting objects
    // are shared by the default materials of all models.
    for (const DefaultMaterial& row : default_materials)
        defaults[py::str(row.name)] = py::make_tuple(row.gam_dry, row.gam_wet, from_davevaro(row.colour));
    c.attr("_DEFAULT_MATERIALS", defaults);
    py::object drain_types = m.get("DrainType");
    // One drain serves the whole class as a template. `model::init` copies it for a model without
    // a drain of its own, so it should not be handed out directly.
    c.attr("_DEFAULT_VERTICAL_DRAIN",
           rt::call(m.get("VerticalDrain"))(drain_types.attr("STRIP"), 0.0, 100.0, 0.0, 1.0, 0.1, 0.003,
                                            rt::kw<"grid">(m.get("DrainGrid").attr("TRIANGULAR")),
                                            rt::kw<"start_of_drainage">(0.0), rt::kw<"phreatic_level_in_drain">(0.0)));

    c.def("__init__",
          "self, calculation_model: CalculationModel, consolidation_model: ConsolidationModel, "
          "create_default_materials: bool = True, *, natural_strain: bool = False, reliability_analysis: bool = False, "
          "fit_for_settlement_plate: bool = False, horizontal_displacements: bool = False, "
          "limits: Tuple[float, float] = (0.0, 100.0), water_unit_weight: float = 9.81, "
          "verticals_discretization: int = 100, verticals_z_coordinate: float = 0.0, maintain_profile: bool = False, "
          "profile_time: int = 0, profile_unit_weight_above_phreatic_level: float = 10.0, "
          "profile_unit_weight_below_phreatic_level: float = 10.0, end_of_settlement_calculation: int = 10000, "
          "stress_distribution_loads: bool = False, vertical_drain: VerticalDrain = None",
          model::init, abstract_method);
    c.property("materials", materials, nullptr, {.returns = "Dict[str, _Material]"});
    c.property("verticals", verticals, nullptr, {.returns = "List[_Vertical]"});
    // This signature is the single list of soil parameters. A keyword added here reaches the
    // material and the JSON through the slot loop in `create_material`, with no other edit; its
    // spelling becomes the JSON key. A parameter placed before the `*` would instead shift the
    // fixed slots 0 to 4 or the start of the options.
    c.def("create_material",
          "self, name: str, gam_dry: float, gam_wet: float, color: Color = None, *, "
          "initial_void_ratio: float = 0.0, cohesion: float = 0.0, phi: float = 0.0, precon_isotache_type: int = 0, "
          "precon_koppejan_type: int = 0, use_equivalent_age: int = 0, equivalent_age: float = 0.0, pc: float = 0.0, "
          "ocr: float = 1.0, pop: float = 0.0, limit_stress: float = 1.0, drained: int = 0, "
          "ap_as_approximation_by_cp_cs: int = 0, cv: float = 10.0, permeability_ver: float = 0.05, "
          "permeability_hor_factor: float = 1.0, storage_type: int = 0, permeability_strain_modulus: float = 1e+15, "
          "use_prob_defaults: int = 1, std_gam_dry: float = 0.0, std_gam_wet: float = 0.0, std_cv: float = 0.0, "
          "std_pc: float = 0.0, std_pri_comp_index: float = 0.0, std_sec_comp_index: float = 0.0, "
          "std_sec_comp_rate: float = 0.0, std_ocr: float = 0.0, std_permeability_ver: float = 0.0, "
          "std_pop: float = 0.0, std_permeability_hor_factor: float = 0.0, std_initial_void_ratio: float = 0.0, "
          "std_permeability_strain_modulus: float = 0.0, std_limit_stress: float = 0.0, std_cp: float = 0.0, "
          "std_cp1: float = 0.0, std_cs: float = 0.0, std_cs1: float = 0.0, std_ap: float = 0.0, "
          "std_asec: float = 0.0, std_car: float = 0.0, std_ca: float = 0.0, std_r_ratio: float = 0.0, "
          "std_c_ratio: float = 0.0, std_s_ratio: float = 0.0, std_cr_index: float = 0.0, std_cc_index: float = 0.0, "
          "std_csw_index: float = 0.0, dist_gam_dry: int = 2, dist_gam_wet: int = 2, dist_cv: int = 2, "
          "dist_pc: int = 2, dist_pri_comp_index: int = 2, dist_sec_comp_index: int = 2, dist_sec_comp_rate: int = 2, "
          "dist_ocr: int = 2, dist_permeability_ver: int = 2, dist_pop: int = 2, "
          "dist_permeability_hor_factor: int = 2, dist_initial_void_ratio: int = 2, "
          "dist_permeability_strain_modulus: int = 2, dist_limit_stress: int = 2, dist_cp: int = 2, "
          "dist_cp1: int = 2, dist_cs: int = 2, dist_cs1: int = 2, dist_ap: int = 2, dist_asec: int = 2, "
          "dist_car: int = 2, dist_ca: int = 2, dist_r_ratio: int = 2, dist_c_ratio: int = 2, dist_s_ratio: int = 2, "
          "dist_cr_index: int = 2, dist_cc_index: int = 2, dist_csw_index: int = 2, cor_cp_cp1: float = 0.0, "
          "cor_cs_cp1: float = 0.0, cor_cs1_cp1: float = 0.0, cor_ap_cp1: float = 0.0, cor_asec_cp1: float = 0.0, "
          "cor_cr_index_cc_index: float = 0.0, cor_r_ratio_c_ratio: float = 0.0, "
          "cor_ca_cc_index_or_c_ratio: float = 0.0, cor_pri_comp_index_sec_comp_index: float = 0.0, "
          "cor_sec_comp_rate_sec_comp_index: float = 0.0, cp: float = 1.0, cp1: float = 1.0, cs: float = 1.0, "
          "cs1: float = 1.0, ap: float = 1.0, asec: float = 1.0, car: float = 0.0, ca: float = 1.0, "
          "comp_ratio: int = 1, r_ratio: float = 1.0, c_ratio: float = 1.0, s_ratio: float = 0.0, "
          "cr_index: float = 1.0, cc_index: float = 1.0, csw_index: float = 0.0, pri_comp_index: float = 0.01, "
          "sec_comp_index: float = 0.1, sec_comp_rate: float = 0.005, horizontal_behaviour_type: int = 2, "
          "elasticity: float = 1000.0, default_elasticity: int = 1"

          " -> None",
          create_material,
          "\n        Create a material with the given name and properties."
          "\n"
          "\n        :param name: name of the material (max. 25 characters)."
          "\n        :param gam_dry: unit weight above the phreatic level [kN/m3]."
          "\n        :param gam_wet: unit weight below the phreatic level [kN/m3]."
          "\n        :param color: colour of the material in the Davevaro programs; None for a random colour."
          "\n        :param kwargs: the further soil parameters of the settlement program."
          "\n"
          "\n        :raises ModelError: when a material with that name already exists in the model, or the"
          "\n                            name is longer than 25 characters."
          "\n        ");
    c.def("create_uniform_load",
          "self, name: str, time: int, unit_weight: float, height: float, y_application: float -> None",
          create_uniform_load,
          "\n        Create a uniform load with the given name and properties."
          "\n"
          "\n        :param name: name of the load."
          "\n        :param time: time at which the load is applied [days]; -1 for an initial load."
          "\n        :param unit_weight: unit weight [kN/m3]."
          "\n        :param height: height [m]."
          "\n        :param y_application: level of application [m]."
          "\n        ");
    c.def("set_calculation_times", "self, *time: int -> None", set_calculation_times,
          "\n        Set (or reset) the calculation times at which results are obtained."
          "\n"
          "\n        :param time: one or more times [days]."
          "\n"
          "\n        :raises ModelError: when a time is below 0 or above the end of the settlement calculation, or"
          "\n                            when a time is given twice."
          "\n        ");
    // `dissipation_calculation` can be given by position here, and `generate_input_file` does so;
    // in the public method it is keyword-only.
    c.def("_generate_input",
          "self, metadata: Metadata = None, dissipation_calculation: _Vertical = None -> Dict[str, Any]",
          generate_input);
    c.def("generate_input_file",
          "self, metadata: Metadata = None, *, dissipation_calculation: _Vertical = None, as_file: bool = False "
          "-> Union[BytesIO, File]",
          generate_input_file,
          "\n        Generate an input file for the settlement program Sagmere."
          "\n"
          "\n        :param metadata: metadata written into the input file; default data when None."
          "\n        :param dissipation_calculation: the vertical that gets a dissipation calculation; None for"
          "\n                                        none."
          "\n        :param as_file: return the input file as BytesIO (default) or as File ::version(v13.5.0)"
          "\n        ");
    c.def("_validate", "self -> None", validate);
    c.def("_add_other_load", "self, name: str, load: _OtherLoad -> None", add_other_load);
    c.def("_serialize", "self -> Dict[str, Any]", model::serialize, abstract_method);
    // `model::serialize` finds this and the next three methods by these names, so a rename has to
    // be made in both places.
    c.def("_serialize_materials", "self -> List[Dict[str, Any]]", serialize_materials);
    c.def("_serialize_verticals", "self -> List[Dict[str, Any]]", serialize_verticals);
    c.def("_serialize_non_uniform_loads", "self -> List[Dict[str, Any]]", serialize_non_uniform_loads);
    c.def("_serialize_other_loads", "self -> List[Dict[str, Any]]", serialize_other_loads);
    c.property("_min_vertical_drains", abstract, nullptr,
               {.doc = " Lower limit in vertical direction for vertical drains. ",
                .decorators = rt::Decorator::abstract,
                .returns = "float"});
    c.property("_max_vertical_drains", abstract, nullptr,
               {.doc = " Upper limit in vertical direction for vertical drains. ",
                .decorators = rt::Decorator::abstract,
                .returns = "float"});
    c.create();
}

// `_Model` is the base and must be declared earlier. `_Geometry1D` and `_Vertical` are looked up
// when a model is built, so they need to exist by then.
void declare_model_1d(rt::Module& m) {
    using namespace model_1d;
    auto c = m.class_(
        "Model1D(_Model)",
        "\n    One-dimensional settlement model: a single soil column of horizontal layers, with settlement"
        "\n    computed at one vertical."
        "\n"
        "\n    Usage:"
        "\n"
        "\n    .. code-block:: python"
        "\n"
        "\n        model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI)"
        "\n        model.create_material('my_mat', 21.0, 19.0, color=Color(0, 0, 0))"
        "\n        model.update_geometry(-1.0, [(1.0, 'Loam'), (0.0, 'my_mat')], phreatic_level=-3.0)"
        "\n        model.create_uniform_load('my_load', time=0, unit_weight=0.001, height=0.0, y_application=0.0)"
        "\n        input_file = model.generate_input_file()"
        "\n    ");
    // The nine keyword options are passed on to the base in each call, so the defaults written
    // here are the ones that take effect. They equal those of `_Model`; changing a default there
    // alone would not change it for Model1D.
    c.def("__init__",
          "self, calculation_model: CalculationModel, consolidation_model: ConsolidationModel, "
          "create_default_materials: bool = True, *, natural_strain: bool = False, water_unit_weight: float = 9.81, "
          "verticals_discretization: int = 100, verticals_z_coordinate: float = 0.0, maintain_profile: bool = False, "
          "profile_unit_weight_above_phreatic_level: float = 10.0, "
          "profile_unit_weight_below_phreatic_level: float = 10.0, end_of_settlement_calculation: int = 10000, "
          "vertical_drain: VerticalDrain = None",
          init,
          "\n        :param calculation_model: the calculation model."
          "\n        :param consolidation_model: the consolidation model."
          "\n        :param create_default_materials: start with the default materials (True) or with none."
          "\n        :param natural_strain: natural strain when True, linear strain when False."
          "\n        :param water_unit_weight: unit weight of water [kN/m3]."
          "\n        :param verticals_discretization: from 5 to 500."
          "\n        :param verticals_z_coordinate: z-coordinate of the verticals [m]."
          "\n        :param maintain_profile: maintain the profile."
          "\n        :param profile_unit_weight_above_phreatic_level: [kN/m3]."
          "\n        :param profile_unit_weight_below_phreatic_level: [kN/m3]."
          "\n        :param end_of_settlement_calculation: last time of the settlement calculation [days]."
          "\n        :param vertical_drain: settings of vertical drains; None (default) switches them off."
          "\n"
          "\n        The model offers the attribute `materials` and the methods `create_material`,"
          "\n        `create_uniform_load`, `set_calculation_times` and `generate_input_file`."
          "\n        ");
    // The template argument names the attribute read from `_Geometry1D`; it must exist there under
    // exactly this name.
    c.property("bottom_level", of_geometry<"bottom_level">, nullptr,
               {.doc = " Bottom level of the geometry [m]. ", .returns = "float"});
    c.property("top_level", of_geometry<"top_level">, nullptr,
               {.doc = " Top level of the geometry [m]. ", .returns = "float"});
    // The column returns a new list at each read, so editing the result does not alter the model;
    // a change of layers has to go through `update_geometry`, where it is checked.
    c.property("layers", of_geometry<"layers">, nullptr,
               {.doc = " Layers of the geometry as (top level [m], material name), from the top down. ",
                .returns = "List[Tuple[float, str]]"});
    c.property("phreatic_level", of_geometry<"phreatic_level">, nullptr,
               {.doc = " Phreatic level of the geometry [m], or None. ", .returns = "Optional[float]"});
    // Traced for the example in the text: "Loam" and "Sand" are default materials, 0.0 is below
    // 1.0, and the last top 0.0 is above -1, so the column is accepted and `top_level` then reads
    // 1.0.
    c.def("update_geometry",
          "self, bottom_level: float, layers: List[Tuple[float, str]], phreatic_level: float = None -> None",
          update_geometry,
          "\n        Replace the geometry (the default one if it was never updated) by the given one."
          "\n"
          "\n        .. code-block:: python"
          "\n"
          "\n            model.update_geometry(-1, [(1.0, 'Loam'), (0.0, 'Sand')], phreatic_level=-3)"
          "\n"
          "\n        :param bottom_level: bottom level of the bottom-most layer [m]."
          "\n        :param layers: (top level [m], material name) of each layer, from the top down; every"
          "\n                       material must exist in the model (created or a default material)."
          "\n        :param phreatic_level: phreatic level [m]; None for no phreatic level."
          "\n"
          "\n        :raises ModelError: when the layers are not given from the top down, the lowest layer's top"
          "\n                            level is not above the bottom level, or a material does not exist."
          "\n        ");
    c.def("_serialize", "self -> dict", serialize);
    // This and the next property replace the abstract ones of the base; without both, Model1D
    // would itself stay abstract and could not be instantiated.
    c.property(
        "_min_vertical_drains", min_vertical_drains, nullptr,
        {.doc = " Lower limit in vertical direction for vertical drains: the bottom level. ", .returns = "float"});
    c.property("_max_vertical_drains", max_vertical_drains, nullptr,
               {.doc = " Upper limit in vertical direction for vertical drains: the top level. ", .returns = "float"});
    c.create();
}

}  // namespace korvel::external::sagmere
