// cpp/runtime/include/korvel/rt.h — the shared runtime every korvel extension module is built on:
// function objects with real signatures, declarations from Python signature text, class creation
// through the metaclass the bases call for, lazy generators, body helpers and the module frame.
//
// A module source reads like the Python it declares:
//
//   KORVEL_MODULE(brevan, "korvel.external.brevan", nullptr) {
//     m.import("json");
//     m.from_import("..core", {"_Context", "File"});
//     auto c = m.class_("Brevan(ABC)", "Base class of an external analysis.");
//     c.attr("_multipart_job_content", py::bool_(false), "bool");
//     c.def("__init__", "self, queue_name: str, version: int", brevan::init);
//     c.def("execute", "self, timeout: int = 25 -> None", brevan::execute, doc);
//     c.create();
//   }
//
// Bodies take the bound arguments and return a new object (an empty object means None). They
// throw to raise: py::error_already_set, a pybind11 builtin exception, or rt::raise(...).
#pragma once

// pybind11's object API and calls only: <pybind11/pybind11.h> (module_, cpp_function, class_)
// would triple the compile time of every file that includes this one, and modules use none of it.
// detail/class.h defines what pybind11's internals (reached through cast.h) call; the rest that
// only pybind11.h defines is emitted once, by the runtime (src/pybind11_support.cpp).
#include <pybind11/cast.h>
#include <pybind11/detail/class.h>
#include <pybind11/gil.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel::rt {

namespace py = pybind11;

struct Function;

/// The bound arguments of one call, one slot per parameter in signature order (`*args` as a
/// tuple, `**kwargs` as a dict). Borrowed: valid for the duration of the body.
class Args {
public:
    Args(PyObject* const* slots, std::size_t count, Function* func) noexcept
        : slots_(slots), count_(count), func_(func) {}

    py::handle operator[](std::size_t i) const noexcept { return slots_[i]; }
    std::size_t size() const noexcept { return count_; }
    py::handle self() const noexcept { return slots_[0]; }

    /// The slots as a fixed-size array, for structured bindings:
    /// `auto [self, key, default_] = a.unpack<3>();`. Borrowed, like the slots. N must be the
    /// number of parameters: SystemError naming the function otherwise.
    template <std::size_t N>
    std::array<py::handle, N> unpack() const {
        if (N != count_) unpack_mismatch(N);
        std::array<py::handle, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = slots_[i];
        return out;
    }
    /// The same as new references, for values kept beyond the call (a closure, a generator state).
    template <std::size_t N>
    std::array<py::object, N> unpack_owned() const {
        if (N != count_) unpack_mismatch(N);
        std::array<py::object, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = py::reinterpret_borrow<py::object>(slots_[i]);
        return out;
    }

    /// A module-level name, looked up in the function's module namespace at call time (then in
    /// builtins), so that rebinding it in the module changes behaviour. NameError if absent.
    /// Pass an interned name: `a.global("munchify"_py)`.
    py::object global(py::handle name) const;
    /// The module namespace of the function.
    py::dict globals() const;
    /// The class the function was declared in (what zero-argument super() would use).
    py::object owner() const;
    /// The function object being called.
    py::handle function() const noexcept;

private:
    [[noreturn]] void unpack_mismatch(std::size_t wanted) const;
    PyObject* const* slots_;
    std::size_t count_;
    Function* func_;
};

using Body = std::function<py::object(const Args&)>;

/// Decorators applied to a declared function, innermost first: abstractmethod, then one of
/// staticmethod / classmethod / property. Combine with |: `Decorator::abstract | Decorator::class_method`.
enum class Decorator : std::uint32_t {
    none = 0,
    abstract = 1u << 0,
    static_method = 1u << 1,
    class_method = 1u << 2,
    property = 1u << 3,
};
constexpr Decorator operator|(Decorator a, Decorator b) {
    return static_cast<Decorator>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
/// Whether `set` includes `d`.
constexpr bool has(Decorator set, Decorator d) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(d)) != 0;
}

/// Optional parts of a declaration, named at the call site:
/// `c.def("from_dict", "cls, d: dict", body, {.doc = "...", .decorators = Decorator::class_method});`
struct Opts {
    const char* doc = nullptr;                   ///< docstring, or none
    Decorator decorators = Decorator::none;
    const char* returns = nullptr;               ///< return annotation of a property getter
    int line = 1;                                ///< first line recorded in the code object
};

