// cpp/external/trevia/trevia/model.cpp — Model: the stores of a structural model, their read-only
// views and the factories that check, number, name, construct and store each model object.
//
// Most factories share one shape, so each is a row of a table (signature, docstring, checks,
// store, default-name prefix, constructor arguments by parameter name) run by one body. The few
// with steps of their own (layers, selections, general cross sections, circular planes) add a
// body beside their row.
#include "trevia.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::trevia {

namespace {

/// An interned Python string made at declaration time from table text.
py::str intern(std::string_view text) {
    // The steal hands the reference that intern_text returns to the py::str, so it is released
    // once with it. Interning matters beyond speed: store names are later compared by address in
    // `defined`, so a store name built in another way would not match even with equal text.
    // Besides the table rows, `init` also comes through here for its store names when a model is
    // created.
    return py::reinterpret_steal<py::str>(rt::intern_text(text.data(), text.size()));
}

/// The parameter names of a signature text, in order (self included, `*` left out).
std::vector<std::string> parameter_names(std::string_view signature) {
    // The return annotation is cut off first, at the first arrow with a blank on both sides. A
    // signature split over several literals must therefore keep the blank before its arrow, or the
    // return type stays glued to the last parameter. That does no harm after a colon, where the
    // text is dropped anyway, but would spoil a bare parameter name.
    if (auto arrow = signature.find(" -> "); arrow != std::string_view::npos) signature = signature.substr(0, arrow);
    // The position in this list is the slot number used everywhere else. For "self, name: str, *,
    // x: float = None" it becomes self, name, x with slots 0, 1, 2, the same positions the
    // arguments have in Args.
    std::vector<std::string> names;
    // Bracket depth keeps the commas inside type annotations apart from those between parameters.
    // In "edge: Union[Tuple[Plane, int], InternalEdge], *" the first two commas are met at depth 2
    // and 1 and skipped, and the third, at depth 0, ends the parameter.
    int depth = 0;
    // Start of the parameter being read; it moves just past each comma that ended one.
    std::size_t start = 0;
    // The loop runs one step past the end on purpose. That extra step sees a made-up comma, so the
    // last parameter is closed by the same branch as the others and needs no code after the loop.
    for (std::size_t i = 0; i <= signature.size(); ++i) {
        // The bounds test has to come before the read, since at i == size there is no character to
        // read in the view.
        const char c = i < signature.size() ? signature[i] : ',';
        // Square and round brackets share one counter, which is enough as long as the signature
        // text is balanced. An unclosed bracket would keep the depth above 0 and swallow the
        // remaining parameters.
        if (c == '[' || c == '(') ++depth;
        else if (c == ']' || c == ')') --depth;
        else if (c == ',' && depth == 0) {
            // The piece still holds the blank after the previous comma, the annotation and the
            // default, for example " name: str = None".
            std::string_view part = signature.substr(start, i - start);
            // Whichever comes first, colon or equals sign, ends the bare name, so both "x: float =
            // None" and an unannotated "x=None" would give x.
            const auto end = part.find_first_of(":=");
            // When neither sign occurs, `end` is npos and substr keeps the whole piece. That is
            // the case for `self` and for the lone star.
            part = part.substr(0, end);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
            // The star marks where keyword-only parameters begin and takes no argument position.
            // Counting it would shift the slot of each parameter behind it by one, and the
            // factories would pass the wrong values to their constructors.
            if (!part.empty() && part != "*") names.emplace_back(part);
            // Only a comma at depth 0 moves the start, so a comma inside brackets leaves the
            // current parameter whole.
            start = i + 1;
        }
    }
    // The names are copied into strings, so the result does not depend on how long the signature
    // text lives.
    return names;
}

/// The blank-separated words of a table cell.
std::vector<std::string_view> words(std::string_view text) {
    // The pieces are views into `text`, not copies. The callers pass string literals from the
    // table, which live as long as the program, and a caller with a temporary string would be left
    // with dangling views.
    std::vector<std::string_view> out;
    // The outer loop repeats two steps, skipping blanks and then measuring a word. A cell split
    // over two literals, such as "... log_decrement " followed by "specific_heat ...", reads as
    // one line as long as one side keeps the blank between them.
    std::size_t i = 0;
    // An empty cell never enters the loop and gives no words, which is how a row says it has no
    // keyword arguments.
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        // From here i stands on the first letter of a word or at the end of the text, and j runs
        // ahead to the blank behind the word.
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        // With blanks at the end of the cell the skip above runs to the end of the text, so i and
        // j are equal there. The test keeps that from adding an empty word, for which slot_of
        // would throw.
        if (j > i) out.push_back(text.substr(i, j - i));
        // Continuing from j moves on by at least one character whenever a word was found, and to
        // the end of the text otherwise, so the loop ends.
        i = j;
    }
    // For "id name x y z" the result is five views in cell order, and that order becomes the
    // positional order of the constructor call.
    return out;
}

// ---- Stores and membership -------------------------------------------------------------------
//
// Besides its lists, a model keeps `_members`: the id() of every stored object mapped to the name
// of its store. A reference check is one dict lookup, so a model of n objects builds in O(n). The
// stored objects stay alive in the stores, so their ids cannot be reused while the model lives.

/// Whether `obj` is held in the store named `store` (an interned name) of the model.
bool defined(py::handle members, py::handle obj, py::handle store) {
    // The key is the object's address as a Python int, the same number id() gives in CPython.
    // Using the address instead of the object means that the object need not be hashable and that
    // its own __eq__ plays no part: an equal but separate node is not a member.
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(obj.ptr()));
    // A null result means that Python failed to make the int and has set an exception, which is
    // passed on as it stands.
    if (!key) throw py::error_already_set();
    // The lookup returns a borrowed reference, so nothing is released here. This variant also
    // keeps an error apart from a plain miss, which the next line relies on.
    PyObject* found = PyDict_GetItemWithError(members.ptr(), key.ptr());
    // A null with no exception set is just an unknown object and must not throw; it falls through
    // to the comparison and gives false.
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    // The names are compared by address, which works because the recorded name and the name asked
    // for are both interned. A miss is null and equals no store name. An object from another store
    // fails too: a beam passed as a node is recorded under `_beams`, which is not the `_nodes`
    // asked for.
    return found == store.ptr();
}

/// The next object id of a store: its length plus one.
py::int_ next_id(const Args& a, py::handle store) { return py::int_(py::len(a.attr(store)) + 1); }

/// Appends `obj` to the list store `store` and records its membership.
void add(const Args& a, py::handle store, py::handle obj) {
    // The attribute must be a real list, since PyList_Append refuses other types. `_layers` is a
    // dict, which is why create_layer does its storing itself and records membership through
    // note_member.
    py::object list = a.attr(store);
    // The append takes its own reference to the object. That reference keeps the address in use
    // and so keeps the key written below valid.
    if (PyList_Append(list.ptr(), obj.ptr()) < 0) throw py::error_already_set();
    // The key is built exactly as in `defined`; the two must stay alike, or stored objects would
    // no longer be found.
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(obj.ptr()));
    if (!key) throw py::error_already_set();
    // The object goes into the list first and into `_members` second. From this line on, later
    // factories accept it as a reference. An address has one entry, so recording the same object
    // under a second store would replace the first name.
    rt::setitem(a.attr("_members"_py), key, store);
}

/// `prefix` followed by the decimal id.
py::str default_name(const char* prefix, py::handle id) { return rt::cat(prefix, id); }

// ---- The table -------------------------------------------------------------------------------

enum class Ref : std::uint8_t {
    // There is no way round this check for None: it is looked up like any other object, and since
    // it is not a stored one the call raises.
    one,            ///< must be in the store
    // A false value, usually the default None, goes on to the constructor unchanged.
    optional,       ///< checked only when it is true
    // An empty collection passes, as there is no item to fail. None is not replaced here and fails
    // in the loop because it cannot be iterated.
    each,           ///< every item (a mapping: every key) must be in the store
    // Used for optional collections, so that the constructor receives a list even when the caller
    // left the argument out.
    each_or_empty,  ///< the same; a false value is replaced by a new empty list, also for the object
    // The check's store applies to the tuple form alone; the store and message for an internal
    // edge are fixed in run_checks. The edge number is not looked at and goes on to the
    // constructor with the tuple.
    edge,           ///< a (plane, number) tuple's plane in the store, else an internal edge
};

// One reference check as written in the table: which parameter to look at, how, in which store,
// and the ValueError text if it fails. `compile` turns it into a CompiledCheck, so that a call
// need not search for names.
struct Check {
    // Must be spelled as in the signature; an unknown name makes `compile` throw while the class
    // is being declared.
    const char* param;
    Ref kind;
    // The attribute name with its leading underscore, as in `list_stores`, or `_layers`. A
    // misspelt store is not noticed at declaration: the check would then refuse each object it is
    // given.
    const char* store;
    // Passed to Python word for word as the text of the ValueError, so callers may see or match
    // it.
    const char* message;
};

/// One factory: its declaration and the rows of the shared shape.
struct Factory {
    // The Python method name; it also appears in the logic_error text of slot_of, to point at the
    // faulty row.
    const char* name;
    // Read twice: given to the class declaration as the method's signature, and split by
    // parameter_names to find the slots. Renaming a parameter here means renaming it in checks,
    // args and kwargs of the same row.
    const char* signature;
    const char* doc;
    // Looked up by name on each call rather than once at declaration. For a row with a body of its
    // own this cell is not read, as that body names its class itself.
    const char* cls;     ///< class constructed, a module global
    // Decides two things at once: where the object is stored and which length its number is taken
    // from.
    const char* store;   ///< target store
    // A row with a prefix must also list `id` in args, because the default name is built from the
    // number and `make` takes a number only when the row asks for one. With a prefix, a false name
    // such as None or an empty string is replaced; without one it is passed on untouched.
    const char* prefix;  ///< default-name prefix, or nullptr: the name is taken as given
    // Run in the order written, so with several bad references the first row listed decides the
    // message. Copying an initializer_list does not copy its elements, which is why `compile`
    // moves the contents into a vector of its own.
    std::initializer_list<Check> checks;
    // The order here is the constructor's positional order and may differ from the signature's.
    // For create_cross_link the signature runs beam_1, beam_2, name while the constructor gets id,
    // name, beam_1, beam_2. The word `name` may stand here even without such a parameter and then
    // means the default name.
    const char* args;           ///< constructor arguments by position: parameter names, `id`
    // Each word is both the keyword and the parameter its value comes from, so the constructor
    // must use the same name. `id` has no place here, since `make` resolves it for positional
    // arguments only.
    const char* kwargs;         ///< constructor arguments by keyword: parameter names
    // When set, declare_model binds this body directly and never compiles the row, so checks,
    // store, prefix, args and kwargs have no effect. The body then has to do its own checking,
    // numbering, naming and storing.
    rt::Body custom = nullptr;  ///< a body of its own instead of the shared one
};

// A Check made ready for calls: the parameter name has become an index into the arguments, and
// both texts are Python strings that can be used without conversion.
struct CompiledCheck {
    // Index into the argument vector `v` of `make`, counted with self as 0.
    std::size_t slot;
    Ref kind;
    // Interned, as the address comparison in `defined` requires.
    py::str store;
    py::str message;
};

/// Slots that are no parameter: the new object id, and the default name of a factory without a
/// `name` parameter.
constexpr std::size_t id_slot = static_cast<std::size_t>(-1);
// Both markers lie at the very top of size_t, far above any parameter index. Neither may be used
// to index the arguments, so `make` tests a slot against `id_slot` and `name_slot` before it reads
// v[s].
constexpr std::size_t generated = static_cast<std::size_t>(-2);

/// A factory row resolved against its signature: parameter slots and interned names.
struct Compiled {
    // Kept in table order, which run_checks follows.
    std::vector<CompiledCheck> checks;
    // Interned names of the class to construct and the store to fill; `store` is also what `add`
    // writes into `_members`, so it has to be the interned string.
    py::str cls, store;
    // Points at the table's literal, or is null when the name is taken as given.
    const char* prefix = nullptr;
    // Stays at `generated` when the signature has no `name`. This makes the test in `make` work
    // for both kinds of factory: a slot equal to name_slot means "use the resolved name", whether
    // the name came from an argument or was built.
    std::size_t name_slot = generated;
    // True when args contains `id`. Rows without it, such as update_concrete_material with its
    // caller-given object_id, never take a number from the store.
    bool numbered = false;
    // For create_integration_strip, whose signature is self, plane, point_1, point_2, width, the
    // cell "id name plane point_1 point_2 width" becomes id_slot, generated, 1, 2, 3, 4.
    std::vector<std::size_t> args;
    // Keyword and slot pairs; create_load_combination has one, "description" with slot 4.
    std::vector<std::pair<py::str, std::size_t>> kwargs;
};

