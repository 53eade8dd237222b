// cpp/geo/filter.cpp — the thin-layer filter of SoilLayout: runs ("blocks") of consecutive layers
// thinner than a minimum become one layer of their dominant soil when the run reaches the minimum,
// or are absorbed by a neighbouring layer when it does not. The rule for one block is also the
// module function _get_replacement_dict_from_soil_layer_block.
//
// The filter collects blocks with their positions and applies all replacements in one pass over
// the list, so its cost grows linearly with the number of layers.
#include "geo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace korvel::geo {

namespace {

/// One replacement: layers[start:end] of the list as it was when the filter began become new_layer.
/// The indices stay Python objects: a caller of the module function may hand in its own.
struct Replacement {
    py::object start;
    py::object end;
    py::object new_layer;
};

/// Whether making a layer runs no code but munch's own, as the filter's rule makes it: the module's
/// Munch and munchify unchanged, no key but an exact str in a dict that korvel's or munch's code
/// looks a name up in (the module's globals, munch's, the builtins), and no hook of the caller's
/// that would run inside munch's frames with none of the filter's counts moving: a profiler or
/// tracer of this thread (sys.setprofile, sys.settrace; another thread's runs on that thread
/// only), or a sys.monitoring tool, which reaches every thread. None is ever installed here.
class Making {
public:
    /// Asked before each layer is made, and after (a profiler set inside munch ran there too).
    /// What only other code can change is learnt again once `moment` (Positions::moment) moved.
    bool quiet(const Args& a, std::uint64_t moment) {
        const PyThreadState* state = PyThreadState_Get();
        if (state->c_profilefunc || state->c_tracefunc) return false;
        if (!learnt_ || *learnt_ != moment) {
            const Declared& d = declared();
            quiet_ = munch_unchanged(a) && !rt::lookup_may_run_code(a.globals().ptr()) && d.munch_globals &&
                     !rt::lookup_may_run_code(d.munch_globals) && d.munch_builtins &&
                     !rt::lookup_may_run_code(d.munch_builtins) && !monitoring_tools();
            learnt_ = moment;
        }
        return quiet_;
    }

private:
    /// Whether a sys.monitoring tool may run code inside munch: an id taken, or events set, global
    /// ones or local ones of code that making a layer runs, whether or not the tool's id is taken
    /// (freeing an id leaves its events and callbacks active). Each of those functions must still
    /// hold the code whose events are asked.
    static bool monitoring_tools() {
#if PY_VERSION_HEX >= 0x030C0000
        const Declared& d = declared();
        for (PyObject* ask : {d.get_tool, d.get_events, d.get_local_events})
            if (!ask || !PyCFunction_Check(ask)) return true;
        for (const auto& [function, code] : d.making_functions)
            if (PyFunction_GET_CODE(function) != code) return true;
        for (long id = 0; id < 6; ++id) {  // the ids a tool may take
            py::int_ tool(id);
            if (!py::object(rt::call(d.get_tool)(tool)).is_none()) return true;
            if (rt::truthy(rt::call(d.get_events)(tool))) return true;
            for (PyObject* code : d.making_code)
                if (rt::truthy(rt::call(d.get_local_events)(tool, py::handle(code)))) return true;
        }
#endif
        return false;
    }

    std::optional<std::uint64_t> learnt_;
    bool quiet_ = false;
};

/// What the rule needs besides the block.
struct BlockRule {
    py::handle layers;  ///< the layout's list, only read
    py::handle min_layer_thickness;
    const Args& args;  ///< the call, whose module global SoilLayer builds every new layer
    /// For the filter: the layers the rule reads go through `quiet`, which stays true while
    /// reading them and making the new layer runs no Python code but munch's own (`making`, asked
    /// before and after). What else may run meanwhile, a collection or another thread, moves
    /// rt::unseen_epoch.
    const PlainLayers* plain = nullptr;
    bool quiet = false;
    std::function<bool()> making = nullptr;

