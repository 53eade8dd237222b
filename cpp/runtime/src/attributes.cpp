// cpp/runtime/src/attributes.cpp — a body's reads of `self.<name>` (Args::attr) and of
// module-level names (Args::global) through small caches in its function object: the type lookup
// of the generic attribute path is done once per type version, and each name's place in its dict
// (or, before 3.13, among the values an object keeps inline) is remembered, so a read costs a
// version check and a checked entry, close to what the interpreter's specialised LOAD_ATTR and
// LOAD_GLOBAL cost a def.
#include <unordered_set>

#include "internal.h"

namespace korvel::rt {

namespace {

/// How many dict entries a failed hint looks through for the name's new position.
constexpr int max_hint_scan = 16;

/// Whether the generic lookup of `name` on `type` ends in the instance dict (or slot) before
/// anything the type holds, for as long as the type keeps its version: no attribute of that name
/// on the type, or one whose type can change neither in kind nor in behaviour (an immutable type
/// that is no data descriptor: a function, an int). The rules of analyze_descriptor in
/// specialize.c, which choose when the interpreter may read the instance values directly.
bool instance_first(PyObject* descr) {
    if (!descr) return true;
    PyTypeObject* kind = Py_TYPE(descr);
    return interpreter::is_immutable_type(kind) && !kind->tp_descr_set;
}

/// The classes this module declared (ClassBuilder::create). Not held: a class made at run time
/// may be collected, and a later class at its address only reads its objects' dicts directly.
std::unordered_set<PyTypeObject*>& declared_classes() {
    static constinit Once<std::unordered_set<PyTypeObject*>*> classes;
    return *classes.get([] { return new std::unordered_set<PyTypeObject*>(); });
}

/// Whether the instance dict of `type`'s objects may be read directly: when asking for it costs
/// the interpreter nothing (interpreter::dict_is_free), or for a class korvel declared, whose
/// attributes its own bodies read, where those kept inline are read in place (inline_value).
bool dict_readable(PyTypeObject* type) {
    if (interpreter::dict_is_free(type)) return true;
    // Kept inline: read in place only where the layout of inline values is read.
    return (!interpreter::keeps_values_inline(type) || interpreter::reads_inline_values()) &&
           declared_classes().count(type) != 0;
}

/// Fills `slot` for `name` on `type`: its current version and whether the instance comes first.
/// False when the type cannot be cached (no valid version tag, or it changed during the lookup).
[[gnu::noinline]] bool fill_slot(AttrSlot& slot, PyTypeObject* type, PyObject* name) {
    PyObject* descr = nullptr;
    std::uint32_t version = 0;
    if (!interpreter::versioned_lookup(type, name, descr, version)) return false;
    PyObject* old = slot.name;
    slot.name = Py_NewRef(name);
    slot.version = version;
    // A type whose objects have no instance dict leaves everything to the type.
    slot.instance_first = type->tp_dictoffset != 0 && instance_first(descr) && dict_readable(type);
    slot.hint = 0;
    slot.index = -1;
    slot.keys_seen = -1;
    Py_XDECREF(old);
    return true;
}

/// The slot of the cache that remembers `name`, a free one for a new name, or null when all are
/// taken: a body reading more names reads the others through the generic lookup, rather than
/// evicting one on every call.
AttrSlot* attr_slot(Function* f, PyObject* name) {
    for (AttrSlot& s : f->attr_slots)
        if (s.name == name) return &s;
    for (AttrSlot& s : f->attr_slots)
        if (!s.name) return &s;
    return nullptr;
}

/// The value `name` has in `dict`, the instance dict of `obj` (a reference the call takes over,
/// held during the lookup as the generic lookup holds it: a key's __eq__ may replace the
/// object's dict), as a new reference, or null with an error set. When the dict lacks it, the rest
/// of the generic lookup gives the class attribute, non-data descriptor or AttributeError, without
/// looking in the instance again (a def would not see a dict replaced meanwhile either). `hint`
/// is the position where the name was last found: instances of one class that set their
/// attributes in the same order keep each name at the same position, so one PyDict_Next and an
/// identity check usually replace the hash lookup (the interpreter's LOAD_ATTR_WITH_HINT does the
/// same with the entry index).
PyObject* dict_value(PyObject* obj, PyObject* dict, PyObject* name, Py_ssize_t& hint) {
    Py_ssize_t pos = hint;
    PyObject *key, *value;
    if (PyDict_Next(dict, &pos, &key, &value) && key == name) {
        Py_INCREF(value);
        Py_DECREF(dict);
        return value;
    }
    value = Py_XNewRef(PyDict_GetItemWithError(dict, name));
    if (value) {
        // The new position, among the first few only: a big dict costs one lookup, not a scan.
        pos = 0;
        for (Py_ssize_t at = 0, n = 0; n < max_hint_scan && PyDict_Next(dict, &pos, &key, nullptr); at = pos, ++n) {
            if (key == name) {
                hint = at;
                break;
            }
        }
    }
    Py_DECREF(dict);
    if (value || PyErr_Occurred()) return value;
    return interpreter::generic_getattr_past_dict(obj, name);
}

/// The value `name` has among the attributes of `obj`, whose type keeps them inline (3.11, 3.12),
/// read without making its dict: from the inline values while it has them, else from its dict
/// once something made it. A new reference, or null with an error set.
PyObject* inline_value(PyObject* obj, PyObject* name, AttrSlot& slot) {
    PyObject** values = interpreter::inline_values(obj);
    if (!values) {
        PyObject* dict = interpreter::made_dict(obj);
        if (!dict) return interpreter::generic_getattr_past_dict(obj, name);
        return dict_value(obj, Py_NewRef(dict), name, slot.hint);
    }
    // The keys may have gained the name since it was last searched for.
    if (slot.index < 0 && !interpreter::shared_key_index(Py_TYPE(obj), name, slot.index, slot.keys_seen))
        return PyObject_GetAttr(obj, name);
    if (slot.index >= 0) {
        if (PyObject* value = values[slot.index]) return Py_NewRef(value);
    }
    // Not set on the object (never, or deleted): what the type gives, or AttributeError.
    return interpreter::generic_getattr_past_dict(obj, name);
}

/// Whether a read of `name` on an object of `type` goes to the instance dict (dict_value), with
/// `slot` made current for the type, rather than to the generic lookup.
bool reads_instance_dict(AttrSlot& slot, PyTypeObject* type, PyObject* name) {
    // A type with its own getattro (__getattribute__ or __getattr__ in Python, a C type's own)
    // decides alone; so does a name that is not an exact str.
    if (!interpreter::known || type->tp_getattro != PyObject_GenericGetAttr || !PyUnicode_CheckExact(name))
        return false;
    if (slot.name != name || !interpreter::same_version(type, slot.version)) {
        if (!fill_slot(slot, type, name)) return false;
    }
    // Otherwise a property, a slot or another data descriptor, or an instance dict not to be
    // made: the generic path, without looking again.
    return slot.instance_first;
}

/// `obj.<name>` for a body of `f`: a new reference, or null with an error set.
PyObject* self_attr(Function* f, PyObject* obj, PyObject* name) {
    AttrSlot* slot = attr_slot(f, name);
    PyTypeObject* type = Py_TYPE(obj);
    if (!slot || !reads_instance_dict(*slot, type, name)) return PyObject_GetAttr(obj, name);
    if (interpreter::keeps_values_inline(type)) return inline_value(obj, name, *slot);
    // Where asking for the dict costs the interpreter nothing (interpreter::dict_is_free): made
    // on first request, empty.
    PyObject* dict = PyObject_GenericGetDict(obj, nullptr);
    if (!dict) return nullptr;
    return dict_value(obj, dict, name, slot->hint);
}

}  // namespace

py::object Args::global(py::handle name) const {
    PyObject* key = name.ptr();
    GlobalSlot* slot = nullptr;
    for (GlobalSlot& s : func_->global_slots) {
        if (s.name != key) continue;
        // The entry where the module dict held the name last time, if it still does: no hash
        // lookup, and the value is the live one, so rebinding the name is seen at once.
        Py_ssize_t pos = s.hint;
        PyObject *found, *value;
        if (pos >= 0 && PyDict_Next(func_->globals, &pos, &found, &value) && found == key)
            return py::reinterpret_borrow<py::object>(value);
        // A name that lived in builtins when it was first read takes the lookup alone.
        if (s.hint < 0) return lookup_global(func_->globals, func_->builtins, name);
        slot = &s;
        break;
    }
    py::object value = lookup_global(func_->globals, func_->builtins, name);
    // The position is searched for once per name: when the name takes a free slot, or when the
    // dict has moved the entry. A name the full cache has no room for takes the lookup alone,
    // never a scan on every call.
    if (!slot) {
        for (GlobalSlot& s : func_->global_slots) {
            if (!s.name) {
                slot = &s;
                break;
            }
        }
        if (!slot || !PyUnicode_CheckExact(key)) return value;
        slot->name = Py_NewRef(key);
    }
    slot->hint = -1;
    Py_ssize_t pos = 0, at = 0;
    PyObject* found = nullptr;
    while (PyDict_Next(func_->globals, &pos, &found, nullptr)) {
        if (found == key) {
            slot->hint = at;
            break;
        }
        at = pos;
    }
    return value;
}

const char* attr_read_path(py::handle obj, py::handle name) {
    AttrSlot slot{};
    const bool direct = reads_instance_dict(slot, Py_TYPE(obj.ptr()), name.ptr());
    Py_XDECREF(slot.name);
    return direct ? "instance dict" : "generic lookup";
}

const char* recursion_limit_path() { return interpreter::limit_path(); }

std::string internals_path() {
    const char* missing = interpreter::layout_missing();
    return missing ? std::string("none: ") + missing : std::string("headers, checked");
}

void offset_reported_collections(Py_ssize_t by) { shutdown_state->reported_collections_offset = by; }

void remember_declared_class(py::handle cls) {
    if (!PyType_Check(cls.ptr())) return;  // a metaclass may return anything
    declared_classes().insert(reinterpret_cast<PyTypeObject*>(cls.ptr()));
}

py::object Args::attr(py::handle name) const {
    if (count_ == 0) throw py::type_error("attr(): the function has no self parameter");
    PyObject* value = self_attr(func_, slots_[0], name.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

bool lookup_may_run_code(PyObject* dict) noexcept {
    if (!interpreter::keys_may_be_anything(dict)) return false;
    Py_ssize_t position = 0;
    PyObject* key;
    while (PyDict_Next(dict, &position, &key, nullptr))
        if (!PyUnicode_CheckExact(key)) return true;
    return false;
}

bool lookups_scan_keys() noexcept { return !interpreter::reads_keys_kind(); }

bool attribute_lookup_may_run_code(PyObject* obj) noexcept {
    PyTypeObject* type = Py_TYPE(obj);
    if (interpreter::keeps_values_inline(type)) {
        // Where nothing tells where they are, the values or a dict may hold anything.
        if (!interpreter::reads_inline_values()) return true;
        // Inline values sit under the keys the class shares, which take exact str names only: any
        // other name makes the object's dict first (_PyObject_StoreInstanceAttribute).
        if (interpreter::inline_values(obj)) return false;
        PyObject* dict = interpreter::made_dict(obj);
        return dict && lookup_may_run_code(dict);
    }
    if (interpreter::has_managed_dict(type) && interpreter::layout.checked) {
        // 3.13: valid inline values sit under the shared keys; asked without making the dict.
        PyObject* dict = nullptr;
        const int values = korvel_layout_managed_values(obj, &dict);
        if (values == 1) return false;
        if (values == 0) return dict && lookup_may_run_code(dict);
    }
    // Elsewhere 3.13 makes a managed dict here, from the inline values; when that fails, the
    // values sit under the shared keys, all exact str.
    PyObject** where = _PyObject_GetDictPtr(obj);
    return where && *where && lookup_may_run_code(*where);
}

}  // namespace korvel::rt