// Turns a word of a table cell into a slot. The order of the tests matters: `id` is always the new
// number, a real parameter comes next, and `name` counts as generated only if the signature has no
// such parameter. A factory with a `name` parameter therefore gets the caller's value.
std::size_t slot_of(const std::vector<std::string>& params, std::string_view name, const char* factory) {
    // Tested before the parameters, so a parameter called `id` could not be reached from the
    // table. A number given by the caller needs another name, as object_id has in
    // update_concrete_material.
    if (name == "id") return id_slot;
    // A plain search is enough here, since it runs while the class is declared and not per call.
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i] == name) return i;
    // Reached only when the signature has no `name`, as for the integration strip, which is always
    // named by its prefix and number.
    if (name == "name") return generated;
    // A misspelt word in a row ends up here. The exception is thrown during declaration and names
    // the factory and the word, so the mistake shows at once instead of at the first call of that
    // factory.
    throw std::logic_error(std::string("Model.") + factory + ": no parameter " + std::string(name));
}

// Resolves a table row once, so that a call works with indexes and ready strings instead of
// parsing text. The result is const and shared by the method body for as long as that body exists;
// calls read it and never change it.
std::shared_ptr<const Compiled> compile(const Factory& f) {
    auto c = std::make_shared<Compiled>();
    // The same list serves checks, args and kwargs, so a word means the same slot in each of them.
    const auto params = parameter_names(f.signature);
    // The checks are copied out with their texts interned, in row order.
    for (const Check& k : f.checks)
        c->checks.push_back({slot_of(params, k.param, f.name), k.kind, intern(k.store), intern(k.message)});
    c->cls = intern(f.cls);
    c->store = intern(f.store);
    c->prefix = f.prefix;
    // The name is searched in the signature, not in args, because `make` needs the slot to read
    // what the caller gave before it decides on a default.
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i] == "name") c->name_slot = i;
    for (auto w : words(f.args)) {
        // May be a real index or one of the two markers; `make` tells them apart when it builds
        // the arguments.
        const std::size_t s = slot_of(params, w, f.name);
        // Listing `id` is what asks for a number; there is no separate flag in the table.
        if (s == id_slot) c->numbered = true;
        c->args.push_back(s);
    }
    // The word is used twice, as the keyword handed to the constructor and as the parameter to
    // read. A blank cell leaves the vector empty, and the call then has no keyword arguments.
    for (auto w : words(f.kwargs)) c->kwargs.emplace_back(intern(w), slot_of(params, w, f.name));
    return c;
}

/// The checks of a row, in order; a check may replace its argument (`each_or_empty`).
void run_checks(const Compiled& f, const Args& a, std::vector<py::object>& v) {
    // Rows without references, such as create_node, skip the lookup of `_members` here; the new
    // object is still recorded there by `add`.
    if (f.checks.empty()) return;
    // Fetched once for the row, so a list of many nodes costs one dict lookup per node and no
    // repeated attribute access.
    py::object members = a.attr("_members"_py);
    for (const CompiledCheck& k : f.checks) {
        // A reference, not a copy: the replacement made for `each_or_empty` has to land in `v`,
        // from which the constructor arguments are taken afterwards.
        py::object& value = v[k.slot];
        switch (k.kind) {
            case Ref::one:
                // Membership is by identity and per model, so a node created by another Model
                // raises here even if its name and coordinates are the same.
                if (!defined(members, value, k.store)) rt::raise(PyExc_ValueError, k.message);
                break;
            case Ref::optional:
                // The truth test comes first, so with layer=None no lookup is made and None is
                // passed on to the constructor.
                if (rt::truthy(value) && !defined(members, value, k.store)) rt::raise(PyExc_ValueError, k.message);
                break;
            case Ref::each_or_empty:
                // A new list per call, so two objects never share one default list. It is written
                // through `value` into `v`, so the constructor sees the list and not None.
                if (!rt::truthy(value)) value = py::list();
                // Falling through is intended: a list that was given is checked like `each`, and
                // the new empty list passes the loop without a lookup.
                [[fallthrough]];
            case Ref::each:
                // Iterating a Python dict yields its keys. For load_cases = {lc_1: 1.35, lc_2:
                // 1.5} the two load cases are checked and the factors are left alone.
                for (py::handle item : value)
                    if (!defined(members, item, k.store)) rt::raise(PyExc_ValueError, k.message);
                break;
            case Ref::edge:
                // The two forms of an edge are told apart by type alone. A list [plane, 2] is not
                // a tuple, so it is looked up as an internal edge and refused.
                if (PyTuple_Check(value.ptr())) {
                    // For (plane, 2) the plane is item 0 and is looked up in the row's store,
                    // `_planes`; item 1 is not examined.
                    if (!defined(members, rt::getitem(value, py::int_(0)), k.store))
                        rt::raise(PyExc_ValueError, k.message);
                } else if (!defined(members, value, "_internal_edges"_py)) {
                    // The message is fixed here because the row has room for one text only, and
                    // that one speaks of the plane.
                    rt::raise(PyExc_ValueError, "InternalEdge not defined in current model"_py);
                }
                break;
        }
    }
}

/// The shared factory body: check, number, name, construct, store, return.
py::object make(const Compiled& f, const Args& a) {
    // The arguments are copied into a vector of owning references because run_checks may replace
    // one of them, and the caller's arguments must stay as they were.
    std::vector<py::object> v(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) v[i] = py::reinterpret_borrow<py::object>(a[i]);
    // Checking comes before numbering, construction and storing, so a refused call leaves the
    // model exactly as it was.
    run_checks(f, a, v);

    py::object id;
    // Read after the checks and before the object is stored, so it is the length before this
    // object plus one. When the row does not list `id`, this stays a null object and must not be
    // used.
    if (f.numbered) id = next_id(a, f.store);
    py::object name;
    // What the caller gave, possibly None; the next line decides whether it stays.
    if (f.name_slot != generated) name = v[f.name_slot];
    // Three cases. Without a prefix the given name stays, even if it is None. With a prefix and no
    // `name` parameter the default is always built. With both, a true name wins and a false one is
    // replaced: create_beam without a name on a model with two beams gives id 3 and "B3". The slot
    // test comes first so that the null `name` of a generated row is never tested for truth.
    if (f.prefix && (f.name_slot == generated || !rt::truthy(name))) name = default_name(f.prefix, id);

    std::vector<py::object> positional;
    // The markers are tested before v[s] is read, since they are no valid index. A slot equal to
    // name_slot takes the resolved name instead of the raw argument, or a default name would be
    // lost here.
    for (const std::size_t s : f.args) positional.push_back(s == id_slot ? id : s == f.name_slot ? name : v[s]);
    py::tuple args = rt::tuple_of(std::move(positional));
    py::dict kwargs;
    // The same name rule as for positional arguments, but without a case for `id_slot`. The keys
    // are the interned words from the table.
    for (const auto& [key, s] : f.kwargs) kwargs[key] = s == f.name_slot ? name : v[s];

    // The class is fetched from the module globals by name at call time. For an unnamed first
    // cross-link the call comes out as CrossLink(1, "CL1", beam_1, beam_2).
    py::object obj = a.global(f.cls)(*args, **kwargs);
    // Stored only after the constructor has succeeded. If it raises, the store keeps its length
    // and the next call gets the same number, so numbering has no gaps.
    add(a, f.store, obj);
    // The caller receives the stored object itself, not a copy. This identity is what lets it be
    // passed to later factories of the same model.
    return obj;
}

}  // namespace

namespace model {

/// Records `obj` as held in the store named `store` (for `_layers`, whose store is a dict).
void note_member(const Args& a, py::handle store, py::handle obj) {
    // The same address key as in `add` and `defined`. The caller must already have put the object
    // in its store: without a reference held there the address could later belong to another
    // object.
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(obj.ptr()));
    if (!key) throw py::error_already_set();
    rt::setitem(a.attr("_members"_py), key, store);
}

/// create_layer: numbered and named first, since its check is on the name used.
py::object create_layer(const Args& a) {
    // The names are bound by position, so their order and count must follow the signature in the
    // table row, self included.
    auto [self, name, comment, structural_model_only, current_used_activity] = a.unpack<5>();
    py::object layers = a.attr("_layers"_py);
    // The dict length works as a counter because a name already present is refused below, so each
    // stored layer adds exactly one entry.
    py::int_ id(py::len(layers) + 1);
    // The default is built before the duplicate test, because a default name can clash as well. If
    // the first layer was given the name "Layer2", a second layer without a name gets id 2,
    // becomes "Layer2" too, and the call raises.
    py::object used = rt::truthy(name) ? py::reinterpret_borrow<py::object>(name) : py::object(rt::cat("Layer", id));
    // Without this test the assignment below would silently replace the older layer in the dict,
    // and the length, and with it the next id, would stay the same.
    if (rt::contains(layers, used))
        rt::raise(PyExc_ValueError, rt::cat("Layer '", used, "' already exists in current model."));
    // Built before anything is stored, so an exception from the constructor leaves `_layers`
    // unchanged.
    py::object layer = a.global("Layer"_py)(id, used, comment, structural_model_only, current_used_activity);
    // Keyed by name, unlike the list stores. The dict keeps insertion order, so the `layers` view
    // gives the layers in the order they were created.
    rt::setitem(layers, used, layer);
    // Without this entry the `layer` argument of create_beam, create_plane and
    // create_circular_plane would be refused, as they look in `_members` and not in the dict.
    note_member(a, "_layers"_py, layer);
    return layer;
}

/// create_selection: the objects become {"id", "name", "type"} entries of that moment.
py::object create_selection(const Args& a) {
    // Has a body of its own because the objects are turned into plain records first, which the
    // shared body cannot do.
    auto [self, name, objects] = a.unpack<3>();
    // The records are gathered in a new list, so later changes to the caller's list or to an
    // object's name do not reach the selection.
    py::list entries;
    // Each object must have object_id and name attributes. One without them raises here, before a
    // number is taken or anything is stored. The type is the name of the object's Python class,
    // such as "Beam".
    for (py::handle obj : objects)
        entries.append(rt::record({{"id"_py, obj.attr("object_id"_py)},
                                   {"name"_py, obj.attr("name"_py)},
                                   {"type"_py, py::type::handle_of(obj).attr("__name__"_py)}}));
    // The number is the length of `_selections` plus one. The name is passed on as given, with no
    // default.
    py::object selection = a.global("Selection"_py)(next_id(a, "_selections"_py), name, entries);
    add(a, "_selections"_py, selection);
    return selection;
}

/// create_general_cross_section: the material is that of the one polygon element.
py::object create_general_cross_section(const Args& a) {
    // Has a body of its own because the material is not an argument: it is read from the polygon
    // among the elements, which first has to be found and shown to be the only one.
    auto [self, elements, name] = a.unpack<3>();
    py::object members = a.attr("_members"_py);
    // The elements are walked twice, for membership and for type, so they are collected into a
    // vector once.
    std::vector<py::object> items = rt::items(elements);
    // Membership is tested for the whole list before the types, so an element of another model is
    // reported as such and not as a wrong number of polygons.
    for (const py::object& e : items)
        if (!defined(members, e, "_general_cross_section_elements"_py))
            rt::raise(PyExc_ValueError, "One or more elements not defined in current model"_py);
    // The enum member is fetched from the Python class, so the comparison below uses Python
    // equality against the same member the elements were created with.
    py::object polygon_type = a.global("GeneralCrossSectionElement"_py).attr("Type"_py).attr("POLYGON"_py);
    py::object polygon;
    // Counts the polygons met, going on after the first, since a second one has to be noticed.
    std::size_t polygons = 0;
    // The increment runs only for polygons, because && stops at a false left side. The old count
    // is compared, so the first polygon is kept and later ones are merely counted. With polygon,
    // opening, polygon the count ends at 2 and `polygon` is the first element.
    for (const py::object& e : items)
        if (rt::eq(e.attr("_element_type"_py), polygon_type) && polygons++ == 0) polygon = e;
    // Both none and several are refused. With none `polygon` is still null, so this test must stay
    // ahead of the line that reads its material.
    if (polygons != 1)
        rt::raise(PyExc_ValueError, "GeneralCrossSection should contain (only) one element of type POLYGON"_py);
    // The number comes from the store shared with the other kinds of cross-section, so the default
    // "CS" names continue one series with create_library_cross_section.
    py::int_ id = next_id(a, "_cross_sections"_py);
    py::object used = rt::truthy(name) ? py::reinterpret_borrow<py::object>(name) : py::object(rt::cat("CS", id));
    // The section takes the polygon's material, whatever the openings carry, and receives the
    // elements as the caller gave them.
    py::object section = a.global("GeneralCrossSection"_py)(id, used, polygon.attr("_material"_py), elements);
    add(a, "_cross_sections"_py, section);
    return section;
}

