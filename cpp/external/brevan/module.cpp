// cpp/external/brevan/module.cpp — initialisation of korvel.external.brevan, the worker job base:
// imports, the module logger and constants, then `_JobContent`, `_StreamedDict`, `Brevan` and the
// file-body functions, in that order.
#include "brevan.h"

namespace brevan = korvel::external::brevan;

KORVEL_MODULE(brevan, "korvel.external.brevan", nullptr) {
    m.import("base64");
    m.import("logging");
    m.import("json");
    m.import("time");
    m.import("zlib");
    m.from_import("abc", {"ABC"});
    m.from_import("io", {"BytesIO", "SEEK_END"});
    m.from_import("typing", {"Any", "Optional", "Union", "Iterator", "IO", "cast", "AnyStr", "ItemsView", "KeysView",
                             "TextIO", "BinaryIO"});
    m.from_import("..core",
                  {"_Context", "_SerializableObject", "File", "_MultipartEncoder", "_get_requests_authorization_header",
                   "_get_requests_user_agent_header", "_get_api_endpoint", "_get_wait_times_for_stepwise_polling"});
    m.from_import("..errors", {"ExecutionError"});

    m.set("logger", m.get("logging").attr("getLogger")(m.get("__name__")));
    // Serves two cases: _get_result_content logs it and raises it as a ValueError while no result
    // is kept, and the file-body functions only log it, then return None, for an empty or absent
    // body.
    m.set("RESULT_CONTENT_NOT_PRESENT",
          pybind11::str("result_content is None, first call .execute() before calling get_output()"));
    // Needs the ExecutionError import above: the map pairs each worker message with a user message
    // and that class.
    m.set("_zivizor_exception_map", brevan::zivizor_exception_map(m));
    m.set("_BASE64_MIN_DECODE_CHUNK", pybind11::int_(4));

    brevan::declare_job_content(m);
    brevan::declare_streamed_dict(m);
    brevan::declare_brevan(m);
    brevan::declare_file_bodies(m);
    // Must follow declare_streamed_dict: it reads _StreamedDict back from the module and keeps
    // references to its methods, and to base64, zlib and File members, which the own_ checks later
    // compare by identity.
    brevan::keep_originals(m);
}