    /// The rule reads `layer`'s soil and levels; `measured` when its levels were read as floats
    /// since any Python code last ran.
    void reads(py::handle layer, bool measured = false) {
        if (quiet) quiet = measured ? plain->quiet_soil(layer.ptr()) : plain->quiet(layer.ptr());
    }
    /// `SoilLayer(soil, top, bottom, properties)`, the name looked up where the rule makes the layer.
    py::object make(py::handle soil, py::handle top, py::handle bottom, py::handle properties) {
        py::object soil_layer = args.global("SoilLayer"_py);
        if (quiet)
            quiet = plain->builds() && soil_layer.ptr() == reinterpret_cast<PyObject*>(declared().layer) &&
                    plain_properties(properties.ptr()) && making();
        py::object made = soil_layer(soil, top, bottom, properties);
        if (quiet) quiet = making();
        return made;
    }
};

/// The replacement made just before a block: the filter's own, or the last entry of the list that a
/// caller of the module function hands in, read only where the rule looks at it.
class Previous {
public:
    explicit Previous(const Replacement* made) : made_(made) {}
    explicit Previous(py::handle list) : list_(list) {}

    /// `replacements_so_far and start == replacements_so_far[-1]["end_index"]`
    bool ends_at(py::handle start) {
        if (!list_) return made_ && rt::eq(start, made_->end);
        if (!rt::truthy(list_)) return false;
        last_ = list_[py::int_(-1)];
        return rt::eq(start, last_["end_index"_py]);
    }
    /// Only after ends_at() was true.
    py::object start() const { return list_ ? py::object(last_["start_index"_py]) : made_->start; }
    py::object new_layer() const { return list_ ? py::object(last_["new_layer"_py]) : made_->new_layer; }

private:
    const Replacement* made_ = nullptr;
    py::handle list_;
    py::object last_;
};

/// |top of the first layer - bottom of the last|: gaps between the layers count.
py::object span(const std::vector<py::object>& block) {
    py::object top = block.front().attr("top_of_layer"_py);
    py::object bottom = block.back().attr("bottom_of_layer"_py);
    return abs_difference(top, bottom);
}

/// One layer of the block's dominant soil spanning the block: the soil with the largest summed
/// thickness (on equal sums the one met first), taken from its highest layer, with the
/// properties of its thickest layer (on equal thickness the highest).
py::object dominant_layer(BlockRule& rule, const std::vector<py::object>& block) {
    py::list soils = soil_layout::unique_soils(block);
    py::dict thickness_by_name;
    for (py::handle soil : soils) thickness_by_name[soil.attr("name"_py)] = py::float_(0.0);
    for (const py::object& layer : block) {
        // thickness_by_name[layer.soil.name] += layer.thickness, evaluated in that order
        py::object name = py::object(layer.attr("soil"_py)).attr("name"_py);
        py::object total = thickness_by_name[name];
        py::object thickness = layer.attr("thickness"_py);
        thickness_by_name[name] = total + thickness;
    }
    // max(d, key=d.get): a later key wins only when strictly greater.
    py::object dominant_name, largest;
    for (auto [name, total] : thickness_by_name) {
        if (!largest || rt::gt(total, largest)) {
            dominant_name = py::reinterpret_borrow<py::object>(name);
            largest = py::reinterpret_borrow<py::object>(total);
        }
    }
    py::object dominant_soil;
    for (py::handle soil : soils) {
        if (rt::eq(soil.attr("name"_py), dominant_name)) {
            dominant_soil = py::reinterpret_borrow<py::object>(soil);
            break;
        }
    }
    if (!dominant_soil) rt::raise(PyExc_ValueError);
    // None unless some layer's soil equals the dominant one (a soil class may refuse even itself).
    py::object properties = py::none();
    py::object thickest;
    for (const py::object& layer : block) {
        if (!rt::eq(layer.attr("soil"_py), dominant_soil)) continue;
        py::object thickness = layer.attr("thickness"_py);
        if (!thickest || rt::gt(thickness, thickest)) {
            thickest = thickness;
            properties = layer.attr("properties"_py);
        }
    }
    py::object top = block.front().attr("top_of_layer"_py);
    py::object bottom = block.back().attr("bottom_of_layer"_py);
    return rule.make(dominant_soil, top, bottom, properties);
}

/// A new layer of `source`'s soil and properties between `top` and `bottom`.
py::object layer_like(BlockRule& rule, py::handle source, py::handle top, py::handle bottom) {
    rule.reads(source);
    py::object soil = source.attr("soil"_py);
    py::object top_of_layer =
        top ? py::reinterpret_borrow<py::object>(top) : py::object(source.attr("top_of_layer"_py));
    py::object bottom_of_layer =
        bottom ? py::reinterpret_borrow<py::object>(bottom) : py::object(source.attr("bottom_of_layer"_py));
    py::object properties = source.attr("properties"_py);
    return rule.make(soil, top_of_layer, bottom_of_layer, properties);
}

/// The replacement of one block at layers[start:end]; `drop_previous` is set when it takes the
/// place of the previous replacement.
Replacement replace_block(BlockRule& rule, const std::vector<py::object>& block, py::object start, py::object end,
                          Previous& previous, bool& drop_previous) {
    drop_previous = false;
    // A: the block reaches the minimum on its own.
    if (greater_equal(span(block), rule.min_layer_thickness)) {
        return {std::move(start), std::move(end), dominant_layer(rule, block)};
    }
    py::object block_top = block.front().attr("top_of_layer"_py);
    py::object block_bottom = block.back().attr("bottom_of_layer"_py);
    const py::int_ zero(0), one(1);
    // B: a block at the top is absorbed by the layer below it. With nothing below (every layer
    // thin), the block stands alone and becomes one layer of its dominant soil.
    if (rt::eq(start, zero)) {
        if (greater_equal(end, py::int_(py::len(rule.layers)))) {
            return {std::move(start), std::move(end), dominant_layer(rule, block)};
        }
        py::object below = rule.layers[end];
        py::object made = layer_like(rule, below, block_top, py::handle());
        return {std::move(start), end + one, made};
    }
    // C: the block lies directly under the previous replacement, which grows down over it.
    if (previous.ends_at(start)) {
        py::object made = layer_like(rule, previous.new_layer(), py::handle(), block_bottom);
        drop_previous = true;
        return {previous.start(), std::move(end), made};
    }
    // D: the layer above grows down over the block.
    py::object above_index = start - one;
    py::object above = rule.layers[above_index];
    py::object made = layer_like(rule, above, py::handle(), block_bottom);
    // max(start - 1, 0)
    return {less(above_index, zero) ? py::object(zero) : above_index, std::move(end), made};
}

/// A set of object addresses, open addressing: a layout's many layers go in without an allocation
/// each.
class AddressSet {
public:
    explicit AddressSet(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        // Zeroed by the system page by page as the inserts reach them, between their signal
        // checks: cleared at once, a table for hundreds of thousands of layers kept other threads
        // out for milliseconds.
        slots_.reset(static_cast<PyObject**>(std::calloc(capacity, sizeof(PyObject*))));
        if (!slots_) throw std::bad_alloc();
        mask_ = capacity - 1;
    }
    /// False when `p` was in already.
    bool insert(PyObject* p) {
        std::size_t i = (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask_;
        while (slots_[i]) {
            if (slots_[i] == p) return false;
            i = (i + 1) & mask_;
        }
        slots_[i] = p;
        return true;
    }

private:
    struct Free {
        void operator()(PyObject** slots) const { std::free(slots); }
    };
    std::unique_ptr<PyObject*[], Free> slots_;
    std::size_t mask_ = 0;
};

/// Where the filter finds `layers.index(layer)` without a search: while the list it walks (an exact
/// list or tuple) still holds the copy taken when the walk began, whose objects occur once and
/// compare by identity, a layer met at position i of the walk is found at i. `index` reads the
/// items up to the one it finds, so that much of the list is compared with the copy, and learnt
/// again after anything that may have run other code: a check site, a collection or another
/// thread that may have (rt::unseen_epoch), or a call of the loop into Python code (stale()). A
/// walk after a collection thus compares what lies above it, not the whole list.
class Positions {
public:
    Positions(py::handle layers, std::vector<py::object>& items, bool listed)
        : layers_(layers), items_(items), listed_(listed) {
        if (listed_) {
            addresses_.reserve(items.size());
            for (const py::object& item : items) addresses_.push_back(item.ptr());
        }
    }

