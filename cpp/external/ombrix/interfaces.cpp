// cpp/external/ombrix/interfaces.cpp — `_Interface`, the base of the twelve object interfaces
// of a `Model`, the twelve interfaces with their sequence access and create operations, and
// the result and calculation interfaces.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace {

/// Throws: raise ModelError(message), the one error an interface reports of its own.
[[noreturn]] void refuse(const rt::Args& a, py::handle message) { rt::raise(a.global("ModelError"_py), message); }

/// The id of the next object of an interface: the number it holds, plus one.
py::int_ next_id(const rt::Args& a) { return py::int_(py::len(a.attr("_objects"_py)) + 1); }

/// The name of a named object: `name` when it tests true, else the id as decimal text.
py::object resolve_name(py::handle name, py::handle id) {
    // Tests for truth and not for None, so an empty name is replaced as well: the third object of
    // an interface gets the name "3" for name=None and for an empty name alike.
    return rt::truthy(name) ? py::reinterpret_borrow<py::object>(name) : py::object(rt::str(id));
}

/// Refuses `name` when an object of the interface already has it: "<opening><name>' already exists".
void check_name_free(const rt::Args& a, py::handle name, const char* opening) {
    // Runs before anything is recorded, so a refused name leaves the interface as it was.
    // Automatic names are checked too: when the first object was named "2" by the caller, a second
    // object without a name resolves to "2" and is refused. The walk covers all objects, so its
    // cost grows with their number.
    for (py::handle existing : a.attr("_objects"_py)) {
        if (rt::eq(existing.attr("name"_py), name)) refuse(a, rt::cat(opening, name, "' already exists"));
    }
}

/// `items.append(item)`: an exact list directly, as the interpreter's own list append does;
/// anything else through its method.
void append(py::handle items, py::handle item) {
    // The exact type test leaves out subclasses of list, whose append may do more than the
    // built-in one; those go through the method call below.
    if (PyList_CheckExact(items.ptr())) {
        // Borrowing takes a reference and makes no copy, so the item lands in the list that the
        // interface holds.
        py::reinterpret_borrow<py::list>(items).append(item);
    } else {
        items.attr("append"_py)(item);
    }
}

/// `instructions.add_function(name, parameters)`. Our own `_InstructionList` takes the pair
/// straight into its functions, as its add_function does; any other list goes through its method.
void add_to(const rt::Args& a, py::handle instructions, py::handle name, py::handle parameters) {
    // Compares the type itself and does not use an isinstance test, so a subclass that overrides
    // add_function still has its own method called.
    if (py::type::handle_of(instructions).is(a.global("_InstructionList"_py))) {
        // Has to build the same (name, parameters) pair as add_function in instructions.cpp; when
        // that method changes, this shortcut has to change with it.
        append(instructions.attr("_functions"_py), py::make_tuple(name, parameters));
    } else {
        instructions.attr("add_function"_py)(name, parameters);
    }
}

/// Records the function instruction `name` with `parameters` in the interface's own list.
void add_function(const rt::Args& a, py::handle name, py::handle parameters) {
    // The instruction goes to the end of the list, so the order of the calls on an interface is
    // the order in which its functions are written out.
    add_to(a, a.attr("_instructions"_py), name, parameters);
}

/// Appends a new object to the interface and hands it back.
py::object keep(const rt::Args& a, py::object created) {
    // The create operations call this after the instruction is recorded, so an error while
    // recording leaves no object behind without its instruction. The append also moves next_id on:
    // the object with id 3 sits at index 2.
    append(a.attr("_objects"_py), created);
    return created;
}

/// The point record of an (x, y, z) sequence.
py::object point(const rt::Args& a, py::handle xyz) {
    // from_tuple reads items 0, 1 and 2, so a shorter sequence raises here. The callers build
    // their points before they record anything, so such an error leaves no half-made instruction.
    return a.global("_Point3D"_py).attr("from_tuple"_py)(xyz).attr("serialize"_py)();
}

/// A new zero point record, {"x": 0.0, "y": 0.0, "z": 0.0}.
py::object zero_point(const rt::Args& a) {
    // The coordinates are floats on purpose of the written record: an integer zero would be
    // written as 0 and not as 0.0. Each call gives a new dict, so no two instructions share one
    // point record.
    const py::float_ zero(0.0);
    return a.global("_Point3D"_py)(zero, zero, zero).attr("serialize"_py)();
}

/// The point record of `xyz` when it tests true, else of (0.0, 0.0, 0.0).
py::object point_or_zero(const rt::Args& a, py::handle xyz) { return rt::truthy(xyz) ? point(a, xyz) : zero_point(a); }

/// `value` when it tests true, else 0.0.
py::object or_zero(py::handle value) {
    // None, 0 and 0.0 all come out as the float 0.0, while other numbers keep the type they were
    // given with.
    return rt::truthy(value) ? py::reinterpret_borrow<py::object>(value) : py::object(py::float_(0.0));
}

/// `value` itself, or `fallback` when `value` is None (an explicit 0 stays 0).
py::handle or_if_none(py::handle value, py::handle fallback) { return value.is_none() ? fallback : value; }

/// The integer value of an enumeration member (AttributeError for anything without one).
py::object value_of(py::handle member) { return member.attr("value"_py); }

}  // namespace

namespace interface {

/// __init__(self): an empty instruction list, then an empty object list.
py::object init(const rt::Args& a) {
    // `_objects` supplies the ids and the sequence access, `_instructions` what the outside
    // program is told. The two need not have the same length: operations such as split_by_number
    // or set_eccentricity record an instruction and keep no object.
    py::handle self = a.self();
    self.attr("_instructions"_py) = a.global("_InstructionList"_py)();
    self.attr("_objects"_py) = py::list();
    return {};
}

/// _serialize(self): the instruction list's mapping over its live lists.
py::object serialize_(const rt::Args& a) { return a.attr("_instructions"_py).attr("serialize"_py)(); }

}  // namespace interface

namespace reference_interface {

/// The create operation of one reference kind: a new `kind(id, *arguments)`, recorded through
/// `_add_reference`.
template <std::size_t N>
rt::Body create(py::handle kind) {
    // The body holds the class name only and looks the class up in the module's globals when it is
    // called, so the reference class has to exist by then and not at declaration time. The handle
    // owns no reference; the declarations below pass literals.
    return [kind](const rt::Args& a) -> py::object {
        // N counts the arguments without self: create<3> unpacks four slots, self and then x, y, z
        // for a point or the three corner points for a plane.
        auto slots = a.unpack<N + 1>();
        py::handle self = slots[0];
        // The id goes first, ahead of the caller's arguments, in the constructor call of each
        // reference kind. It is read before the reference is kept, so the first reference of a
        // model has id 1.
        std::vector<py::object> arguments{next_id(a)};
        for (std::size_t i = 1; i <= N; ++i) arguments.push_back(py::reinterpret_borrow<py::object>(slots[i]));
        py::object reference = a.global(kind)(*rt::tuple_of(std::move(arguments)));
        // Called as a Python method and not as the C++ function, so a subclass can override it. It
        // does both the recording and the keeping, which is why this body calls neither
        // add_function nor keep.
        rt::call_method(self, "_add_reference"_py)(reference);
        return reference;
    };
}

/// _add_reference(self, reference): records "Add" with the kind and the reference record, then
/// keeps the reference; the record is built first, so a reference that cannot be written is
/// neither recorded nor kept.
py::object add_reference_(const rt::Args& a) {
    auto [self, reference] = a.unpack<2>();
    // `_type` holds an enumeration member; its plain value goes into the record and tells the
    // receiver how to read "ReferenceData".
    py::object kind = value_of(reference.attr("_type"_py));
    py::object data = reference.attr("_serialize"_py)();
    add_function(a, "Add"_py,
                 rt::record({{"Item"_py, rt::record({{"ReferenceType"_py, kind}, {"ReferenceData"_py, data}})}}));
    // Brings the numbering up to date: with the reference appended, the next call of next_id gives
    // one more. Leaving this out would hand the same id to two references.
    a.attr("_objects"_py).attr("append"_py)(reference);
    return {};
}

}  // namespace reference_interface

namespace material_interface {

/// create_concrete_eurocode(self, *, e_x, ..., material_code=None, name=None): records
/// "AddConcrete_EuroCode" under a name no material has yet; the y and z values fall back to the
/// x value only when None.
py::object create_concrete_eurocode(const rt::Args& a) {
    // Unpacked by position in the order of the signature in declare_interfaces. Swapping two names
    // here or there would write a value under the wrong key without raising an error.
    auto [self, e_x, e_y, e_z, nu_x, nu_y, nu_z, alpha_x, alpha_y, alpha_z, rho, f_ck, gamma_c, alpha_cc, phi_t,
          material_code, name] = a.unpack<17>();
    // One id serves both the automatic name and the object. Nothing is appended to `_objects`
    // before keep, so it still fits the object's place at the end.
    py::int_ id = next_id(a);
    py::object resolved = resolve_name(name, id);
    check_name_free(a, resolved, "Material with name '");
    // With e_x=3e7 and e_y=None, "Ey" is 3e7, whereas an explicit e_y=0 is written as 0. The
    // numbers are passed on as given, with no check of their range, and an absent material code is
    // written as empty text.
    py::dict parameters = rt::record({
        {"NationalDesignName"_py, ""_py},
        {"MaterialDesignName"_py, rt::truthy(material_code) ? material_code : ""_py},
        {"Name"_py, resolved},
        {"FillColour"_py, py::int_(0)},
        {"ContourColour"_py, py::int_(0)},
        {"Ex"_py, e_x},
        {"Ey"_py, or_if_none(e_y, e_x)},
        {"Ez"_py, or_if_none(e_z, e_x)},
        {"Nux"_py, nu_x},
        {"Nuy"_py, or_if_none(nu_y, nu_x)},
        {"Nuz"_py, or_if_none(nu_z, nu_x)},
        {"Alfax"_py, alpha_x},
        {"Alfay"_py, or_if_none(alpha_y, alpha_x)},
        {"Alfaz"_py, or_if_none(alpha_z, alpha_x)},
        {"Rho"_py, rho},
        {"Fck"_py, f_ck},
        {"GammaC"_py, gamma_c},
        {"Alfacc"_py, alpha_cc},
        {"Fit"_py, phi_t},
    });
    // Recorded once the name has passed the check and the record is complete, so a refused call
    // adds neither an instruction nor a material.
    add_function(a, "AddConcrete_EuroCode"_py, parameters);
    return keep(a, a.global("Material"_py)(id, resolved));
}

/// add_from_catalog(self, name, national_design_code): records "AddFromCatalog"; catalogue names
/// are taken as given, without a uniqueness check.
py::object add_from_catalog(const rt::Args& a) {
    // The design code has to be an enumeration member: a plain string has no `value` and raises
    // AttributeError before anything is recorded.
    auto [self, name, national_design_code] = a.unpack<3>();
    py::dict parameters =
        rt::record({{"NationalDesignCode"_py, value_of(national_design_code)}, {"MaterialName"_py, name}});
    add_function(a, "AddFromCatalog"_py, parameters);
    // Catalogue materials share the list and the numbering of the concrete ones. Their names
    // therefore count in later checks: create_concrete_eurocode refuses a name that an earlier
    // catalogue material has, while a catalogue material may repeat an existing name.
    return keep(a, a.global("Material"_py)(next_id(a), name));
}

}  // namespace material_interface

