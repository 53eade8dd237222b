// cpp/external/trevia/object/enum_table.h — an enumeration nested in a class, declared from a table
// of members as the class body
//
//   class Freedom(Enum):
//       FREE: 'HingeOnBeam.Freedom' = 0
//       RIGID: 'HingeOnBeam.Freedom' = 1
//
// would: members in table order, each annotated with the enumeration's qualified name in quotes.
// Nothing here is particular to this module.
#pragma once

#include <korvel/rt.h>

#include <initializer_list>
#include <string>

namespace korvel::trevia {

namespace py = pybind11;
namespace rt = korvel::rt;

using EnumMember = rt::EnumMember;

/// Declares `class <name>(<base>)` inside `outer` from its member table and binds it there, each
/// member annotated with the enumeration's qualified name. Returns the enumeration.
inline py::object nested_enum(rt::ClassBuilder& outer, const char* name, std::initializer_list<EnumMember> members,
                              const char* doc = nullptr, const char* base = "Enum") {
    const std::string header = std::string(name) + "(" + base + ")";
    return rt::enumeration(outer, header.c_str(), members, doc, true);
}

}  // namespace korvel::trevia
