// cpp/external/quorla/objects/objects.h — what the source files of korvel.external.quorla.objects
// share: the declaration step of each group of classes (module.cpp calls them in the module's
// creation order) and the two shapes nearly every class is made of: a constructor that runs its
// base's and stores the rest of its arguments, and a `_serialize` that writes fields in order.
#pragma once

#include <korvel/rt.h>

#include <cstdint>
#include <initializer_list>

namespace korvel::quorla {

namespace py = pybind11;
namespace rt = korvel::rt;
using rt::Args;

// ---- Declaration steps, in creation order ----------------------------------------------------

void declare_grades(rt::Module& m);         ///< ConcreteMaterial ... _MATERIAL_PROPERTIES
void declare_bases(rt::Module& m);          ///< _OpenObject, _OpenElementId, _ReferenceElement
void declare_headers(rt::Module& m);        ///< NationalAnnex ... CodeSettings
void declare_members(rt::Module& m);        ///< CheckMember ... ThermalState
void declare_materials(rt::Module& m);      ///< _Material ... MatConcreteEc2
void declare_sections(rt::Module& m);       ///< CrossSectionType ... _CssComponent
void declare_reinforcement(rt::Module& m);  ///< ReinforcedBar, Stirrup, ReinforcedCrossSection
void declare_loadings(rt::Module& m);       ///< ResultOfInternalForces ... FatigueLoading
void declare_checks(rt::Module& m);         ///< CheckSectionExtreme ... StandardCheckSection
void declare_member_data(rt::Module& m);    ///< MemberType ... ConcreteMemberDataEc2

/// The constructor docstring that sends app code to a factory: `"<where>"` is
/// "~.quorla.OpenModel.create_x" or "ReinforcedCrossSection.create_bar".
#define QUORLA_FACTORY_DOC(where) "Do not use this __init__ directly, but create the object by :meth:`" where "`."

// ---- Constructors ----------------------------------------------------------------------------

/// An __init__ body: `super().__init__(<the first `base` arguments>)` when `base` is not 0, then
/// each further argument stored unchanged under the attribute named in `attrs`, in order.
rt::Body init(std::size_t base, std::initializer_list<const char*> attrs);

/// `super().__init__(<arguments 1 .. count>)`.
void init_base(const Args& a, std::size_t count);

// ---- Dictionaries ----------------------------------------------------------------------------

/// When a field is written.
enum class When : std::uint8_t {
    always,
    not_none,  ///< the stored value is not None (identity)
    truthy,    ///< the stored value tests true
};

/// How a field's stored value is written.
enum class Conv : std::uint8_t {
    raw,      ///< as stored
    radians,  ///< math.radians(value)
    date,     ///< value.strftime("%Y-%m-%d")
};

/// One entry of a dictionary: `key` written from the attribute `attr`.
struct Field {
    const char* key;
    const char* attr;
    When when = When::always;
    Conv conv = Conv::raw;
};

/// A `_serialize` body: a new dict (a copy of `super()._serialize()` when `extend`), then `fields`
/// in order.
rt::Body serializer(bool extend, std::initializer_list<Field> fields);

/// A property getter: the `id` of the reference stored under `attr`.
rt::Body reference_id(const char* attr);

}  // namespace korvel::quorla