    /// Python code may have run since the list was last looked at.
    void stale() {
        fresh_ = false;
        ++stale_count_;
    }
    /// A count that moves whenever other code may have run: equal at two moments, none has.
    std::uint64_t moment() const { return rt::unseen_epoch() + stale_count_; }
    /// The walk met `layer` at `i`: a list of another length, or another object there, no longer
    /// holds the copy (a cheap look, ahead of the full one).
    void walked(std::size_t i, const py::object& layer) {
        if (listed_ && (Py_SIZE(layers_.ptr()) != static_cast<Py_ssize_t>(addresses_.size()) ||
                        i >= addresses_.size() || addresses_[i] != layer.ptr()))
            listed_ = false;
    }
    /// Learns, once, whether any object occurs twice in the copy: a pass with signal checks, made
    /// before the rule reads self.layers for a block.
    void prepare() {
        if (listed_ && !distinct_) distinct_ = distinct();
    }
    /// Whether `current` (self.layers now) is the walked list and holds the whole copy, learnt
    /// afresh when it may have changed. After prepare().
    bool listed(py::handle current) {
        const std::size_t count = addresses_.size();
        return holds(current, count) && Py_SIZE(layers_.ptr()) == static_cast<Py_ssize_t>(count);
    }
    /// `current.index(layer)` for the layer the walk met at `i`.
    py::object of(std::size_t i, const py::object& layer, py::handle current) {
        if (addresses_.size() > i && addresses_[i] == layer.ptr() && holds(current, i + 1)) return py::int_(i);
        py::object found = current.attr("index"_py)(layer);
        stale();  // the search ran the items' __eq__
        return found;
    }

private:
    /// Whether `current` is the walked list and its first `count` items are the copy's, their
    /// classes comparing by identity (a class's own __eq__ would answer `index` for objects it sees
    /// as equal). Reads addresses and slots only: no Python code runs. A list found to differ is
    /// not trusted again.
    bool holds(py::handle current, std::size_t count) {
        if (!listed_ || !current.is(layers_)) return false;
        if (!distinct_) return false;
        if (!*distinct_) return listed_ = false;
        if (!fresh_ || rt::unseen_epoch() != epoch_) {
            epoch_ = rt::unseen_epoch();
            fresh_ = true;
            compared_ = 0;
            for (const py::object& type : types_) {
                if (reinterpret_cast<PyTypeObject*>(type.ptr())->tp_richcompare != PyBaseObject_Type.tp_richcompare)
                    return listed_ = false;
            }
        }
        if (count <= compared_) return true;
        if (Py_SIZE(layers_.ptr()) < static_cast<Py_ssize_t>(count)) return listed_ = false;
        PyObject* const* held = PyList_CheckExact(layers_.ptr())
                                    ? reinterpret_cast<PyListObject*>(layers_.ptr())->ob_item
                                    : reinterpret_cast<PyTupleObject*>(layers_.ptr())->ob_item;
        if (std::memcmp(held + compared_, addresses_.data() + compared_, (count - compared_) * sizeof(PyObject*)) != 0)
            return listed_ = false;
        compared_ = count;
        return true;
    }
    /// Whether no object occurs twice in the copy; notes the classes of its objects.
    bool distinct() {
        AddressSet seen(items_.size());
        std::size_t step = 0;
        for (const py::object& item : items_) {
            if ((++step & 1023) == 0) rt::check_signals();
            if (!seen.insert(item.ptr())) return false;
            py::handle type = py::type::handle_of(item);
            if (std::find_if(types_.begin(), types_.end(), [&](const py::object& t) { return t.is(type); }) ==
                types_.end())
                types_.push_back(py::reinterpret_borrow<py::object>(type));
        }
        return true;
    }