/// create_circular_plane: a plane around its centre node with one vertex node on the rim. The
/// vertex node is stored only once the plane is built, so a plane its constructor refuses leaves
/// no stray node behind.
py::object create_circular_plane(const Args& a) {
    // Fourteen names bound by position; adding a parameter to the signature means adding it here
    // at the same place and raising the count.
    auto [self, center_node, diameter, thickness, material, axis, name, plane_type, layer, internal_nodes,
          swap_orientation, lcs_rotation, fem_model, orthotropy] = a.unpack<14>();
    // Fetched once and used for each of the reference checks that follow.
    py::object members = a.attr("_members"_py);
    // The same rule as `each_or_empty`: a missing list becomes a new empty one, and that list is
    // also what the plane receives.
    py::object internal =
        rt::truthy(internal_nodes) ? py::reinterpret_borrow<py::object>(internal_nodes) : py::object(py::list());
    // These checks repeat by hand what a table row would list. They stand before the geometry, so
    // a bad reference is reported before any vector or node is made.
    if (!defined(members, center_node, "_nodes"_py))
        rt::raise(PyExc_ValueError, "Center node not defined in current model"_py);
    for (py::handle node : internal)
        if (!defined(members, node, "_nodes"_py))
            rt::raise(PyExc_ValueError, "One or more internal nodes not defined in current model"_py);
    // None, the default, means no layer and is passed on; a given layer must have been created by
    // this model.
    if (rt::truthy(layer) && !defined(members, layer, "_layers"_py))
        rt::raise(PyExc_ValueError, "Layer not defined in current model"_py);
    if (rt::truthy(orthotropy) && !defined(members, orthotropy, "_orthotropy_objects"_py))
        rt::raise(PyExc_ValueError, "Orthotropy not defined in current model"_py);

    // The Python class does the vector arithmetic, so the steps below go through its methods and
    // operators.
    py::object vector = a.global("Vector"_py);
    // None gives the z axis, and a tuple is spread into the arguments of Vector. Anything else is
    // used as it is and must therefore offer cross and the x, y, z attributes; a list does not and
    // fails at the next step.
    py::object ax = axis.is_none()              ? vector(0, 0, 1)
                    : PyTuple_Check(axis.ptr()) ? vector(*py::reinterpret_borrow<py::tuple>(axis))
                                                : py::reinterpret_borrow<py::object>(axis);
    // The cross product with the x axis gives a direction at right angles to the plane's axis, so
    // a point along it from the centre lies in the plane. For the default axis (0, 0, 1) it is (0,
    // 1, 0).
    py::object p = ax.attr("cross"_py)(vector(1, 0, 0));
    // An axis parallel to x, such as (2, 0, 0), has a zero cross product, which has no direction
    // to normalise. The y axis is at right angles to x and takes its place.
    if (rt::eq(p, vector(0, 0, 0))) p = vector(0, 1, 0);
    // Scaled to the radius. Python's true division keeps the half of an odd whole number, so a
    // diameter of 5 gives 2.5 and not 2. With the default axis and a diameter of 4 the step is (0,
    // 2, 0). The vector stands on the left, so its own multiplication is the one used.
    py::object s = p.attr("normalize"_py)() * (py::reinterpret_borrow<py::object>(diameter) / py::int_(2));
    // The centre's coordinates are read once, for both the axis point and the vertex.
    py::object cx = center_node.attr("x"_py), cy = center_node.attr("y"_py), cz = center_node.attr("z"_py);
    // The plane is given a point on its axis, not the direction: centre plus axis vector. For a
    // centre (1, 1, 0) and the default axis it is (1, 1, 1). The axis is not normalised first, so
    // a longer vector puts the point further away.
    py::tuple axis_point = py::make_tuple(cx + ax.attr("x"_py), cy + ax.attr("y"_py), cz + ax.attr("z"_py));

    // The rim node lies at centre plus step, so centre (1, 1, 0) with step (0, 2, 0) gives (1, 3,
    // 0), and a centre named "K1" gives the name "K1_vertex". Its number is taken here but the
    // node is stored further down, so nothing may be added to `_nodes` in between, or two nodes
    // would share a number.
    py::object vertex = a.global("Node"_py)(next_id(a, "_nodes"_py), rt::cat(center_node.attr("name"_py), "_vertex"),
                                            cx + s.attr("x"_py), cy + s.attr("y"_py), cz + s.attr("z"_py));
    // Numbered with the planes of create_plane, as both go into `_planes`; the default "S" names
    // therefore run on across the two factories.
    py::int_ id = next_id(a, "_planes"_py);
    py::object used = rt::truthy(name) ? py::reinterpret_borrow<py::object>(name) : py::object(rt::cat("S", id));
    // Collected as keywords, so the call below does not depend on the order of the constructor's
    // optional parameters. It passes center_node, vertex_node and axis where create_plane passes
    // corner_nodes.
    py::dict kw;
    kw["plane_type"_py] = plane_type;
    kw["layer"_py] = layer;
    kw["center_node"_py] = center_node;
    kw["vertex_node"_py] = vertex;
    kw["axis"_py] = axis_point;
    kw["internal_nodes"_py] = internal;
    kw["swap_orientation"_py] = swap_orientation;
    kw["lcs_rotation"_py] = lcs_rotation;
    kw["fem_model"_py] = fem_model;
    kw["orthotropy"_py] = orthotropy;
    // The last step that can refuse the input. Up to here the model is unchanged, and the new
    // vertex node is held only by this call.
    py::object plane = a.global("Plane"_py)(id, used, thickness, material, **kw);
    // The node goes in before the plane that refers to it. Once recorded it is an ordinary member
    // of the model: it appears in the `nodes` view and can be used in later factories.
    add(a, "_nodes"_py, vertex);
    // From here on the plane is accepted by factories that take a plane or a (plane, number) edge.
    add(a, "_planes"_py, plane);
    return plane;
}

}  // namespace model

namespace {

/// The list stores in creation order; `_layers` (a dict) comes first, the setups last.
constexpr const char* list_stores[] = {"_cross_sections",
                                       "_general_cross_section_elements",
                                       "_concrete_materials",
                                       "_subsoils",
                                       "_nonlinear_functions",
                                       "_orthotropy_objects",
                                       "_selections",
                                       "_nodes",
                                       "_beams",
                                       "_cross_links",
                                       "_arbitrary_profile_spans",
                                       "_arbitrary_profiles",
                                       "_hinges_on_beam",
                                       "_hinges_on_plane",
                                       "_sections_on_beam",
                                       "_planes",
                                       "_open_slabs",
                                       "_internal_edges",
                                       "_rigid_arms",
                                       "_point_supports",
                                       "_point_supports_line",
                                       "_line_supports_line",
                                       "_line_supports_surface",
                                       "_surface_supports",
                                       "_load_cases",
                                       "_load_groups",
                                       "_load_combinations",
                                       "_nonlinear_load_combinations",
                                       "_result_classes",
                                       "_point_loads",
                                       "_point_loads_node",
                                       "_point_moments_node",
                                       "_line_loads",
                                       "_line_moments_on_beam",
                                       "_line_moments_on_plane",
                                       "_line_force_surface_list",
                                       "_surface_loads",
                                       "_thermal_loads",
                                       "_thermal_surface_loads",
                                       "_free_surface_loads",
                                       "_free_line_loads",
                                       "_free_point_loads",
                                       "_integration_strips",
                                       "_averaging_strips",
                                       "_sections_on_plane"};

/// The tuple views in declaration order, each with the class its items are.
struct View {
    // The public property name. The store is this name with an underscore in front, so "nodes"
    // reads `_nodes`, and a row whose store does not exist would fail when the property is read.
    const char* name;
    // Annotation text for the Python declaration; nothing checks the stored objects against it.
    const char* returns;
};
// Two of the list stores have no row here, `_general_cross_section_elements` and
// `_arbitrary_profile_spans`, so they have no public view. `layers` is missing too because its
// store is a dict, and declare_model gives it a getter of its own.
constexpr View views[] = {
    {"concrete_materials", "Tuple[Concrete, ...]"},
    {"nonlinear_functions", "Tuple[NonLinearFunction, ...]"},
    {"subsoils", "Tuple[Subsoil, ...]"},
    {"orthotropy_objects", "Tuple[Orthotropy, ...]"},
    {"selections", "Tuple[Selection, ...]"},
    {"cross_sections", "Tuple[CrossSection, ...]"},
    {"nodes", "Tuple[Node, ...]"},
    {"beams", "Tuple[Beam, ...]"},
    {"cross_links", "Tuple[CrossLink, ...]"},
    {"arbitrary_profiles", "Tuple[ArbitraryProfile, ...]"},
    {"hinges_on_beam", "Tuple[HingeOnBeam, ...]"},
    {"hinges_on_plane", "Tuple[HingeOnPlane, ...]"},
    {"sections_on_beam", "Tuple[SectionOnBeam, ...]"},
    {"sections_on_plane", "Tuple[SectionOnPlane, ...]"},
    {"planes", "Tuple[Plane, ...]"},
    {"open_slabs", "Tuple[OpenSlab, ...]"},
    {"internal_edges", "Tuple[InternalEdge, ...]"},
    {"rigid_arms", "Tuple[RigidArm, ...]"},
    {"point_supports", "Tuple[PointSupport, ...]"},
    {"point_supports_line", "Tuple[PointSupportLine, ...]"},
    {"line_supports_line", "Tuple[LineSupportLine, ...]"},
    {"line_supports_surface", "Tuple[LineSupportSurface, ...]"},
    {"surface_supports", "Tuple[SurfaceSupportSurface, ...]"},
    {"load_cases", "Tuple[LoadCase, ...]"},
    {"load_groups", "Tuple[LoadGroup, ...]"},
    {"load_combinations", "Tuple[LoadCombination, ...]"},
    {"nonlinear_load_combinations", "Tuple[NonLinearLoadCombination, ...]"},
    {"result_classes", "Tuple[ResultClass, ...]"},
    {"point_loads_node", "Tuple[PointLoadNode, ...]"},
    {"point_loads", "Tuple[PointLoad, ...]"},
    {"point_moments_node", "Tuple[PointMomentNode, ...]"},
    {"line_loads", "Tuple[LineLoad, ...]"},
    {"line_moments_on_beam", "Tuple[LineMomentOnBeam, ...]"},
    {"line_moments_on_plane", "Tuple[LineMomentOnPlane, ...]"},
    {"line_force_surface_list", "Tuple[LineForceSurface, ...]"},
    {"surface_loads", "Tuple[SurfaceLoad, ...]"},
    {"thermal_loads", "Tuple[ThermalLoad, ...]"},
    {"thermal_surface_loads", "Tuple[ThermalSurfaceLoad, ...]"},
    {"free_surface_loads", "Tuple[FreeSurfaceLoad, ...]"},
    {"free_line_loads", "Tuple[FreeLineLoad, ...]"},
    {"free_point_loads", "Tuple[FreePointLoad, ...]"},
    {"integration_strips", "Tuple[IntegrationStrip, ...]"},
    {"averaging_strips", "Tuple[AveragingStrip, ...]"},
};

// Documentation text shared by the properties cross_links, solver_setup and project_data, so that
// their marks cannot drift apart.
constexpr const char* version_13_1 = "::version(v13.1.0)";

// Gives a new model its empty stores, its three settings objects and its membership dict. The
// factories rely on these attributes: next_id and `add` read the stores without testing whether
// they exist.
py::object init(const Args& a) {
    // All three settings are keyword-only in the signature, but here they arrive in slots 1 to 3
    // behind self.
    auto [self, mesh_setup, solver_setup, project_data] = a.unpack<4>();
    self.attr("_layers"_py) = py::dict();
    // One new list per store and model, so two models share no objects. Any store named in a
    // factory row must be in this array, or the first call of that factory fails on the missing
    // attribute; `_layers` is the exception, set just above.
    for (const char* store : list_stores) rt::setattr(self, intern(store), py::list());
    // A setup is replaced by a default one when it is missing or otherwise false. The class is
    // called anew for each model, so changing the default settings of one model leaves the others
    // alone.
    self.attr("_mesh_setup"_py) =
        rt::truthy(mesh_setup) ? py::reinterpret_borrow<py::object>(mesh_setup) : a.global("MeshSetup"_py)();
    self.attr("_solver_setup"_py) =
        rt::truthy(solver_setup) ? py::reinterpret_borrow<py::object>(solver_setup) : a.global("SolverSetup"_py)();
    self.attr("_project_data"_py) =
        rt::truthy(project_data) ? py::reinterpret_borrow<py::object>(project_data) : a.global("ProjectData"_py)();
    // Starts empty, like the stores, and must stay in step with them: a store filled without an
    // entry here would hold objects that the checks refuse.
    self.attr("_members"_py) = py::dict();
    return {};
}

// The getter builds a new tuple from the dict's values on each read. Callers cannot add a layer
// through it, and a tuple obtained earlier does not grow with later layers.
py::object layers(const Args& a) { return rt::tuple(a.attr("_layers"_py).attr("values"_py)()); }

}  // namespace