namespace node_interface {

/// create(self, x, y, z): records "Add" with the coordinates as given.
py::object create(const rt::Args& a) {
    auto [self, x, y, z] = a.unpack<4>();
    // Nodes are not compared by position: two calls with the same coordinates record two nodes
    // with different ids, and lines that should meet have to use the same node object.
    add_function(a, "Add"_py, rt::record({{"x"_py, x}, {"y"_py, y}, {"z"_py, z}}));
    // The id is read after the instruction was recorded, which makes no difference, since next_id
    // counts objects and not instructions.
    return keep(a, a.global("Node"_py)(next_id(a), x, y, z));
}

}  // namespace node_interface

namespace cross_section_interface {

/// create_circular(self, diameter, *, name=None): records "AddCircle" under a free name.
py::object create_circular(const rt::Args& a) {
    auto [self, diameter, name] = a.unpack<3>();
    // The named create operations all keep this order: id, name, check, instruction, object. The
    // id has to come before the name because it is the fallback for it.
    py::int_ id = next_id(a);
    py::object resolved = resolve_name(name, id);
    check_name_free(a, resolved, "Cross-section with name '");
    // The resolved name is written, so the program and the CrossSection object know the section by
    // the same name even when the caller gave none.
    add_function(a, "AddCircle"_py, rt::record({{"Name"_py, resolved}, {"d"_py, diameter}}));
    return keep(a, a.global("CrossSection"_py)(id, resolved));
}

/// create_rectangular(self, width, height, *, process=OTHER, name=None): records
/// "AddRectangular" under a free name; rectangles and circles share one set of names.
py::object create_rectangular(const rt::Args& a) {
    // The signature supplies OTHER when the caller names no process, so value_of gets an
    // enumeration member by default; passing None explicitly raises AttributeError.
    auto [self, width, height, process, name] = a.unpack<5>();
    py::int_ id = next_id(a);
    py::object resolved = resolve_name(name, id);
    check_name_free(a, resolved, "Cross-section with name '");
    // The value of the process is read while the record is built, ahead of add_function, so an
    // unsuitable process leaves the interface unchanged.
    py::dict parameters =
        rt::record({{"Name"_py, resolved}, {"b"_py, width}, {"h"_py, height}, {"Process"_py, value_of(process)}});
    add_function(a, "AddRectangular"_py, parameters);
    return keep(a, a.global("CrossSection"_py)(id, resolved));
}

}  // namespace cross_section_interface

namespace line_interface {

/// __init__(self): the base state, then the beam members by line id.
py::object init(const rt::Args& a) {
    // The base constructor makes `_instructions` and `_objects`, which the create operations here
    // and the sequence members depend on; skipping it would leave both out.
    rt::super(a).attr("__init__"_py)();
    a.self().attr("_members"_py) = py::dict();
    return {};
}

/// create(self, start_node, end_node, circle_arc=None): records "Add"; a straight line carries a
/// zero arc, and every line the same zero ellipse block, whose point coordinates are integers.
py::object create(const rt::Args& a) {
    auto [self, start_node, end_node, circle_arc] = a.unpack<4>();
    // This one flag decides both the arc data and the geometry type below, so the two cannot
    // disagree.
    const bool arc_given = rt::truthy(circle_arc);
    const py::float_ zero(0.0);
    py::object arc = py::reinterpret_borrow<py::object>(circle_arc);
    if (!arc_given) {
        const py::tuple origin = py::make_tuple(zero, zero, zero);
        // The zero arc is a real CircleArc and is written by the same `_serialize` as a given one,
        // so straight and curved lines have records of the same shape.
        arc = a.global("CircleArc"_py)(origin, origin, zero);
    }
    // The record names the nodes by id alone, so they have to come from the node interface of the
    // same model. An argument without an id fails here, before anything is recorded.
    py::object start_id = start_node.attr("id"_py);
    py::object end_id = end_node.attr("id"_py);
    py::object kinds = a.global("Line"_py).attr("_GeomType"_py);
    // "CIRCLE_ARC" or "STRAIGHT_LINE" tells the receiver whether the arc block counts; the block
    // itself is present in both cases.
    py::object kind = value_of(kinds.attr(arc_given ? "CIRCLE_ARC"_py : "STRAIGHT_LINE"_py));
    py::object circle = arc.attr("_serialize"_py)();
    const py::int_ origin(0);
    // Builds a new dict at each use, so "Center" and "NormalVector" are two records and not one
    // shared by both keys.
    auto int_point = [&] { return rt::record({{"x"_py, origin}, {"y"_py, origin}, {"z"_py, origin}}); };
    py::dict ellipse = rt::record({{"Center"_py, int_point()},
                                   {"NormalVector"_py, int_point()},
                                   {"Alfa"_py, zero},
                                   {"Ratio"_py, zero},
                                   {"StartAlfa"_py, zero},
                                   {"EndAlfa"_py, zero}});
    // Both curve blocks go along for each line, filled with zeros where they do not apply.
    py::dict geometry = rt::record({{"CircleArc"_py, circle}, {"EllipseArc"_py, ellipse}});
    py::dict parameters = rt::record(
        {{"StartNode"_py, start_id}, {"EndNode"_py, end_id}, {"GeomType"_py, kind}, {"GeomData"_py, geometry}});
    add_function(a, "Add"_py, parameters);
    // The line is given the interface and the two node objects themselves, not their ids. Finding
    // the member at a node later depends on the line still referring to these same objects.
    return keep(a, a.global("Line"_py)(next_id(a), self, start_node, end_node));
}

/// define_as_beam(self, line, material, css_start, css_end=None, *, local_z_reference=None):
/// records the reference property (when given) and "DefineAsBeam", and keeps the new member as
/// the line's newest.
py::object define_as_beam(const rt::Args& a) {
    auto [self, line, material, css_start, css_end, local_z_reference] = a.unpack<6>();
    // The ids and point records are all gathered before the first instruction, so an argument
    // without an id fails while the interface is still unchanged.
    py::object material_id = material.attr("id"_py);
    py::object start_id = css_start.attr("id"_py);
    // Without css_end the start section is used at both ends: with css_start of id 2, both index
    // keys hold 2 and the beam has a constant section.
    py::object end_id = (rt::truthy(css_end) ? css_end : css_start).attr("id"_py);
    py::object start_eccentricity = zero_point(a);
    py::object end_eccentricity = zero_point(a);
    py::object line_id = line.attr("id"_py);
    py::dict parameters = rt::record({{"MaterialIndex"_py, material_id},
                                      {"StartCrossSectionIndex"_py, start_id},
                                      {"EndCrossSectionIndex"_py, end_id},
                                      {"StartEccentricity"_py, start_eccentricity},
                                      {"EndEccentricity"_py, end_eccentricity},
                                      {"LineIndex"_py, line_id}});
    // Comes before "DefineAsBeam" because it can refuse the reference: the error then leaves
    // neither a beam instruction nor a member. The reference is stored among the properties, which
    // form a list apart from the functions, so the written record does not show which of the two
    // came first.
    if (rt::truthy(local_z_reference)) rt::call_method(self, "_set_reference"_py)(line, local_z_reference);
    add_function(a, "DefineAsBeam"_py, parameters);
    py::object member_class = a.global("Member"_py);
    // The BEAM type given here is what create_on_member and create_relative_to_member test later.
    py::object member = member_class(line, member_class.attr("_Type"_py).attr("BEAM"_py));
    // Assigning to an existing key replaces the member but keeps the place of the key in the dict.
    // Only the member is replaced; the earlier "DefineAsBeam" instruction stays in the list.
    rt::setitem(a.attr("_members"_py), line_id, member);
    return member;
}

/// split_by_number(self, line, n): records "SplitByN"; the lines stay as they are.
py::object split_by_number(const rt::Args& a) {
    auto [self, line, n] = a.unpack<3>();
    // Neither `_objects` nor `_members` grows, so the numbering on this side ignores the new
    // parts: after two lines and a split of the first into 4, the next line created still gets id
    // 3.
    add_function(a, "SplitByN"_py, rt::record({{"N"_py, n}, {"LineIndex"_py, line.attr("id"_py)}}));
    return {};
}

/// _set_reference(self, line, reference): a vector reference only, recorded as the property
/// "Reference".
py::object set_reference_(const rt::Args& a) {
    auto [self, line, reference] = a.unpack<3>();
    // The reference interface also makes points, axes, planes and angles, so this check is what
    // keeps those out. An isinstance test also admits subclasses of `_ReferenceVector`.
    if (!rt::isinstance(reference, a.global("_ReferenceVector"_py))) {
        refuse(a, "reference must be of type 'vector'"_py);
    }
    py::dict value = rt::record({{"ReferenceIndex"_py, reference.attr("id"_py)}, {"LineIndex"_py, line.attr("id"_py)}});
    // Goes into the properties and not the functions. Setting a reference twice for one line
    // appends a second pair and does not replace the first.
    a.attr("_instructions"_py).attr("add_property"_py)("Reference"_py, value);
    return {};
}

}  // namespace line_interface

