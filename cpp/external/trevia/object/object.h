// cpp/external/trevia/object/object.h — what the source files of korvel.external.trevia.object
// share: the declaration step of each group of classes (module.cpp calls them in the module's
// creation order), and the table-driven shapes that most model objects are made of: constructors
// that store their arguments, read-only properties over a stored value, and records written
// field by field.
#pragma once

#include "enum_table.h"

#include <cstdint>
#include <initializer_list>

namespace korvel::trevia {

using rt::Args;

// ---- Declaration steps, in creation order ----------------------------------------------------

void declare_trevia_object(rt::Module& m);      ///< TreviaObject
void declare_materials(rt::Module& m);          ///< Layer ... Selection
void declare_cross_sections(rt::Module& m);     ///< CrossSection ... GeneralCrossSection
void declare_nodes_to_planes(rt::Module& m);    ///< Node ... Plane
void declare_line_supports(rt::Module& m);      ///< LineSupport ... SurfaceSupportSurface
void declare_slabs_and_edges(rt::Module& m);    ///< OpenSlab, InternalEdge
void declare_point_supports(rt::Module& m);     ///< PointSupport, PointSupportLine
void declare_arms_and_sections(rt::Module& m);  ///< RigidArm, SectionOnBeam
void declare_load_cases(rt::Module& m);         ///< LoadGroup ... SolverSetup
void declare_concrete(rt::Module& m);           ///< Concrete
void declare_loads(rt::Module& m);              ///< FreeLoad ... ThermalSurfaceLoad

// ---- Docstrings ------------------------------------------------------------------------------

/// The constructor docstring that sends app code to the model builder's factory.
#define TREVIA_FACTORY_DOC(factory)                                                                                    \
    "\n        Do not use this __init__ directly, but create the object by :meth:`~.trevia.Model." factory "`\n      " \
                                                                                                           "  "
/// The same, with a full stop after the reference.
#define TREVIA_FACTORY_DOC_STOP(factory)                                                                   \
    "\n        Do not use this __init__ directly, but create the object by :meth:`~.trevia.Model." factory \
    "`.\n        "

/// The docstrings of the coordinate-definition and origin enumerations; `what` is "the beam" or
/// "the plane edge".
#define TREVIA_CDEF_DOC(what)                                                                              \
    "\n        - **ABSOLUTE** - absolute, where the coordinate must lie between 0 and the length of " what \
    "\n        - **RELATIVE** - relative, where the coordinate must lie between 0 and 1\n        "
#define TREVIA_ORIGIN_DOC(what)                                                     \
    "\n        - **FROM_START** - position is measured from the beginning of " what \
    "\n        - **FROM_END** - position is measured from the end of " what "\n        "

// ---- Constructors and properties -------------------------------------------------------------

/// An __init__ body: `super().__init__(<the first `base` arguments>)`, then each further argument
/// stored unchanged under the attribute named in `attrs`, in order (nullptr: not stored).
rt::Body init(std::size_t base, std::initializer_list<const char*> attrs);
/// Stores arguments `first`, `first + 1`, ... under `attrs`, in order (nullptr: not stored).
void store(const Args& a, std::size_t first, std::initializer_list<py::handle> attrs);
/// `super().__init__(<the first `count` arguments>)`.
void init_base(const Args& a, std::size_t count);

/// A property getter returning a new list of the stored attribute's items.
rt::Body list_getter(const char* attr);
/// The same, giving a new empty list when the stored value is false (None included).
rt::Body list_or_empty(const char* attr);
/// A property getter returning the stored attribute when it is true, else `fallback`.
rt::Body or_getter(const char* attr, py::handle fallback);
/// A property getter returning `self.<enumeration>.<member>`, whatever is stored.
rt::Body member_getter(const char* enumeration, const char* member);

/// `self.<enumeration>.<member>`: a member looked up through the object's own class.
py::object member(py::handle self, py::handle enumeration, py::handle name);

// ---- Records ---------------------------------------------------------------------------------

/// How a record field encodes the stored value.
enum class Enc : std::uint8_t {
    raw,            ///< as stored
    value,          ///< an enumeration member's integer value
    value_or_none,  ///< the integer value, None kept
    id,             ///< a referenced model object's object_id
    ids,            ///< a new list of the object_ids of the items
    values,         ///< a new list of the integer values of the items
    value_tuple,    ///< a tuple of the integer values of the items
    copy,           ///< a new list of the items
    edge,           ///< a plane edge: (plane id, number) for a tuple, else the internal edge's id
};

/// When a record field is written.
enum class When : std::uint8_t {
    always,
    not_none,  ///< the stored value is not None (identity)
    truthy,    ///< the stored value is true
    any,       ///< one of the value's items is not None
};

/// One entry of a record: `key` written from the attribute (or property) `attr`. Several names
/// separated by blanks gather their values into a list, each encoded by `enc`.
struct Field {
    const char* key;
    const char* attr;
    Enc enc = Enc::raw;
    When when = When::always;
};

/// A `_serialize_properties` (or `_serialize`) body that writes `fields` in order into a new dict.
rt::Body record(std::initializer_list<Field> fields);

/// The part of a record body that writes `fields` of the body's `self` into `out`, for bodies that add
/// entries of their own.
class Record {
public:
    explicit Record(std::initializer_list<Field> fields);
    void write(const Args& a, py::dict& out) const;

private:
    struct Compiled;
    std::shared_ptr<const std::vector<Compiled>> fields_;
};

// ---- Checks shared by several classes ---------------------------------------------------------

/// The plane-edge check: a tuple (plane, number) needs 0 < number <= len(plane.corner_nodes).
void check_edge(py::handle edge);
/// With `c_def` equal to the class's CDef.ABSOLUTE, both positions must be given.
void check_positions(py::handle self, py::handle c_def, py::handle x1, py::handle x2);

/// The plane of a plane edge: the tuple's first item, else the internal edge's `plane`.
py::object edge_plane(py::handle edge);
/// A property body: the plane of the stored plane edge `_edge`.
py::object edge_plane_getter(const Args& a);

}  // namespace korvel::trevia
