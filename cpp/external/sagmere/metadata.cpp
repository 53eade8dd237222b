// cpp/external/sagmere/metadata.cpp — `Metadata`, the identification block of the input file,
// and `_Material`, a soil material of a model (kept by the model under its name).
#include "sagmere.h"

namespace korvel::external::sagmere {

namespace metadata {

/// __init__(self, file_name="-", ..., write_date=False, write_time=False): titles of at most 50
/// characters; all eight values kept as given.
py::object init(const Args& a) {
    auto [self, file_name, company, created_by, title_1, title_2, title_3, write_date, write_time] = a.unpack<9>();
    for (py::handle title : {title_1, title_2, title_3}) {
        const auto length = py::len(title);
        if (length > 50) {
            model_error(
                a, rt::cat("Max amount of character of identification title is 50: ", py::int_(length), " present."));
        }
    }
    return store<"_file_name", "_company", "_created_by", "_title_1", "_title_2", "_title_3", "_write_date",
                 "_write_time">(a);
}

/// _serialize(self): date and time from one reading of the clock, or the fixed values.
py::object serialize(const Args& a) {
    py::object now = a.global("datetime"_py).attr("now"_py)();
    py::dict d;
    d["date"_py] = rt::truthy(a.attr("_write_date"_py)) ? py::object(now.attr("strftime"_py)("%d/%m/%Y"_py))
                                                        : py::reinterpret_borrow<py::object>("01/01/1900"_py);
    d["time"_py] = rt::truthy(a.attr("_write_time"_py)) ? py::object(now.attr("strftime"_py)("%H:%M:%S"_py))
                                                        : py::reinterpret_borrow<py::object>("00:00:00"_py);
    d["file_name"_py] = a.attr("_file_name"_py);
    d["company"_py] = a.attr("_company"_py);
    d["created_by"_py] = a.attr("_created_by"_py);
    d["title_1"_py] = a.attr("_title_1"_py);
    d["title_2"_py] = a.attr("_title_2"_py);
    d["title_3"_py] = a.attr("_title_3"_py);
    return d;
}

}  // namespace metadata

namespace material {

/// __init__(self, gam_dry, gam_wet, color=None, **kwargs): a colour that tests false becomes a
/// random one, drawn once.
py::object init(const Args& a) {
    auto [self, gam_dry, gam_wet, color, kwargs] = a.unpack<5>();
    self.attr("gam_dry"_py) = gam_dry;
    self.attr("gam_wet"_py) = gam_wet;
    self.attr("_color"_py) =
        rt::truthy(color) ? py::reinterpret_borrow<py::object>(color) : a.global("Color"_py).attr("random"_py)();
    self.attr("_kwargs"_py) = kwargs;
    return {};
}

/// _serialize(self, name): name, colour code and unit weights, then the extra keywords, which
/// replace an entry of the same name in its place.
py::object serialize(const Args& a) {
    auto [self, name] = a.unpack<2>();
    py::dict d;
    d["name"_py] = name;
    d["color"_py] = a.attr("_color"_py).attr("davevaro"_py);
    d["gam_dry"_py] = a.attr("gam_dry"_py);
    d["gam_wet"_py] = a.attr("gam_wet"_py);
    d.attr("update"_py)(a.attr("_kwargs"_py));
    return d;
}

}  // namespace material

void declare_metadata(rt::Module& m) {
    auto c = m.class_("Metadata");
    c.def("__init__",
          "self, file_name: str = '-', company: str = '-', created_by: str = '-', title_1: str = '-', "
          "title_2: str = '-', title_3: str = '-', write_date: bool = False, write_time: bool = False",
          metadata::init,
          "\n        Data-class for defining metadata."
          "\n"
          "\n        :param file_name: file name shown in the identification block of the input file."
          "\n        :param company: company."
          "\n        :param created_by: author."
          "\n        :param title_1: first identification title (max. 50 characters)."
          "\n        :param title_2: second identification title (max. 50 characters)."
          "\n        :param title_3: third identification title (max. 50 characters)."
          "\n        :param write_date: write the current date to the input file (default: the fixed date"
          "\n                           01/01/1900)."
          "\n        :param write_time: write the current time to the input file (default: the fixed time"
          "\n                           00:00:00)."
          "\n"
          "\n        :raises ModelError: when `title_1`, `title_2` or `title_3` has more than 50 characters."
          "\n        ");
    c.def("_serialize", "self -> Dict[str, str]", metadata::serialize);
    c.create();

    auto mat = m.class_("_Material");
    mat.def("__init__", "self, gam_dry: float, gam_wet: float, color: Color = None, **kwargs: Any", material::init);
    mat.property("color", stored<"_color">, nullptr, {.returns = "Color"});
    mat.def("_serialize", "self, name: str -> Dict[str, Any]", material::serialize);
    mat.create();
}

}  // namespace korvel::external::sagmere