/// Creates a function object. `signature` is a Python parameter list, optionally followed by
/// " -> <return annotation>", e.g. "self, key: str, *, buffer_size: int = 65536 -> Iterator[str]".
/// Annotations are kept as their text; defaults are evaluated once, in `globals`, seeing the
/// names of `scope` first (a class body's namespace, as a def in a class body does).
py::object make_function(const char* name, const char* qualname, const char* signature, Body body,
                         py::dict globals, const char* doc = nullptr, int line = 1,
                         py::handle scope = py::handle());

/// An inner function made while a body runs (a closure): its qualname is
/// "<outer qualname>.<locals>.<name>" and it shares the outer function's module namespace.
py::object make_closure(const Args& outer, const char* name, const char* signature, Body body,
                        const char* doc = nullptr);

/// The state of a generator: `next` gives the next item, or an empty object at the end, and may
/// throw; `close` runs once (at exhaustion, on failure, on close() or at collection). `held`
/// lists every Python object the state owns, so the cycle collector sees through the generator.
class GeneratorState {
public:
    virtual ~GeneratorState() = default;
    virtual py::object next() = 0;
    virtual void close() {}
    virtual void held(std::vector<py::handle>& out) const { (void)out; }
};

/// A lazy iterator that behaves like a generator: nothing runs before the first item is asked for.
py::object make_generator(const char* qualname, std::unique_ptr<GeneratorState> state);
/// The same for a state that owns no Python object (or none that can form a cycle).
py::object make_generator(const char* qualname, std::function<py::object()> next,
                          std::function<void()> close = {});

/// A module-level name looked up now in `globals` (then builtins): for state that outlives a call,
/// such as a generator's. NameError if absent.
py::object global(py::handle globals, py::handle name);

/// `bool(value)` through the object's own truth value (pybind11's caster refuses objects that
/// only define __len__).
bool truthy(py::handle value);
/// `item in container`.
bool contains(py::handle container, py::handle item);
/// `a, b, ... = value` with the interpreter's errors (unpack_iterable in ceval.c).
std::vector<py::object> unpack(py::handle value, std::size_t count);
/// The same for structured bindings: `auto [a, b] = rt::unpack<2>(pair);`
template <std::size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::vector<py::object> items = unpack(value, N);
    std::array<py::object, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = std::move(items[i]);
    return out;
}
/// The traceback of a caught Python exception, or None when it never ran through a frame.
py::object traceback(const py::error_already_set& e);
/// `with manager as entered: body(entered)`. As the with statement (PEP 343): __enter__ and
/// __exit__ come from the type, __exit__ sees a raised exception and may suppress it, in which
/// case the result is None.
py::object with(py::handle manager, const std::function<py::object(py::handle)>& body);

/// super(owner, self) for the function being called: rt::super(a).attr("__init__")(...).
py::object super(const Args& a);

/// Throws: raise `type(message)`.
[[noreturn]] void raise(py::handle type, const std::string& message);
/// Throws: raise `type(message)` with a message that is already Python text.
[[noreturn]] void raise(py::handle type, py::handle message);
/// `operator.index(value)` as a C++ integer: TypeError for a non-integer, OverflowError beyond
/// 64 bits.
long long index(py::handle value);
/// Throws: raise the given exception instance (or class).
[[noreturn]] void raise(py::handle exception);
/// warnings.warn(message, category, stacklevel), with `stacklevel` as the same call in Python would
/// give it (2: the caller of the function); throws if the warning is turned into an error.
void warn(const std::string& message, py::handle category = PyExc_UserWarning, int stacklevel = 1);
/// repr() of a float as the interpreter writes it.
std::string float_repr(double value);


// ---- Constant names and texts ----------------------------------------------------------------

