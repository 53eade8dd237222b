// cpp/external/brevan/brevan.cpp — `Brevan`, the base of every worker integration: its declaration,
// the constructor and the job's life cycle at the platform (`execute`). The content, error and
// result members are in content.cpp, errors.cpp and results.cpp.
#include "brevan.h"

using namespace pybind11::literals;

namespace korvel::external::brevan {

namespace brevan {

/// Brevan.__init__(self, queue_name, version)
py::object init(const rt::Args& a) {
    auto [self, queue_name, version] = a.unpack<3>();
    self.attr("_queue_name") = queue_name;
    self.attr("_result_content") = py::none();
    self.attr("_version") = version;
    return {};
}

/// Brevan.execute(self, timeout=25): create the job, upload its content, start it, poll it until
/// it ends or the time is up, map a failure, keep the result. Every request has a 10 s time-out.
py::object execute(const rt::Args& a) {
    auto [self, timeout] = a.unpack<2>();
    py::object context = a.global("_Context"_py);
    py::object token = context.attr("job_token");
    if (token.is_none()) rt::raise(PyExc_OSError, "Job token is not initialized");

    py::object queue_name = self.attr("_queue_name");
    py::dict headers;
    headers.attr("update")(a.global("_get_requests_authorization_header"_py)(token));
    headers.attr("update")(a.global("_get_requests_user_agent_header"_py)());

    // The content is built (and the integration's inputs checked) before the job exists at the
    // platform, so that a bad input leaves no job behind.
    py::object job_content = self.attr("_get_job_content")("timeout"_a = timeout);

    py::object jobs_url = a.global("_get_api_endpoint"_py)() + py::str("jobs/") + py::str(queue_name) + py::str("/");
    py::object response =
        context.attr("session").attr("post")(jobs_url, "json"_a = py::dict(), "headers"_a = headers, "timeout"_a = 10);
    py::object status_code = response.attr("status_code");
    if (status_code.equal(py::int_(404))) {
        // The detail itself is the message, as the platform wrote it (any text, NUL included).
        py::object detail = response.attr("json")()["detail"];
        rt::raise(py::handle(PyExc_ConnectionError)(detail));
    }
    if (!status_code.equal(py::int_(200))) rt::raise(PyExc_ConnectionError, "External program is not accessible");

    py::object job = response.attr("json")();
    py::object job_id = job["id"];
    self.attr("_upload_job_content")("upload_url"_a = job["upload_url"], "upload_data"_a = job["upload_data"],
                                     "job_content"_a = job_content);

    py::object job_url = a.global("_get_api_endpoint"_py)() + py::str("jobs/") + py::str(queue_name) + py::str("/") +
                         py::str(job_id);
    py::object session = context.attr("session_with_retries");
    session.attr("post")(job_url + py::str("/start/"), "headers"_a = headers, "timeout"_a = 10);

    py::object time = a.global("time"_py);
    time.attr("sleep")(0.5);
    py::object wait_times = a.global("_get_wait_times_for_stepwise_polling"_py)("minimum_interval"_a = 1.0);
    py::object start_time = time.attr("time")();
    py::object result = py::none();

    while (py::object(time.attr("time")() - start_time) < timeout) {
        py::object poll = session.attr("get")(job_url, "headers"_a = headers, "timeout"_a = 10);
        py::object poll_status = poll.attr("status_code");
        if (poll_status.equal(py::int_(200))) {
            py::object record = poll.attr("json")();
            py::object status = record["status"];
            py::object message = record["message"];
            py::object result_url = record["result_url"];
            if (status.not_equal(py::str("SUCCESS"))) {
                self.attr("_handle_generic_error")(message, status);
                self.attr("_handle_execution_error")(message);
                rt::raise(a.global("ExecutionError"_py), "Something went wrong during the execution.");
            }
            if (queue_name.equal(py::str("trevia")) || queue_name.equal(py::str("quorla"))) {
                result = a.global("_StreamedDict"_py).attr("from_url")(result_url);
            } else {
                py::object answer = session.attr("get")(
                    result_url, "headers"_a = a.global("_get_requests_user_agent_header"_py)(), "timeout"_a = 10);
                if (!py::object(answer.attr("status_code")).equal(py::int_(200))) {
                    rt::raise(PyExc_ValueError, "Result can not be obtained");
                }
                result = a.global("json"_py).attr("loads")(answer.attr("content").attr("decode")("utf-8"));
            }
            break;
        }
        if (poll_status.equal(py::int_(404))) {
            py::object wait = a.global("next"_py)(wait_times);
            a.global("logger"_py).attr("info")(py::str("External analysis not yet finished, waiting ") + py::str(wait) +
                                            py::str(" seconds to retry..."));
            time.attr("sleep")(wait);
            continue;
        }
        rt::raise(PyExc_ValueError, "Unexpected error");
    }

    if (result.is_none()) {
        rt::raise(py::handle(PyExc_TimeoutError)(py::str("Timeout: external analysis has taken longer than ") +
                                                 py::str(timeout) + py::str(" seconds")));
    }
    a.global("logger"_py).attr("info")("External analysis completed successfully, returning results");
    self.attr("_result_content") = result;
    return {};
}

}  // namespace brevan

void declare_brevan(rt::Module& m) {
    using namespace brevan;
    auto c = m.class_("Brevan(ABC)",
                      "\n    Base class of an external analysis."
                      "\n"
                      "\n    .. warning:: Do not use this class directly in an application."
                      "\n    ");
    c.attr("_multipart_job_content", py::bool_(false), "bool");
    c.def("__init__", "self, queue_name: str, version: int", init,
          "\n        :param queue_name: name of the external integration."
          "\n        :param version: version of the interface between the SDK and the worker."
          "\n        ");
    c.property("_job_content", job_content, nullptr, {.returns = "dict"});
    c.def("_generate_job_content", "self -> _JobContent", generate_job_content,
          "Generates the job content; to be implemented by the inheriting class.");
    c.def("_write_job_content", "self, w: TextIO -> None", write_job_content,
          "Writes the job content onto `w`, without the opening and closing brace; to be implemented by the "
          "inheriting class.");
    c.def("_get_job_content", "self, timeout: int -> Union[File, dict]", get_job_content);
    c.def("_upload_job_content", "upload_url: str, upload_data: dict, job_content: Union[File, dict] -> None",
          upload_job_content, {.decorators = rt::Decorator::static_method});
    c.def("_handle_execution_error", "self, message: str -> None", handle_execution_error);
    c.def("_handle_generic_error", "self, message: str, status: str -> None", handle_generic_error,
          "Error mapping for all workers.");
    c.def("execute", "self, timeout: int = 25 -> None", execute,
          "\n        Executes the analysis on the worker and keeps its result."
          "\n"
          "\n        :param timeout: seconds to wait for the result."
          "\n"
          "\n        :raises TimeoutError: when the timeout is exceeded."
          "\n        :raises ConnectionError: when no worker is installed or connected."
          "\n        :raises korvel.errors.LicenseError: when no license of the external program is available."
          "\n        :raises korvel.errors.ExecutionError: when the external program cannot run with the given input."
          "\n        ");
    c.def("_get_result_content", "self -> Union[dict, _StreamedDict]", get_result_content);
    c.def("_get_result", "self, key: str, *, as_file: bool, base64_decode: bool = True -> Optional[Union[BytesIO, File]]",
          get_result);
    c.def("_write_file_content_to_file",
          "file_to: TextIO, file_from: BinaryIO, *, encoding: str = 'utf-8', base64_encoding: bool = False -> None",
          write_file_content_to_file, {.decorators = rt::Decorator::static_method});
    c.create();
}

}  // namespace korvel::external::brevan
