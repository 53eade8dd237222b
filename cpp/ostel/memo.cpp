// cpp/ostel/memo.cpp — the module functions of korvel.ostel: the memo key `_serialize_target`, the
// read memoiser `_memoize` that fifteen `_API` reads wear, and the pager `_iter_paginated_response`.
#include "ostel.h"

#include <memory>
#include <vector>

namespace korvel::ostel {

namespace {

/// Entries the read cache keeps; the oldest stored goes first.
constexpr py::ssize_t cache_bound = 10;

/// _serialize_target(fun, args, kwargs): "api-memoize-" + the MD5 of the sorted JSON of the call.
py::object serialize_target_(const Args& a) {
    auto [fun, args, kwargs] = a.unpack<3>();
    py::dict target;
    target["name"_py] = fun.attr("__name__"_py);
    target["api_instance"_py] = rt::getitem(args, py::int_(0)).attr("__dict__"_py);
    py::object after_client = py::reinterpret_steal<py::object>(PySlice_New(py::int_(1).ptr(), nullptr, nullptr));
    if (!after_client) throw py::error_already_set();
    target["args"_py] = rt::getitem(args, after_client);
    target["kwargs"_py] = kwargs;
    py::object text = rt::call_method(a.global("json"_py), "dumps"_py)(target, rt::kw<"sort_keys">(true));
    py::object digest =
        a.global("hashlib"_py).attr("md5"_py)(text.attr("encode"_py)("utf-8"_py)).attr("hexdigest"_py)();
    return rt::cat("api-memoize-"_py, digest);
}

/// The stored result under `key`, or an empty object when the cache has none.
py::object lookup(py::handle cache, py::handle key) {
    try {
        return rt::getitem(cache, key);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        return {};
    }
}

/// wrapped_fun(*args, **kwargs), the wrapper _memoize makes around `fun`, with the cache.
py::object wrapped_fun_(const Args& w) {
    auto [args, kwargs] = w.unpack<2>();
    auto [fun, cache] = w.captured<2>();
    py::object serialize = w.global("_serialize_target"_py);
    py::object key;
    try {
        key = serialize(fun, args, kwargs);
    } catch (py::error_already_set& e) {
        // An argument without a JSON form: the call simply goes uncached.
        if (!e.matches(PyExc_TypeError)) throw;
        return fun(*py::reinterpret_borrow<py::tuple>(args), **py::reinterpret_borrow<py::dict>(kwargs));
    }
    if (py::object hit = lookup(cache, key)) return hit;
    // A read with parameters also answers the same read without them (only for False itself).
    PyObject* include_params = PyDict_GetItemWithError(kwargs.ptr(), "include_params"_py.ptr());
    if (!include_params && PyErr_Occurred()) throw py::error_already_set();
    if (include_params == Py_False) {
        py::dict with_params = py::reinterpret_borrow<py::dict>(kwargs).attr("copy"_py)();
        with_params["include_params"_py] = py::bool_(true);
        if (py::object hit = lookup(cache, serialize(fun, args, with_params))) return hit;
    }
    py::object result = fun(*py::reinterpret_borrow<py::tuple>(args), **py::reinterpret_borrow<py::dict>(kwargs));
    rt::setitem(cache, key, result);
    if (py::len(cache) > static_cast<std::size_t>(cache_bound))
        rt::call_method(cache, "popitem"_py)(rt::kw<"last">(false));
    return result;
}

/// _memoize(fun): a wrapper that answers repeated calls from the job's read cache.
py::object memoize_(const Args& a) {
    // Taken once: every wrapper keeps this very mapping, which the job context empties in place.
    py::object cache = a.global("_Context"_py).attr("api_local_cache"_py);
    return rt::make_closure(a, "wrapped_fun", "*args: Any, **kwargs: Any -> Any", wrapped_fun_, {a[0], cache});
}

/// The state of one `_iter_paginated_response` stream.
struct Pager final : rt::GeneratorState {
    Pager(py::handle f_, py::handle kwargs_, py::handle globals_)
        : f(hold(f_)), kwargs(hold(kwargs_)), globals(hold(globals_)) {}
    py::handle f, kwargs, globals;
    /// Iterator over the items of the current page, released once the page is done.
    py::object page;
    py::object offset;
    py::object limit;
    bool started = false;
    bool finished = false;

    void close() override { page = py::object(); }
    // A page's items may lead back to the generator.
    void traverse(rt::Visitor& visit) const noexcept override {
        visit(page);
        visit(offset);
        visit(limit);
    }

    py::object next() override {
        if (!started) {
            started = true;
            for (py::handle name : {"limit"_py, "offset"_py}) {
                if (rt::contains(kwargs, name)) duplicate(name);
            }
            limit = rt::global(globals, "_DEFAULT_PAGINATION_LIMIT"_py);
            offset = py::int_(0);
        }
        for (;;) {
            if (page) {
                if (py::object item = rt::next(page)) return item;
                page = py::object();
            }
            if (finished) return {};
            py::dict call_kwargs = kwargs.attr("copy"_py)();
            call_kwargs["limit"_py] = limit;
            call_kwargs["offset"_py] = offset;
            auto [total_no, objects] = rt::unpack<2>(f(**call_kwargs));
            const std::size_t received = py::len(objects);
            page = py::reinterpret_steal<py::object>(PyObject_GetIter(objects.ptr()));
            if (!page) throw py::error_already_set();
            // The offset moves by what arrived, so a short page never makes the stream skip items.
            offset = offset + py::int_(received);
            finished = received == 0 || rt::ge(offset, total_no);
        }
    }

    /// The TypeError of `f(limit=..., offset=..., **kwargs)` when kwargs names one of the two.
    [[noreturn]] void duplicate(py::handle name) const {
        py::object qualname = rt::getattr(f, "__qualname__"_py, py::none());
        py::object shown = qualname.is_none() ? py::object(rt::str(f)) : py::object(qualname);
        rt::raise(PyExc_TypeError, rt::cat(shown, "() got multiple values for keyword argument '", name, "'"));
    }
};

/// _iter_paginated_response(f, **kwargs): the items of every page of `f`, fetched as consumed.
py::object iter_paginated_response_(const Args& a) {
    auto [f, kwargs] = a.unpack<2>();
    return rt::make_generator(a, std::make_unique<Pager>(f, kwargs, a.globals()));
}

}  // namespace

void declare_module_functions(rt::Module& m) {
    m.def("_serialize_target", "fun: Callable, args: tuple, kwargs: dict -> str", serialize_target_,
          "\n    Differences w.r.t. utils._serialize_target:"
          "\n"
          "\n    - it does not add the path of the function, as it is only used on `_API`;"
          "\n    - it adds an `api_instance` key to the serialized object."
          "\n    ");
    m.def("_memoize", "fun: Callable -> Callable", memoize_,
          "Inspired by utils.memoize, specialized for use on _API methods."
          "\n"
          "\n    Differences w.r.t. utils.memoize:"
          "\n"
          "\n    - only for use on methods of `_API`;"
          "\n    - works on results that cannot be serialized;"
          "\n    - the cache is kept in memory only, and is meant to last during one job."
          "\n"
          "\n    .. warning:: memo keys differ depending on whether an argument is passed positionally or by"
          "\n      keyword: `f(1, y=2)` and `f(x=1, y=2)` are two different entries. Use keyword-only functions."
          "\n    ");
    m.def("_iter_paginated_response", "f: Callable[..., Tuple[int, Sequence[Any]]], **kwargs: Any -> Iterator[Any]",
          iter_paginated_response_);
}

}  // namespace korvel::ostel
