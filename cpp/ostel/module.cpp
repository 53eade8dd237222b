// cpp/ostel/module.cpp — initialisation of korvel.ostel, the platform's REST client: imports, the
// module logger and constants, the three module functions, then the eighteen resource classes and
// `_API` and `API`, in that order. Loading sends nothing and needs no job; only `_API` reads the
// job context, when `_memoize` takes its read cache.
#include "ostel.h"

namespace korvel::ostel {

namespace {

const char* const privileged_param_description =
    "\n:param privileged: bypass the user access restrictions managed by the admin of an application.\n"
    "\n"
    "    .. warning:: If not used properly, confidential information that should not be accessible to a user may\n"
    "      leak (for instance by including data in a view). Please take the following into account when you use "
    "this argument:\n"
    "\n"
    "      - Make sure that the admin of the app is aware that the code circumvents certain permissions at specific "
    "places.\n"
    "      - Test the implementation thoroughly, to make sure that no confidential data leaks to any user.\n"
    "\n"
    "    Calls can only bypass the user restrictions if the key `enable_privileged_api` is set to true in\n"
    "    `korvel.config.toml`, as an additional layer of security and awareness. This is only possible within\n"
    "    a KORVEL app, and only within the context of the current workspace of that KORVEL app.\n";

}  // namespace

std::string privileged_doc(const rt::Module& m, const char* own) {
    // The description as the module holds it while the classes are created.
    return std::string(own) + rt::to_utf8(rt::str(m.get("_PRIVILEGED_PARAM_DESCRIPTION"))) + "\n";
}

}  // namespace korvel::ostel

using namespace korvel::ostel;

KORVEL_MODULE(ostel, "korvel.ostel", nullptr) {
    m.import("datetime");
    m.import("functools");
    m.import("hashlib");
    m.import("json");
    m.import("logging");
    m.import("os");
    m.import("time");
    m.import("warnings");
    m.from_import("collections", {"OrderedDict"});
    m.from_import("typing", {"Optional", "Callable", "Any", "Tuple", "cast", "Dict", "List", "BinaryIO", "Iterator",
                             "Union", "Sequence", "Type", "Iterable"});
    m.from_import(".core", {"_Context", "File", "_MultipartEncoder", "_get_requests_headers",
                            "_get_requests_user_agent_header", "_url_slash", "Color", "_get_view_result_types",
                            "_get_button_result_types", "_Result", "_get_wait_times_for_stepwise_polling"});
    m.from_import(".errors", {"EntityNotFoundError", "InternalError", "EntityCreateError", "EntityDeleteError",
                              "EntityReviseError", "ResourceNotFoundError", "PermissionDeniedError", "ComputeError",
                              "BadRequestError"});
    // munch may warn while it loads; apps should not see that, and their filters come back unchanged.
    m.with_warnings_ignored([&] { m.from_import("munch", {"Munch"}); });

    m.set("logger", m.get("logging").attr("getLogger")(m.get("__name__")));
    m.set("_DEFAULT_PAGINATION_LIMIT", py::int_(100));
    m.set("_REQUEST_TIMEOUT", py::int_(10));
    m.set("_PRIVILEGED_PARAM_DESCRIPTION", py::str(privileged_param_description));

    declare_module_functions(m);
    declare_records(m);
    declare_entities(m);
    declare_workspace(m);
    declare_lists(m);
    declare_job_and_chat(m);
    declare_client(m);
}