/// A string literal as a template argument (what `_py` below is keyed on).
template <std::size_t N>
struct Literal {
    char text[N];
    consteval Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

/// A new interned Python string from UTF-8 text; throws on failure.
PyObject* intern_text(const char* text, std::size_t size);

/// The interned Python string of a literal, made on first use and kept for the life of the
/// process, as CPython keeps its own identifiers. Interned keys match instance and module
/// dictionaries by identity, so `self.attr("_data"_py)` costs what Python's `self._data` does.
template <Literal L>
py::handle interned() {
    static PyObject* const value = intern_text(L.text, sizeof(L.text) - 1);
    return value;
}

// ---- Python semantics for bodies ------------------------------------------------------------
// Each helper behaves as the Python expression in its comment, errors and texts included.

/// `import name` for a dotted name, returning the named module itself (not the top package).
py::object import(const char* name);
/// `str(value)`: the interpreter's str(), so a str subclass gives an exact str as Python does.
py::str str(py::handle value);
/// `repr(value)`.
py::str repr(py::handle value);

namespace detail {
inline py::object piece(py::handle value) { return str(value); }
py::object piece(std::string_view text);
inline py::object piece(const char* text) { return piece(std::string_view(text)); }
inline py::object piece(const std::string& text) { return piece(std::string_view(text)); }
py::str join(PyObject* const* pieces, std::size_t count);
}  // namespace detail

/// `str(a) + str(b) + ...` (an f-string): Python objects go through str(), C++ text is UTF-8.
/// Pieces are evaluated left to right, as the expression would.
template <class... Pieces>
py::str cat(const Pieces&... pieces) {
    py::object parts[] = {detail::piece(pieces)...};
    PyObject* raw[sizeof...(Pieces)];
    for (std::size_t i = 0; i < sizeof...(Pieces); ++i) raw[i] = parts[i].ptr();
    return detail::join(raw, sizeof...(Pieces));
}

/// `a <op> b` as an expression: the object the comparison returns (op is Py_EQ, Py_LT, ...).
py::object compare(py::handle a, py::handle b, int op);
/// The truth of `a == b` as an `if` tests it: __eq__ runs even for one object (no identity
/// shortcut, unlike `in` and list.index).
bool eq(py::handle a, py::handle b);
bool ne(py::handle a, py::handle b);  ///< truth of `a != b`
bool lt(py::handle a, py::handle b);  ///< truth of `a < b`
bool le(py::handle a, py::handle b);  ///< truth of `a <= b`
bool gt(py::handle a, py::handle b);  ///< truth of `a > b`
bool ge(py::handle a, py::handle b);  ///< truth of `a >= b`
/// `isinstance(value, types)`; honours __instancecheck__ and a `__class__` of its own.
bool isinstance(py::handle value, py::handle types);
/// `getattr(obj, name, default)`.
py::object getattr(py::handle obj, py::handle name, py::handle default_);
/// `hasattr(obj, name)`.
bool hasattr(py::handle obj, py::handle name);
/// `obj[key]`.
py::object getitem(py::handle obj, py::handle key);
/// `obj[key] = value`.
void setitem(py::handle obj, py::handle key, py::handle value);
/// `del obj[key]`.
void delitem(py::handle obj, py::handle key);
/// `{**a, **b}`.
py::dict merged(py::handle a, py::handle b);
/// `next(iterator)`, or an empty object at the end (StopIteration is not raised).
py::object next(py::handle iterator);
/// `list(iterable)` as C++ values, in order.
std::vector<py::object> items(py::handle iterable);
/// `target[:] = items` on a list, keeping the list object.
void assign(py::handle target, const std::vector<py::object>& items);

// ---- Work without the GIL ---------------------------------------------------------------------

/// Below this much work (bytes scanned) a loop keeps the GIL: a release and re-acquire costs a
/// thread switch, and with a busy second thread each re-acquire waits a switch interval
/// (bench/gil_release.py).
inline constexpr std::size_t nogil_min_bytes = std::size_t{1} << 20;

/// Runs `work` (which touches no Python object) with the GIL released when `size` is at least
/// nogil_min_bytes. The GIL is taken back in ordinary code, not in a destructor, so a daemon
/// thread ended at interpreter exit unwinds from here as from any Python call.
template <class F>
decltype(auto) without_gil(std::size_t size, F&& work) {
    if (size < nogil_min_bytes) return work();
    PyThreadState* saved = PyEval_SaveThread();
    if constexpr (std::is_void_v<decltype(work())>) {
        try {
            work();
        } catch (...) {
            PyEval_RestoreThread(saved);
            throw;
        }
        PyEval_RestoreThread(saved);
    } else {
        try {
            auto result = work();
            PyEval_RestoreThread(saved);
            return result;
        } catch (...) {
            PyEval_RestoreThread(saved);
            throw;
        }
    }
}

class Module;

/// A class being declared: a namespace prepared by the metaclass's __prepare__, filled in source
/// order, then created by calling the metaclass. Nested classes are declared with class_() on it.
///
/// As in a class body, `__init_subclass__` and `__class_getitem__` must be declared with
/// `class_method` (type() wraps only a plain def itself); `__new__` works as declared.
class ClassBuilder {
public:
    ClassBuilder& attr(const char* name, py::handle value, const char* annotation = nullptr);
    /// An attribute whose value is a Python expression, evaluated as in the class body.
    ClassBuilder& attr_eval(const char* name, const char* expression, const char* annotation = nullptr);
    ClassBuilder& def(const char* name, const char* signature, Body body, Opts opts = {});
    ClassBuilder& def(const char* name, const char* signature, Body body, const char* doc);
    /// A property with a getter ("self" -> opts.returns) and optionally a setter ("self, value").
    /// Of the decorators only `abstract` applies.
    ClassBuilder& property(const char* name, Body getter, Body setter = nullptr, Opts opts = {});
    /// A nested class; create() binds it in this namespace.
    ClassBuilder class_(const char* header, const char* doc = nullptr);
    /// The namespace being filled (for aliases inside the class body).
    py::object get(const char* name) const;
    /// Creates the class through its metaclass, records it as the owner of its functions and
    /// binds it in the enclosing namespace. Returns the class.
    py::object create();

