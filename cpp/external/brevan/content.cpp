// cpp/external/brevan/content.cpp — the job content of `Brevan`: the two content hooks, the
// envelope in its dictionary and streamed forms, its upload, and the chunked base64 copy of a
// binary stream into the streamed form.
#include "brevan.h"

using namespace pybind11::literals;

namespace korvel::external::brevan::brevan {

namespace {

/// Bytes per read of `_write_file_content_to_file`: 3 ** 10, a multiple of three, so the base64
/// texts of consecutive chunks join into the base64 text of the whole stream.
constexpr int copy_chunk_size = 59049;

/// `{**mapping}`: a new dictionary of the members of a mapping, TypeError for anything else.
py::dict merged(py::handle mapping) {
    py::dict out;
    if (PyDict_Update(out.ptr(), mapping.ptr()) < 0) {
        py::error_already_set error;
        if (!error.matches(PyExc_AttributeError)) throw error;
        // The text of the interpreter's DICT_UPDATE (ceval.c, 3.11).
        rt::raise(py::handle(PyExc_TypeError)(py::str("'") + py::str(py::type::of(mapping).attr("__name__")) +
                                              py::str("' object is not a mapping")));
    }
    return out;
}

}  // namespace

/// _job_content: the members of `_generate_job_content()`, then "version".
py::object job_content(const rt::Args& a) {
    py::handle self = a.self();
    py::dict content = merged(self.attr("_generate_job_content")().attr("_serialize")());
    content["version"] = self.attr("_version");
    return content;
}

py::object generate_job_content(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

py::object write_job_content(const rt::Args&) { rt::raise(PyExc_NotImplementedError); }

/// _get_job_content(self, timeout): a File of JSON text written by `_write_job_content`, or the
/// dictionary of `_job_content` with "execution_timeout".
py::object get_job_content(const rt::Args& a) {
    auto [self, timeout] = a.unpack<2>();
    if (truthy(self.attr("_multipart_job_content"))) {
        py::object file = a.global("File"_py)();
        rt::with(file.attr("open")("encoding"_a = "utf-8"), [&](py::handle w) -> py::object {
            w.attr("write")("{");
            self.attr("_write_job_content")(w);
            w.attr("write")(py::str(", \"version\": ") + py::str(self.attr("_version")) +
                            py::str(", \"execution_timeout\": ") + py::str(timeout) + py::str("}"));
            return py::none();
        });
        return file;
    }
    py::dict content = merged(self.attr("_job_content"));
    content["execution_timeout"] = timeout;
    return content;
}

/// _upload_job_content(upload_url, upload_data, job_content): a multipart POST to the upload
/// address, streamed from the File or with the dictionary as the JSON file part; 204 or ValueError.
py::object upload_job_content(const rt::Args& a) {
    auto [upload_url, upload_data, job_content] = a.unpack<3>();
    py::object user_agent = a.global("_get_requests_user_agent_header"_py)();
    py::object session = a.global("_Context"_py).attr("session_with_retries");
    py::object response;
    if (py::isinstance(job_content, a.global("File"_py))) {
        py::object encoder_type = a.global("_MultipartEncoder"_py);
        response = rt::with(job_content.attr("open_binary")(), [&](py::handle r) -> py::object {
            py::object encoder = encoder_type(upload_data, r);
            py::dict headers;
            headers["Content-Type"] = encoder.attr("content_type");
            headers.attr("update")(user_agent);
            return session.attr("post")(upload_url, "data"_a = encoder, "headers"_a = headers, "timeout"_a = 10);
        });
    } else {
        py::object body = a.global("json"_py).attr("dumps")(job_content).attr("encode")("utf-8");
        py::dict files;
        files["file"] = body;
        response = session.attr("post")(upload_url, "data"_a = upload_data, "files"_a = files,
                                        "headers"_a = user_agent, "timeout"_a = 10);
    }
    if (!py::object(response.attr("status_code")).equal(py::int_(204))) {
        rt::raise(PyExc_ValueError, "Sending job to external program has failed.");
    }
    return {};
}

/// _write_file_content_to_file(file_to, file_from, *, encoding="utf-8", base64_encoding=False):
/// copies the whole of `file_from`, from its start, as text onto `file_to`, then puts its
/// position back. A failure leaves the position where the copy stopped.
py::object write_file_content_to_file(const rt::Args& a) {
    auto [file_to, file_from, encoding, base64_encoding] = a.unpack<4>();
    py::object position = file_from.attr("tell")();
    file_from.attr("seek")(0);
    py::object read = file_from.attr("read");
    py::object write = file_to.attr("write");
    const bool encode = truthy(base64_encoding);
    py::object b64encode = encode ? a.global("base64"_py).attr("b64encode") : py::object();
    for (;;) {
        py::object chunk = read(copy_chunk_size);
        if (!truthy(chunk)) break;
        if (encode) chunk = b64encode(chunk);
        write(chunk.attr("decode")(encoding));
    }
    file_from.attr("seek")(position);
    return {};
}

}  // namespace korvel::external::brevan::brevan
