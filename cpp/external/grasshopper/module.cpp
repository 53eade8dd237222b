// cpp/external/grasshopper/module.cpp — korvel.external.grasshopper: GrasshopperAnalysis, the
// worker job that runs a Grasshopper definition, and the conversion of its input parameters into
// Grasshopper data trees (_DataTree, _index_of_branch, _convert_dict_to_gh_trees).
#include <korvel/rt.h>

namespace korvel::external::grasshopper {

namespace py = pybind11;
namespace rt = korvel::rt;

namespace grasshopper_analysis {

py::object init(const rt::Args& a) {
    auto [self, script, input_parameters] = a.unpack<3>();
    // The base initialiser is taken from `Brevan` itself and not through super, so self has to be
    // passed by hand.
    py::object base_init = a.global("Brevan"_py).attr("__init__"_py);
    rt::call(base_init)(self, rt::kw<"queue_name">("grasshopper"_py), rt::kw<"version">(1));
    // Only the reference is stored. The script's bytes are read when the job content is generated,
    // unlike the input parameters, which are converted right here.
    self.attr("script"_py) = script;
    // Converted once, here: later changes to the caller's dictionary do not reach the job.
    self.attr("_input_trees"_py) = rt::truthy(input_parameters)
                                       ? a.global("_convert_dict_to_gh_trees"_py)(input_parameters)
                                       : py::object(py::dict());
    return {};
}

py::object generate_job_content(const rt::Args& a) {
    py::object script_bytes = a.attr("script"_py).attr("getvalue_binary"_py)();
    py::object b64encode = a.global("base64"_py).attr("b64encode"_py);
    // `b64encode` returns bytes, and decoding turns them into text for the job. Base64 output is
    // pure ASCII, so this step cannot fail: the bytes abc become the string YWJj.
    py::object algo = b64encode(script_bytes).attr("decode"_py)("utf-8"_py);
    py::list values;
    // `_input_trees` is a list of trees, or an empty dict when no parameters were given; iterating
    // either works, and the dict simply yields no values. Each tree contributes its `data`
    // dictionary itself, not a copy, in the order of the input parameters.
    for (py::handle tree : a.attr("_input_trees"_py)) values.append(tree.attr("data"_py));
    return rt::call(a.global("_JobContent"_py))(rt::kw<"algo">(algo), rt::kw<"pointer">(py::none()),
                                                rt::kw<"values">(values));
}

// Asks for the result content on every call and keeps nothing. "output" is indexed without a
// default, so a result dictionary lacking it raises KeyError instead of returning None.
py::object get_output(const rt::Args& a) { return rt::call_method(a.self(), "_get_result_content"_py)()["output"_py]; }

}  // namespace grasshopper_analysis

namespace data_tree {

py::object init(const rt::Args& a) {
    auto [self, name] = a.unpack<2>();
    // This dictionary goes into the job unchanged, so its key names are part of the job's format.
    // A new tree has its name and no branches; `append` fills "InnerTree".
    py::dict data;
    data["ParamName"_py] = name;
    data["InnerTree"_py] = py::dict();
    self.attr("data"_py) = data;
    return {};
}

// Adds one branch: path [0, 1, 1] with items [5, 6] stores [{"data": 5}, {"data": 6}] under the
// key "0;1;1".
py::object append(const rt::Args& a) {
    auto [self, path, items] = a.unpack<3>();
    // The key joins the elements' texts with ";", but a leading empty text leaves no trace: the
    // separator is only added once the key is non-empty.
    py::object key = py::str();
    for (py::handle element : path) {
        py::str text = rt::str(element);
        key = py::len(key) == 0 ? py::object(text) : py::object(rt::cat(key, ";"_py, text));
    }
    // An empty `items` still creates the branch, with an empty list of records.
    py::list records;
    for (py::handle item : items) {
        py::dict record;
        record["data"_py] = item;
        records.append(record);
    }
    // Plain assignment, so a second call with an equal path replaces the earlier records and does
    // not extend them.
    a.attr("data"_py)["InnerTree"_py][key] = records;
    return {};
}

}  // namespace data_tree

// Collects each run of digits as one integer and ignores everything between them: "{0;1;1}" gives
// [0, 1, 1] and "{10;2}" gives [10, 2]. A minus sign is dropped like any other separator, and text
// without digits gives an empty list.
py::object index_of_branch(const rt::Args& a) {
    py::object to_int = a.global("int"_py);
    py::object findall = a.global("re"_py).attr("findall"_py);
    py::list out;
    for (py::handle digits : findall("\\d+"_py, a[0])) out.append(to_int(digits));
    return out;
}

// Makes one tree per entry, in the dictionary's order. A dictionary value becomes one branch per
// key; any other value becomes a single branch, whose items depend on the value's type.
py::object convert_dict_to_gh_trees(const rt::Args& a) {
    py::object dict_type = a.global("dict"_py);
    py::object bool_type = a.global("bool"_py);
    py::object list_type = a.global("list"_py);
    py::object new_tree = a.global("_DataTree"_py);
    py::object index_of_branch = a.global("_index_of_branch"_py);
    // The path's only element is the text "{0}", braces included, and it does not pass through
    // `_index_of_branch`. The resulting key is "{0}", whereas a dictionary branch written "{0}" is
    // stored under "0".
    auto single_branch = [] {
        py::list path;
        path.append("{0}"_py);
        return path;
    };
    py::list trees;
    for (py::handle pair : a[0].attr("items"_py)()) {
        auto [key, value] = rt::unpack<2>(pair);
        py::object tree = new_tree(key);
        if (rt::isinstance(value, dict_type)) {
            for (py::handle branch_pair : value.attr("items"_py)()) {
                auto [branch, items] = rt::unpack<2>(branch_pair);
                // Only the first item decides: dictionaries give their "data", anything else
                // its text, for every item of the branch.
                py::object first = items[py::int_(0)];
                // Since the first item has already been taken, a branch needs at least one: an
                // empty list raises IndexError before this point. Different spellings of a branch
                // can give the same path, such as "{0;1}" and "0,1", and then the later one wins
                // in `append`.
                py::object path = index_of_branch(branch);
                // [1, 2, 3] becomes the texts "1", "2", "3", while [{"data": 4}, {"data": 5}]
                // becomes 4, 5 with their types kept. The items of a branch must not be mixed:
                // after a leading dictionary, a plain number fails on the "data" lookup.
                const bool records = rt::isinstance(first, dict_type);
                py::list converted;
                for (py::handle item : items) {
                    converted.append(records ? py::object(item["data"_py]) : py::object(rt::str(item)));
                }
                // `append` wraps each converted item in a record again, so items that came in as
                // dictionaries keep only their "data" and lose any other keys.
                tree.attr("append"_py)(path, converted);
            }
        } else if (rt::isinstance(value, bool_type)) {
            // A bool stays a bool. Without this case it would reach the last one and be sent as
            // the text "True" or "False".
            py::list single;
            single.append(value);
            tree.attr("append"_py)(single_branch(), single);
        } else if (rt::isinstance(value, list_type)) {
            // List items are passed on as they are, so [1, 2, 3] keeps its integers, unlike the
            // same list inside a dictionary branch. An empty list is accepted and gives a branch
            // without records.
            tree.attr("append"_py)(single_branch(), value);
        } else {
            // Everything else, numbers and None included, is sent as text: 1 becomes "1" and None
            // becomes "None".
            py::list single;
            single.append(rt::str(value));
            tree.attr("append"_py)(single_branch(), single);
        }
        trees.append(tree);
    }
    return trees;
}

}  // namespace korvel::external::grasshopper