    py::handle layers_;
    const std::vector<py::object>& items_;
    /// The copy's objects, as addresses to compare with: the filter holds them while it runs, in
    /// the copy or in the new content it takes from there.
    std::vector<PyObject*> addresses_;
    bool listed_;
    bool fresh_ = false;
    std::uint64_t epoch_ = 0;
    /// How many of the list's first items were found to be the copy's since it last may have changed.
    std::size_t compared_ = 0;
    std::optional<bool> distinct_;
    std::vector<py::object> types_;  ///< the classes of the copy's objects
    std::uint64_t stale_count_ = 0;
};

/// The new content of a list of `count` items after the replacements, in one pass; false when the
/// ranges are not in order and apart (possible only with comparisons that change their answer),
/// which the slice-by-slice application handles as the interpreter does.
bool plan_in_one_pass(const std::vector<Replacement>& replacements, Py_ssize_t count,
                      std::vector<std::pair<Py_ssize_t, Py_ssize_t>>& ranges) {
    Py_ssize_t at = 0;
    for (const Replacement& r : replacements) {
        const auto start = static_cast<Py_ssize_t>(rt::index(r.start));
        const auto end = static_cast<Py_ssize_t>(rt::index(r.end));
        if (start < at || end < start || end > count) return false;
        ranges.emplace_back(start, end);
        at = end;
    }
    return true;
}

py::object get_replacement_dict_from_soil_layer_block(const Args& a) {
    auto [block_arg, layers, min_layer_thickness, replacements_so_far] = a.unpack<4>();
    // start_index = layers.index(block[0]); end_index = layers.index(block[-1]) + 1
    py::object index = layers.attr("index"_py);
    py::object start = index(block_arg[py::int_(0)]);
    py::object end = py::object(index(block_arg[py::int_(-1)])) + py::int_(1);
    std::vector<py::object> block = rt::items(block_arg);
    BlockRule rule{layers, min_layer_thickness, a};
    Previous previous(replacements_so_far);
    bool drop_previous = false;
    Replacement made = replace_block(rule, block, start, end, previous, drop_previous);
    if (drop_previous) rt::delitem(replacements_so_far, py::int_(-1));
    py::dict d;
    d["start_index"_py] = made.start;
    d["end_index"_py] = made.end;
    d["new_layer"_py] = made.new_layer;
    return d;
}

}  // namespace

namespace soil_layout {

py::object filter_layers_on_thickness(const Args& a) {
    auto [self, min_layer_thickness, merge_flag] = a.unpack<3>();
    if (min_layer_thickness.is_none()) {
        rt::raise(PyExc_TypeError, "'min_layer_thickness' must be a real number, not NoneType"_py);
    }
    // `for layer in self.layers:` walks the list itself: a layer's thickness, a soil's __eq__, a
    // signal handler or another thread may change it meanwhile, and the walk and the positions
    // then see that change. Positions are read off a copy only while the list still holds the
    // copy's objects in place, and the replacements are applied in one pass only if it still does
    // at the end.
    py::object layers = a.attr("layers"_py);
    bool exact = PyList_CheckExact(layers.ptr()) || PyTuple_CheckExact(layers.ptr());
    std::vector<py::object> items;
    if (exact) items = rt::items_checking(layers, exact);
    Positions positions(layers, items, exact);

    // self.layers as the rule reads it for each block and each replacement: read from the instance
    // without running Python code while its class has no attribute of that name.
    bool read_plainly = false;
    std::optional<std::uint64_t> layout_learnt;  // the moment when read_plainly was learnt
    auto current_layers = [&]() -> py::object {
        if (const std::uint64_t now = positions.moment(); layout_learnt != now) {
            read_plainly = plain_attributes(Py_TYPE(self.ptr()), {"layers"_py.ptr()}) &&
                           !rt::attribute_lookup_may_run_code(self.ptr());
            layout_learnt = now;
        }
        if (read_plainly)
            if (PyObject* found = plain_read(self.ptr(), "layers"_py.ptr()))
                return py::reinterpret_borrow<py::object>(found);
        read_plainly = false;
        positions.stale();
        return a.attr("layers"_py);
    };

    PlainLayers plain;
    Making making;
    std::vector<Replacement> replacements;
    std::vector<py::object> block;
    std::size_t block_first = 0, block_last = 0;  // positions of the walk
    // positions.moment() when the block's first layer was measured as a float layer, and whether
    // all its layers were.
    std::uint64_t block_moment = 0;
    bool block_measured = false;
    auto close_block = [&] {
        positions.prepare();
        py::object current = current_layers();
        // After the steps above, which may have run other code.
        const bool measured = block_measured && positions.moment() == block_moment;
        BlockRule rule{current, min_layer_thickness, a, &plain};
        rule.making = [&] { return making.quiet(a, positions.moment()); };
        // Whether the rule for this block runs Python code: anything but the module's own classes,
        // unchanged, and munch's own code making the new layer's properties.
        rule.quiet = PyList_CheckExact(current.ptr()) && is_exact_float(min_layer_thickness);
        for (const py::object& layer : block) rule.reads(layer, measured);
        Previous previous(replacements.empty() ? nullptr : &replacements.back());
        bool drop_previous = false;
        py::object start = positions.of(block_first, block.front(), current);
        py::object end = positions.of(block_last, block.back(), current) + py::int_(1);
        Replacement made = replace_block(rule, block, std::move(start), std::move(end), previous, drop_previous);
        if (!rule.quiet) positions.stale();
        if (drop_previous) replacements.pop_back();
        replacements.push_back(std::move(made));
        block.clear();
    };
    // Layers of the module's class holding float levels are measured here, running no Python code;
    // after anything that may have run some, they are approved again.
    const bool float_minimum = is_exact_float(min_layer_thickness);
    const double minimum = float_minimum ? float_value(min_layer_thickness) : 0.0;
    auto reaches_minimum = [&] {
        if (float_minimum) {
            PyObject* first = block.front().ptr();
            PyObject* last = block.back().ptr();
            const bool measured = block_measured && positions.moment() == block_moment;
            if (std::optional<double> s = measured ? plain.measured_span(first, last) : plain.span(first, last))
                return *s >= minimum;
        }
        const bool reached = greater_equal(span(block), min_layer_thickness);
        plain.refresh();
        positions.stale();
        return reached;
    };
    bool measured = false;  // whether thin() read the layer's levels as floats
    auto thin = [&](const py::object& layer) {
        measured = false;
        if (float_minimum)
            if (std::optional<double> t = plain.thickness(layer.ptr())) {
                measured = true;
                return *t < minimum;
            }
        const bool is_thin = less(layer.attr("thickness"_py), min_layer_thickness);
        plain.refresh();
        positions.stale();
        return is_thin;
    };
    std::size_t i = 0;
    for (const py::object& layer : rt::iterate(layers)) {
        if ((i & 15) == 15) {
            rt::check_signals();
            plain.refresh_at(positions.moment());
        }
        positions.walked(i, layer);
        if (!block.empty() && reaches_minimum()) {
            close_block();
            plain.refresh_at(positions.moment());
        }
        if (thin(layer)) {
            if (block.empty()) {
                block_first = i;
                block_moment = positions.moment();
                block_measured = true;
            }
            block_measured = block_measured && measured;
            block_last = i;
            block.push_back(layer);
        } else if (!block.empty()) {
            close_block();
            plain.refresh_at(positions.moment());
        }
        ++i;
    }
    if (!block.empty()) close_block();

    if (!replacements.empty()) {
        std::vector<std::pair<Py_ssize_t, Py_ssize_t>> ranges;
        py::object current = current_layers();
        // One read of self.layers stands for the rule's two a replacement only when none of them
        // runs Python code. The list is looked at again whatever the counts say: a signal handler
        // run inside munch's frames moves none of them, and the replacements then go in as the
        // loop's do.
        positions.stale();
        bool applied = false;
        if (read_plainly && PyList_CheckExact(current.ptr()) && positions.listed(current) &&
            plan_in_one_pass(replacements, static_cast<Py_ssize_t>(items.size()), ranges)) {
            // Replacements are ordered and never overlap: one pass builds the new content, taking
            // the kept layers' references out of the copy (each pass over hundreds of thousands of
            // layers keeps other threads out for milliseconds).
            std::vector<py::object> result;
            result.reserve(items.size());
            Py_ssize_t at = 0;
            for (std::size_t k = 0; k < replacements.size(); ++k) {
                std::move(items.begin() + at, items.begin() + ranges[k].first, std::back_inserter(result));
                result.push_back(replacements[k].new_layer);
                at = ranges[k].second;
            }
            std::move(items.begin() + at, items.end(), std::back_inserter(result));
            // Making the new list may run a collection, and other code with it: the content goes in
            // only while self.layers is still that list and holds the copy.
            applied = rt::assign_if(current, result, [&] {
                return plain_attributes(Py_TYPE(self.ptr()), {"layers"_py.ptr()}) &&
                       !rt::attribute_lookup_may_run_code(self.ptr()) &&
                       plain_read(self.ptr(), "layers"_py.ptr()) == current.ptr() && positions.listed(current);
            });
            rt::release(result);
            rt::release(items);  // the replaced layers, freed here
        }
        if (!applied) {
            // From the bottom up, so the positions of the earlier replacements stay valid; self.layers
            // read at each step, as the rule does.
            for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
                // Each step moves the rest of the list, as the loop's do. Where the layout's list is
                // read the general way, as where nothing of the interpreter is read before 3.13,
                // this is the only way the replacements go in: others get their turn at each.
                if (!read_plainly) rt::check_signals();
                py::slice range(r->start, r->end, py::none());
                rt::delitem(a.attr("layers"_py), range);
                py::object target = a.attr("layers"_py);
                target.attr("insert"_py)(r->start, r->new_layer);
            }
            rt::release(items);  // the copy's references, hundreds of thousands of them
        }
    }
    if (merge_flag.ptr() == Py_True) rt::call_method(self, "_merge_adjacent_same_soil_layers"_py)();
    return py::reinterpret_borrow<py::object>(self);
}

}  // namespace soil_layout