namespace domain_interface {

/// The ids of `objects`, in iteration order.
py::list ids(py::handle objects) {
    // Walks its argument once, so any iterable will do. The result is a new list, so a later
    // change to the caller's list does not reach an instruction already recorded.
    py::list out;
    for (py::handle item : objects) out.append(item.attr("id"_py));
    return out;
}

/// create(self, lines, *, surface_type, thickness, material): records "Add" with the line ids and
/// the surface attributes; the lines are not checked to close.
py::object create(const rt::Args& a) {
    auto [self, lines, surface_type, thickness, material] = a.unpack<5>();
    // The ids keep the order of the lines as given; nothing here sorts them into a loop, so the
    // caller's order is what the program gets.
    py::list line_ids = ids(lines);
    py::object kind = value_of(surface_type);
    py::object material_id = material.attr("id"_py);
    const py::int_ zero(0);
    // "ElasticFoundation" and "Resistance" are float points while "NonLinearity" holds integer
    // zeros. Using one helper for all three would change 0 to 0.0 in the written record.
    py::object foundation = zero_point(a);
    py::dict non_linearity = rt::record({{"x"_py, zero}, {"y"_py, zero}, {"z"_py, zero}});
    py::object resistance = zero_point(a);
    py::dict surface = rt::record({{"Thickness"_py, thickness},
                                   {"SurfaceType"_py, kind},
                                   {"RefZId"_py, zero},
                                   {"RefXId"_py, zero},
                                   {"MaterialId"_py, material_id},
                                   {"ElasticFoundation"_py, foundation},
                                   {"NonLinearity"_py, non_linearity},
                                   {"Resistance"_py, resistance},
                                   {"Characteristics"_py, zero}});
    add_function(a, "Add"_py, rt::record({{"LineIds"_py, line_ids}, {"SurfaceAttr"_py, surface}}));
    // Like lines and sections, a domain is given its interface along with the id.
    return keep(a, a.global("Domain"_py)(next_id(a), self));
}

/// generate_mesh_on_domains(self, domains, mesh_geometry, mesh_size, *, ...): records
/// "GenerateMeshOnSelectedDomains". A fit flag says whether its argument was given, its value
/// whether it tests true, so a fit of 0 gives the flag 1 with the value 0.0.
py::object generate_mesh_on_domains(const rt::Args& a) {
    auto [self, domains, mesh_geometry, mesh_size, mesh_type, fit_point, fit_line, fit_surface, quality] =
        a.unpack<9>();
    // Both bounds belong to the range: 1 and 6 pass, 0 and 7 are refused. The check stands ahead
    // of all other work, so a refused call records nothing.
    if (!(rt::le(py::int_(1), quality) && rt::le(quality, py::int_(6)))) {
        refuse(a, "'quad_mesh_quality' must be in range 1-6"_py);
    }
    // None gives the flag 0 with the value 0.0, and a fit of 0.5 gives the flag 1 with the value
    // 0.5. The flag is needed because the value alone could not tell "not given" from an explicit
    // zero.
    auto flag = [](py::handle fit) { return py::int_(fit.is_none() ? 0 : 1); };
    py::dict mesh = rt::record({{"MeshSize"_py, mesh_size},
                                {"MeshType"_py, value_of(mesh_type)},
                                {"IsFitToPointLoad"_py, flag(fit_point)},
                                {"FitToPointLoadValue"_py, or_zero(fit_point)},
                                {"IsFitToLineLoad"_py, flag(fit_line)},
                                {"FitToLineLoadValue"_py, or_zero(fit_line)},
                                {"IsFitToSurfaceLoad"_py, flag(fit_surface)},
                                {"FitToSurfaceLoadValue"_py, or_zero(fit_surface)},
                                {"MeshGeometryType"_py, value_of(mesh_geometry)},
                                {"QuadMeshQuality"_py, quality}});
    // ids iterates over its argument, so a single domain has to be put in a list by the caller.
    py::list domain_ids = ids(domains);
    add_function(a, "GenerateMeshOnSelectedDomains"_py,
                 rt::record({{"MeshParameters"_py, mesh}, {"DomainIds"_py, domain_ids}}));
    // Nothing is kept, as a mesh has no id here, and calling this again records a further
    // instruction.
    return {};
}

/// set_eccentricity(self, domain, eccentricity_type, *, ecc_1=None, p1=None, ...): checks that
/// the values the type needs are given, then records "SetExcentricity"; values the type does not
/// need are written all the same.
py::object set_eccentricity(const rt::Args& a) {
    auto [self, domain, type, ecc_1, p1, ecc_2, p2, ecc_3, p3] = a.unpack<9>();
    py::object types = a.global("Domain"_py).attr("EccentricityType"_py);
    // Each flag includes the stricter ones: two-way counts as one-way, and one-way as constant.
    // CONSTANT therefore needs ecc_1, ONE_WAY needs ecc_2, p1 and p2 as well, and TWO_WAY also
    // ecc_3 and p3. A type that equals none of the three needs no values.
    const bool two_way = rt::eq(type, types.attr("TWO_WAY"_py));
    const bool one_way = two_way || rt::eq(type, types.attr("ONE_WAY"_py));
    const bool constant = one_way || rt::eq(type, types.attr("CONSTANT"_py));
    auto require = [&](bool needed, py::handle value, const char* prefix) {
        // Only None counts as missing, so an eccentricity of 0.0 is accepted. The message ends
        // with the name of the type, as in "'ecc_2' must be set for eccentricity_type = ONE_WAY".
        if (needed && value.is_none()) refuse(a, rt::cat(prefix, type.attr("name"_py)));
    };
    // The order of these checks decides which error the caller sees when several values are
    // missing: ONE_WAY with no values at all reports ecc_1, and ecc_2 only once ecc_1 is given.
    require(constant, ecc_1, "'ecc_1' must be set for eccentricity_type = ");
    require(one_way, ecc_2, "'ecc_2' must be set for eccentricity_type = ");
    require(one_way, p1, "'p1' must be set for eccentricity_type = ");
    require(one_way, p2, "'p2' must be set for eccentricity_type = ");
    require(two_way, ecc_3, "'ecc_3' must be set for eccentricity_type = ");
    require(two_way, p3, "'p3' must be set for eccentricity_type = ");
    py::object index = domain.attr("id"_py);
    py::object kind = value_of(type);
    // Has the same keys for each type, with 0.0 or a zero point where no value was given, so for
    // CONSTANT with ecc_1=0.1 alone "exc1" is 0.1, "exc2" and "exc3" are 0.0 and the three points
    // are zero.
    py::dict eccentricity = rt::record({{"ExcentricityType"_py, kind},
                                        {"exc1"_py, or_zero(ecc_1)},
                                        {"exc2"_py, or_zero(ecc_2)},
                                        {"exc3"_py, or_zero(ecc_3)},
                                        {"P1"_py, point_or_zero(a, p1)},
                                        {"P2"_py, point_or_zero(a, p2)},
                                        {"P3"_py, point_or_zero(a, p3)},
                                        {"GroupID"_py, py::int_(0)}});
    // The domain is named by its id under "Index". A second call for the same domain adds another
    // instruction and leaves the earlier one in place.
    add_function(a, "SetExcentricity"_py, rt::record({{"Index"_py, index}, {"DomainExcentricity"_py, eccentricity}}));
    return {};
}

}  // namespace domain_interface

namespace node_support_interface {

/// __init__(self, lines): the base state, then the model's own line interface (not a copy), whose
/// members a support looks up.
py::object init(const rt::Args& a) {
    auto [self, lines] = a.unpack<2>();
    // Makes this interface's own `_instructions` and `_objects`; supports are numbered apart from
    // the lines they refer to.
    rt::super(a).attr("__init__"_py)();
    // Since the interface is shared, a beam defined after this constructor ran is still found when
    // a support is created on it.
    self.attr("_lines"_py) = lines;
    return {};
}

/// _find_node_member(self, node): the one member whose line starts or ends at `node` (by
/// identity), looked up afresh in the line interface's members.
py::object find_node_member_(const rt::Args& a) {
    auto [self, node] = a.unpack<2>();
    // Only lines that were defined as members are in this mapping. A node that lies on a plain
    // line alone therefore counts as having no member. The values are copied into a vector so that
    // a match can be remembered by its index.
    std::vector<py::object> members = rt::items(a.attr("_lines"_py).attr("_members"_py).attr("values"_py)());
    std::size_t found = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        py::object line = members[i].attr("_line"_py);
        // Both ends count, so a line from a node back to itself holds it twice.
        for (py::handle end : {"_node1"_py, "_node2"_py}) {
            // Compares object identity and not coordinates, so a second node created at the same
            // place does not match.
            if (line.attr(end).ptr() == node.ptr()) {
                ++found;
                // A later match overwrites an earlier one, which does not matter: the index is
                // used only when exactly one match was found.
                position = i;
            }
        }
    }
    // Only a count of 1 gets through. A node where two beams meet gives 2 and is refused, because
    // a support relative to a member would have two local axis systems to choose from.
    if (found == 0) refuse(a, "node is not part of a member (line)"_py);
    if (found > 1) refuse(a, "cannot create a nodal support on a node that is part of 2 or more members"_py);
    return members[position];
}

