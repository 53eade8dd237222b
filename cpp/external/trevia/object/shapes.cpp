// cpp/external/trevia/object/shapes.cpp — the shared shapes of object.h: storing constructors,
// property getters, records written from field tables, and the plane-edge and position checks.
// Attribute names are interned once, when a class is declared, so each body looks them up as
// cheaply as Python's own attribute access does.
#include "object.h"

#include <memory>
#include <sstream>
#include <vector>

namespace korvel::trevia {

namespace {

// The steal takes over the reference that intern_text returns, so no extra count is left behind.
py::object intern(const char* text) {
    return py::reinterpret_steal<py::object>(rt::intern_text(text, std::char_traits<char>::length(text)));
}

std::vector<py::object> intern_all(std::initializer_list<const char*> names) {
    std::vector<py::object> out;
    out.reserve(names.size());
    // A null name becomes an empty object instead of being dropped, so names and argument slots
    // stay aligned. With {"a", nullptr, "b"}, "b" still belongs to the third slot.
    for (const char* name : names) out.push_back(name ? intern(name) : py::object());
    return out;
}

py::object object_id(py::handle obj) { return obj.attr("object_id"_py); }

}  // namespace

// ---- Constructors and properties -------------------------------------------------------------

void init_base(const Args& a, std::size_t count) { rt::super(a).attr("__init__"_py)(*a.slice(1, 1 + count)); }

// For constructor bodies that run their own checks first. The caller must make sure that first
// plus the number of names fits the argument slots, since the check made by init is not repeated
// here.
void store(const Args& a, std::size_t first, std::initializer_list<py::handle> attrs) {
    py::handle self = a.self();
    std::size_t i = first;
    for (py::handle attr : attrs) {
        // An empty handle skips the store but the slot index still advances. A failed set, such as
        // on a property without a setter, leaves a Python error that the exception carries on.
        if (attr && PyObject_SetAttr(self.ptr(), attr.ptr(), a[i].ptr()) < 0) throw py::error_already_set();
        ++i;
    }
}

rt::Body init(std::size_t base, std::initializer_list<const char*> attrs) {
    // The shared pointer lets copies of the body use one name table instead of copying it.
    auto names = std::make_shared<const std::vector<py::object>>(intern_all(attrs));
    return [base, names](const Args& a) -> py::object {
        // A table that does not fit the signature is a declaration fault: never read past the slots.
        if (a.size() != 1 + base + names->size())
            rt::raise(PyExc_SystemError, "constructor table does not match its signature");
        // The base constructor runs before the own attributes are stored, so a value set here wins
        // over one the base set under the same name. A base of 0 means no super call at all.
        if (base) init_base(a, base);
        py::handle self = a.self();
        // Slot 0 is self, so with base 3 the first own argument is in slot 4.
        std::size_t i = base + 1;
        for (const py::object& attr : *names) {
            if (attr && PyObject_SetAttr(self.ptr(), attr.ptr(), a[i].ptr()) < 0) throw py::error_already_set();
            ++i;
        }
        return {};
    };
}

rt::Body list_getter(const char* attr) {
    py::object name = intern(attr);
    return [name](const Args& a) -> py::object {
        // The caller may change the returned list without touching the stored sequence, though the
        // items are shared. A stored None is not iterable and raises TypeError; list_or_empty is
        // the variant that accepts it.
        auto list = py::reinterpret_steal<py::object>(PySequence_List(a.attr(name).ptr()));
        if (!list) throw py::error_already_set();
        return list;
    };
}

rt::Body list_or_empty(const char* attr) {
    py::object name = intern(attr);
    return [name](const Args& a) -> py::object {
        py::object stored = a.attr(name);
        // The empty list is built anew on each call, so a caller that appends to it does not
        // affect later reads.
        if (!rt::truthy(stored)) return py::list();
        auto list = py::reinterpret_steal<py::object>(PySequence_List(stored.ptr()));
        if (!list) throw py::error_already_set();
        return list;
    };
}

rt::Body or_getter(const char* attr, py::handle fallback) {
    py::object name = intern(attr);
    // The handle passed in owns nothing, so a reference is taken here to keep the fallback alive
    // as long as the getter. That same object is returned each time, so a mutable fallback would
    // be shared between callers.
    auto fallback_ = py::reinterpret_borrow<py::object>(fallback);
    return [name, fallback_](const Args& a) -> py::object {
        py::object value = a.attr(name);
        return rt::truthy(value) ? value : fallback_;
    };
}

py::object member(py::handle self, py::handle enumeration, py::handle name) {
    return self.attr(enumeration).attr(name);
}

rt::Body member_getter(const char* enumeration, const char* member_name) {
    py::object e = intern(enumeration);
    py::object n = intern(member_name);
    // The member is looked up on each call and not at declaration, so the enumeration need not
    // exist yet when the getter is made.
    return [e, n](const Args& a) -> py::object { return member(a.self(), e, n); };
}

// ---- Records ---------------------------------------------------------------------------------

struct Record::Compiled {
    py::object key;
    std::vector<py::object> attrs;  ///< more than one: gathered into a list
    Enc enc;
    When when;
};

namespace {

// Of these encodings, raw and value_or_none accept None; the others raise on it. An optional
// attribute therefore needs one of those two, or a When condition that skips it before encoding.
py::object encode(py::handle v, Enc enc) {
    switch (enc) {
        case Enc::raw:
            return py::reinterpret_borrow<py::object>(v);
        case Enc::value:
            return v.attr("value"_py);
        case Enc::value_or_none:
            return v.is_none() ? py::reinterpret_borrow<py::object>(v) : v.attr("value"_py);
        case Enc::id:
            return object_id(v);
        case Enc::ids: {
            py::list out;
            for (py::handle item : v) out.append(object_id(item));
            return out;
        }
        case Enc::values: {
            py::list out;
            for (py::handle item : v) out.append(item.attr("value"_py));
            return out;
        }
        case Enc::value_tuple: {
            py::list out;
            for (py::handle item : v) out.append(item.attr("value"_py));
            return rt::tuple(out);
        }
        case Enc::copy: {
            auto list = py::reinterpret_steal<py::object>(PySequence_List(v.ptr()));
            if (!list) throw py::error_already_set();
            return list;
        }
        case Enc::edge: {
            // For a tuple edge whose plane has object_id 7 and whose number is 2, the result is
            // (7, 2). Anything else is treated as an internal edge and gives a single id.
            if (!PyTuple_Check(v.ptr())) return object_id(v);
            return py::make_tuple(object_id(rt::getitem(v, py::int_(0))), rt::getitem(v, py::int_(1)));
        }
    }
    // Every named encoding returns inside the switch, so this line serves just values outside the
    // enumeration.
    return py::reinterpret_borrow<py::object>(v);
}

// The test is for None and not for truth, so (None, 0) counts as filled. An empty sequence gives
// false, and its field is left out.
bool any_not_none(py::handle values) {
    for (py::handle item : values)
        if (!item.is_none()) return true;
    return false;
}

}  // namespace

Record::Record(std::initializer_list<Field> fields) {
    auto compiled = std::make_shared<std::vector<Compiled>>();
    compiled->reserve(fields.size());
    for (const Field& f : fields) {
        Compiled c{intern(f.key), {}, f.enc, f.when};
        std::istringstream names(f.attr);
        // Splitting on blanks decides the shape of the output: "x1 x2" gives two names and a
        // gathered list, while "x1" gives one name and a plain value.
        for (std::string name; names >> name;) c.attrs.push_back(intern(name.c_str()));
        compiled->push_back(std::move(c));
    }
    // The compiled table is constant from here on, so copies of a Record, such as the one captured
    // by record(), can share it.
    fields_ = std::move(compiled);
}

void Record::write(const Args& a, py::dict& out) const {
    for (const Compiled& f : *fields_) {
        py::object value;
        if (f.attrs.size() == 1) {
            py::object stored = a.attr(f.attrs[0]);
            // The conditions test the stored value before it is encoded, so None never reaches an
            // encoding that would fail on it. A skipped field has no key in the dict.
            if (f.when == When::not_none && stored.is_none()) continue;
            if (f.when == When::truthy && !rt::truthy(stored)) continue;
            if (f.when == When::any && !any_not_none(stored)) continue;
            value = encode(stored, f.enc);
        } else {
            py::list gathered;
            // With several names the encoding comes before the condition, so attributes that may
            // be None need raw or value_or_none here.
            for (const py::object& attr : f.attrs) gathered.append(encode(a.attr(attr), f.enc));
            // When::any drops the list if each item is None, but otherwise keeps it whole: (None,
            // 2.5) is written as [None, 2.5], so positions keep their meaning.
            if (f.when == When::any && !any_not_none(gathered)) continue;
            value = std::move(gathered);
        }
        // Writing to a key already in the dict replaces its value, which matters to bodies that
        // add entries of their own.
        if (PyDict_SetItem(out.ptr(), f.key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
}

rt::Body record(std::initializer_list<Field> fields) {
    Record r(fields);
    return [r](const Args& a) -> py::object {
        py::dict out;
        r.write(a, out);
        return out;
    };
}

// ---- Checks ----------------------------------------------------------------------------------

void check_edge(py::handle edge) {
    // An internal edge carries no number, so there is nothing to check.
    if (!PyTuple_Check(edge.ptr())) return;
    py::object plane = rt::getitem(edge, py::int_(0));
    py::object number = rt::getitem(edge, py::int_(1));
    py::int_ count(py::len(plane.attr("corner_nodes"_py)));
    // Edge numbers start at 1, and a closed outline has as many edges as corners. With four corner
    // nodes, 1 to 4 pass while 0 and 5 raise ValueError.
    if (!(rt::lt(py::int_(0), number) && rt::le(number, count)))
        rt::raise(PyExc_ValueError, rt::cat("edge must be between 1 and number of edges on plane (", count, ")."));
}

void check_positions(py::handle self, py::handle c_def, py::handle x1, py::handle x2) {
    // One missing position is enough to raise. A position of 0.0 counts as given, because the test
    // is for None. With a c_def other than ABSOLUTE, missing positions are accepted.
    if (rt::eq(c_def, member(self, "CDef"_py, "ABSOLUTE"_py)) && (x1.is_none() || x2.is_none()))
        rt::raise(PyExc_ValueError, rt::cat("position_x1 and position_x2 must be set if c_def = ", c_def));
}

py::object edge_plane(py::handle edge) {
    // Uses the same tuple test as check_edge and Enc::edge, so a plane edge must stay a tuple; a
    // list would be taken for an internal edge.
    if (PyTuple_Check(edge.ptr())) return rt::getitem(edge, py::int_(0));
    return edge.attr("plane"_py);
}

py::object edge_plane_getter(const Args& a) { return edge_plane(a.attr("_edge"_py)); }

}  // namespace korvel::trevia
