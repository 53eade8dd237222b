// cpp/external/brevan/job_content.cpp — `_JobContent`, the members of a dictionary job content.
#include "brevan.h"

namespace korvel::external::brevan {

namespace job_content {

/// _JobContent.__init__(self, _dict=None, **kwargs): the mapping itself, else the keywords.
py::object init(const rt::Args& a) {
    auto [self, dict, kwargs] = a.unpack<3>();
    self.attr("_data"_py) = dict.is_none() ? kwargs : dict;
    return {};
}

/// _JobContent._serialize(self): `_data` itself, so changes through it reach the content.
py::object serialize(const rt::Args& a) { return a.attr("_data"_py); }

}  // namespace job_content

void declare_job_content(rt::Module& m) {
    auto c = m.class_("_JobContent(_SerializableObject)",
                      "\n"
                      "    Container for the input of a job. It is made like a dictionary, either from a mapping\n"
                      "    or from keyword arguments:\n"
                      "\n"
                      "        _JobContent({\"a\": 1, \"b\": 2})\n"
                      "        _JobContent(a=1, b=2)\n"
                      "    ");
    c.def("__init__", "self, _dict: dict = None, **kwargs: Any", job_content::init);
    c.def("_serialize", "self -> dict", job_content::serialize);
    c.create();
}

}  // namespace korvel::external::brevan