namespace {

// Messages shared by several rows.
constexpr const char* no_beam = "Beam not defined in current model";
// Serves plain plane arguments and also the (plane, number) form of an edge, where it is the row's
// message.
constexpr const char* no_plane = "Plane not defined in current model";
// Used where a factory takes a single node. Factories with two nodes have texts of their own, so
// that the message tells which of them is wrong.
constexpr const char* no_node = "Node not defined in current model";
// Shared by the rows of the load factories, which all require a load case of this model.
constexpr const char* no_load_case = "Load case not defined in current model";
// Used by the optional layer checks of beams and planes. The circular plane's own body carries the
// same wording as a separate literal, so a change here has to be made there as well.
constexpr const char* no_layer = "Layer not defined in current model";
// Used by beams and arbitrary profiles; the span factory tells its start and end section apart
// with two texts.
constexpr const char* no_cross_section = "Cross-section not defined in current model";

// The factories in declaration order.
const Factory factories[] = {
    {"create_layer",
     "self, name: str = None, *, comment: str = None, structural_model_only: bool = None, "
     "current_used_activity: bool = None -> Layer",
     "\n        Create a layer.\n\n"
     "        :param name: name of the layer (default: 'Layer' followed by its id)\n"
     "        :param comment: comment\n"
     "        :param structural_model_only: True to leave the layer out of the calculation\n"
     "        :param current_used_activity: True to show the layer on screen\n        ",
     "Layer",
     "_layers",
     nullptr,
     {},
     "",
     "",
     model::create_layer},
    {"update_concrete_material",
     "self, object_id: int, name: str, part: Concrete.ECPart, thermal_expansion: float = None, "
     "unit_mass: float = None, wet_density: float = None, e_modulus: float = None, poisson: float = None, "
     "g_modulus: float = None, log_decrement: float = None, specific_heat: float = None, "
     "thermal_conductivity: float = None, *, fck: float = None -> Concrete",
     "\n        Update the properties of a concrete material that exists in the template model (.esa).\n\n"
     "        :param object_id: id of the material in Trevia\n"
     "        :param name: name which will be shown in Trevia\n"
     "        :param part: Concrete.ECPart (EN 1992-1-1 or EN 1992-2)\n"
     "        :param thermal_expansion: thermal expansion [m/mK]\n"
     "        :param unit_mass: density [kg/m3]\n"
     "        :param wet_density: wet density [kg/m3]\n"
     "        :param e_modulus: Young's modulus [Pa]\n"
     "        :param poisson: Poisson coefficient\n"
     "        :param g_modulus: shear modulus [Pa]\n"
     "        :param log_decrement: log. decrement\n"
     "        :param specific_heat: specific heat [J/kgK]\n"
     "        :param thermal_conductivity: thermal conductivity [W/mK]\n"
     "        :param fck: characteristic compressive cylinder strength [Pa]\n        ",
     "Concrete",
     "_concrete_materials",
     nullptr,
     {},
     "object_id name part thermal_expansion unit_mass wet_density e_modulus poisson g_modulus log_decrement "
     "specific_heat thermal_conductivity",
     "fck"},
    {"create_nonlinear_function",
     "self, name: str, function_type: NonLinearFunction.Type, positive_end: NonLinearFunction.Support, "
     "negative_end: NonLinearFunction.Support, impulse: List[Tuple[float, float]] -> NonLinearFunction",
     "\n        Create a non-linear function.\n\n"
     "        :param name: name of the function\n"
     "        :param function_type: type of function\n"
     "        :param positive_end: support at the positive end\n"
     "        :param negative_end: support at the negative end\n"
     "        :param impulse: X-Y pairs: [m] and [N] for TRANSLATION, [rad] and [Nm] for ROTATION, [m] and [Pa] "
     "for NONLINEAR_SUBSOIL\n        ",
     "NonLinearFunction",
     "_nonlinear_functions",
     nullptr,
     {},
     "id name function_type positive_end negative_end impulse",
     ""},
    {"create_subsoil",
     "self, name: str, *, stiffness: float, c1x: float = None, c1y: float = None, c1z: Subsoil.C1z = None, "
     "nonlinear_function: NonLinearFunction = None, c2x: float = None, c2y: float = None, is_drained: bool = None, "
     "water_air_in_clay_subgrade: bool = None, specific_weight: float = None, fi: float = None, "
     "sigma_oc: float = None, c: float = None, cu: float = None -> Subsoil",
     "\n        Create a subsoil.\n\n"
     "        :param name: name of the subsoil\n"
     "        :param stiffness: stiffness c1z [N/m3]\n"
     "        :param c1x: [N/m3]\n"
     "        :param c1y: [N/m3]\n"
     "        :param c1z: how c1z is given\n"
     "        :param nonlinear_function: non-linear function (for c1z NONLINEAR_FUNCTION)\n"
     "        :param c2x: [N/m]\n"
     "        :param c2y: [N/m]\n"
     "        :param is_drained: True for drained, False for undrained\n"
     "        :param water_air_in_clay_subgrade: water/air in clay subgrade\n"
     "        :param specific_weight: specific weight [kg/m3]\n"
     "        :param fi: fi' [deg]\n"
     "        :param sigma_oc: sigma oc [Pa]\n"
     "        :param c: c' [Pa]\n"
     "        :param cu: cu [Pa]\n        ",
     "Subsoil",
     "_subsoils",
     nullptr,
     {{"nonlinear_function", Ref::optional, "_nonlinear_functions",
       "Non-linear function not defined in current model"}},
     "id name stiffness c1x c1y c1z nonlinear_function c2x c2y is_drained water_air_in_clay_subgrade specific_weight "
     "fi sigma_oc c cu",
     ""},
    {"create_orthotropy",
     "self, name: str, material: Material, thickness: float, D11: float = None, D22: float = None, "
     "D12: float = None, D33: float = None, D44: float = None, D55: float = None, d11: float = None, "
     "d22: float = None, d12: float = None, d33: float = None, kxy: float = None, kyx: float = None -> Orthotropy",
     "\n        Create an orthotropy (plate and membrane stiffness).\n\n"
     "        :param name: name of the orthotropy\n"
     "        :param material: material\n"
     "        :param thickness: thickness of the plate / wall [m]\n"
     "        :param D11: [Nm]\n        :param D22: [Nm]\n        :param D12: [Nm]\n        :param D33: [Nm]\n"
     "        :param D44: [N/m]\n        :param D55: [N/m]\n"
     "        :param d11: [N/m]\n        :param d22: [N/m]\n        :param d12: [N/m]\n        :param d33: [N/m]\n"
     "        :param kxy: [N/m]\n        :param kyx: [N/m]\n        ",
     "Orthotropy",
     "_orthotropy_objects",
     nullptr,
     {},
     "id name material thickness D11 D22 D12 D33 D44 D55 d11 d22 d12 d33 kxy kyx",
     ""},
    {"create_selection",
     "self, name: str, objects: List[TreviaObject] -> Selection",
     "\n        Create a named selection of model objects.\n\n"
     "        ::version(v14.1.0)\n\n"
     "        :param name: name which will be shown in Trevia\n"
     "        :param objects: objects created in this model\n        ",
     "Selection",
     "_selections",
     nullptr,
     {},
     "",
     "",
     model::create_selection},
    {"create_arbitrary_profile_span",
     "self, length: float, type_of_css: ArbitraryProfileSpan.TypeOfCss, cross_section_start: CrossSection, "
     "cross_section_end: CrossSection, alignment: ArbitraryProfileSpan.Alignment -> ArbitraryProfileSpan",
     "\n        Create a span of an arbitrary profile.\n\n"
     "        :param length: length of the span\n"
     "        :param type_of_css: cross-section type of the span\n"
     "        :param cross_section_start: cross-section at the start of the span\n"
     "        :param cross_section_end: cross-section at the end of the span\n"
     "        :param alignment: alignment type\n        ",
     "ArbitraryProfileSpan",
     "_arbitrary_profile_spans",
     nullptr,
     {{"cross_section_start", Ref::one, "_cross_sections", "Cross-section start not defined in current model"},
      {"cross_section_end", Ref::one, "_cross_sections", "Cross-section end not defined in current model"}},
     "length type_of_css cross_section_start cross_section_end alignment",
     ""},
    {"create_rectangular_cross_section",
     "self, name: str, material: Material, width: float, height: float -> RectangularCrossSection",
     "\n        Create a rectangular cross-section.\n\n"
     "        :param name: name of the cross-section\n        :param material: material\n"
     "        :param width: width [m]\n        :param height: height [m]\n        ",
     "RectangularCrossSection",
     "_cross_sections",
     nullptr,
     {},
     "id name material width height",
     ""},
    {"create_circular_cross_section",
     "self, name: str, material: Material, diameter: float -> CircularCrossSection",
     "\n        Create a circular cross-section.\n\n"
     "        :param name: name of the cross-section\n        :param material: material\n"
     "        :param diameter: diameter [m]\n        ",
     "CircularCrossSection",
     "_cross_sections",
     nullptr,
     {},
     "id name material diameter",
     ""},
    {"create_circular_hollow_cross_section",
     "self, name: str, material: Material, diameter: float, thickness: float -> CircularHollowCrossSection",
     "\n        Create a circular hollow cross-section.\n\n"
     "        :param name: name of the cross-section\n        :param material: material\n"
     "        :param diameter: diameter [m]\n        :param thickness: thickness [m]\n        ",
     "CircularHollowCrossSection",
     "_cross_sections",
     nullptr,
     {},
     "id name material diameter thickness",
     ""},
    {"create_circular_composed_cross_section",
     "self, name: str, material: Material, material_2: Material, diameter: float, thickness: float "
     "-> CircularComposedCrossSection",
     "\n        Create a circular cross-section composed of two materials.\n\n"
     "        :param name: name of the cross-section\n        :param material: outer material\n"
     "        :param material_2: inner material\n        :param diameter: diameter [m]\n"
     "        :param thickness: thickness [m]\n        ",
     "CircularComposedCrossSection",
     "_cross_sections",
     nullptr,
     {},
     "id name material material_2 diameter thickness",
     ""},
    {"create_numerical_cross_section",
     "self, name: str, material: Material, *, A: float = None, Ay: float = None, Az: float = None, "
     "AL: float = None, AD: float = None, cYUCS: float = None, cZUCS: float = None, alpha: float = None, "
     "Iy: float = None, Iz: float = None, Wely: float = None, Welz: float = None, Wply: float = None, "
     "Wplz: float = None, Mply_plus: float = None, Mply_min: float = None, Mplz_plus: float = None, "
     "Mplz_min: float = None, dy: float = None, dz: float = None, It: float = None, Iw: float = None, "
     "beta_y: float = None, beta_z: float = None -> NumericalCrossSection",
     "\n        Create a cross-section given by its section properties.\n\n"
     "        :param name: name of the cross-section\n        :param material: material\n"
     "        :param A: cross-sectional area [m2]\n        :param Ay: shear area in y-direction [m2]\n"
     "        :param Az: shear area in z-direction [m2]\n        :param AL: circumference per unit length [m2/m]\n"
     "        :param AD: drying surface per unit length [m2/m]\n"
     "        :param cYUCS: centroid in y-direction of the input axis system [mm]\n"
     "        :param cZUCS: centroid in z-direction of the input axis system [mm]\n"
     "        :param alpha: rotation angle of the axis system [deg]\n"
     "        :param Iy: moment of inertia about the y-axis [m4]\n"
     "        :param Iz: moment of inertia about the z-axis [m4]\n"
     "        :param Wely: elastic section modulus about the y-axis [m3]\n"
     "        :param Welz: elastic section modulus about the z-axis [m3]\n"
     "        :param Wply: plastic section modulus about the y-axis [m3]\n"
     "        :param Wplz: plastic section modulus about the z-axis [m3]\n"
     "        :param Mply_plus: plastic moment about the y-axis for a positive My moment [Nm]\n"
     "        :param Mply_min: plastic moment about the y-axis for a negative My moment [Nm]\n"
     "        :param Mplz_plus: plastic moment about the z-axis for a positive Mz moment [Nm]\n"
     "        :param Mplz_min: plastic moment about the z-axis for a negative Mz moment [Nm]\n"
     "        :param dy: shear centre coordinate in y, measured from the centroid [mm]\n"
     "        :param dz: shear centre coordinate in z, measured from the centroid [mm]\n"
     "        :param It: torsional constant [m4]\n        :param Iw: warping constant [m6]\n"
     "        :param beta_y: mono-symmetry constant about the y-axis [mm]\n"
     "        :param beta_z: mono-symmetry constant about the z-axis [mm]\n        ",
     "NumericalCrossSection",
     "_cross_sections",
     nullptr,
     {},
     "id name material",
     "A Ay Az AL AD cYUCS cZUCS alpha Iy Iz Wely Welz Wply Wplz Mply_plus Mply_min Mplz_plus Mplz_min dy dz It Iw "
     "beta_y beta_z"},
    {"create_library_cross_section",
     "self, section: LibraryCrossSection.Section, profile: str, material: Material, *, name: str = None "
     "-> LibraryCrossSection",
     "\n        Create a cross-section from the cross-section library of Trevia.\n\n"
     "        ::version(v13.1.0)\n\n"
     "        :param section: section family, e.g. LibraryCrossSection.Section.I\n"
     "        :param profile: profile name including its dimensions, e.g. 'SHS30/30/2.0'\n"
     "        :param material: material\n"
     "        :param name: name of the cross-section (default: 'CS' followed by its id)\n        ",
     "LibraryCrossSection",
     "_cross_sections",
     "CS",
     {},
     "id name material section profile",
     ""},
    {"create_general_cross_section_element",
     "self, name: str, element_type: GeneralCrossSectionElement.Type, points: Sequence[Tuple[float, float]], *, "
     "material: Material = None -> GeneralCrossSectionElement",
     "\n        Create a polygon or opening of a general cross-section.\n\n"
     "        ::version(v14.7.0)\n\n"
     "        :param name: name of the element\n        :param element_type: POLYGON or OPENING\n"
     "        :param points: outline of the element\n"
     "        :param material: material (a POLYGON only)\n        ",
     "GeneralCrossSectionElement",
     "_general_cross_section_elements",
     nullptr,
     {},
     "name element_type points",
     "material"},
    {"create_general_cross_section",
     "self, elements: Sequence[GeneralCrossSectionElement], *, name: str = None -> GeneralCrossSection",
     "\n        Create a general cross-section from one polygon and its openings.\n\n"
     "        ::version(v14.7.0)\n\n"
     "        :param elements: the polygon and openings that build up the cross-section\n"
     "        :param name: name of the cross-section (default: 'CS' followed by its id)\n        ",
     "GeneralCrossSection",
     "_cross_sections",
     nullptr,
     {},
     "",
     "",
     model::create_general_cross_section},
    {"create_node",
     "self, name: str, x: float, y: float, z: float -> Node",
     "\n        Create a node.\n\n"
     "        :param name: name of the node\n        :param x: X-coordinate [m]\n"
     "        :param y: Y-coordinate [m]\n        :param z: Z-coordinate [m]\n        ",
     "Node",
     "_nodes",
     nullptr,
     {},
     "id name x y z",
     ""},
    {"create_beam",
     "self, begin_node: Node, end_node: Node, cross_section: CrossSection, *, name: str = None, ez: float = None, "
     "lcs_rotation: float = None, layer: Layer = None -> Beam",
     "\n        Create a beam.\n\n"
     "        :param begin_node: node at the start of the beam\n        :param end_node: node at the end of the beam\n"
     "        :param cross_section: cross-section of the beam\n"
     "        :param name: name of the beam (default: 'B' followed by its id)\n"
     "        :param ez: eccentricity in z-direction w.r.t. the beam's centre line [m] (default: 0)\n"
     "        :param lcs_rotation: rotation of the local coordinate system [deg] (default: 0)\n"
     "        :param layer: layer to which the beam is added\n        ",
     "Beam",
     "_beams",
     "B",
     {{"begin_node", Ref::one, "_nodes", "Begin node not defined in current model"},
      {"end_node", Ref::one, "_nodes", "End node not defined in current model"},
      {"cross_section", Ref::one, "_cross_sections", no_cross_section},
      {"layer", Ref::optional, "_layers", no_layer}},
     "id name begin_node end_node cross_section ez lcs_rotation layer",
     ""},
    {"create_cross_link",
     "self, beam_1: Beam, beam_2: Beam, *, name: str = None -> CrossLink",
     "\n        Create a cross-link between two beams.\n\n"
     "        ::version(v13.1.0)\n\n"
     "        :param beam_1: first beam\n        :param beam_2: second beam\n"
     "        :param name: name of the cross-link (default: 'CL' followed by its id)\n        ",
     "CrossLink",
     "_cross_links",
     "CL",
     {{"beam_1", Ref::one, "_beams", "Beam 1 not defined in current model"},
      {"beam_2", Ref::one, "_beams", "Beam 2 not defined in current model"}},
     "id name beam_1 beam_2",
     ""},
    {"create_arbitrary_profile",
     "self, name: str, beam: Beam, c_def: ArbitraryProfile.CDef, cross_section: CrossSection, "
     "spans: List[ArbitraryProfileSpan] -> ArbitraryProfile",
     "\n        Create an arbitrary profile on a beam.\n\n"
     "        :param name: name of the profile\n        :param beam: beam along which the profile runs\n"
     "        :param c_def: coordinate definition\n        :param cross_section: cross-section\n"
     "        :param spans: spans created with create_arbitrary_profile_span, in order\n        ",
     "ArbitraryProfile",
     "_arbitrary_profiles",
     nullptr,
     {{"beam", Ref::one, "_beams", no_beam},
      {"cross_section", Ref::one, "_cross_sections", no_cross_section},
      {"spans", Ref::each, "_arbitrary_profile_spans", "One or more spans not defined in current model"}},
     "id name beam c_def cross_section spans",
     ""},
    {"create_hinge_on_beam",
     "self, beam: Beam, position: HingeOnBeam.Position, *, name: str = None, "
     "freedom_ux: HingeOnBeam.Freedom = HingeOnBeam.Freedom.RIGID, "
     "freedom_uy: HingeOnBeam.Freedom = HingeOnBeam.Freedom.RIGID, "
     "freedom_uz: HingeOnBeam.Freedom = HingeOnBeam.Freedom.RIGID, "
     "freedom_fix: HingeOnBeam.Freedom = HingeOnBeam.Freedom.RIGID, "
     "freedom_fiy: HingeOnBeam.Freedom = HingeOnBeam.Freedom.FREE, "
     "freedom_fiz: HingeOnBeam.Freedom = HingeOnBeam.Freedom.RIGID, stiffness_ux: float = 0, "
     "stiffness_uy: float = 0, stiffness_uz: float = 0, stiffness_fix: float = 0, stiffness_fiy: float = 0, "
     "stiffness_fiz: float = 0 -> HingeOnBeam",
     "\n        Create a hinge on a beam.\n\n"
     "        :param beam: beam on which the hinge acts\n        :param position: position on the beam\n"
     "        :param name: name of the hinge (default: 'H' followed by its id)\n"
     "        :param freedom_ux: freedom in ux\n        :param freedom_uy: freedom in uy\n"
     "        :param freedom_uz: freedom in uz\n        :param freedom_fix: freedom in fix\n"
     "        :param freedom_fiy: freedom in fiy\n        :param freedom_fiz: freedom in fiz\n"
     "        :param stiffness_ux: stiffness in ux [N/m], only for FLEXIBLE\n"
     "        :param stiffness_uy: stiffness in uy [N/m], only for FLEXIBLE\n"
     "        :param stiffness_uz: stiffness in uz [N/m], only for FLEXIBLE\n"
     "        :param stiffness_fix: stiffness in fix [Nm/rad], only for FLEXIBLE\n"
     "        :param stiffness_fiy: stiffness in fiy [Nm/rad], only for FLEXIBLE\n"
     "        :param stiffness_fiz: stiffness in fiz [Nm/rad], only for FLEXIBLE\n        ",
     "HingeOnBeam",
     "_hinges_on_beam",
     "H",
     {{"beam", Ref::one, "_beams", no_beam}},
     "id name beam position freedom_ux freedom_uy freedom_uz freedom_fix freedom_fiy freedom_fiz stiffness_ux "
     "stiffness_uy stiffness_uz stiffness_fix stiffness_fiy stiffness_fiz",
     ""},
    {"create_section_on_beam",
     "self, name: str, beam: Beam, c_def: SectionOnBeam.CDef, position_x: float, origin: SectionOnBeam.Origin, "
     "repeat: int, delta_x: float -> SectionOnBeam",
     "\n        Create a section on a beam, at which results are given.\n\n"
     "        :param name: name of the section\n        :param beam: beam\n"
     "        :param c_def: coordinate definition\n        :param position_x: position on the beam\n"
     "        :param origin: origin of the position\n        :param repeat: number of sections\n"
     "        :param delta_x: distance between the sections, for repeat > 1\n        ",
     "SectionOnBeam",
     "_sections_on_beam",
     nullptr,
     {{"beam", Ref::one, "_beams", no_beam}},
     "id name beam c_def position_x origin repeat delta_x",
     ""},
    {"create_section_on_plane",
     "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], *, name: str, "
     "draw: SectionOnPlane.Draw = None, direction_of_cut: Tuple[float, float, float] = None -> SectionOnPlane",
     "\n        Create a section on planes, at which results are given.\n\n"
     "        :param point_1: start point (x, y, z) [m]\n        :param point_2: end point (x, y, z) [m]\n"
     "        :param name: name of the section (None: 'SE' followed by its id)\n"
     "        :param draw: plane in which the section is drawn\n"
     "        :param direction_of_cut: in-plane vector (x, y, z) giving the direction of cut\n        ",
     "SectionOnPlane",
     "_sections_on_plane",
     "SE",
     {},
     "id name point_1 point_2 draw direction_of_cut",
     ""},
    {"create_rigid_arm",
     "self, name: str, master_node: Node, slave_node: Node, hinge_on_master: bool, hinge_on_slave: bool -> RigidArm",
     "\n        Create a rigid arm from a master node to a slave node.\n\n"
     "        :param name: name of the rigid arm\n        :param master_node: master node\n"
     "        :param slave_node: slave node\n        :param hinge_on_master: True to insert a hinge on the master "
     "node\n"
     "        :param hinge_on_slave: True to insert a hinge on the slave node\n        ",
     "RigidArm",
     "_rigid_arms",
     nullptr,
     {{"master_node", Ref::one, "_nodes", "Master node not defined in current model"},
      {"slave_node", Ref::one, "_nodes", "Slave node not defined in current model"}},
     "id name master_node slave_node hinge_on_master hinge_on_slave",
     ""},
    {"create_plane",
     "self, corner_nodes: List[Node], thickness: float, *, material: Material, name: str = None, "
     "plane_type: Plane.Type = None, layer: Layer = None, internal_nodes: List[Node] = None, "
     "swap_orientation: bool = None, lcs_rotation: float = None, fem_model: Plane.FEMModel = None, "
     "orthotropy: Orthotropy = None -> Plane",
     "\n        Create a plane (2D member) on its corner nodes.\n\n"
     "        :param corner_nodes: nodes at the corners of the plane\n        :param thickness: thickness [m]\n"
     "        :param material: material\n        :param name: name of the plane (default: 'S' followed by its id)\n"
     "        :param plane_type: type of plane (default: PLATE)\n        :param layer: layer to which the plane is "
     "added\n"
     "        :param internal_nodes: nodes inside the plane\n"
     "        :param swap_orientation: swap the orientation of the plane (default: False)\n"
     "        :param lcs_rotation: rotation of the local coordinate system [deg] (default: 0.0)\n"
     "        :param fem_model: FEM model (default: ISOTROPIC)\n"
     "        :param orthotropy: orthotropy (for fem_model ORTHOTROPIC)\n        ",
     "Plane",
     "_planes",
     "S",
     {{"corner_nodes", Ref::each, "_nodes", "One or more corner nodes not defined in current model"},
      {"internal_nodes", Ref::each_or_empty, "_nodes", "One or more internal nodes not defined in current model"},
      {"layer", Ref::optional, "_layers", no_layer},
      {"orthotropy", Ref::optional, "_orthotropy_objects", "Orthotropy not defined in current model"}},
     "id name thickness material",
     "plane_type corner_nodes layer internal_nodes swap_orientation lcs_rotation fem_model orthotropy"},
    {"create_circular_plane",
     "self, center_node: Node, diameter: float, thickness: float, *, material: Material, "
     "axis: Union[Vector, Tuple[float, float, float]] = None, name: str = None, plane_type: Plane.Type = None, "
     "layer: Layer = None, internal_nodes: List[Node] = None, swap_orientation: bool = None, "
     "lcs_rotation: float = None, fem_model: Plane.FEMModel = None, orthotropy: Orthotropy = None -> Plane",
     "\n        Create a circular plane around its centre node.\n\n"
     "        :param center_node: node at the centre of the plane\n        :param diameter: diameter [m]\n"
     "        :param thickness: thickness [m]\n        :param material: material\n"
     "        :param axis: direction of the axis (default: (0, 0, 1))\n"
     "        :param name: name of the plane (default: 'S' followed by its id)\n"
     "        :param plane_type: type of plane (default: PLATE)\n        :param layer: layer to which the plane is "
     "added\n"
     "        :param internal_nodes: nodes inside the plane\n"
     "        :param swap_orientation: swap the orientation of the plane (default: False)\n"
     "        :param lcs_rotation: rotation of the local coordinate system [deg] (default: 0.0)\n"
     "        :param fem_model: FEM model (default: ISOTROPIC)\n"
     "        :param orthotropy: orthotropy (for fem_model ORTHOTROPIC)\n        ",
     "Plane",
     "_planes",
     nullptr,
     {},
     "",
     "",
     model::create_circular_plane},
    {"create_open_slab",
     "self, name: str, plane: Plane, corner_nodes: List[Node] -> OpenSlab",
     "\n        Create an opening in a plane.\n\n"
     "        :param name: name of the opening\n        :param plane: plane in which the opening lies\n"
     "        :param corner_nodes: nodes at the corners of the opening\n        ",
     "OpenSlab",
     "_open_slabs",
     nullptr,
     {{"plane", Ref::one, "_planes", no_plane},
      {"corner_nodes", Ref::each, "_nodes", "One or more corner nodes not defined in current model"}},
     "id name plane corner_nodes",
     ""},
    {"create_internal_edge",
     "self, plane: Plane, node_1: Node, node_2: Node, *, name: str = None -> InternalEdge",
     "\n        Create an internal edge of a plane between two nodes.\n\n"
     "        :param plane: plane that contains the edge\n        :param node_1: node at the start of the edge\n"
     "        :param node_2: node at the end of the edge\n"
     "        :param name: name of the edge (default: 'ES' followed by its id)\n        ",
     "InternalEdge",
     "_internal_edges",
     "ES",
     {{"plane", Ref::one, "_planes", no_plane},
      {"node_1", Ref::one, "_nodes", "Node 1 not defined in current model"},
      {"node_2", Ref::one, "_nodes", "Node 2 not defined in current model"}},
     "id name plane node_1 node_2",
     ""},
    {"create_integration_strip",
     "self, plane: Plane, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], width: float "
     "-> IntegrationStrip",
     "\n        Create an integration strip on a plane, named 'CM' followed by its id.\n\n"
     "        :param plane: plane\n        :param point_1: start point (x, y, z) [m]\n"
     "        :param point_2: end point (x, y, z) [m]\n        :param width: width of the strip [m]\n        ",
     "IntegrationStrip",
     "_integration_strips",
     "CM",
     {{"plane", Ref::one, "_planes", no_plane}},
     "id name plane point_1 point_2 width",
     ""},
    {"create_averaging_strip",
     "self, plane: Plane, *, strip_type: AveragingStrip.Type, point_1: Tuple[float, float, float], width: float, "
     "length: float, angle: float, direction: AveragingStrip.Direction, name: str = None -> AveragingStrip",
     "\n        Create an averaging strip on a plane, for the automatic averaging of peak results.\n\n"
     "        ::version(v14.3.0)\n\n"
     "        :param plane: plane\n        :param strip_type: type of strip\n"
     "        :param point_1: centre point (x, y, z) [m]\n        :param width: width [m]\n"
     "        :param length: length [m]\n        :param angle: direction of the strip [deg]\n"
     "        :param direction: direction in which the averaging is calculated\n"
     "        :param name: name of the strip (default: 'RS' followed by its id)\n        ",
     "AveragingStrip",
     "_averaging_strips",
     "RS",
     {{"plane", Ref::one, "_planes", no_plane}},
     "id name plane strip_type point_1 width length angle direction",
     ""},
    {"create_point_support",
     "self, name: str, node: Node, spring_type: PointSupport.Type, "
     "freedom: Tuple[PointSupport.Freedom, PointSupport.Freedom, PointSupport.Freedom, PointSupport.Freedom, "
     "PointSupport.Freedom, PointSupport.Freedom], stiffness: Tuple[float, float, float, float, float, float], "
     "c_sys: PointSupport.CSys, default_size: float = 0.2, *, angle: Tuple[float, float, float] = None "
     "-> PointSupport",
     "\n        Create a point support in a node.\n\n"
     "        :param name: name which will be shown in Trevia\n"
     "        :param node: node to which the support is attached\n        :param spring_type: type of spring\n"
     "        :param freedom: freedom in X, Y, Z, Rx, Ry, Rz\n"
     "        :param stiffness: stiffness in X, Y, Z, Rx, Ry, Rz [N/m]\n        :param c_sys: coordinate system\n"
     "        :param default_size: size of the support [m]\n"
     "        :param angle: angles (Rx, Ry, Rz) around the global X, Y and Z axis [deg]\n        ",
     "PointSupport",
     "_point_supports",
     nullptr,
     {{"node", Ref::one, "_nodes", no_node}},
     "id name node spring_type freedom stiffness c_sys default_size angle",
     ""},
    {"create_point_support_on_beam",
     "self, beam: Beam, *, name: str = None, x: PointSupportLine.Freedom = None, stiffness_x: float = None, "
     "y: PointSupportLine.Freedom = None, stiffness_y: float = None, z: PointSupportLine.Freedom = None, "
     "stiffness_z: float = None, rx: PointSupportLine.Freedom = None, stiffness_rx: float = None, "
     "ry: PointSupportLine.Freedom = None, stiffness_ry: float = None, rz: PointSupportLine.Freedom = None, "
     "stiffness_rz: float = None, default_size: float = None, c_sys: PointSupportLine.CSys = None, "
     "c_def: PointSupportLine.CDef = None, position_x: float = None, origin: PointSupportLine.Origin = None, "
     "repeat: int = None, delta_x: float = None -> PointSupportLine",
     "\n        Create a point support on a beam.\n\n"
     "        :param beam: beam to which the support is applied\n"
     "        :param name: name of the support (default: 'Sb' followed by its id)\n"
     "        :param x: constraint in X (default: RIGID)\n        :param stiffness_x: [N/m], only for FLEXIBLE\n"
     "        :param y: constraint in Y (default: RIGID)\n        :param stiffness_y: [N/m], only for FLEXIBLE\n"
     "        :param z: constraint in Z (default: RIGID)\n        :param stiffness_z: [N/m], only for FLEXIBLE\n"
     "        :param rx: constraint about X (default: RIGID)\n        :param stiffness_rx: [Nm/rad], only for "
     "FLEXIBLE\n"
     "        :param ry: constraint about Y (default: RIGID)\n        :param stiffness_ry: [Nm/rad], only for "
     "FLEXIBLE\n"
     "        :param rz: constraint about Z (default: RIGID)\n        :param stiffness_rz: [Nm/rad], only for "
     "FLEXIBLE\n"
     "        :param default_size: size of the support [m] (default: 0.2)\n"
     "        :param c_sys: coordinate system (default: GLOBAL)\n"
     "        :param c_def: coordinate definition (default: RELATIVE)\n"
     "        :param position_x: position on the beam, [m] if c_def is ABSOLUTE, else relative (default: 0)\n"
     "        :param origin: origin of the position (default: FROM_START)\n"
     "        :param repeat: number of uniformly distributed supports (default: 1)\n"
     "        :param delta_x: distance between the supports, for repeat > 1\n        ",
     "PointSupportLine",
     "_point_supports_line",
     "Sb",
     {{"beam", Ref::one, "_beams", no_beam}},
     "id name beam x stiffness_x y stiffness_y z stiffness_z rx stiffness_rx ry stiffness_ry rz stiffness_rz "
     "default_size c_sys c_def position_x origin repeat delta_x",
     ""},
    {"create_line_support_on_beam",
     "self, beam: Beam, *, name: str = None, x: LineSupportLine.Freedom = None, stiffness_x: float = None, "
     "function_x: NonLinearFunction = None, y: LineSupportLine.Freedom = None, stiffness_y: float = None, "
     "function_y: NonLinearFunction = None, z: LineSupportLine.Freedom = None, stiffness_z: float = None, "
     "function_z: NonLinearFunction = None, rx: LineSupportLine.Freedom = None, stiffness_rx: float = None, "
     "function_rx: NonLinearFunction = None, ry: LineSupportLine.Freedom = None, stiffness_ry: float = None, "
     "function_ry: NonLinearFunction = None, rz: LineSupportLine.Freedom = None, stiffness_rz: float = None, "
     "function_rz: NonLinearFunction = None, c_sys: LineSupportLine.CSys = None, "
     "extent: LineSupportLine.Extent = None, c_def: LineSupportLine.CDef = None, position_x1: float = None, "
     "position_x2: float = None, origin: LineSupportLine.Origin = None -> LineSupportLine",
     "\n        Create a line support on a beam.\n\n"
     "        :param beam: beam to which the support is applied\n"
     "        :param name: name of the support (default: 'Slb' followed by its id)\n"
     "        :param x, y, z: constraint in X, Y, Z (default: RIGID); stiffness_x, stiffness_y, stiffness_z [N/m2]\n"
     "        :param rx, ry, rz: constraint about X, Y, Z (default: RIGID); stiffness_rx, stiffness_ry, stiffness_rz "
     "[Nm/m/rad]\n"
     "        :param function_x ... function_rz: non-linear function of each component\n"
     "        :param c_sys: coordinate system (default: LOCAL)\n        :param extent: extent (default: FULL)\n"
     "        :param c_def: coordinate definition (default: RELATIVE)\n"
     "        :param position_x1: start position, [m] if c_def is ABSOLUTE, else relative (default: 0.0)\n"
     "        :param position_x2: end position, [m] if c_def is ABSOLUTE, else relative (default: 1.0)\n"
     "        :param origin: origin of the positions (default: FROM_START)\n        ",
     "LineSupportLine",
     "_line_supports_line",
     "Slb",
     {{"beam", Ref::one, "_beams", no_beam},
      {"function_x", Ref::optional, "_nonlinear_functions", "function_x is not defined in current model"},
      {"function_y", Ref::optional, "_nonlinear_functions", "function_y is not defined in current model"},
      {"function_z", Ref::optional, "_nonlinear_functions", "function_z is not defined in current model"},
      {"function_rx", Ref::optional, "_nonlinear_functions", "function_rx is not defined in current model"},
      {"function_ry", Ref::optional, "_nonlinear_functions", "function_ry is not defined in current model"},
      {"function_rz", Ref::optional, "_nonlinear_functions", "function_rz is not defined in current model"}},
     "id name beam x stiffness_x function_x y stiffness_y function_y z stiffness_z function_z rx stiffness_rx "
     "function_rx ry stiffness_ry function_ry rz stiffness_rz function_rz c_sys extent c_def position_x1 "
     "position_x2 origin",
     ""},
    {"create_line_support_on_plane",
     "self, edge: Union[Tuple[Plane, int], InternalEdge], *, name: str = None, "
     "x: LineSupportSurface.Freedom = None, stiffness_x: float = None, y: LineSupportSurface.Freedom = None, "
     "stiffness_y: float = None, z: LineSupportSurface.Freedom = None, stiffness_z: float = None, "
     "rx: LineSupportSurface.Freedom = None, stiffness_rx: float = None, ry: LineSupportSurface.Freedom = None, "
     "stiffness_ry: float = None, rz: LineSupportSurface.Freedom = None, stiffness_rz: float = None, "
     "c_sys: LineSupportSurface.CSys = None, c_def: LineSupportSurface.CDef = None, position_x1: float = None, "
     "position_x2: float = None, origin: LineSupportSurface.Origin = None -> LineSupportSurface",
     "\n        Create a line support on a plane edge.\n\n"
     "        :param edge: (plane, edge number) or an internal edge\n"
     "        :param name: name of the support (default: 'Sle' followed by its id)\n"
     "        :param x, y, z: constraint in X, Y, Z (default: FREE); stiffness_x, stiffness_y, stiffness_z [N/m2]\n"
     "        :param rx, ry, rz: constraint about X, Y, Z (default: FREE); stiffness_rx, stiffness_ry, stiffness_rz "
     "[Nm/m/rad]\n"
     "        :param c_sys: coordinate system (default: GLOBAL)\n"
     "        :param c_def: coordinate definition (default: RELATIVE)\n"
     "        :param position_x1: start position, [m] if c_def is ABSOLUTE, else relative (default: 0.0)\n"
     "        :param position_x2: end position, [m] if c_def is ABSOLUTE, else relative (default: 1.0)\n"
     "        :param origin: origin of the positions (default: FROM_START)\n        ",
     "LineSupportSurface",
     "_line_supports_surface",
     "Sle",
     {{"edge", Ref::edge, "_planes", no_plane}},
     "id name edge x stiffness_x y stiffness_y z stiffness_z rx stiffness_rx ry stiffness_ry rz stiffness_rz c_sys "
     "c_def position_x1 position_x2 origin",
     ""},
    {"create_surface_support",
     "self, plane: Plane, subsoil: Subsoil, *, name: str = None -> SurfaceSupportSurface",
     "\n        Create a surface support: a plane bedded on a subsoil.\n\n"
     "        :param plane: plane\n        :param subsoil: subsoil\n"
     "        :param name: name of the support (default: 'SS' followed by its id)\n        ",
     "SurfaceSupportSurface",
     "_surface_supports",
     "SS",
     {{"plane", Ref::one, "_planes", no_plane},
      {"subsoil", Ref::one, "_subsoils", "Subsoil not defined in current model"}},
     "id name plane subsoil",
     ""},
    {"create_hinge_on_plane",
     "self, edge: Union[Tuple[Plane, int], InternalEdge], *, name: str = None, ux: HingeOnPlane.Freedom = None, "
     "stiffness_ux: float = None, uy: HingeOnPlane.Freedom = None, stiffness_uy: float = None, "
     "uz: HingeOnPlane.Freedom = None, stiffness_uz: float = None, fix: HingeOnPlane.Freedom = None, "
     "stiffness_fix: float = None, c_def: HingeOnPlane.CDef = None, position_x1: float = None, "
     "position_x2: float = None, origin: HingeOnPlane.Origin = None -> HingeOnPlane",
     "\n        Create a hinge on a plane edge.\n\n"
     "        :param edge: (plane, edge number) or an internal edge\n"
     "        :param name: name of the hinge (default: 'L' followed by its id)\n"
     "        :param ux, uy, uz: freedom in ux, uy, uz (default: RIGID); stiffnesses [N/m2] (default: 0.0)\n"
     "        :param fix: freedom about x (default: FREE); stiffness_fix [Nm/m/rad] (default: 0.0)\n"
     "        :param c_def: coordinate definition (default: RELATIVE)\n"
     "        :param position_x1: start position (default: 0.0)\n        :param position_x2: end position (default: "
     "1.0)\n"
     "        :param origin: origin of the positions (default: FROM_START)\n        ",
     "HingeOnPlane",
     "_hinges_on_plane",
     "L",
     {{"edge", Ref::edge, "_planes", no_plane}},
     "id name edge ux stiffness_ux uy stiffness_uy uz stiffness_uz fix stiffness_fix c_def position_x1 position_x2 "
     "origin",
     ""},
    {"create_load_group",
     "self, name: str, load_option: LoadGroup.LoadOption, relation: LoadGroup.RelationOption = None, "
     "load_type: LoadGroup.LoadTypeOption = None -> LoadGroup",
     "\n        Create a load group.\n\n"
     "        :param name: name of the load group\n        :param load_option: load option type\n"
     "        :param relation: relation type\n        :param load_type: load type\n        ",
     "LoadGroup",
     "_load_groups",
     nullptr,
     {},
     "id name load_option relation load_type",
     ""},
    {"create_permanent_load_case",
     "self, name: str, description: str, load_group: LoadGroup, load_type: LoadCase.PermanentLoadType, "
     "direction: LoadCase.Direction = None, primary_effect: LoadCase = None -> PermanentLoadCase",
     "\n        Create a permanent load case.\n\n"
     "        :param name: name of the load case\n        :param description: description of the load case\n"
     "        :param load_group: load group in which the load case is placed\n"
     "        :param load_type: permanent load type\n"
     "        :param direction: load direction, for a SELF_WEIGHT load type\n"
     "        :param primary_effect: a load case of this model, for a PRIMARY_EFFECT load type\n        ",
     "PermanentLoadCase",
     "_load_cases",
     nullptr,
     {{"load_group", Ref::one, "_load_groups", "Load group not defined in current model"},
      {"primary_effect", Ref::optional, "_load_cases", "Primary effect load case not defined in current model"}},
     "id name description load_group load_type direction primary_effect",
     ""},
    {"create_variable_load_case",
     "self, name: str, description: str, load_group: LoadGroup, load_type: LoadCase.VariableLoadType, "
     "specification: LoadCase.Specification = None, duration: LoadCase.Duration = None, "
     "primary_effect: LoadCase = None -> VariableLoadCase",
     "\n        Create a variable load case.\n\n"
     "        :param name: name of the load case\n        :param description: description of the load case\n"
     "        :param load_group: load group in which the load case is placed\n"
     "        :param load_type: variable load type\n        :param specification: specification type\n"
     "        :param duration: duration type\n"
     "        :param primary_effect: a load case of this model, for a PRIMARY_EFFECT load type\n        ",
     "VariableLoadCase",
     "_load_cases",
     nullptr,
     {{"load_group", Ref::one, "_load_groups", "Load group not defined in current model"},
      {"primary_effect", Ref::optional, "_load_cases", "Primary effect load case not defined in current model"}},
     "id name description load_group load_type specification duration primary_effect",
     ""},
    {"create_load_combination",
     "self, name: str, load_type: LoadCombination.Type, load_cases: Dict[LoadCase, float], *, "
     "description: str = None -> LoadCombination",
     "\n        Create a load combination.\n\n"
     "        :param name: name of the combination\n        :param load_type: type of combination\n"
     "        :param load_cases: coefficient per load case\n"
     "        :param description: description of the combination ::version(v13.1.0)\n        ",
     "LoadCombination",
     "_load_combinations",
     nullptr,
     {{"load_cases", Ref::each, "_load_cases", "One or more load cases not defined in current model"}},
     "id name load_type load_cases",
     "description"},
    {"create_nonlinear_load_combination",
     "self, load_type: NonLinearLoadCombination.Type, load_cases: Dict[LoadCase, float], *, name: str = None, "
     "description: str = None -> NonLinearLoadCombination",
     "\n        Create a non-linear load combination.\n\n"
     "        :param load_type: type of combination\n        :param load_cases: coefficient per load case\n"
     "        :param name: name of the combination (default: 'NC' followed by its id)\n"
     "        :param description: description of the combination ::version(v13.1.0)\n        ",
     "NonLinearLoadCombination",
     "_nonlinear_load_combinations",
     "NC",
     {{"load_cases", Ref::each, "_load_cases", "One or more load cases not defined in current model"}},
     "id name load_type load_cases",
     "description"},
    {"create_result_class",
     "self, name: str, combinations: List[LoadCombination] = None, "
     "nonlinear_combinations: List[NonLinearLoadCombination] = None -> ResultClass",
     "\n        Create a result class over load combinations.\n\n"
     "        :param name: name of the result class\n        :param combinations: load combinations\n"
     "        :param nonlinear_combinations: non-linear load combinations\n        ",
     "ResultClass",
     "_result_classes",
     nullptr,
     {{"combinations", Ref::each_or_empty, "_load_combinations",
       "One or more load combinations not defined in current model"},
      {"nonlinear_combinations", Ref::each_or_empty, "_nonlinear_load_combinations",
       "One or more nonlinear load combinations not defined in current model"}},
     "id name combinations nonlinear_combinations",
     ""},
    {"create_point_load_node",
     "self, node: Node, load_case: LoadCase, load: float, *, name: str = None, "
     "direction: PointLoadNode.Direction = None, c_sys: PointLoadNode.CSys = None, "
     "angle: Tuple[float, float, float] = None -> PointLoadNode",
     "\n        Create a force on a node.\n\n"
     "        :param node: node\n        :param load_case: load case\n        :param load: magnitude [N]\n"
     "        :param name: name of the load (default: 'F' followed by its id)\n"
     "        :param direction: direction\n        :param c_sys: coordinate system\n"
     "        :param angle: angles (Rx, Ry, Rz) around the global X, Y and Z axis [deg]\n        ",
     "PointLoadNode",
     "_point_loads_node",
     "F",
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"node", Ref::one, "_nodes", no_node}},
     "id name node load_case load direction c_sys angle",
     ""},
    {"create_point_load",
     "self, name: str, load_case: LoadCase, beam: Beam, direction: PointLoad.Direction, load_type: PointLoad.Type, "
     "load_value: float, c_sys: PointLoad.CSys = None, c_def: PointLoad.CDef = None, position_x: float = None, "
     "origin: PointLoad.Origin = None, repeat: int = None, ey: float = None, ez: float = None, *, "
     "angle: Tuple[float, float, float] = None -> PointLoad",
     "\n        Create a force on a beam.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n        :param beam: beam\n"
     "        :param direction: direction\n        :param load_type: type of load\n"
     "        :param load_value: magnitude [N]\n        :param c_sys: coordinate system\n"
     "        :param c_def: coordinate definition\n        :param position_x: position on the beam\n"
     "        :param origin: origin of the position\n        :param repeat: number of loads\n"
     "        :param ey: eccentricity in y [m]\n        :param ez: eccentricity in z [m]\n"
     "        :param angle: angles (Rx, Ry, Rz) [deg]\n        ",
     "PointLoad",
     "_point_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"beam", Ref::one, "_beams", no_beam}},
     "id name load_case beam direction load_type load_value c_sys c_def position_x origin repeat ey ez",
     "angle"},
    {"create_point_moment_node",
     "self, node: Node, load_case: LoadCase, load: float, direction: PointMomentNode.Direction, "
     "name: str = None, c_sys: PointMomentNode.CSys = PointMomentNode.CSys.GLOBAL -> PointMomentNode",
     "\n        Create a moment on a node.\n\n"
     "        :param node: node\n        :param load_case: load case\n        :param load: magnitude [Nm]\n"
     "        :param direction: direction\n        :param name: name of the load (default: 'M' followed by its id)\n"
     "        :param c_sys: coordinate system\n        ",
     "PointMomentNode",
     "_point_moments_node",
     "M",
     {{"node", Ref::one, "_nodes", no_node}, {"load_case", Ref::one, "_load_cases", no_load_case}},
     "id name node load_case load direction c_sys",
     ""},
    {"create_line_load",
     "self, name: str, load_case: LoadCase, beam: Beam, load_type: LineLoad.Type, "
     "distribution: LineLoad.Distribution, load_start: float, load_end: float, direction: LineLoad.Direction, "
     "position_start: float, position_end: float, c_def: LineLoad.CDef, c_sys: LineLoad.CSys, "
     "origin: LineLoad.Origin, ey: float, ez: float -> LineLoad",
     "\n        Create a force along a beam.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n        :param beam: beam\n"
     "        :param load_type: type of load\n        :param distribution: distribution\n"
     "        :param load_start: magnitude at the start [N]\n        :param load_end: magnitude at the end [N]\n"
     "        :param direction: direction\n        :param position_start: start position [m]\n"
     "        :param position_end: end position [m]\n        :param c_def: coordinate definition\n"
     "        :param c_sys: coordinate system\n        :param origin: origin of the positions\n"
     "        :param ey: eccentricity in y [m]\n        :param ez: eccentricity in z [m]\n        ",
     "LineLoad",
     "_line_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"beam", Ref::one, "_beams", no_beam}},
     "id name load_case beam load_type distribution load_start load_end direction c_sys position_start position_end "
     "c_def origin ey ez",
     ""},
    {"create_line_moment_on_beam",
     "self, beam: Beam, load_case: LoadCase, m1: float, m2: float = None, *, name: str = None, "
     "direction: LineMomentOnBeam.Direction = None, c_def: LineMomentOnBeam.CDef = None, "
     "position_x1: float = None, position_x2: float = None, origin: LineMomentOnBeam.Origin = None "
     "-> LineMomentOnBeam",
     "\n        Create a line moment on a beam.\n\n"
     "        :param beam: beam\n        :param load_case: load case\n        :param m1: moment at point 1 [Nm/m]\n"
     "        :param m2: moment at point 2 [Nm/m] (None: uniform)\n"
     "        :param name: name of the load (default: 'LM' followed by its id)\n        :param direction: direction\n"
     "        :param c_def: coordinate definition\n"
     "        :param position_x1: position of point 1, [m] if c_def is ABSOLUTE, else relative\n"
     "        :param position_x2: position of point 2, [m] if c_def is ABSOLUTE, else relative\n"
     "        :param origin: origin of the positions\n        ",
     "LineMomentOnBeam",
     "_line_moments_on_beam",
     "LM",
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"beam", Ref::one, "_beams", no_beam}},
     "id name beam load_case m1 m2 direction c_def position_x1 position_x2 origin",
     ""},
    {"create_line_moment_on_plane",
     "self, edge: Union[Tuple[Plane, int], InternalEdge], m1: float, m2: float = None, *, load_case: LoadCase, "
     "name: str = None, direction: LineMomentOnPlane.Direction = None, c_def: LineMomentOnPlane.CDef = None, "
     "position_x1: float = None, position_x2: float = None, origin: LineMomentOnPlane.Origin = None "
     "-> LineMomentOnPlane",
     "\n        Create a line moment along a plane edge.\n\n"
     "        :param edge: (plane, edge number) or an internal edge\n        :param m1: moment at point 1 [Nm/m]\n"
     "        :param m2: moment at point 2 [Nm/m] (None: uniform)\n        :param load_case: load case\n"
     "        :param name: name of the load (default: 'LMS' followed by its id)\n        :param direction: direction\n"
     "        :param c_def: coordinate definition\n"
     "        :param position_x1: position of point 1, [m] if c_def is ABSOLUTE, else relative\n"
     "        :param position_x2: position of point 2, [m] if c_def is ABSOLUTE, else relative\n"
     "        :param origin: origin of the positions\n        ",
     "LineMomentOnPlane",
     "_line_moments_on_plane",
     "LMS",
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"edge", Ref::edge, "_planes", no_plane}},
     "id name edge load_case m1 m2 direction c_def position_x1 position_x2 origin",
     ""},
    {"create_line_load_on_plane",
     "self, edge: Union[Tuple[Plane, int], InternalEdge], p1: float, p2: float = None, *, load_case: LoadCase, "
     "direction: LineForceSurface.Direction = None, name: str = None, "
     "location: LineForceSurface.Location = None, c_sys: LineForceSurface.CSys = None, "
     "c_def: LineForceSurface.CDef = None, position_x1: float = None, position_x2: float = None, "
     "origin: LineForceSurface.Origin = None -> LineForceSurface",
     "\n        Create a line force along a plane edge.\n\n"
     "        :param edge: (plane, edge number) or an internal edge\n        :param p1: force at point 1 [N/m]\n"
     "        :param p2: force at point 2 [N/m] (None: uniform)\n        :param load_case: load case\n"
     "        :param direction: direction (default: Z)\n"
     "        :param name: name of the load (default: 'LFS' followed by its id)\n"
     "        :param location: location (default: LENGTH)\n        :param c_sys: coordinate system (default: LOCAL)\n"
     "        :param c_def: coordinate definition (default: RELATIVE)\n"
     "        :param position_x1: position of point 1, [m] if c_def is ABSOLUTE, else relative\n"
     "        :param position_x2: position of point 2, [m] if c_def is ABSOLUTE, else relative\n"
     "        :param origin: origin of the positions (default: FROM_START)\n        ",
     "LineForceSurface",
     "_line_force_surface_list",
     "LFS",
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"edge", Ref::edge, "_planes", no_plane}},
     "id name edge load_case p1 p2 direction location c_sys c_def position_x1 position_x2 origin",
     ""},
    {"create_surface_load",
     "self, name: str, load_case: LoadCase, plane: Plane, direction: SurfaceLoad.Direction, "
     "load_type: SurfaceLoad.Type, load_value: float, c_sys: SurfaceLoad.CSys, location: SurfaceLoad.Location "
     "-> SurfaceLoad",
     "\n        Create a surface load on a plane.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n        :param plane: plane\n"
     "        :param direction: direction\n        :param load_type: type of load\n"
     "        :param load_value: magnitude [N]\n        :param c_sys: coordinate system\n"
     "        :param location: location\n        ",
     "SurfaceLoad",
     "_surface_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"plane", Ref::one, "_planes", no_plane}},
     "id name load_case plane direction load_type load_value c_sys location",
     ""},
    {"create_thermal_load",
     "self, name: str, load_case: LoadCase, beam: Beam, distribution: ThermalLoad.Distribution, delta: float, "
     "left_delta: float, right_delta: float, top_delta: float, bottom_delta: float, position_start: float, "
     "position_end: float, c_def: ThermalLoad.CDef, origin: ThermalLoad.Origin -> ThermalLoad",
     "\n        Create a temperature load on a beam.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n        :param beam: beam\n"
     "        :param distribution: distribution\n        :param delta: temperature difference\n"
     "        :param left_delta: +Y side\n        :param right_delta: -Y side\n"
     "        :param top_delta: +Z side\n        :param bottom_delta: -Z side\n"
     "        :param position_start: start position [m]\n        :param position_end: end position [m]\n"
     "        :param c_def: coordinate definition\n        :param origin: origin of the positions\n        ",
     "ThermalLoad",
     "_thermal_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"beam", Ref::one, "_beams", no_beam}},
     "id name load_case beam distribution delta left_delta right_delta top_delta bottom_delta position_start "
     "position_end c_def origin",
     ""},
    {"create_thermal_surface_load",
     "self, name: str, load_case: LoadCase, plane: Plane, delta: float = None, top_delta: float = None, "
     "bottom_delta: float = None -> ThermalSurfaceLoad",
     "\n        Create a temperature load on a plane.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n        :param plane: plane\n"
     "        :param delta: temperature difference\n        :param top_delta: +Z side\n"
     "        :param bottom_delta: -Z side\n        ",
     "ThermalSurfaceLoad",
     "_thermal_surface_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case}, {"plane", Ref::one, "_planes", no_plane}},
     "id name load_case plane delta top_delta bottom_delta",
     ""},
    {"create_free_surface_load",
     "self, name: str, load_case: LoadCase, direction: FreeSurfaceLoad.Direction, q1: float, q2: float = None, "
     "q3: float = None, points: List[Tuple[float, float]] = None, *, "
     "distribution: FreeSurfaceLoad.Distribution = None, selection: List[Plane] = None -> FreeSurfaceLoad",
     "\n        Create a free surface load on an outline in the XY plane.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n        :param direction: direction\n"
     "        :param q1: magnitude at point 1 [N]\n        :param q2: magnitude at point 2 [N]\n"
     "        :param q3: magnitude at point 3 [N]\n        :param points: XY coordinates of the outline\n"
     "        :param distribution: distribution\n        :param selection: planes to generate the load on\n        ",
     "FreeSurfaceLoad",
     "_free_surface_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case},
      {"selection", Ref::each_or_empty, "_planes", "One or more planes are not defined in current model"}},
     "id name load_case direction q1 q2 q3 points",
     "distribution selection"},
    {"create_free_line_load",
     "self, name: str, load_case: LoadCase, point_1: Tuple[float, float], point_2: Tuple[float, float], "
     "direction: FreeLineLoad.Direction, magnitude_1: float, magnitude_2: float -> FreeLineLoad",
     "\n        Create a free line load between two XY points.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n"
     "        :param point_1: XY coordinate of point 1\n        :param point_2: XY coordinate of point 2\n"
     "        :param direction: direction\n        :param magnitude_1: magnitude at point 1 [N]\n"
     "        :param magnitude_2: magnitude at point 2 [N]\n        ",
     "FreeLineLoad",
     "_free_line_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case}},
     "id name load_case point_1 point_2 direction magnitude_1 magnitude_2",
     ""},
    {"create_free_point_load",
     "self, name: str, load_case: LoadCase, direction: FreePointLoad.Direction, magnitude: float, "
     "position: Tuple[float, float] -> FreePointLoad",
     "\n        Create a free point load at an XY point.\n\n"
     "        :param name: name of the load\n        :param load_case: load case\n        :param direction: direction\n"
     "        :param magnitude: magnitude [N]\n        :param position: XY coordinate\n        ",
     "FreePointLoad",
     "_free_point_loads",
     nullptr,
     {{"load_case", Ref::one, "_load_cases", no_load_case}},
     "id name load_case direction magnitude position",
     ""},
};