using namespace korvel::external::grasshopper;

// `GrasshopperAnalysis` can be declared ahead of `_DataTree` and the two helper functions because
// its methods look these names up when they are called, not when the class is created. `Brevan` is
// different: it is the base class and has to be imported first.
KORVEL_MODULE(grasshopper, "korvel.external.grasshopper", nullptr) {
    m.import("base64");
    m.import("re");
    m.from_import(".brevan", {"Brevan", "_JobContent"});
    m.from_import("..core", {"File"});
    m.set_all({"GrasshopperAnalysis"});

    auto c =
        m.class_("GrasshopperAnalysis(Brevan)",
                 "::version(v14.8.0)\n"
                 "\n"
                 "Performs an analysis using Grasshopper on a remote server by means of a worker. The analysis is\n"
                 "started with `Brevan.execute` and an appropriate timeout (in seconds); the output is retrieved\n"
                 "with `get_output`.\n"
                 "\n"
                 "Example usage:\n"
                 "\n"
                 ".. code-block:: python\n"
                 "\n"
                 "    script = kor.File.from_path(Path(__file__).parent / \"definition.gh\")\n"
                 "    input_parameters = {\n"
                 "        \"my_int\": 1,\n"
                 "        \"my_bool\": True,\n"
                 "        \"my_string\": \"test\",\n"
                 "        \"my_list\": [1, 2, 3],\n"
                 "        \"my_dict\": {\"{0;0;0}\": [1], \"{0;1;1}\": [1, 2, 3]},\n"
                 "    }\n"
                 "    analysis = GrasshopperAnalysis(script=script, input_parameters=input_parameters)\n"
                 "    analysis.execute(timeout=10)\n"
                 "    output = analysis.get_output()\n"
                 "\n"
                 "Exceptions which can be raised during calculation:\n"
                 "\n"
                 "    - korvel.errors.ExecutionError: generic error. Error message provides more information\n");
    // Both arguments are keyword-only. `script` has no default and must be given, while leaving
    // out `input_parameters` produces a job with an empty list of values.
    c.def("__init__", "self, *, script: File, input_parameters: Dict[str, Any] = None", grasshopper_analysis::init,
          "\n"
          ":param script: The Grasshopper script (.gh).\n"
          ":param input_parameters: The input parameters passed to the Grasshopper script. The key names are\n"
          "    matched with the Hops parameter names in Grasshopper and substituted accordingly.\n");
    c.def("_generate_job_content", "self -> _JobContent", grasshopper_analysis::generate_job_content);
    c.def("get_output", "self -> dict", grasshopper_analysis::get_output,
          "\n"
          "Retrieves the output generated by running the Grasshopper analysis. Call `Brevan.execute` first.\n"
          "\n"
          "The output is a dictionary with the members:\n"
          "\n"
          "    - absolutetolerance (float)\n"
          "    - angletolerance (float)\n"
          "    - modelunits (str)\n"
          "    - algo (str)\n"
          "    - pointer (str)\n"
          "    - cachesolve (bool)\n"
          "    - recursionlevel (int)\n"
          "    - values (list of dict)\n"
          "    - warnings (list of str)\n"
          "    - errors (list of str)\n");
    c.create();

    auto t = m.class_("_DataTree");
    t.def("__init__", "self, name: str", data_tree::init);
    t.def("append", "self, path: list, items: list -> None", data_tree::append,
          "\n"
          "Appends a path to the tree.\n"
          "\n"
          ":param path: list of integers defining a path\n"
          ":param items: list of data to add\n");
    t.create();

    // The names registered here and for `_DataTree` are the strings the C++ code uses for its
    // lookups, so renaming one means changing the matching `a.global` call as well.
    m.def("_index_of_branch", "branch_input: str -> List[int]", index_of_branch,
          "Translate a branch index to a list of integers");
    m.def("_convert_dict_to_gh_trees", "d: dict -> List[_DataTree]", convert_dict_to_gh_trees,
          "\n"
          "Takes a dict whose keys match the Hops parameter names in Grasshopper and converts it to a list of\n"
          "Grasshopper data trees.\n");
}