/// create_relative_to_member(self, node, *, stiffness_x=0.0, ..., non_linearity_zz=LINEAR):
/// records "AddNodalBeamRelative" on the beam or rib that ends at `node`.
py::object create_relative_to_member(const rt::Args& a) {
    // Self, the node and eighteen settings, read by index and not by name because they fall into
    // three groups of the same layout.
    auto slots = a.unpack<20>();
    py::handle self = slots[0];
    py::handle node = slots[1];
    // Raises when the node has no member or more than one, so from here on there is exactly one
    // member. Called as a method, so a subclass can replace the search.
    py::object member = rt::call_method(self, "_find_node_member"_py)(node);
    py::object kinds = a.global("Member"_py).attr("_Type"_py);
    py::object kind = member.attr("_type"_py);
    // define_as_beam makes BEAM members only; RIB is accepted here as well. The test comes before
    // the groups are read, so a refused member records nothing.
    if (rt::ne(kind, kinds.attr("BEAM"_py)) && rt::ne(kind, kinds.attr("RIB"_py))) {
        refuse(a, "node is not part of a member of one of following types: (beam, rib)"_py);
    }
    // The slots after the node: six stiffnesses, six resistances, six non-linearities, each
    // group in the order x, y, z, xx, yy, zz.
    auto group = [&](std::size_t first, bool values) {
        // Key i goes with slot first + i: for first = 8 the slots 8 to 13 are read, with the "x"
        // value in slot 8 and the "zz" value in slot 13.
        const py::handle keys[] = {"x"_py, "y"_py, "z"_py, "xx"_py, "yy"_py, "zz"_py};
        py::dict out;
        for (std::size_t i = 0; i < 6; ++i) {
            py::handle given = slots[first + i];
            // The non-linearities are enumeration members and are written as their plain values;
            // stiffnesses and resistances are numbers and pass unchanged.
            out[keys[i]] = values ? value_of(given) : py::reinterpret_borrow<py::object>(given);
        }
        return out;
    };
    // The starting slots follow from the signature: 2 after self and node, 8 after six
    // stiffnesses, 14 after six resistances. Adding or moving a parameter in front of a group
    // means changing these numbers, as nothing else ties them to the names.
    py::dict stiffnesses = group(2, false);
    py::dict non_linearity = group(14, true);
    py::dict resistances = group(8, false);
    // The support is tied to both the node and the member, whose id is that of its line; the
    // stiffnesses are meant in the local axes of that member.
    py::dict parameters = rt::record({{"Stiffnesses"_py, stiffnesses},
                                      {"NonLinearity"_py, non_linearity},
                                      {"Resistances"_py, resistances},
                                      {"NodeId"_py, node.attr("id"_py)},
                                      {"BeamId"_py, member.attr("id"_py)}});
    add_function(a, "AddNodalBeamRelative"_py, parameters);
    // The support object is given its id only. nodal_support_forces later writes that id as
    // "NodalSupportId".
    return keep(a, a.global("NodeSupport"_py)(next_id(a)));
}

}  // namespace node_support_interface

namespace line_support_interface {

/// create_on_member(self, member, k_x, k_y, k_z, *, ...): an elastic foundation along a beam,
/// recorded as "AddBeamElasticFoundation".
py::object create_on_member(const rt::Args& a) {
    // Here the non-linearities come before the resistances, the reverse of
    // create_relative_to_member; the names have to follow the signature of this operation.
    auto [self, member, k_x, k_y, k_z, nl_x, nl_y, nl_z, r_x, r_y, r_z] = a.unpack<11>();
    // Narrower than the nodal support, which also takes ribs: here any member that is not a beam
    // is refused, before anything is recorded.
    if (rt::ne(member.attr("_type"_py), a.global("Member"_py).attr("_Type"_py).attr("BEAM"_py))) {
        refuse(a, "member must be of type 'beam'"_py);
    }
    py::object beam_id = member.attr("id"_py);
    // The three stiffnesses have no default and are written as given; the resistances default to
    // 0.0 in the signature.
    py::dict stiffnesses = rt::record({{"x"_py, k_x}, {"y"_py, k_y}, {"z"_py, k_z}});
    py::dict non_linearity = rt::record({{"x"_py, value_of(nl_x)}, {"y"_py, value_of(nl_y)}, {"z"_py, value_of(nl_z)}});
    py::dict resistances = rt::record({{"x"_py, r_x}, {"y"_py, r_y}, {"z"_py, r_z}});
    // The three groups have the suffix "XYZ" in their keys, unlike the "Stiffnesses",
    // "NonLinearity" and "Resistances" of a nodal support, so the two records cannot share one
    // builder as they stand.
    py::dict parameters = rt::record({{"BeamId"_py, beam_id},
                                      {"StiffnessesXYZ"_py, stiffnesses},
                                      {"NonLinearityXYZ"_py, non_linearity},
                                      {"ResistancesXYZ"_py, resistances}});
    add_function(a, "AddBeamElasticFoundation"_py, parameters);
    // Line supports have a list and numbering of their own, so the first one has id 1 however many
    // nodal supports there are.
    return keep(a, a.global("LineSupport"_py)(next_id(a)));
}

}  // namespace line_support_interface

namespace load_case_interface {

/// create(self, name=None): records "Add" of a standard load case under a free name; a name is
/// kept as given, even when it is not text.
py::object create(const rt::Args& a) {
    auto [self, name] = a.unpack<2>();
    // The id is also what loads and load combinations write to refer to this case, so it has to
    // match the place of the case in the list.
    py::int_ id = next_id(a);
    py::object resolved = resolve_name(name, id);
    check_name_free(a, resolved, "Load case with name '");
    // The type is fixed and cannot be chosen by the caller; the instruction holds its plain value.
    py::object standard = value_of(a.global("LoadCase"_py).attr("_Type"_py).attr("STANDARD"_py));
    add_function(a, "Add"_py, rt::record({{"Name"_py, resolved}, {"LoadCaseType"_py, standard}}));
    // The same resolved name goes into the instruction and the object, and later calls compare
    // their names with the one the object holds.
    return keep(a, a.global("LoadCase"_py)(id, resolved));
}

}  // namespace load_case_interface

namespace load_interface {

/// Records `name` with `parameters` and keeps a new load; all four kinds share one numbering.
py::object record_load(const rt::Args& a, py::handle name, py::handle parameters) {
    // The instruction comes first and the object second. With one shared list, a constant load, a
    // self-weight load and a linear load created in that order get the ids 1, 2 and 3.
    add_function(a, name, parameters);
    return keep(a, a.global("Load"_py)(next_id(a)));
}

/// create_domain_linear(self, load_case, domain, load, *, component, point_1, point_2, point_3,
/// distribution_type=GLOBAL, load_on_hole=False): records "AddDomainLinear"; only the X, Y and
/// Z components are accepted.
py::object create_domain_linear(const rt::Args& a) {
    auto [self, load_case, domain, load, component, point_1, point_2, point_3, distribution_type, load_on_hole] =
        a.unpack<10>();
    py::object axes = a.global("Load"_py).attr("Axis"_py);
    // Refuses only when the component equals none of the three axes. The check comes first, so a
    // refused load leaves neither an instruction nor an object.
    if (!rt::eq(component, axes.attr("X"_py)) && !rt::eq(component, axes.attr("Y"_py)) &&
        !rt::eq(component, axes.attr("Z"_py))) {
        refuse(a, "'component' must be one of (X, Y, Z)"_py);
    }
    // Fixed to LINEAR for this operation. It is written under "LoadDistributionType", while the
    // caller's choice goes under the separate key "DistributionType".
    py::object linear = value_of(a.global("Load"_py).attr("_LoadDistributionType"_py).attr("LINEAR"_py));
    py::dict data = rt::record({{"LoadCaseId"_py, load_case.attr("id"_py)},
                                {"DomainId"_py, domain.attr("id"_py)},
                                {"DistributionType"_py, value_of(distribution_type)},
                                {"LoadDistributionType"_py, linear},
                                {"Component"_py, value_of(component)}});
    const py::handle loads[] = {"P1"_py, "P2"_py, "P3"_py};
    // The three items are magnitudes at the three reference points and not the parts of a vector:
    // a load of (1.0, 2.0, 3.0) gives P1 = 1.0, P2 = 2.0 and P3 = 3.0, all acting along the one
    // component.
    for (std::size_t i = 0; i < 3; ++i) data[loads[i]] = rt::getitem(load, py::int_(i));
    // Row p belongs to reference point p + 1 and column i to the coordinate: p = 1 and i = 2 write
    // "z2" from item 2 of point_2.
    const py::handle coordinates[3][3] = {
        {"x1"_py, "y1"_py, "z1"_py}, {"x2"_py, "y2"_py, "z2"_py}, {"x3"_py, "y3"_py, "z3"_py}};
    const py::handle points[] = {point_1, point_2, point_3};
    // The dict is still local at this stage, so a point with fewer than three items raises without
    // leaving an instruction.
    for (std::size_t p = 0; p < 3; ++p) {
        for (std::size_t i = 0; i < 3; ++i) data[coordinates[p][i]] = rt::getitem(points[p], py::int_(i));
    }
    // The worker's flag says the opposite: 1 leaves holes without load.
    data["WindowLoad"_py] = py::int_(rt::truthy(load_on_hole) ? 0 : 1);
    // The fields sit one level down under "Data", as they do for "AddDomainConstant"; the two
    // self-weight instructions have no such level.
    return record_load(a, "AddDomainLinear"_py, rt::record({{"Data"_py, data}}));
}

/// create_domain_constant(self, load_case, domain, load, *, distribution_type=SURFACE,
/// system=GLOBAL): records "AddDomainConstant".
py::object create_domain_constant(const rt::Args& a) {
    auto [self, load_case, domain, load, distribution_type, system] = a.unpack<6>();
    py::object case_id = load_case.attr("id"_py);
    py::object domain_id = domain.attr("id"_py);
    // Here the items are the x, y and z parts of one load vector, in contrast to
    // create_domain_linear, where they are magnitudes at three points. A load of (0.0, 0.0, -5.0)
    // gives "qz" = -5.0 and zero for the other two.
    py::object qx = rt::getitem(load, py::int_(0));
    py::object qy = rt::getitem(load, py::int_(1));
    py::object qz = rt::getitem(load, py::int_(2));
    // Both choices are enumeration members and are written as their values; a plain string in
    // their place raises AttributeError before the load is recorded.
    py::dict data = rt::record({{"LoadCaseId"_py, case_id},
                                {"DomainId"_py, domain_id},
                                {"qx"_py, qx},
                                {"qy"_py, qy},
                                {"qz"_py, qz},
                                {"DistributionType"_py, value_of(distribution_type)},
                                {"SystemGLR"_py, value_of(system)}});
    return record_load(a, "AddDomainConstant"_py, rt::record({{"Data"_py, data}}));
}

/// create_domain_self_weight(self, load_case, domain): records "AddDomainSelfWeight".
py::object create_domain_self_weight(const rt::Args& a) {
    auto [self, load_case, domain] = a.unpack<3>();
    // The load refers to the domain and the load case by id alone, so both have to come from the
    // same model as this interface.
    py::object domain_id = domain.attr("id"_py);
    py::dict parameters = rt::record({{"DomainId"_py, domain_id}, {"LoadCaseId"_py, load_case.attr("id"_py)}});
    return record_load(a, "AddDomainSelfWeight"_py, parameters);
}

/// create_beam_self_weight(self, load_case, member): records "AddBeamSelfWeight" on the member's
/// line.
py::object create_beam_self_weight(const rt::Args& a) {
    auto [self, load_case, member] = a.unpack<3>();
    // A member's id is the id of its line, which is why it can be written under "LineId". The type
    // of the member is not tested here.
    py::object line_id = member.attr("id"_py);
    py::dict parameters = rt::record({{"LineId"_py, line_id}, {"LoadCaseId"_py, load_case.attr("id"_py)}});
    return record_load(a, "AddBeamSelfWeight"_py, parameters);
}

}  // namespace load_interface