// The docstring of the Python class. Its example shows the order the checks impose: nodes and
// cross-section before the beam, load group before load case, load case before combination. In it
// the nodes get the ids 1 and 2, and the beam, created without a name, is called "B1".
constexpr const char* model_doc =
    "\n    The model of a structural analysis with Trevia: its objects are created through the factories of the\n"
    "    model, which number them and check that the objects they refer to belong to this model.\n\n"
    "    Example::\n\n"
    "        model = Model()\n"
    "        node_1 = model.create_node('K1', 0, 0, 0)\n"
    "        node_2 = model.create_node('K2', 0, 0, 5)\n"
    "        material = Material(123, 'someMaterial')\n"
    "        cross_section = model.create_circular_cross_section('css1', material, 5)\n"
    "        beam = model.create_beam(node_1, node_2, cross_section)\n"
    "        freedom = tuple([PointSupport.Freedom.RIGID] * 6)\n"
    "        model.create_point_support('Sn1', node_1, PointSupport.Type.STANDARD, freedom, (0, 0, 0, 0, 0, 0),\n"
    "                                   PointSupport.CSys.GLOBAL)\n"
    "        load_group = model.create_load_group('LG1', LoadGroup.LoadOption.VARIABLE,\n"
    "                                             LoadGroup.RelationOption.STANDARD,\n"
    "                                             LoadGroup.LoadTypeOption.CAT_A)\n"
    "        load_case = model.create_variable_load_case('LC1', 'My first load case', load_group,\n"
    "                                                    LoadCase.VariableLoadType.STATIC,\n"
    "                                                    LoadCase.Specification.STANDARD, LoadCase.Duration.SHORT)\n"
    "        model.create_load_combination('C1', LoadCombination.Type.ENVELOPE_ULTIMATE, {load_case: 1})\n"
    "        xml_file, def_file = model.generate_xml_input()\n    ";

}  // namespace

