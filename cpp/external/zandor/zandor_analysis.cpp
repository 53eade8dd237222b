// cpp/external/zandor/zandor_analysis.cpp — `ZandorAnalysis`, the worker job that runs ZANDOR on a
// model with a list of actions: the job content (the model, one configuration file per action
// and the list of action ids), the worker's failure messages, and the entries of the result
// archive, read in memory by exact name.
#include "zandor.h"

#include "singlejob/singlejob.h"

#include <string>

namespace korvel::external::zandor {

namespace sj = korvel::external::singlejob;

namespace zandor_analysis {

// Turns a model and a list of actions into the content of a worker job, and reads the model and
// the load case results back from the archive that the job returns. The constructor only stores
// its arguments; _generate_job_content encodes them later. After the run, get_model and get_result
// both go through _get_file_from_zip, which obtains the archive from _get_zandor_result_content. A
// KeyError on that path is replaced by an error that tells the user what is absent: the whole
// archive, the model or one load case.
constexpr const char* doc = R"(
    Performs an analysis with ZANDOR on a third-party worker. To start an analysis call the method
    :meth:`~.Brevan.execute`, with an appropriate timeout (in seconds). To retrieve the model call
    :meth:`get_model`, and to retrieve the results call :meth:`get_result` for the desired load
    case/combination, only after :meth:`~.Brevan.execute`.

    Exceptions which can be raised during calculation:

        - korvel.errors.ExecutionError: generic error. Error message provides more information

    Example:

    .. code-block:: python

        # serviceability load cases 1-3 and accidental load cases 4-6
        sls_cases = [1, 2, 3]
        acc_cases = [4, 5, 6]
        # ultimate load cases 7-9, made from 1-3
        uls_cases = [7, 8, 9]

        sls_optimization = EnergyOptimizationAction(sls_cases, goal=10000, accuracy=0.1)  # 10 kNm, 10 cm
        acc_optimization = EnergyOptimizationAction(acc_cases, goal=15000, accuracy=0.1)  # 15 kNm, 10 cm
        copy_loads = CopyNodalLoadAction(list(zip(sls_cases, uls_cases)), factor=1.5)  # ULS = SLS x 1.5
        write_results = WriteResultsAction(sls_cases + acc_cases + uls_cases)  # or can be left empty = all cases

        actions = [sls_optimization, acc_optimization, copy_loads, write_results]
        zandor_analysis = ZandorAnalysis(rfx_file=rfx_file, actions=actions)
        zandor_analysis.execute(timeout=300)
        model = zandor_analysis.get_model()
        result_case_1 = zandor_analysis.get_result(1)
        result_case_2 = zandor_analysis.get_result(2)
    )";

constexpr const char* init_doc = R"(
        :param rfx_file: ZANDOR input file
        :param actions: list of actions to be performed sequentially. Possible actions are:

            - EnergyOptimizationAction
            - CopyNodalLoadAction
            - WriteResultsAction (required for get_result)
        )";

constexpr const char* get_model_doc = R"(
        Get the model that is returned after the ZANDOR analysis.

        :param as_file: Return as BytesIO (default) or File ::version(v13.5.0)
        )";

constexpr const char* get_result_doc = R"(
        Get the nodal deformations (X, Y, Z) [m] and member internal forces (Location [m], My and Mz
        [Nm], Fy and Fz [N]) for a certain load case/combination number.

        :param load_case: number of the load case/combination to get the result for. A
            'WriteResultsAction' must have been performed on it.
        :param as_file: Return as BytesIO (default) or File ::version(v13.5.0)
        )";

/// __init__(self, rfx_file, actions)
py::object init(const rt::Args& a) {
    auto [self, rfx_file, actions] = a.unpack<3>();
    rt::super(a).attr("__init__"_py)("zandor"_py, 1);
    // Neither argument is checked here. Both are first used when the job content is generated, so
    // an unsuitable file or action shows up only then.
    self.attr("_rfx_file"_py) = rfx_file;
    self.attr("_actions"_py) = actions;
    return {};
}