namespace load_combination_interface {

/// create(self, combination_type, load_case_factors, *, name=None): records "Add" under a free
/// name, with the factors and load case ids as parallel lists in the mapping's order.
py::object create(const rt::Args& a) {
    auto [self, combination_type, load_case_factors, name] = a.unpack<4>();
    // Combinations are numbered and named apart from load cases, so a combination and a load case
    // may have the same name.
    py::int_ id = next_id(a);
    py::object resolved = resolve_name(name, id);
    check_name_free(a, resolved, "Load combination with name '");
    py::object kind = value_of(combination_type);
    // Both lists come from one mapping that is not changed in between, so equal positions belong
    // together: {case 1: 1.35, case 2: 1.5} gives "Factors" [1.35, 1.5] and "LoadCaseIds" [1, 2].
    // An empty mapping gives two empty lists.
    py::list factors = rt::list(load_case_factors.attr("values"_py)());
    py::list case_ids;
    // The keys of the mapping are the load case objects themselves, and their ids are read here;
    // plain numbers as keys would fail for want of an `id`.
    for (py::handle load_case : load_case_factors.attr("keys"_py)()) case_ids.append(load_case.attr("id"_py));
    py::dict parameters = rt::record(
        {{"Name"_py, resolved}, {"CombinationType"_py, kind}, {"Factors"_py, factors}, {"LoadCaseIds"_py, case_ids}});
    add_function(a, "Add"_py, parameters);
    // The object does not receive the factors; they exist only in the recorded instruction.
    return keep(a, a.global("LoadCombination"_py)(id, resolved));
}

}  // namespace load_combination_interface

namespace section_interface {

/// create(self, start_point, end_point, normal_vector, *, name=None): records "Add" of a segment
/// section under a free name, with the fixed result set-up the worker expects.
py::object create(const rt::Args& a) {
    auto [self, start_point, end_point, normal_vector, name] = a.unpack<5>();
    py::int_ id = next_id(a);
    py::object resolved = resolve_name(name, id);
    check_name_free(a, resolved, "Section with name '");
    // The only section type made here; it goes with the start and end points that are written as
    // "P" and "SegmentEndP".
    py::object segment = value_of(a.global("Section"_py).attr("_Type"_py).attr("SEGMENT"_py));
    // The three points are converted ahead of the record, so a point that is too short raises
    // before the section is recorded or kept.
    py::object start = point(a, start_point);
    py::object normal = point(a, normal_vector);
    py::object end = point(a, end_point);
    const py::int_ zero(0);
    const py::int_ one(1);
    // These are constants: the load case and load combination ids of 1 are not looked up in the
    // model. The combinations for which results are wanted are named later by section_request.
    py::dict block = rt::record({{"AnalysisType"_py, zero},
                                 {"CombinationType"_py, zero},
                                 {"EnvelopeUID"_py, zero},
                                 {"LoadCaseId"_py, one},
                                 {"LoadCombinationId"_py, one},
                                 {"LoadLevel"_py, one},
                                 {"MinMaxType"_py, py::int_(2)},
                                 {"ResultType"_py, one}});
    // Only the name and the three points vary between sections; the remaining entries are the same
    // for each one.
    py::dict section = rt::record({{"SectionType"_py, segment},
                                   {"Name"_py, resolved},
                                   {"Visible"_py, zero},
                                   {"P"_py, start},
                                   {"N"_py, normal},
                                   {"SegmentEndP"_py, end},
                                   {"InAllResultBlocks"_py, one},
                                   {"ResultBlock"_py, block},
                                   {"ForAllResultComponents"_py, one},
                                   {"ResultComponent"_py, zero},
                                   {"DisplayMode"_py, zero},
                                   {"L"_py, zero},
                                   {"R"_py, zero},
                                   {"DiagOnBothSide"_py, zero},
                                   {"DiagInPlane"_py, zero}});
    // Goes into the list that section_request also appends to. A request needs the id of an
    // existing section, so the definition stands ahead of the requests that name it.
    add_function(a, "Add"_py, rt::record({{"Section"_py, section}}));
    return keep(a, a.global("Section"_py)(id, self, resolved));
}

}  // namespace section_interface

namespace result_interface {

/// __init__(self, nodes, node_supports, lines, sections): the model's four interfaces, then the
/// force and displacement request lists.
py::object init(const rt::Args& a) {
    auto [self, nodes, node_supports, lines, sections] = a.unpack<5>();
    // The interfaces themselves are kept and not their contents, so a request for all objects
    // covers those that exist when the request is made, not those that existed at construction.
    self.attr("_nodes"_py) = nodes;
    self.attr("_node_supports"_py) = node_supports;
    self.attr("_lines"_py) = lines;
    self.attr("_sections"_py) = sections;
    py::object instruction_list = a.global("_InstructionList"_py);
    // Requests for supports and members share the force list, and nodes have the displacement
    // list. Section requests go into neither but into the section interface.
    self.attr("_force_instructions"_py) = instruction_list();
    self.attr("_displacement_instructions"_py) = instruction_list();
    return {};
}

/// Appends every request of one call to `instructions`, only once all are built: a call whose
/// later object has no id records nothing.
void add_all(const rt::Args& a, py::handle instructions, py::handle name, const std::vector<py::object>& requests) {
    // With no requests, as for a model without nodes, the loop does nothing and no instruction is
    // recorded.
    for (const py::object& request : requests) add_to(a, instructions, name, request);
}

/// The kinds of object a nodal or line request names.
enum class Kind { nodes, node_supports, members };

/// Every object of `kind` in the model: nodes and node supports in creation order, members in
/// the order their lines were first defined as beams.
py::object all_of(const rt::Args& a, Kind kind) {
    // The members case leaves the switch and reaches the return below it, so the function ends in
    // a return whatever the kind.
    switch (kind) {
        case Kind::nodes:
            // Hands back the live list and no copy; request only reads it.
            return a.attr("_nodes"_py).attr("_objects"_py);
        case Kind::node_supports:
            return a.attr("_node_supports"_py).attr("_objects"_py);
        case Kind::members:
            break;
    }
    // One entry for each line, whatever the number of times it was defined as a beam, so a request
    // for all members names no line twice.
    return a.attr("_lines"_py).attr("_members"_py).attr("values"_py)();
}

/// The body of a nodal or line request: `Key` with the id of each object (all of the kind when
/// `objects` is None), under the load case or the load combination name.
template <Kind K, rt::Literal Key, rt::Literal ByCase, rt::Literal ByCombination>
py::object request(const rt::Args& a) {
    auto [self, objects, by_load_case] = a.unpack<3>();
    // None stands for all objects, an empty list for none: nodes=[] records nothing, while leaving
    // the argument out asks for each node.
    py::object chosen = objects.is_none() ? all_of(a, K) : py::reinterpret_borrow<py::object>(objects);
    // Only the instruction's name depends on the flag, the records are the same. Which cases or
    // combinations exist is written separately by generate_job_content_ in analysis.cpp.
    py::handle name = rt::truthy(by_load_case) ? rt::interned<ByCase>() : rt::interned<ByCombination>();
    std::vector<py::object> requests;
    // The ids are fixed at this moment: an object created afterwards is not covered and needs a
    // new request. Repeating a call records the same requests again, as nothing filters
    // duplicates.
    for (py::handle item : chosen) requests.push_back(rt::record({{rt::interned<Key>(), item.attr("id"_py)}}));
    // Settled by the template argument: displacements for nodes, forces for node supports and
    // members. A new kind would fall on the force side unless this line is changed.
    py::handle list = K == Kind::nodes ? "_displacement_instructions"_py : "_force_instructions"_py;
    add_all(a, a.attr(list), name, requests);
    return {};
}

/// nodal_displacements(self, nodes=None, *, by_load_case=True)
constexpr auto nodal_displacements =
    &request<Kind::nodes, "NodeId", "NodalDisplacementByLoadCaseId", "NodalDisplacementByLoadCombinationId">;
/// nodal_support_forces(self, node_supports=None, *, by_load_case=True)
constexpr auto nodal_support_forces = &request<Kind::node_supports, "NodalSupportId", "NodalSupportForceByLoadCaseId",
                                               "NodalSupportForceByLoadCombinationId">;
/// line_forces(self, members=None, *, by_load_case=True): a member's id is its line's.
constexpr auto line_forces =
    &request<Kind::members, "LineId", "LineForcesByLoadCaseId", "LineForcesByLoadCombinationId">;

/// The body of a section request: one record per load combination and section, grouped by
/// combination, in the section interface's own list.
template <rt::Literal Name>
py::object section_request(const rt::Args& a) {
    auto [self, sections, cases, chain_index] = a.unpack<4>();
    // Supplies both the default choice of sections and the instruction list that receives the
    // requests at the end.
    py::object section_interface = a.attr("_sections"_py);
    // A list, since it is walked once per combination.
    py::list chosen = rt::list(sections.is_none() ? section_interface.attr("_objects"_py) : sections);
    const py::int_ zero(0);
    const py::int_ one(1);
    std::vector<py::object> requests;
    // Two combinations and three sections give six records, combination 1 with sections 1, 2 and 3
    // and then combination 2 with the same. An empty cases list gives no records. The cases are
    // walked only once, so here any iterable is enough.
    for (py::handle combination : cases) {
        py::object combination_id = combination.attr("id"_py);
        for (py::handle section : chosen) {
            // The section is named by its id under "Index" and the combination by its own. The
            // last two entries are constants, so only the chain index can be set by the caller.
            requests.push_back(rt::record({{"Index"_py, section.attr("id"_py)},
                                           {"ChainIndex"_py, chain_index},
                                           {"LoadCombinationId"_py, combination_id},
                                           {"LoadLevelOrModeShapeOrTimeStep"_py, one},
                                           {"AnalysisType"_py, zero}}));
        }
    }
    // Called after both loops have ended, so a combination or section without an id raises before
    // the shared list is touched.
    add_all(a, section_interface.attr("_instructions"_py), rt::interned<Name>(), requests);
    return {};
}

/// _serialize(self): {"Forces", "Displacements", "Sections"}; the sections list carries the
/// section definitions and the section requests together.
py::object serialize_(const rt::Args& a) {
    // The three mappings refer to the live lists, so a request made after this call also shows up
    // in a mapping that was already handed out.
    py::object forces = a.attr("_force_instructions"_py).attr("serialize"_py)();
    py::object displacements = a.attr("_displacement_instructions"_py).attr("serialize"_py)();
    py::object sections = a.attr("_sections"_py).attr("_instructions"_py).attr("serialize"_py)();
    return rt::record({{"Forces"_py, forces}, {"Displacements"_py, displacements}, {"Sections"_py, sections}});
}

}  // namespace result_interface