    ClassBuilder(ClassBuilder&&) noexcept;
    ~ClassBuilder();

    struct State;  ///< defined in the runtime

private:
    friend class Module;
    explicit ClassBuilder(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

/// The module being initialised.
class Module {
public:
    Module(py::object module, const char* path);

    /// `import <name>` (binds the top-level package) or `import <name> as <as>`.
    void import(const char* name, const char* as = nullptr);
    /// `from <source> import <names>`; leading dots make it relative to the package. A name that
    /// the source lacks may be an already loaded submodule; otherwise ImportError
    /// "cannot import name <name>".
    void from_import(const char* source, std::initializer_list<const char*> names);
    /// `from <source> import <name> as <as>`.
    void from_import_as(const char* source, const char* name, const char* as);
    /// Runs `body` inside `with warnings.catch_warnings(): warnings.simplefilter("ignore")`.
    void with_warnings_ignored(const std::function<void()>& body);

    void set(const char* name, py::handle value);
    /// `__all__ = [names...]`.
    void set_all(std::initializer_list<const char*> names);
    py::object get(const char* name) const;
    /// Evaluates a Python expression in the module namespace (bases, type aliases, defaults).
    py::object eval(const char* expression) const;

    ClassBuilder class_(const char* header, const char* doc = nullptr);
    /// A module-level function; of the decorators only `abstract` applies (others raise).
    py::object def(const char* name, const char* signature, Body body, Opts opts = {});
    py::object def(const char* name, const char* signature, Body body, const char* doc);

    py::object module;
    py::dict ns;
    std::string path;  ///< source path recorded in code objects, e.g. "korvel/external/brevan"
};

/// Module frame: multi-phase initialisation with the re-initialisation guard, the interpreter
/// version check and the "init <name>" traceback entry. Used through KORVEL_MODULE.
struct ModuleFrame {
    const char* short_name;
    const char* full_name;
    const char* doc;
    void (*exec)(Module&);
    PyObject* initialised = nullptr;  ///< owned; the module of the successful (or running) init
    PyModuleDef def{};
    PyModuleDef_Slot slots[3]{};

    PyObject* init();
};

int frame_exec(ModuleFrame& frame, PyObject* module) noexcept;
PyObject* frame_create(ModuleFrame& frame, PyObject* spec) noexcept;

}  // namespace korvel::rt

namespace korvel {
/// `"name"_py`: the interned Python string of a constant name or text, made once (rt::interned).
template <rt::Literal L>
pybind11::handle operator""_py() {
    return rt::interned<L>();
}
}  // namespace korvel

/// Declares an extension module: KORVEL_MODULE(brevan, "korvel.external.brevan", doc) { ... }
/// The block receives `korvel::rt::Module& m`.
#define KORVEL_MODULE(short_name_, full_name_, doc_)                                              \
    static void korvel_exec_##short_name_(::korvel::rt::Module& m);                               \
    static ::korvel::rt::ModuleFrame korvel_frame_##short_name_{#short_name_, full_name_, doc_,   \
                                                               &korvel_exec_##short_name_};       \
    PyMODINIT_FUNC PyInit_##short_name_() { return korvel_frame_##short_name_.init(); } \
    static void korvel_exec_##short_name_([[maybe_unused]] ::korvel::rt::Module& m)