/// _handle_execution_error(self, message): the messages of the ZANDOR worker.
py::object handle_execution_error(const rt::Args& a) {
    auto [self, message] = a.unpack<2>();
    py::object error = a.global("ExecutionError"_py);
    // A pair of the text for the user and the exception class. The four preparation failures below
    // share it, so they all give the same advice; only a failure of the analysis itself has its
    // own text.
    py::tuple input_error =
        py::make_tuple("Error creating ZANDOR input file, please check worker installation and permissions"_py, error);
    py::dict table;
    table["Error creating ZANDOR input"_py] = input_error;
    table["Error creating signature file"_py] = input_error;
    table["Error hashing file"_py] = input_error;
    table["Error signing hash"_py] = input_error;
    table["Error running ZANDOR analysis"_py] =
        py::make_tuple("Error running ZANDOR analysis, please check all inputs, license and server"_py, error);
    sj::raise_mapped(table, message);
    return {};
}

/// A file entry of the job content: {"filename", "type", "body"}.
py::dict file_entry(py::handle filename, py::handle type, py::handle body) {
    py::dict entry;
    entry["filename"_py] = filename;
    entry["type"_py] = type;
    entry["body"_py] = body;
    return entry;
}

/// The base64 text of the UTF-8 bytes of `json.dumps(value)`.
py::object json_body(const rt::Args& a, py::handle value) {
    py::object text = a.global("json"_py).attr("dumps"_py)(value);
    return sj::b64_text(a, text.attr("encode"_py)("utf-8"_py));
}

/// _generate_job_content(self): "model", "zandor_configs" (config<k>.json per action, from 1) and
/// "actions" (the ids, in the order the worker performs them).
py::object generate_job_content(const rt::Args& a) {
    py::object model_bytes = sj::input_bytes(a, a.attr("_rfx_file"_py));
    py::dict model = file_entry("input.rfx"_py, "rfx"_py, sj::b64_text(a, model_bytes));

    py::object actions = a.attr("_actions"_py);
    py::list configs;
    std::size_t position = 0;
    for (py::handle action : py::iter(actions)) {
        // The increment comes first, so the first action gets config1.json. The name carries the
        // position and not the action id, because two actions of the same class have equal ids and
        // would otherwise share a file name.
        const std::string filename = "config" + std::to_string(++position) + ".json";
        configs.append(file_entry(py::str(filename), "json"_py, json_body(a, action.attr("_config"_py))));
    }
    py::list ids;
    // A second walk in the same order, so the n-th id belongs to the n-th configuration file;
    // _actions must therefore be iterable more than once. For the four actions of the class
    // example the ids are [0, 0, 5, 4], next to config1.json up to config4.json.
    for (py::handle action : py::iter(actions)) ids.append(action.attr("_id"_py));
    py::dict ids_entry = file_entry("actions.json"_py, "json"_py, json_body(a, ids));

    return rt::call(a.global("_JobContent"_py))(rt::kw<"model">(model), rt::kw<"zandor_configs">(configs),
                                                rt::kw<"actions">(ids_entry));
}

/// Runs `read` and turns a KeyError it raises into `replacement()`, raised from None.
template <class Read, class Replacement>
py::object translate_key_error(Read read, Replacement replacement) {
    try {
        return read();
    } catch (py::error_already_set& e) {
        // Other exceptions pass through unchanged, among them the ExecutionError for an absent
        // archive, so that message is not overwritten by the one for an absent entry.
        if (!e.matches(PyExc_KeyError)) throw;
    }
    // Reached only after a KeyError. The replacement is a callable, so its exception is built only
    // when needed, and raising it from None hides the bare key name from the user's traceback.
    rt::raise_from(replacement(), py::none());
}

/// get_model(self, *, as_file=False): the archive entry "results.rfx".
py::object get_model(const rt::Args& a) {
    auto [self, as_file] = a.unpack<2>();
    // The KeyError translated here comes from zipfile when the archive has no entry of this name.
    return translate_key_error(
        [&] { return rt::call_method(self, "_get_file_from_zip"_py)("results.rfx"_py, rt::kw<"as_file">(as_file)); },
        [&] { return a.global("ExecutionError"_py)("Could not find model within the result file"_py); });
}