namespace calculation_interface {

/// __init__(self): the public instruction list `instructions`.
py::object init(const rt::Args& a) {
    // Public, unlike the `_instructions` of the object interfaces, so callers can record
    // calculation steps of their own through its add_function.
    a.self().attr("instructions"_py) = a.global("_InstructionList"_py)();
    return {};
}

/// create_linear_analysis(self): records "LinearAnalysis" with the plain value of AUTO_CORRECT.
py::object create_linear_analysis(const rt::Args& a) {
    // Looked up through the class at each call. The caller has no say in it: an analysis recorded
    // here always carries this one setting.
    py::object auto_correct =
        a.global("_Calculation"_py).attr("UserInteraction"_py).attr("AUTO_CORRECT"_py).attr("value"_py);
    // Uses the list's own method and not the shortcut of add_to. Each call appends a further
    // "LinearAnalysis", so calling it twice records it twice.
    a.self()
        .attr("instructions"_py)
        .attr("add_function"_py)("LinearAnalysis"_py, rt::record({{"UserInteraction"_py, auto_correct}}));
    return {};
}

/// _serialize(self): the instruction list's mapping.
py::object serialize_(const rt::Args& a) { return a.attr("instructions"_py).attr("serialize"_py)(); }

}  // namespace calculation_interface

