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

/// What the rule needs besides the block.
struct BlockRule {
    py::handle layers;  ///< the layout's list, only read
    py::handle min_layer_thickness;
    py::object soil_layer;  ///< the module's SoilLayer, which builds every new layer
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
py::object dominant_layer(const BlockRule& rule, const std::vector<py::object>& block) {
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
    return rule.soil_layer(dominant_soil, top, bottom, properties);
}

/// A new layer of `source`'s soil and properties between `top` and `bottom`.
py::object layer_like(const BlockRule& rule, py::handle source, py::handle top, py::handle bottom) {
    py::object soil = source.attr("soil"_py);
    py::object top_of_layer =
        top ? py::reinterpret_borrow<py::object>(top) : py::object(source.attr("top_of_layer"_py));
    py::object bottom_of_layer =
        bottom ? py::reinterpret_borrow<py::object>(bottom) : py::object(source.attr("bottom_of_layer"_py));
    py::object properties = source.attr("properties"_py);
    return rule.soil_layer(soil, top_of_layer, bottom_of_layer, properties);
}

/// The replacement of one block at layers[start:end]; `drop_previous` is set when it takes the
/// place of the previous replacement.
Replacement replace_block(const BlockRule& rule, const std::vector<py::object>& block, py::object start, py::object end,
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

/// True when a layer's position in `items` is what `layers.index(layer)` would find: the layers are
/// a plain list or tuple (a subclass may search its own way), no layer object occurs twice and
/// every layer compares by identity.
bool positions_are_indices(py::handle layers, const std::vector<py::object>& items, py::handle object_eq) {
    if (!PyList_CheckExact(layers.ptr()) && !PyTuple_CheckExact(layers.ptr())) return false;
    AddressSet seen(items.size());
    py::handle known_type;
    std::size_t step = 0;
    for (const py::object& item : items) {
        if ((++step & 1023) == 0) rt::check_signals();
        if (!seen.insert(item.ptr())) return false;
        py::handle type = py::type::handle_of(item);
        if (!type.is(known_type)) {
            if (!py::object(type.attr("__eq__"_py)).is(object_eq)) return false;
            known_type = type;
        }
    }
    return true;
}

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
    BlockRule rule{layers, min_layer_thickness, a.global("SoilLayer"_py)};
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
    py::object layers = a.attr("layers"_py);
    // `for layer in self.layers:` walks the list itself: a layer's thickness or a soil's __eq__ may
    // change it meanwhile, and the walk and the positions then see that change. Positions are read
    // off a copy only while the list still holds the copy's objects in place, and the replacements
    // are applied in one pass only if it still does at the end.
    bool exact = PyList_CheckExact(layers.ptr()) || PyTuple_CheckExact(layers.ptr());
    std::vector<py::object> items;
    if (exact) items = rt::items_checking(layers, exact);
    // Whether `layer` stands at `i` both in the copy and in the list now.
    auto in_place = [&](std::size_t i, const py::object& layer) {
        if (Py_SIZE(layers.ptr()) != static_cast<Py_ssize_t>(items.size()) || i >= items.size() ||
            items[i].ptr() != layer.ptr())
            return false;
        const auto at = static_cast<Py_ssize_t>(i);
        PyObject* now =
            PyList_CheckExact(layers.ptr()) ? PyList_GET_ITEM(layers.ptr(), at) : PyTuple_GET_ITEM(layers.ptr(), at);
        return now == layer.ptr();
    };
    bool unchanged = exact;
    // Decided when the first block closes: a layout without blocks never looks up `index`.
    std::optional<bool> by_position;
    auto position_of = [&](std::size_t i, const py::object& layer) -> py::object {
        if (!by_position) by_position = positions_are_indices(layers, items, a.global("object"_py).attr("__eq__"_py));
        if (*by_position && unchanged && in_place(i, layer)) return py::int_(i);
        return layers.attr("index"_py)(layer);
    };

    BlockRule rule{layers, min_layer_thickness, a.global("SoilLayer"_py)};
    std::vector<Replacement> replacements;
    std::vector<py::object> block;
    std::size_t block_first = 0, block_last = 0;  // positions of the walk
    auto close_block = [&] {
        Previous previous(replacements.empty() ? nullptr : &replacements.back());
        bool drop_previous = false;
        py::object start = position_of(block_first, block.front());
        py::object end = position_of(block_last, block.back()) + py::int_(1);
        Replacement made = replace_block(rule, block, std::move(start), std::move(end), previous, drop_previous);
        if (drop_previous) replacements.pop_back();
        replacements.push_back(std::move(made));
        block.clear();
    };
    // Layers of the module's class holding float levels are measured here, running no Python code;
    // after anything that may have run some, they are approved again.
    PlainLayers plain;
    const bool float_minimum = is_exact_float(min_layer_thickness);
    const double minimum = float_minimum ? float_value(min_layer_thickness) : 0.0;
    auto reaches_minimum = [&] {
        if (float_minimum)
            if (std::optional<double> s = plain.span(block.front().ptr(), block.back().ptr())) return *s >= minimum;
        const bool reached = greater_equal(span(block), min_layer_thickness);
        plain.refresh();
        return reached;
    };
    auto thin = [&](const py::object& layer) {
        if (float_minimum)
            if (std::optional<double> t = plain.thickness(layer.ptr())) return *t < minimum;
        const bool is_thin = less(layer.attr("thickness"_py), min_layer_thickness);
        plain.refresh();
        return is_thin;
    };
    std::size_t i = 0;
    for (const py::object& layer : rt::iterate(layers)) {
        if ((i & 15) == 15) {
            rt::check_signals();
            plain.refresh();
        }
        unchanged = unchanged && in_place(i, layer);
        if (!block.empty() && reaches_minimum()) {
            close_block();
            plain.refresh();
        }
        if (thin(layer)) {
            if (block.empty()) block_first = i;
            block_last = i;
            block.push_back(layer);
        } else if (!block.empty()) {
            close_block();
            plain.refresh();
        }
        ++i;
    }
    if (!block.empty()) close_block();

    if (!replacements.empty()) {
        std::vector<std::pair<Py_ssize_t, Py_ssize_t>> ranges;
        if (PyList_CheckExact(layers.ptr()) && by_position.value_or(false) && unchanged && holds(layers, items) &&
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
            rt::assign(layers, std::move(result));
            rt::release(items);  // the replaced layers, freed here
        } else {
            // From the bottom up, so the positions of the earlier replacements stay valid.
            for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
                py::slice range(r->start, r->end, py::none());
                rt::delitem(layers, range);
                layers.attr("insert"_py)(r->start, r->new_layer);
            }
        }
    }
    if (merge_flag.ptr() == Py_True) rt::call_method(self, "_merge_adjacent_same_soil_layers"_py)();
    return py::reinterpret_borrow<py::object>(self);
}

}  // namespace soil_layout

void declare_replacement_function(rt::Module& m) {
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
