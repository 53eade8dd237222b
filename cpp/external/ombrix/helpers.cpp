// cpp/external/ombrix/helpers.cpp — declaration helpers shared by the files of
// korvel.external.ombrix: the interfaces' sequence members and the model objects' constructor.
#include "ombrix.h"

namespace korvel::external::ombrix {

namespace sequence {

/// __contains__(self, o): whether `o` is one of the objects, by identity; model objects have no
/// value equality, and an object with a lenient __eq__ must not pass for one of ours.
py::object contains(const rt::Args& a) {
    auto [self, o] = a.unpack<2>();
    for (py::handle item : a.attr("_objects"_py)) {
        if (item.is(o)) return py::bool_(true);
    }
    return py::bool_(false);
}

/// __getitem__(self, i): `_objects[i]`, with the list's own errors (a slice gives a new list).
py::object getitem(const rt::Args& a) {
    auto [self, i] = a.unpack<2>();
    return rt::getitem(a.attr("_objects"_py), i);
}

/// __iter__(self): an iterator over `_objects` itself, so objects added meanwhile are yielded.
py::object iter(const rt::Args& a) { return py::iter(a.attr("_objects"_py)); }

/// __len__(self): the number of objects.
py::object len(const rt::Args& a) { return py::int_(py::len(a.attr("_objects"_py))); }

}  // namespace sequence

void sequence_members(rt::ClassBuilder& c, const char* element) {
    const std::string getitem = std::string("self, i: int -> ") + element;
    const std::string iter = std::string("self -> Iterator[") + element + "]";
    c.def("__contains__", "self, o: object -> bool", sequence::contains);
    c.def("__getitem__", getitem.c_str(), sequence::getitem);
    c.def("__iter__", iter.c_str(), sequence::iter);
    c.def("__len__", "self -> int", sequence::len);
}

rt::Body object_init(std::vector<py::handle> fields) {
    return [fields = std::move(fields)](const rt::Args& a) -> py::object {
        py::handle self = a.self();
        rt::super(a).attr("__init__"_py)(a[1]);
        for (std::size_t i = 0; i < fields.size(); ++i) self.attr(fields[i]) = a[i + 2];
        return {};
    };
}

}  // namespace korvel::external::ombrix
