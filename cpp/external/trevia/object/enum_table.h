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

/// One member of an enumeration table.
struct EnumMember {
    const char* name;
    long value;
};

/// Declares `class <name>(<base>)` inside `outer` from its member table and binds it there; `base`
/// is evaluated in the module namespace. Returns the enumeration.
inline py::object nested_enum(rt::ClassBuilder& outer, const char* name, std::initializer_list<EnumMember> members,
                              const char* doc = nullptr, const char* base = "Enum") {
    const std::string qualname = py::str(outer.get("__qualname__")).cast<std::string>() + "." + name;
    const std::string annotation = "'" + qualname + "'";
    const std::string header = std::string(name) + "(" + base + ")";
    rt::ClassBuilder e = outer.class_(header.c_str(), doc);
    for (const EnumMember& m : members) e.attr(m.name, py::int_(m.value), annotation.c_str());
    return e.create();
}

}  // namespace korvel::trevia