// Declares the Python class from the tables above. Table mistakes such as an unknown parameter
// name come out here as a logic_error. To add an ordinary factory, add a row to `factories` and,
// for a new kind of object, its store to `list_stores` and its view to `views`; this function need
// not change.
void declare_model(rt::Module& m) {
    // The members are gathered on `c`, and create() at the end closes the declaration.
    auto c = m.class_("Model", model_doc);
    // The star makes the settings keyword-only, so their order in a call does not matter; `init`
    // still unpacks them in the order written here.
    c.def("__init__",
          "self, *, mesh_setup: MeshSetup = None, solver_setup: SolverSetup = None, project_data: ProjectData = None",
          init,
          "\n        :param mesh_setup: mesh settings\n"
          "        :param solver_setup: solver settings ::version(v13.1.0)\n"
          "        :param project_data: project settings ::version(v13.1.0)\n        ");
    // Declared apart from the table because the getter for `_layers` must take the dict's values;
    // turning the dict itself into a tuple would give the names.
    c.property("layers", layers, nullptr, {.returns = "Tuple[Layer, ...]"});
    for (const View& v : views) {
        // The joined text is a temporary, which is enough because the Python string is made before
        // this statement ends.
        py::str store = intern(std::string("_") + v.name);
        // The one view in the table that carries a version mark. It is picked by name, so renaming
        // that row would silently drop the mark.
        const bool marked = std::string_view(v.name) == "cross_links";
        // The lambda keeps its own reference to the store name, as the loop variable is gone when
        // the property is read. Each read copies the list into a new tuple: the caller cannot
        // alter the store through it, and a loop over it is not disturbed by objects created
        // meanwhile. On a large model it is better to read it once than inside a loop.
        c.property(v.name, [store](const Args& a) -> py::object { return rt::tuple(a.attr(store)); }, nullptr,
                   {.doc = marked ? version_13_1 : nullptr, .returns = v.returns});
    }
    // The settings are handed out through `stored` by attribute name, without the tuple copy that
    // the list views make.
    c.property("mesh_setup", rt::stored<"_mesh_setup">, nullptr, {.returns = "MeshSetup"});
    c.property("solver_setup", rt::stored<"_solver_setup">, nullptr, {.doc = version_13_1, .returns = "SolverSetup"});
    c.property("project_data", rt::stored<"_project_data">, nullptr, {.doc = version_13_1, .returns = "ProjectData"});

    // The methods are declared in table order.
    for (const Factory& f : factories) {
        // A row with a body of its own is bound as it is and not compiled, so its empty args cell
        // is never resolved.
        if (f.custom) {
            c.def(f.name, f.signature, f.custom, f.doc);
            continue;
        }
        // Done once per factory while the class is declared, so the signature is not parsed again
        // when the method is called.
        std::shared_ptr<const Compiled> compiled = compile(f);
        // The lambda holds the shared_ptr by value, which keeps the compiled row alive after this
        // loop has moved on; copies of the lambda share that one row.
        c.def(f.name, f.signature, [compiled](const Args& a) { return make(*compiled, a); }, f.doc);
    }

    // Declared by hand because it makes no model object: it has no store, number or membership
    // check, so the factory table does not fit it.
    c.def("generate_xml_input", "self, as_file: bool = False -> Union[Tuple[BytesIO, BytesIO], Tuple[File, File]]",
          model::generate_xml_input,
          "\n        Generate the input XML and the definition file of Trevia from the model.\n\n"
          "        :param as_file: return the files as File objects (default: BytesIO)\n"
          "        :return: (input XML, definition file)\n        ");
    // Bound directly as well, with no docstring.
    c.def("_serialize", "self -> dict", model::serialize);
    // Comes last, after the properties and methods have been added to the declaration.
    c.create();
}

}  // namespace korvel::trevia
