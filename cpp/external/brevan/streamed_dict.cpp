// cpp/external/brevan/streamed_dict.cpp — `_StreamedDict`, a read-only dictionary view of a JSON
// result held in a platform File: construction and the dictionary interface, which parses the
// whole file on demand. The streamed members are in stream_value.cpp.
#include "brevan.h"

namespace korvel::external::brevan {

namespace streamed_dict {

/// __init__(self, file, encoding="utf-8"): stores; reads and checks nothing.
py::object init(const rt::Args& a) {
    auto [self, file, encoding] = a.unpack<3>();
    self.attr("_file"_py) = file;
    self.attr("_encoding"_py) = encoding;
    self.attr("_keys"_py) = py::none();
    return {};
}

/// from_url(cls, url, encoding="utf-8"): a view on a copy of the address's file, made now.
py::object from_url(const rt::Args& a) {
    auto [cls, url, encoding] = a.unpack<3>();
    py::object file = a.global("File"_py).attr("from_url"_py)(url).attr("copy"_py)();
    return rt::call(cls)(file, rt::kw<"encoding">(encoding));
}

/// from_dict(cls, d, encoding="utf-8"): a view on the standard JSON text of `d`.
py::object from_dict(const rt::Args& a) {
    auto [cls, d, encoding] = a.unpack<3>();
    py::object dumps = a.global("json"_py).attr("dumps"_py);
    py::object data = dumps(d).attr("encode"_py)(encoding);
    py::object from_data = a.global("File"_py).attr("from_data"_py);
    return rt::call(cls)(from_data(data), rt::kw<"encoding">(encoding));
}

py::object encoding(const rt::Args& a) { return a.attr("_encoding"_py); }

/// keys(self): the key view of the first whole parse, kept for the life of the view.
py::object keys(const rt::Args& a) {
    py::handle self = a.self();
    if (a.attr("_keys"_py).is_none())
        self.attr("_keys"_py) = rt::call_method(a.self(), "to_dict"_py)().attr("keys"_py)();
    return a.attr("_keys"_py);
}

py::object contains(const rt::Args& a) {
    auto [self, item] = a.unpack<2>();
    return py::bool_(rt::contains(rt::call_method(a.self(), "keys"_py)(), item));
}

/// __getitem__(self, item): membership through the cached keys, then a fresh parse.
py::object getitem(const rt::Args& a) {
    auto [self, item] = a.unpack<2>();
    if (!rt::contains(rt::call_method(a.self(), "keys"_py)(), item)) rt::raise(a.global("KeyError"_py)(item));
    return rt::call_method(a.self(), "to_dict"_py)()[item];
}

py::object get(const rt::Args& a) {
    auto [self, key, default_] = a.unpack<3>();
    try {
        return rt::getitem(self, key);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return py::reinterpret_borrow<py::object>(default_);
    }
}

py::object items(const rt::Args& a) { return rt::call_method(a.self(), "to_dict"_py)().attr("items"_py)(); }

/// to_dict(self): a new dictionary from the whole file, at every call.
py::object to_dict(const rt::Args& a) {
    py::object json = a.global("json"_py);
    return rt::with(a.attr("_file"_py).attr("open_binary"_py)(),
                    [&](py::handle r) -> py::object { return json.attr("load"_py)(r); });
}

}  // namespace streamed_dict

void declare_streamed_dict(rt::Module& m) {
    using namespace streamed_dict;
    auto c = m.class_("_StreamedDict",
                      "\n"
                      "    Holds the result content in Brevan.execute, so that the result can be handled both\n"
                      "    as a dict (backward compatibility) and streamed, to cope with large files.\n"
                      "    ");
    c.def("__init__", "self, file: File, encoding: str = 'utf-8'", init);
    c.def("from_url", "cls, url: str, encoding: str = 'utf-8' -> _StreamedDict", from_url,
          {.decorators = rt::Decorator::class_method});
    c.def("from_dict", "cls, d: dict, encoding: str = 'utf-8' -> _StreamedDict", from_dict,
          {.doc = "Makes a streamed dict from a dictionary; mainly for testing.",
           .decorators = rt::Decorator::class_method});
    c.property("encoding", encoding, nullptr, {.returns = "str"});
    c.def("keys", "self -> KeysView[str]", keys);
    c.def("__contains__", "self, item: Any -> bool", contains);
    c.def("__getitem__", "self, item: str -> Any", getitem);
    c.def("get", "self, key: str, default: Any = None -> Any", get);
    c.def("items", "self -> ItemsView[str, Any]", items);
    c.def("to_dict", "self -> dict", to_dict);
    c.def("stream_dict_value", "self, key: str, *, buffer_size: int = 65536 -> Iterator[str]", stream_dict_value,
          "\n"
          "        Streams the value of `key` in chunks of text, without loading the file in memory.\n"
          "\n"
          "        Key and value must be in double quotes, as JSON writes them (\"key\": \"value\"), so it\n"
          "        works only when the value is of type str and holds no double-quote character.\n"
          "\n"
          "        :param key: the key whose value is streamed.\n"
          "        :param buffer_size: the amount handed out by one step of the iterator.\n"
          "        ");
    c.def("get_value_as_file",
          "self, key: str, *, base64_decode: bool = True, decompress: bool = False -> Optional[File]",
          get_value_as_file,
          "\n"
          "        Returns the value of `key` as a File, without loading the content in memory.\n"
          "\n"
          "        :param key: the key whose value is written into the file.\n"
          "        :param base64_decode: decode the value with base64.\n"
          "        :param decompress: decompress (gzip) and base64-decode the value.\n"
          "        :return: the File, or None when the value cannot be produced.\n"
          "        ");
    c.def("_stream_between_strings",
          "cls, file: IO, string_from: AnyStr, string_to: AnyStr = None, *, start: int = 0, "
          "buffer_size: int = 65536 -> Iterator[AnyStr]",
          stream_between_strings, {.decorators = rt::Decorator::class_method});
    c.def("_find_word_position", "file: IO, word: AnyStr, *, start: int = 0, buffer_size: int = 65536 -> int",
          find_word_position, {.decorators = rt::Decorator::static_method});
    c.create();
}

}  // namespace korvel::external::brevan
