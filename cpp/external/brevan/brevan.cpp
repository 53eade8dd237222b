// cpp/external/brevan/brevan.cpp — `Brevan`, the base of every worker integration: its declaration,
// the constructor and the job's life cycle at the platform (`execute`). The content, error and
// result members are in content.cpp, errors.cpp and results.cpp.
#include "brevan.h"

namespace korvel::external::brevan {

namespace brevan {

/// Brevan.__init__(self, queue_name, version)
py::object init(const rt::Args& a) {
    auto [self, queue_name, version] = a.unpack<3>();
    self.attr("_queue_name"_py) = queue_name;
    // Stays None until `execute` reaches its last step. A run that raises does not touch it, so a
    // result kept by an earlier run on the same object survives a later failure.
    self.attr("_result_content"_py) = py::none();
    self.attr("_version"_py) = version;
    return {};
}

/// Brevan.execute(self, timeout=25): create the job, upload its content, start it, poll it until
/// it ends or the time is up, map a failure, keep the result. Every request has a 10 s time-out.
py::object execute(const rt::Args& a) {
    auto [self, timeout] = a.unpack<2>();
    py::object context = a.global("_Context"_py);
    py::object token = context.attr("job_token"_py);
    // Checked first, so without a token no content is built and no request is sent.
    if (token.is_none()) rt::raise(PyExc_OSError, "Job token is not initialized"_py);

    py::object queue_name = a.attr("_queue_name"_py);
    // These headers, with the authorization, serve the requests to the platform's job addresses:
    // create, start and poll. The upload and the download of the result go to addresses named in
    // the answers and get the user agent header alone.
    py::dict headers;
    headers.attr("update"_py)(a.global("_get_requests_authorization_header"_py)(token));
    headers.attr("update"_py)(a.global("_get_requests_user_agent_header"_py)());

    // The content is built (and the integration's inputs checked) before the job exists at the
    // platform, so that a bad input leaves no job behind.
    py::object job_content = rt::call_method(self, "_get_job_content"_py)(rt::kw<"timeout">(timeout));

    // With the queue name "bexar", the job is created at "jobs/bexar/" after the endpoint; a job
    // id "17" then gives "jobs/bexar/17" for the polls and "jobs/bexar/17/start/" for the start.
    py::object jobs_url = rt::cat(a.global("_get_api_endpoint"_py)(), "jobs/"_py, queue_name, "/"_py);
    py::object post = context.attr("session"_py).attr("post"_py);
    py::object response =
        rt::call(post)(jobs_url, rt::kw<"json">(py::dict()), rt::kw<"headers">(headers), rt::kw<"timeout">(10));
    py::object status_code = response.attr("status_code"_py);
    // A 404 here means the job could not be created, and its JSON body must hold "detail". During
    // polling below, the same status means that the job has not finished.
    if (rt::eq(status_code, py::int_(404))) {
        // The detail itself is the message, as the platform wrote it (any text, NUL included).
        py::object detail = response.attr("json"_py)()["detail"_py];
        rt::raise(py::handle(PyExc_ConnectionError)(detail));
    }
    if (rt::ne(status_code, py::int_(200))) rt::raise(PyExc_ConnectionError, "External program is not accessible"_py);

    py::object job = response.attr("json"_py)();
    py::object job_id = job["id"_py];
    py::object upload = a.attr("_upload_job_content"_py);
    py::object upload_url = job["upload_url"_py];
    py::object upload_data = job["upload_data"_py];
    // The upload must come before the start request. `_upload_job_content` raises ValueError
    // unless the answer is 204, so a job whose content did not arrive is never started. It is
    // looked up through the instance, so a subclass may replace it.
    rt::call(upload)(rt::kw<"upload_url">(upload_url), rt::kw<"upload_data">(upload_data),
                     rt::kw<"job_content">(job_content));

    py::object job_url = rt::cat(a.global("_get_api_endpoint"_py)(), "jobs/"_py, queue_name, "/"_py, job_id);
    py::object session = context.attr("session_with_retries"_py);
    rt::call_method(session, "post"_py)(rt::cat(job_url, "/start/"_py), rt::kw<"headers">(headers),
                                        rt::kw<"timeout">(10));

    py::object time = a.global("time"_py);
    time.attr("sleep"_py)(0.5);
    py::object wait_times =
        rt::call(a.global("_get_wait_times_for_stepwise_polling"_py))(rt::kw<"minimum_interval">(1.0));
    // The clock starts only here: building the content, creating, uploading, starting and the
    // first half second of sleep do not count towards `timeout`.
    py::object start_time = time.attr("time"_py)();
    py::object result = py::none();

    for (;;) {
        py::object elapsed = py::object(time.attr("time"_py)()) - start_time;
        // The time is checked only before a poll, and a wait is not cut short to fit. With a
        // timeout of 25, a poll at 24 s that is followed by a wait of 3 s ends the loop at about
        // 27 s, without another poll. A timeout of 0 ends it before the first poll.
        if (!rt::lt(elapsed, timeout)) break;
        py::object poll =
            rt::call_method(session, "get"_py)(job_url, rt::kw<"headers">(headers), rt::kw<"timeout">(10));
        py::object poll_status = poll.attr("status_code"_py);
        // 200 means that the job has ended, well or badly; the record's "status" tells which.
        if (rt::eq(poll_status, py::int_(200))) {
            py::object record = poll.attr("json"_py)();
            py::object status = record["status"_py];
            py::object message = record["message"_py];
            py::object result_url = record["result_url"_py];
            if (rt::ne(status, "SUCCESS"_py)) {
                // Both handlers report by raising. The mapping shared by all workers comes first,
                // then the integration's own; a message that neither turns into an exception falls
                // through to the general ExecutionError.
                rt::call_method(a.self(), "_handle_generic_error"_py)(message, status);
                rt::call_method(a.self(), "_handle_execution_error"_py)(message);
                rt::raise(a.global("ExecutionError"_py), "Something went wrong during the execution."_py);
            }
            // Results of these two queues are handed to `_StreamedDict` by address. Any other
            // queue's result is downloaded here and parsed whole, so the text and the parsed
            // result are in memory together.
            if (rt::eq(queue_name, "trevia"_py) || rt::eq(queue_name, "quorla"_py)) {
                result = a.global("_StreamedDict"_py).attr("from_url"_py)(result_url);
            } else {
                py::object get = session.attr("get"_py);
                py::object answer =
                    rt::call(get)(result_url, rt::kw<"headers">(a.global("_get_requests_user_agent_header"_py)()),
                                  rt::kw<"timeout">(10));
                if (rt::ne(answer.attr("status_code"_py), py::int_(200))) {
                    rt::raise(PyExc_ValueError, "Result can not be obtained"_py);
                }
                py::object loads = a.global("json"_py).attr("loads"_py);
                result = loads(answer.attr("content"_py).attr("decode"_py)("utf-8"_py));
            }
            break;
        }
        if (rt::eq(poll_status, py::int_(404))) {
            py::object wait = a.global("next"_py)(wait_times);
            py::object info = a.global("logger"_py).attr("info"_py);
            info(rt::cat("External analysis not yet finished, waiting "_py, wait, " seconds to retry..."_py));
            time.attr("sleep"_py)(wait);
            continue;
        }
        // Neither finished nor pending: any other status ends the wait at once, without another
        // poll.
        rt::raise(PyExc_ValueError, "Unexpected error"_py);
    }

    // The loop leaves without a result when the time is up; every other failure has already
    // raised.
    if (result.is_none()) {
        rt::raise(PyExc_TimeoutError,
                  rt::cat("Timeout: external analysis has taken longer than "_py, timeout, " seconds"_py));
    }
    a.global("logger"_py).attr("info"_py)("External analysis completed successfully, returning results"_py);
    self.attr("_result_content"_py) = result;
    return {};
}

}  // namespace brevan

void declare_brevan(rt::Module& m) {
    using namespace brevan;
    auto c = m.class_("Brevan(ABC)",
                      "\n"
                      "    Base class of an external analysis.\n"
                      "\n"
                      "    .. warning:: Do not use this class directly in an application.\n"
                      "    ");
    // Chooses the form of the content in `_get_job_content`, and so the hook a subclass must
    // supply: false takes the dictionary from `_generate_job_content`, true a File filled by
    // `_write_job_content`. The base version of each hook raises NotImplementedError.
    c.attr("_multipart_job_content", py::bool_(false), "bool");
    c.def("__init__", "self, queue_name: str, version: int", init,
          "\n"
          "        :param queue_name: name of the external integration.\n"
          "        :param version: version of the interface between the SDK and the worker.\n"
          "        ");
    c.property("_job_content", job_content, nullptr, {.returns = "dict"});
    c.def("_generate_job_content", "self -> _JobContent", generate_job_content,
          "Generates the job content; to be implemented by the inheriting class.");
    // The caller writes the opening brace before this hook and `, "version": ...` after it, so the
    // hook must write at least one member and no trailing comma. Writing `"a": 1` with version 1
    // and timeout 25 gives `{"a": 1, "version": 1, "execution_timeout": 25}`.
    c.def("_write_job_content", "self, w: TextIO -> None", write_job_content,
          "Writes the job content onto `w`, without the opening and closing brace; to be implemented by the "
          "inheriting class.");
    // `execute` passes its own timeout, which thus also travels to the worker as
    // "execution_timeout", in both forms.
    c.def("_get_job_content", "self, timeout: int -> Union[File, dict]", get_job_content);
    c.def("_upload_job_content", "upload_url: str, upload_data: dict, job_content: Union[File, dict] -> None",
          upload_job_content, {.decorators = rt::Decorator::static_method});
    c.def("_handle_execution_error", "self, message: str -> None", handle_execution_error);
    c.def("_handle_generic_error", "self, message: str, status: str -> None", handle_generic_error,
          "Error mapping for all workers.");
    c.def("execute", "self, timeout: int = 25 -> None", execute,
          "\n"
          "        Executes the analysis on the worker and keeps its result.\n"
          "\n"
          "        :param timeout: seconds to wait for the result.\n"
          "\n"
          "        :raises TimeoutError: when the timeout is exceeded.\n"
          "        :raises ConnectionError: when no worker is installed or connected.\n"
          "        :raises korvel.errors.LicenseError: when no license of the external program is available.\n"
          "        :raises korvel.errors.ExecutionError: when the external program cannot run with the given input.\n"
          "        ");
    c.def("_get_result_content", "self -> Union[dict, _StreamedDict]", get_result_content);
    c.def("_get_result",
          "self, key: str, *, as_file: bool, base64_decode: bool = True -> Optional[Union[BytesIO, File]]", get_result);
    // With base64, only the last piece can carry padding: 100000 bytes are read as 59049 and
    // 40951, giving 78732 and 54604 characters, together the 133336 of encoding the whole at once.
    c.def("_write_file_content_to_file",
          "file_to: TextIO, file_from: BinaryIO, *, encoding: str = 'utf-8', base64_encoding: bool = False -> None",
          write_file_content_to_file, {.decorators = rt::Decorator::static_method});
    c.create();
}

}  // namespace korvel::external::brevan