namespace {
#if PY_VERSION_HEX >= 0x030C0000
/// `code` and every code object nested in it, into `found`.
void add_code(std::vector<PyObject*>& found, PyObject* code) {
    found.push_back(Py_NewRef(code));
    py::object constants = py::reinterpret_borrow<py::object>(code).attr("co_consts"_py);
    for (py::handle constant : py::reinterpret_borrow<py::tuple>(constants))
        if (PyCode_Check(constant.ptr())) add_code(found, constant.ptr());
}

/// The code that making a layer's properties runs: Munch(properties) runs Munch's __init__ and
/// update; munchify runs those, its own nested functions, and the metaclass's check behind its
/// isinstance(obj, Mapping).
void declare_making_code(Declared& d) {
    std::vector<PyObject*> functions{d.munch_init, d.munch_update, d.munchify};
    PyObject* mapping = d.munch_globals && !rt::lookup_may_run_code(d.munch_globals)
                            ? PyDict_GetItemString(d.munch_globals, "Mapping")
                            : nullptr;
    if (mapping && PyType_Check(mapping)) {
        PyObject* names = Py_TYPE(mapping)->tp_dict;
        if (names && !rt::lookup_may_run_code(names))
            for (const char* name : {"__instancecheck__", "__subclasscheck__"})
                functions.push_back(PyDict_GetItemString(names, name));
    }
    for (PyObject* function : functions) {
        // Only a Python function runs code that a tool can give events of its own.
        if (!function || !PyFunction_Check(function)) continue;
        PyObject* code = PyFunction_GET_CODE(function);
        d.making_functions.emplace_back(Py_NewRef(function), Py_NewRef(code));
        add_code(d.making_code, code);
    }
}
#endif
}  // namespace

