// cpp/external/word/template.cpp — rendering a Word template with its components through the
// platform's rendering service: `WordFileTemplate`, `render_word_file` and its two private steps.
#include "word.h"

namespace korvel::external::word {

namespace word_file_template {

// Fills a Word template through the add-on in steps that the class and the free function share:
// the components are turned into tags and uploaded with the template as one JSON file, the add-on
// is called with the links, and the rendered document is fetched through the download link in that
// same request body. WordFileTemplate.render wraps the outcome in a WordFileResult and keeps it
// for the result property, while render_word_file returns the File and keeps nothing. The two
// private steps must run in this order, since the second sends the links that the first obtained.
py::object init(const rt::Args& a) {
    auto [self, file, components] = a.unpack<3>();
    self.attr("_file"_py) = file;
    self.attr("_components"_py) = components;
    // None marks a template that has not been rendered yet; the result property tests for exactly
    // this value.
    self.attr("_result"_py) = py::none();
    return {};
}

py::object from_path(const rt::Args& a) {
    auto [cls, file_path, components] = a.unpack<3>();
    // The file is copied into memory, so the template no longer depends on it once the with block
    // has closed it.
    py::object stream = a.global("BytesIO"_py)();
    rt::with(a.global("open"_py)(file_path, "rb"_py),
             [&](py::handle file) { return stream.attr("write"_py)(file.attr("read"_py)()); });
    // The write leaves the stream standing at its end and it is passed on like that. The request
    // body step seeks to 0 before it reads, so the whole template is still taken; without that
    // seek it would read no bytes.
    return cls(stream, components);
}

py::object render(const rt::Args& a) {
    py::handle self = a.self();
    py::object body = a.global("_create_fill_word_file_request_body"_py)(a.attr("_file"_py), a.attr("_components"_py));
    a.global("_call_fill_word_file_addon"_py)(body);
    // The call above returns nothing to work with. The document is found through the link that was
    // already in the body, so this line has to come after the call.
    py::object rendered = a.global("File"_py).attr("from_url"_py)(rt::getitem(body, "result_download_url"_py));
    py::object result =
        rt::call(a.global("WordFileResult"_py))(rt::kw<"file_content">(rendered.attr("getvalue_binary"_py)()));
    // Stored only after every step above has succeeded: a render that raises leaves the earlier
    // value in place, be it None or the result of a previous render.
    self.attr("_result"_py) = result;
    return result;
}

py::object result(const rt::Args& a) {
    py::object result = a.attr("_result"_py);
    if (result.is_none())
        rt::raise(a.global("WordFileError"_py), "Render template first before trying to get results"_py);
    return result;
}

}  // namespace word_file_template

// The stream has to support tell and seek as well as read, because the request body step uses all
// three on it.
py::object render_word_file(const rt::Args& a) {
    auto [template_, components] = a.unpack<2>();
    py::object body = a.global("_create_fill_word_file_request_body"_py)(template_, components);
    a.global("_call_fill_word_file_addon"_py)(body);
    return a.global("File"_py).attr("from_url"_py)(rt::getitem(body, "result_download_url"_py));
}

py::object create_fill_word_file_request_body_(const rt::Args& a) {
    auto [template_, components] = a.unpack<2>();
    // Every component is checked before the template is read or anything is sent.
    py::dict tags;
    for (py::handle component : components) {
        rt::check_signals();
        py::object identifier = component.attr("identifier"_py);
        // Looked up for every component, as the Python loop does: code run at the check may
        // rebind it.
        if (!rt::truthy(a.global("_validate_jinja_identifier"_py)(identifier))) {
            // Read by this rule, customer.name_1 is valid, while 1st fails for its leading digit
            // and "customer." for the dot with nothing after it.
            rt::raise(PyExc_ValueError,
                      "The identifier is invalid. The identifier should be a string that starts with a letter or "
                      "underscore, followed by zero or more letters, digits, or underscores. This initial string can "
                      "then be followed by zero or more occurrences of a dot (.) followed by another string with the "
                      "same composition."_py);
        }
        // Has to come before the update below, because dict.update silently replaces the value of
        // a key that is already there. The comparison is with the keys that the _serialize calls
        // of earlier components put into tags.
        if (rt::contains(tags, identifier)) {
            rt::raise(a.global("WordFileError"_py),
                      rt::cat("There are two equal tags: "_py, a.global("format"_py)(identifier)));
        }
        tags.attr("update"_py)(component.attr("_serialize"_py)());
    }

    // The whole template, wherever the caller's stream stands; the stream is left where it was.
    py::object position = template_.attr("tell"_py)();
    template_.attr("seek"_py)(0);
    py::object content = template_.attr("read"_py)();
    template_.attr("seek"_py)(position);

    py::object api = a.global("API"_py)();
    // JSON cannot hold raw bytes, so the template travels as base64 text; b64encode returns bytes,
    // hence the decode. Base64 uses four characters for three bytes, so a 3 MB template adds about
    // 4 MB to the payload.
    py::object file_content = a.global("base64"_py).attr("b64encode"_py)(content).attr("decode"_py)("utf-8"_py);
    py::object payload = rt::record({{"file_content"_py, file_content}, {"tags"_py, tags}});
    py::object file = a.global("File"_py).attr("from_data"_py)(a.global("json"_py).attr("dumps"_py)(payload));
    // The upload runs inside the with block, while the reader is still open; only the value it
    // returned is used afterwards.
    py::object download_url = rt::with(file.attr("open_binary"_py)(), [&](py::handle reader) {
        return api.attr("_upload_temporary_file"_py)(reader);
    });
    auto [upload_url, upload_kwargs, result_download_url] =
        rt::unpack<3>(api.attr("_generate_temporary_file_urls"_py)());
    // The template and tags themselves are not in this record, only the link to their upload. The
    // callers read result_download_url from it again after the add-on call, so that key must keep
    // its name.
    return rt::record({{"download_url"_py, download_url},
                       {"result_upload_url"_py, upload_url},
                       {"result_upload_kwargs"_py, upload_kwargs},
                       {"result_download_url"_py, result_download_url}});
}

py::object call_fill_word_file_addon_(const rt::Args& a) {
    py::dict error_mapping;
    // WordFileError is also what a duplicate tag raises in the step before.
    error_mapping["TemplateSyntaxError"_py] = a.global("WordFileError"_py);
    rt::call(a.global("_post_on_addon_endpoint"_py))("fillwordfile/v3/jobs/"_py, a[0], rt::kw<"timeout">(60),
                                                     rt::kw<"error_mapping">(error_mapping));
    return {};
}

void declare_template(rt::Module& m) {
    {
        using namespace word_file_template;
        auto c =
            m.class_("WordFileTemplate",
                     "\n"
                     "    .. note:: Prefer to use the function :func:`~.render_word_file` instead.\n"
                     "\n"
                     "    Word file template that is rendered with tags and images by the platform's Word service.\n"
                     "    ");
        c.def("__init__", "self, file: BytesIO, components: List[WordFileComponent]", init,
              "\n"
              "        :param file: BytesIO object of the Word template (.docx)\n"
              "        :param components: the components to place in the template\n"
              "        ");
        c.def("from_path",
              "cls, file_path: Union[str, bytes, os.PathLike], components: List[WordFileComponent] -> "
              "'WordFileTemplate'",
              from_path,
              {.doc = "\n"
                      "        :param file_path: Complete path including extension\n"
                      "        :param components: the components to place in the template\n"
                      "        ",
               .decorators = rt::Decorator::class_method});
        c.def("render", "self -> WordFileResult", render,
              "\n"
              "        This function renders the WordFileTemplate with its components. It returns a WordFileResult "
              "object\n"
              "        of the rendered document.\n"
              "        ");
        c.property("result", result, nullptr, {.returns = "WordFileResult"});
        c.create();
    }
    m.def("render_word_file", "template: BinaryIO, components: List[WordFileComponent] -> File", render_word_file,
          "\n"
          "    Render a Word file template (.docx, not .doc) with tags and images.\n"
          "\n"
          "    :param template: Word file template, an open file in binary read mode or an in-memory byte stream\n"
          "    :param components: components to place in the template\n"
          "    :return: File object containing the rendered Word file\n"
          "    ");
    // The rendering functions look up both private steps by these names when they run, so a name
    // changed here has to change in render and render_word_file too.
    m.def("_create_fill_word_file_request_body", "template: BinaryIO, components: List[WordFileComponent] -> dict",
          create_fill_word_file_request_body_);
    m.def("_call_fill_word_file_addon", "body: dict -> None", call_fill_word_file_addon_);
}

}  // namespace korvel::external::word
