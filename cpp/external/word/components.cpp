// cpp/external/word/components.cpp — the components placed in a Word template (`WordFileComponent`,
// `WordFileTag`, `WordFileImage`) and the rendered document (`WordFileResult`).
#include "word.h"

namespace korvel::external::word {

namespace word_file_component {

// Turns values and images meant for a Word template into nested dicts, and guards access to the
// bytes of a rendered document. Each concrete component passes its identifier to the base
// constructor, keeps its own data as attributes, and serializes to a one-entry dict keyed by that
// identifier. An image is read and encoded at construction, so serializing it touches no file. The
// declaration step at the end binds these functions to their Python classes.
py::object serialize_(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

}  // namespace word_file_component

namespace word_file_tag {

py::object init(const rt::Args& a) {
    auto [self, identifier, value] = a.unpack<3>();
    // The abstract base constructor still has a working body that stores the identifier; without
    // this call serialize_ would have no key.
    rt::super(a).attr("__init__"_py)(identifier);
    self.attr("value"_py) = value;
    return {};
}

// Identifier "name" with value 5 gives {"name": {"value": 5}}; the value goes in without
// conversion.
py::object serialize_(const rt::Args& a) {
    py::dict record;
    rt::setitem(record, a.attr("identifier"_py), rt::record({{"value"_py, a.attr("value"_py)}}));
    return record;
}

}  // namespace word_file_tag

namespace word_file_image {

py::object init(const rt::Args& a) {
    auto [self, file, identifier, width, height] = a.unpack<5>();
    rt::super(a).attr("__init__"_py)(identifier);
    // Looked up on the instance, so that a subclass can read its images its own way.
    self.attr("file_content"_py) = rt::call_method(self, "_get_file_content"_py)(file);
    // Either size may be None and is stored as given; no scaling is worked out here.
    self.attr("width"_py) = width;
    self.attr("height"_py) = height;
    return {};
}

// Encodes the whole image wherever the stream stands, so the stream must be seekable. With the
// position at 10, it notes 10, reads from 0 to the end and seeks back to 10.
py::object get_file_content_(const rt::Args& a) {
    py::handle file = a[0];
    py::object position = file.attr("tell"_py)();
    file.attr("seek"_py)(0);
    py::object content = file.attr("read"_py)();
    file.attr("seek"_py)(position);
    // b64encode returns bytes, which JSON cannot hold, hence the decode: b"abc" becomes "YWJj".
    return a.global("base64"_py).attr("b64encode"_py)(content).attr("decode"_py)("utf-8"_py);
}

// The file can close as soon as the constructor returns, because the constructor has already read
// the content. Calling cls makes a subclass produce its own type.
py::object from_path(const rt::Args& a) {
    auto [cls, file_path, identifier, width, height] = a.unpack<5>();
    return rt::with(a.global("open"_py)(file_path, "rb"_py),
                    [&](py::handle file) { return cls(file, identifier, width, height); });
}

// Has the tag's shape plus a "type" entry that marks it as an image. An unset width or height
// stays in the record as None.
py::object serialize_(const rt::Args& a) {
    py::dict record;
    rt::setitem(record, a.attr("identifier"_py),
                rt::record({{"value"_py, a.attr("file_content"_py)},
                            {"type"_py, "image"_py},
                            {"width"_py, a.attr("width"_py)},
                            {"height"_py, a.attr("height"_py)}}));
    return record;
}

}  // namespace word_file_image

namespace word_file_result {

py::object file_content(const rt::Args& a) {
    py::object content = a.attr("_file_content"_py);
    // Only None counts as missing; empty bytes are returned like any other content.
    if (content.is_none()) rt::raise(PyExc_ValueError, "This result does not have file_content"_py);
    return content;
}

}  // namespace word_file_result

// The base class is created first because the tag and image classes name it as their parent.
void declare_components(rt::Module& m) {
    {
        auto c = m.class_("WordFileComponent(ABC)",
                          "Abstract base class for specific word file components, such as tags, images...");
        // Both methods are abstract, so a subclass must define its own constructor as well as
        // _serialize before it can be instantiated.
        c.def("__init__", "self, identifier: str", rt::store<"identifier">, {.decorators = rt::Decorator::abstract});
        c.def("_serialize", "self -> dict", word_file_component::serialize_, {.decorators = rt::Decorator::abstract});
        c.create();
    }
    {
        using namespace word_file_tag;
        auto c = m.class_("WordFileTag(WordFileComponent)", "Add a value in a Word file template by tag.");
        c.def("__init__", "self, identifier: str, value: object", init,
              "\n"
              "        :param identifier: used to find the location in the template\n"
              "        :param value: what needs to be placed at tag location\n"
              "        ");
        c.def("_serialize", "self -> dict", serialize_);
        c.create();
    }
    {
        using namespace word_file_image;
        auto c = m.class_("WordFileImage(WordFileComponent)",
                          "\n"
                          "    Add an image in a Word file template. When neither width or height is provided, the "
                          "original size is used.\n"
                          "    When only one is provided, the other is scaled. When both are provided, both are used "
                          "and the original aspect ratio\n"
                          "    might be changed.\n"
                          "    ");
        c.def("__init__", "self, file: BinaryIO, identifier: str, width: int = None, height: int = None", init,
              "\n"
              "        :param file: image to be placed at the tag location\n"
              "        :param identifier: used to find the location in the template\n"
              "        :param width: optional parameter for sizing. in Pt\n"
              "        :param height: optional parameter for sizing. in Pt\n"
              "        ");
        // Being static, it receives the file as argument 0 even when the constructor calls it
        // through the instance.
        c.def("_get_file_content", "file: BinaryIO -> str", get_file_content_,
              {.doc = "Get the file content, base64 encode it and decode it as a string to make the content JSON "
                      "serializable.",
               .decorators = rt::Decorator::static_method});
        c.def("from_path",
              "cls, file_path: Union[str, bytes, os.PathLike], identifier: str, width: int = None, "
              "height: int = None -> 'WordFileImage'",
              from_path,
              {.doc = "Create a WordFileImage from an image defined by its file path.",
               .decorators = rt::Decorator::class_method});
        c.def("_serialize", "self -> dict", serialize_);
        c.create();
    }
    {
        auto c = m.class_("WordFileResult");
        // The argument is keyword-only, and leaving it out stores the None that the file_content
        // property rejects.
        c.def("__init__", "self, *, file_content: bytes = None", rt::store<"_file_content">);
        c.property("file_content", word_file_result::file_content, nullptr, {.returns = "bytes"});
        c.create();
    }
}

}  // namespace korvel::external::word