/// get_result(self, load_case, *, as_file=False): the archive entry "summary_<load_case>.json".
py::object get_result(const rt::Args& a) {
    auto [self, load_case, as_file] = a.unpack<3>();
    // Formatted once and used for both the entry name and the error message, so the two cannot
    // disagree.
    py::object number = a.global("format"_py)(load_case);
    // Load case 7 gives summary_7.json. The part before the number is the FilenamePrefix that
    // WriteResultsAction puts into its configuration.
    py::str name = rt::cat("summary_"_py, number, ".json"_py);
    return translate_key_error(
        [&] { return rt::call_method(self, "_get_file_from_zip"_py)(name, rt::kw<"as_file">(as_file)); },
        [&] {
            return a.global("ValueError"_py)(
                rt::cat("Could not find results for load case/combination "_py, number,
                        ". Perform a 'WriteResultsAction' on the desired load cases to make it available here."_py));
        });
}

/// _get_zandor_result_content(self): the result archive, decoded into a new BytesIO.
py::object get_zandor_result_content(const rt::Args& a) {
    py::object result = rt::call_method(a.self(), "_get_result_content"_py)();
    // Shared by the two ways in which the archive can be absent: a key that is not in the result,
    // and a body for which _get_file_body returns None.
    auto missing = [&] {
        return a.global("ExecutionError"_py)(
            "Zip-file with results not available. Call .execute() before calling .get_model() or .get_result()"_py);
    };
    // Only the two lookups are inside the translation; the call that fetches the result stands
    // before it, so its own errors are not reworded here.
    py::object body =
        translate_key_error([&] { return rt::getitem(rt::getitem(result, "model"_py), "body"_py); }, missing);
    py::object archive = a.global("_get_file_body"_py)(body);
    // The second case raises no KeyError, so it needs a test of its own; without it None would be
    // handed to ZipFile.
    if (archive.is_none()) rt::raise_from(missing(), py::none());
    return archive;
}

/// _get_file_from_zip(self, file_name, *, as_file): one entry of the result archive, read whole in
/// memory; the KeyError of zipfile for a name it does not hold passes to the caller.
py::object get_file_from_zip(const rt::Args& a) {
    auto [self, file_name, as_file] = a.unpack<3>();
    // Fetched and decoded anew on each call, so get_result(1) followed by get_result(2) opens the
    // archive twice and no state is shared between them.
    py::object archive = rt::call_method(self, "_get_zandor_result_content"_py)();
    py::object data = rt::with(a.global("ZipFile"_py)(archive), [&](py::handle zip) {
        // The entry is read to its end before the inner and then the outer with block close, so
        // the data stays usable after the archive is closed.
        return rt::with(zip.attr("open"_py)(file_name), [](py::handle entry) { return entry.attr("read"_py)(); });
    });
    // Both forms hold the same bytes; a new BytesIO stands at position 0, ready to be read.
    if (rt::truthy(as_file)) return a.global("File"_py).attr("from_data"_py)(data);
    return a.global("BytesIO"_py)(data);
}

}  // namespace zandor_analysis

void declare_zandor_analysis(rt::Module& m) {
    using namespace zandor_analysis;
    auto c = m.class_("ZandorAnalysis(Brevan)", doc);
    c.def("__init__", "self, rfx_file: Union[BytesIO, File], actions: List[ZandorAction]", init, init_doc);
    c.def("_handle_execution_error", "self, message: str -> None", handle_execution_error);
    c.def("_generate_job_content", "self -> _JobContent", generate_job_content);
    c.def("get_model", "self, *, as_file: bool = False -> Union[BytesIO, File]", get_model, get_model_doc);
    c.def("get_result", "self, load_case: int, *, as_file: bool = False -> Union[BytesIO, File]", get_result,
          get_result_doc);
    c.def("_get_zandor_result_content", "self -> BytesIO", get_zandor_result_content);
    // as_file has no default here, unlike in the two public methods, so each caller has to pass
    // its own value on.
    c.def("_get_file_from_zip", "self, file_name: str, *, as_file: bool -> Union[BytesIO, File]", get_file_from_zip);
    c.create();
}

}  // namespace korvel::external::zandor