void declare_replacement_function(rt::Module& m) {
    Declared& d = declared();
    // Where munch's code that makes a layer's properties looks its names up.
    if (d.munch_update && PyFunction_Check(d.munch_update)) {
        d.munch_globals = Py_NewRef(PyFunction_GetGlobals(d.munch_update));
        d.munch_builtins = rt::function_builtins(d.munch_update).release().ptr();
    }
#if PY_VERSION_HEX >= 0x030C0000
    // Taken now: a name the caller rebinds later is no call the filter makes.
    py::object monitoring = rt::import("sys").attr("monitoring");
    d.get_tool = py::object(monitoring.attr("get_tool"_py)).release().ptr();
    d.get_events = py::object(monitoring.attr("get_events"_py)).release().ptr();
    d.get_local_events = py::object(monitoring.attr("get_local_events"_py)).release().ptr();
    declare_making_code(d);
#endif
    m.def("_get_replacement_dict_from_soil_layer_block",
          "block: List[SoilLayer], layers: List[SoilLayer], min_layer_thickness: float, "
          "replacements_so_far: List[dict] -> dict",
          get_replacement_dict_from_soil_layer_block,
          "The replacement of one block of consecutive thin layers of a soil layout.\n"
          "\n"
          ":param block: the thin layers, in layout order\n"
          ":param layers: all layers of the soil layout\n"
          ":param min_layer_thickness: minimum thickness of a layer\n"
          ":param replacements_so_far: the replacements computed so far for the layout; the last one is\n"
          "    removed when the new replacement takes its place\n"
          ":return: dictionary with \"start_index\", \"end_index\" and \"new_layer\"\n");
}

}  // namespace korvel::geo