// Declares the interface classes for Python. `_Interface` comes first because the object
// interfaces name it as their base. The signature texts set the order in which the bodies unpack
// their arguments and hold the defaults, so a signature and its body have to be changed together.
void declare_interfaces(rt::Module& m) {
    {
        // The four sequence methods are abstract and have no body of their own, so a subclass can
        // be instantiated only when it supplies all of them; sequence_members does that for each
        // interface below. The constructor and `_serialize` are inherited as they are unless a
        // class declares its own.
        auto c = m.class_("_Interface(ABC)");
        c.def("__init__", "self -> None", interface::init);
        c.def("__contains__", "self, o: object -> bool", rt::not_implemented, {.decorators = rt::Decorator::abstract});
        c.def("__getitem__", "self, i: int", rt::not_implemented, {.decorators = rt::Decorator::abstract});
        c.def("__iter__", "self", rt::not_implemented, {.decorators = rt::Decorator::abstract});
        c.def("__len__", "self -> int", rt::not_implemented, {.decorators = rt::Decorator::abstract});
        c.def("_serialize", "self -> dict", interface::serialize_);
        c.create();
    }
    {
        auto c = m.class_("ReferenceInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.references`");
        // Supplies the four methods that the base leaves abstract. The text argument only shapes
        // the return annotations; the type of the objects is not checked.
        sequence_members(c, "Reference");
        // The template argument has to equal the number of parameters after self, here x, y and z.
        c.def("create_point", "self, x: float, y: float, z: float -> Reference",
              reference_interface::create<3>("_ReferencePoint"_py),
              "\n        Create a reference point."
              "\n"
              "\n        :param x: x-position [m]."
              "\n        :param y: y-position [m]."
              "\n        :param z: z-position [m]."
              "\n        ");
        // Two points, so create<2>. The vector is the one kind that define_as_beam accepts as its
        // local z reference.
        c.def("create_vector",
              "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float] -> Reference",
              reference_interface::create<2>("_ReferenceVector"_py),
              "\n        Create a reference vector."
              "\n"
              "\n        :param point_1: (x, y, z) of the start point [m]."
              "\n        :param point_2: (x, y, z) of the end point [m]."
              "\n        ");
        // Same parameters as create_vector; only the class name differs, and with it the kind that
        // is recorded.
        c.def("create_axis",
              "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float] -> Reference",
              reference_interface::create<2>("_ReferenceAxis"_py),
              "\n        Create a reference axis."
              "\n"
              "\n        :param point_1: (x, y, z) of the start point [m]."
              "\n        :param point_2: (x, y, z) of the end point [m]."
              "\n        ");
        // Shares create<3> with create_point, although the three arguments are points here and
        // single coordinates there: the body passes them on without looking inside.
        c.def("create_plane",
              "self, point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
              "point_3: Tuple[float, float, float] -> Reference",
              reference_interface::create<3>("_ReferencePlane"_py),
              "\n        Create a reference plane."
              "\n"
              "\n        :param point_1: (x, y, z) of point 1 [m]."
              "\n        :param point_2: (x, y, z) of point 2 [m]."
              "\n        :param point_3: (x, y, z) of point 3 [m]."
              "\n        ");
        c.def("create_angle", "self, angle: float -> Reference", reference_interface::create<1>("_ReferenceAngle"_py),
              "\n        Create a reference angle."
              "\n"
              "\n        :param angle: angle [rad]."
              "\n        ");
        // Declared as a method because the create bodies reach it by name on self.
        c.def("_add_reference", "self, reference: Reference -> None", reference_interface::add_reference_);
        c.create();
    }
    {
        auto c = m.class_("MaterialInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.materials`");
        sequence_members(c, "Material");
        // All parameters are keyword-only. alpha_x defaults to 0.0 and alpha_y and alpha_z to
        // None, so leaving out all three writes 0.0 for each, and giving alpha_x alone applies it
        // in all three directions.
        c.def("create_concrete_eurocode",
              "self, *, e_x: float, e_y: float = None, e_z: float = None, nu_x: float, nu_y: float = None, "
              "nu_z: float = None, alpha_x: float = 0.0, alpha_y: float = None, alpha_z: float = None, rho: float, "
              "f_ck: float, gamma_c: float, alpha_cc: float, phi_t: float = 0.0, material_code: str = None, "
              "name: str = None -> Material",
              material_interface::create_concrete_eurocode,
              "\n        Create a concrete material according to the Eurocode."
              "\n"
              "\n        :param e_x: Young's modulus of elasticity in local x-direction [kN/m2]."
              "\n        :param e_y: Young's modulus of elasticity in local y-direction [kN/m2] (default: e_x)."
              "\n        :param e_z: Young's modulus of elasticity in local z-direction [kN/m2] (default: e_x)."
              "\n        :param nu_x: Poisson's ratio in local x-direction, 0 <= nu <= 0.5 [-]."
              "\n        :param nu_y: Poisson's ratio in local y-direction [-] (default: nu_x)."
              "\n        :param nu_z: Poisson's ratio in local z-direction [-] (default: nu_x)."
              "\n        :param alpha_x: thermal expansion coefficient in local x-direction [1/C]."
              "\n        :param alpha_y: thermal expansion coefficient in local y-direction [1/C] (default: alpha_x)."
              "\n        :param alpha_z: thermal expansion coefficient in local z-direction [1/C] (default: alpha_x)."
              "\n        :param rho: density [kg/m3]."
              "\n        :param f_ck: characteristic compressive cylinder strength at 28 days [kN/m2]."
              "\n        :param gamma_c: safety factor [-]."
              "\n        :param alpha_cc: concrete strength-reduction factor for sustained loading [-]."
              "\n        :param phi_t: creep factor [-]."
              "\n        :param material_code: material code name as shown in the user interface (default: automatic)."
              "\n        :param name: material name as shown in the user interface (default: automatic)."
              "\n        ");
        // The name is required, since it selects the entry in the catalogue; there is no automatic
        // name as with the other material operation.
        c.def("add_from_catalog", "self, name: str, national_design_code: Material.DesignCode -> Material",
              material_interface::add_from_catalog,
              "\n        Add a material from the catalog."
              "\n"
              "\n        :param name: name of the material, which must exist in the given design code."
              "\n        :param national_design_code: national design code whose catalog holds the material."
              "\n        ");
        c.create();
    }
    {
        auto c =
            m.class_("NodeInterface(_Interface)", "Do not use this __init__ directly, but use :attr:`Model.nodes`");
        sequence_members(c, "Node");
        c.def("create", "self, x: float, y: float, z: float -> Node", node_interface::create,
              "\n        Create a node at the given position."
              "\n"
              "\n        :param x: x-position [m]."
              "\n        :param y: y-position [m]."
              "\n        :param z: z-position [m]."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("CrossSectionInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.cross_sections`");
        sequence_members(c, "CrossSection");
        c.def("create_circular", "self, diameter: float, *, name: str = None -> CrossSection",
              cross_section_interface::create_circular,
              "\n        Create a circular cross-section with the given diameter."
              "\n"
              "\n        :param diameter: diameter [m]."
              "\n        :param name: name, which must be unique (default: automatic)."
              "\n        ");
        // The process comes ahead of the name in the signature, and create_rectangular unpacks in
        // the same order; both can be given by keyword only.
        c.def("create_rectangular",
              "self, width: float, height: float, *, process: CrossSection.Process = CrossSection.Process.OTHER, "
              "name: str = None -> CrossSection",
              cross_section_interface::create_rectangular,
              "\n        Create a rectangular cross-section with the given width and height."
              "\n"
              "\n        :param width: width [m]."
              "\n        :param height: height [m]."
              "\n        :param process: manufacturing process."
              "\n        :param name: name, which must be unique (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        auto c =
            m.class_("LineInterface(_Interface)", "Do not use this __init__ directly, but use :attr:`Model.lines`");
        sequence_members(c, "Line");
        // Replaces the inherited constructor in order to add the member mapping.
        c.def("__init__", "self -> None", line_interface::init);
        c.def("create", "self, start_node: Node, end_node: Node, circle_arc: CircleArc = None -> Line",
              line_interface::create,
              "\n        Create a line between start and end node."
              "\n"
              "\n        :param start_node: start node."
              "\n        :param end_node: end node."
              "\n        :param circle_arc: circular arc between the nodes (default: a straight line)."
              "\n        ");
        // css_end can be given by position, the local z reference by keyword only. None stands for
        // "same as the start" in the first and for "no property recorded" in the second.
        c.def("define_as_beam",
              "self, line: Line, material: Material, css_start: CrossSection, css_end: CrossSection = None, *, "
              "local_z_reference: Reference = None -> Member",
              line_interface::define_as_beam,
              "\n        Define a line as a beam."
              "\n"
              "\n        :param line: the line to define as beam."
              "\n        :param material: material of the beam."
              "\n        :param css_start: cross-section at the start node of the beam."
              "\n        :param css_end: cross-section at the end node of the beam (default: css_start)."
              "\n        :param local_z_reference: local z reference, which must be a vector reference"
              "\n                                  (default: automatic)."
              "\n        ");
        // n is recorded as given; no check here asks for a whole or positive number.
        c.def("split_by_number", "self, line: Line, n: int -> None", line_interface::split_by_number,
              "\n        Split a line into n equal parts."
              "\n"
              "\n        :param line: the line to split."
              "\n        :param n: number of parts after the split."
              "\n        ");
        // A separate method that define_as_beam calls by name, so a subclass can change how
        // references are set without touching the beam definition.
        c.def("_set_reference", "self, line: Line, reference: Reference -> None", line_interface::set_reference_);
        c.create();
    }
    {
        auto c =
            m.class_("DomainInterface(_Interface)", "Do not use this __init__ directly, but use :attr:`Model.domains`");
        sequence_members(c, "Domain");
        // Surface type, thickness and material have no defaults, so each has to be named in the
        // call.
        c.def("create",
              "self, lines: List[Line], *, surface_type: Domain.SurfaceType, thickness: float, "
              "material: Material -> Domain",
              domain_interface::create,
              "\n        Create a domain from given lines."
              "\n"
              "\n        :param lines: lines that form a closed loop."
              "\n        :param surface_type: finite element surface type."
              "\n        :param thickness: thickness of the surface [m]."
              "\n        :param material: material of the surface."
              "\n        ");
        // The fit parameters default to None and not to 0, as the body tells the two apart when it
        // sets the flags. The default quality of 2 lies inside the accepted range.
        c.def("generate_mesh_on_domains",
              "self, domains: List[Domain], mesh_geometry: Domain.MeshGeometry, mesh_size: float, *, "
              "mesh_type: Domain.MeshType = Domain.MeshType.UNIFORM, fit_to_point_loads: float = None, "
              "fit_to_line_loads: float = None, fit_to_surface_loads: float = None, quad_mesh_quality: int = 2 -> None",
              domain_interface::generate_mesh_on_domains,
              "\n        Generate a mesh on one or more domains."
              "\n"
              "\n        :param domains: the domain or domains to mesh."
              "\n        :param mesh_geometry: mesh geometry type."
              "\n        :param mesh_size: average mesh size [m]."
              "\n        :param mesh_type: contour division method."
              "\n        :param fit_to_point_loads: fit the mesh to point loads (default: no fitting)."
              "\n        :param fit_to_line_loads: fit the mesh to line loads (default: no fitting)."
              "\n        :param fit_to_surface_loads: fit the mesh to surface loads (default: no fitting)."
              "\n        :param quad_mesh_quality: smoothing quality, 1 to 6."
              "\n        ");
        // The values are all optional here because which of them are needed depends on the type;
        // set_eccentricity checks that at run time. Values and points alternate, and the body
        // unpacks them in that order.
        c.def("set_eccentricity",
              "self, domain: Domain, eccentricity_type: Domain.EccentricityType, *, ecc_1: float = None, "
              "p1: Tuple[float, float, float] = None, ecc_2: float = None, p2: Tuple[float, float, float] = None, "
              "ecc_3: float = None, p3: Tuple[float, float, float] = None -> None",
              domain_interface::set_eccentricity,
              "\n        Set eccentricity for a domain."
              "\n"
              "\n        :param domain: the domain."
              "\n        :param eccentricity_type: type of eccentricity."
              "\n        :param ecc_1: eccentricity at reference point 1 [m]."
              "\n        :param p1: (x, y, z) of reference point 1 [m]."
              "\n        :param ecc_2: eccentricity at reference point 2 [m]."
              "\n        :param p2: (x, y, z) of reference point 2 [m]."
              "\n        :param ecc_3: eccentricity at reference point 3 [m]."
              "\n        :param p3: (x, y, z) of reference point 3 [m]."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("NodeSupportInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.node_supports`");
        sequence_members(c, "NodeSupport");
        // Takes the line interface, so the lines have to exist before the node supports when a
        // model is put together.
        c.def("__init__", "self, lines: LineInterface", node_support_interface::init);
        c.def("_find_node_member", "self, node: Node -> Member", node_support_interface::find_node_member_);
        // With the node alone, a support is recorded whose stiffnesses and resistances are all 0.0
        // and whose behaviour is LINEAR in each direction. The groups have to keep this order and
        // size, as the body finds them by slot number. The non-linearity type is the one of
        // LineSupport, shared by both kinds of support.
        c.def("create_relative_to_member",
              "self, node: Node, *, stiffness_x: float = 0.0, stiffness_y: float = 0.0, stiffness_z: float = 0.0, "
              "stiffness_xx: float = 0.0, stiffness_yy: float = 0.0, stiffness_zz: float = 0.0, "
              "resistance_x: float = 0.0, resistance_y: float = 0.0, resistance_z: float = 0.0, "
              "resistance_xx: float = 0.0, resistance_yy: float = 0.0, resistance_zz: float = 0.0, "
              "non_linearity_x: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_y: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_z: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_xx: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_yy: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_zz: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR -> NodeSupport",
              node_support_interface::create_relative_to_member,
              "\n        Create a nodal support relative to the local coordinate system of a member."
              "\n"
              "\n        :param node: the node to support; it must be an end point of a member of type beam or rib."
              "\n        :param stiffness_x: translational stiffness in local x-direction [kN/m]."
              "\n        :param stiffness_y: translational stiffness in local y-direction [kN/m]."
              "\n        :param stiffness_z: translational stiffness in local z-direction [kN/m]."
              "\n        :param stiffness_xx: rotational stiffness around the local x-axis [kNm/rad]."
              "\n        :param stiffness_yy: rotational stiffness around the local y-axis [kNm/rad]."
              "\n        :param stiffness_zz: rotational stiffness around the local z-axis [kNm/rad]."
              "\n        :param resistance_x: translational resistance in local x-direction [kN/m]."
              "\n        :param resistance_y: translational resistance in local y-direction [kN/m]."
              "\n        :param resistance_z: translational resistance in local z-direction [kN/m]."
              "\n        :param resistance_xx: rotational resistance around the local x-axis [kNm/m]."
              "\n        :param resistance_yy: rotational resistance around the local y-axis [kNm/m]."
              "\n        :param resistance_zz: rotational resistance around the local z-axis [kNm/m]."
              "\n        :param non_linearity_x: translational non-linear behavior in local x-direction."
              "\n        :param non_linearity_y: translational non-linear behavior in local y-direction."
              "\n        :param non_linearity_z: translational non-linear behavior in local z-direction."
              "\n        :param non_linearity_xx: rotational non-linear behavior around the local x-axis."
              "\n        :param non_linearity_yy: rotational non-linear behavior around the local y-axis."
              "\n        :param non_linearity_zz: rotational non-linear behavior around the local z-axis."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LineSupportInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.line_supports`");
        sequence_members(c, "LineSupport");
        // The stiffnesses are required and may be given by position; non-linearities and
        // resistances are keyword-only and default to LINEAR and 0.0.
        c.def("create_on_member",
              "self, member: Member, k_x: float, k_y: float, k_z: float, *, "
              "non_linearity_x: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_y: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "non_linearity_z: LineSupport.NonLinearity = LineSupport.NonLinearity.LINEAR, "
              "resistance_fx: float = 0.0, resistance_fy: float = 0.0, resistance_fz: float = 0.0 -> LineSupport",
              line_support_interface::create_on_member,
              "\n        Create a line support on a member (beam), in the member's coordinate system."
              "\n"
              "\n        :param member: the member (beam) to support."
              "\n        :param k_x: stiffness in local x-direction [kN/m/m]."
              "\n        :param k_y: stiffness in local y-direction [kN/m/m]."
              "\n        :param k_z: stiffness in local z-direction [kN/m/m]."
              "\n        :param non_linearity_x: non-linear behavior in local x-direction."
              "\n        :param non_linearity_y: non-linear behavior in local y-direction."
              "\n        :param non_linearity_z: non-linear behavior in local z-direction."
              "\n        :param resistance_fx: resistance in local x-direction [kN/m]."
              "\n        :param resistance_fy: resistance in local y-direction [kN/m]."
              "\n        :param resistance_fz: resistance in local z-direction [kN/m]."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LoadCaseInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.load_cases`");
        sequence_members(c, "LoadCase");
        c.def("create", "self, name: str = None -> LoadCase", load_case_interface::create,
              "\n        Create a load case."
              "\n"
              "\n        :param name: name (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        auto c =
            m.class_("LoadInterface(_Interface)", "Do not use this __init__ directly, but use :attr:`Model.loads`");
        sequence_members(c, "Load");
        // The component and the three points are keyword-only but have no default, so leaving one
        // out is an error of the call itself.
        c.def("create_domain_linear",
              "self, load_case: LoadCase, domain: Domain, load: Tuple[float, float, float], *, component: Load.Axis, "
              "point_1: Tuple[float, float, float], point_2: Tuple[float, float, float], "
              "point_3: Tuple[float, float, float], "
              "distribution_type: Load.DistributionType = Load.DistributionType.GLOBAL, "
              "load_on_hole: bool = False -> Load",
              load_interface::create_domain_linear,
              "\n        Create a linear distributed load on a domain."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param domain: domain to load."
              "\n        :param load: magnitude of the load at point_1, point_2 and point_3 [kN]."
              "\n        :param component: direction of the load: X, Y or Z only."
              "\n        :param point_1: (x, y, z) of reference point 1 [m]."
              "\n        :param point_2: (x, y, z) of reference point 2 [m]."
              "\n        :param point_3: (x, y, z) of reference point 3 [m]."
              "\n        :param distribution_type: distribution type."
              "\n        :param load_on_hole: apply the load on holes too; when False, holes carry no load."
              "\n        ");
        // Its default distribution type comes from SurfaceDistributionType, a different
        // enumeration from the DistributionType of the linear load.
        c.def("create_domain_constant",
              "self, load_case: LoadCase, domain: Domain, load: Tuple[float, float, float], *, "
              "distribution_type: Load.SurfaceDistributionType = Load.SurfaceDistributionType.SURFACE, "
              "system: Load.System = Load.System.GLOBAL -> Load",
              load_interface::create_domain_constant,
              "\n        Create a constant distributed load on a domain."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param domain: domain to load."
              "\n        :param load: magnitude of the load (x, y, z) [kN]."
              "\n        :param distribution_type: distribution type."
              "\n        :param system: coordinate system."
              "\n        ");
        c.def("create_domain_self_weight", "self, load_case: LoadCase, domain: Domain -> Load",
              load_interface::create_domain_self_weight,
              "\n        Create a self-weight load on a domain."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param domain: domain to load."
              "\n        ");
        c.def("create_beam_self_weight", "self, load_case: LoadCase, member: Member -> Load",
              load_interface::create_beam_self_weight,
              "\n        Create a self-weight load on a member (beam)."
              "\n"
              "\n        :param load_case: load case to add the load to."
              "\n        :param member: member to load."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("LoadCombinationInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.load_combinations`");
        sequence_members(c, "LoadCombination");
        // The factors are keyed by LoadCase objects, so those objects have to be hashable, and one
        // case can appear only once in a combination.
        c.def("create",
              "self, combination_type: LoadCombination.Type, load_case_factors: Dict[LoadCase, float], *, "
              "name: str = None -> LoadCombination",
              load_combination_interface::create,
              "\n        Create a load combination from given load cases and factors."
              "\n"
              "\n        :param combination_type: load combination type."
              "\n        :param load_case_factors: each load case of the combination with its factor."
              "\n        :param name: name (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        auto c = m.class_("SectionInterface(_Interface)",
                          "Do not use this __init__ directly, but use :attr:`Model.sections`");
        sequence_members(c, "Section");
        // Creating a section only defines it; results for it are asked for separately through
        // section_surface_forces or section_surface_stresses.
        c.def("create",
              "self, start_point: Tuple[float, float, float], end_point: Tuple[float, float, float], "
              "normal_vector: Tuple[float, float, float], *, name: str = None -> Section",
              section_interface::create,
              "\n        Create a section (segment) from coordinates, on which results can be requested."
              "\n"
              "\n        :param start_point: (x, y, z) of the start point of the section [m]."
              "\n        :param end_point: (x, y, z) of the end point of the section [m]."
              "\n        :param normal_vector: (x, y, z) components of the normal vector of the section plane [m]."
              "\n        :param name: name (default: automatic)."
              "\n        ");
        c.create();
    }
    {
        // Has no `_Interface` base: it keeps requests and no objects, so it offers neither a
        // length nor indexing.
        auto c = m.class_("ResultInterface");
        c.def("__init__",
              "self, nodes: NodeInterface, node_supports: NodeSupportInterface, lines: LineInterface, "
              "sections: SectionInterface -> None",
              result_interface::init);
        // The flag is keyword-only here and in the next two requests, so
        // nodal_displacements(nodes, False) is an error of the call. Asking for both kinds of
        // result takes two calls.
        c.def("nodal_displacements", "self, nodes: List[Node] = None, *, by_load_case: bool = True -> None",
              result_interface::nodal_displacements,
              "\n        Request nodal displacements for all load cases or for all load combinations."
              "\n"
              "\n        :param nodes: nodes to request the results for (default: all nodes)."
              "\n        :param by_load_case: True for the results of all load cases, False for those of all load"
              "\n                             combinations."
              "\n        ");
        c.def("nodal_support_forces",
              "self, node_supports: List[NodeSupport] = None, *, by_load_case: bool = True -> None",
              result_interface::nodal_support_forces,
              "\n        Request nodal support forces for all load cases or for all load combinations."
              "\n"
              "\n        :param node_supports: node supports to request the results for (default: all node supports)."
              "\n        :param by_load_case: True for the results of all load cases, False for those of all load"
              "\n                             combinations."
              "\n        ");
        c.def("line_forces", "self, members: List[Member] = None, *, by_load_case: bool = True -> None",
              result_interface::line_forces,
              "\n        Request line forces for all load cases or for all load combinations."
              "\n"
              "\n        :param members: members to request the results for (default: all members)."
              "\n        :param by_load_case: True for the results of all load cases, False for those of all load"
              "\n                             combinations."
              "\n        ");
        // Unlike the requests above, sections has no default: asking for all sections means
        // passing None explicitly.
        c.def("section_surface_forces",
              "self, sections: List[Section], cases: List[LoadCombination], chain_index: int = 1 -> None",
              result_interface::section_request<"GetSegmentChainSurfaceForcesByLoadCombinationId">,
              "\n        Request the surface forces of a segment chain for the given load combinations."
              "\n"
              "\n        :param sections: sections to request the results for; None for all sections."
              "\n        :param cases: load combinations to request the results for."
              "\n        :param chain_index: index of the segment chain."
              "\n        ");
        // Runs the same template as section_surface_forces and fills the same list; only the
        // recorded instruction name differs.
        c.def("section_surface_stresses",
              "self, sections: List[Section], cases: List[LoadCombination], chain_index: int = 1 -> None",
              result_interface::section_request<"GetSegmentChainSurfaceStressesByLoadCombinationId">,
              "\n        Request the surface stresses of a segment chain for the given load combinations."
              "\n"
              "\n        :param sections: sections to request the results for; None for all sections."
              "\n        :param cases: load combinations to request the results for."
              "\n        :param chain_index: index of the segment chain."
              "\n        ");
        c.def("_serialize", "self -> dict", result_interface::serialize_);
        c.create();
    }
    // Likewise without the `_Interface` base, since it numbers no objects. It has to offer its own
    // `_serialize`, as there is none to inherit.
    auto c = m.class_("_CalculationInterface");
    c.def("__init__", "self -> None", calculation_interface::init);
    c.def("create_linear_analysis", "self -> None", calculation_interface::create_linear_analysis);
    c.def("_serialize", "self -> dict", calculation_interface::serialize_);
    c.create();
}

}  // namespace korvel::external::ombrix
