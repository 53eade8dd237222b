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
// Each feature in a few lines (tests/runtime/ext/features.cpp declares every one, and
// tests/runtime compares each with the same Python):
//
//   Enumerations and metaclasses: the header is that of the class statement.
//     auto c = m.class_("Color(Enum)", "Primary colours.");
//     c.attr("RED", py::int_(1));
//     c.attr_eval("CRIMSON", "RED");  // evaluated as in the class body: an alias of RED
//     c.create();
//     auto s = m.class_("Shape(metaclass=ABCMeta)");
//     s.def("area", "self -> float", area, {.decorators = rt::Decorator::abstract});
//
//   Nested classes: declared on the enclosing class, created before it.
//     auto inner = outer.class_("Inner", "Nested once.");
//     inner.def("where", "self -> str", where);
//     inner.create();  // binds Outer.Inner
//
//   Properties with setters, classmethods, staticmethods:
//     c.property("balance", balance, set_balance, {.doc = "The balance.", .returns = "int"});
//     c.def("create", "cls, *names: str -> Registry", create, {.decorators = rt::Decorator::class_method});
//     c.def("normalise", "name: str -> str", normalise, {.decorators = rt::Decorator::static_method});
//
//   Parameters of every kind; the slots follow co_varnames, keyword-only before *args:
//     m.def("f", "x, /, c: int = MISSING, *args: str, d, **kwargs -> dict", f);
//     auto [x, c, d, args, kwargs] = a.unpack<5>();  // any other count: SystemError naming f
//
//   Module names looked up at each call, constant names made once:
//     return x * a.global("FACTOR"_py);  // rebinding FACTOR in the module changes the result
//     self.attr("_balance"_py) = value;
//     return a.attr("_balance"_py);      // self._balance, the type's lookup remembered per version
//
//   super() for the class the body was declared in, also under a Python subclass:
//     return rt::cat(rt::super(a).attr("greet"_py)(greeting), "!");
//
//   A closure, qualname "make_counter.<locals>.step": the Python objects its body captures are
//   the function's, as a def's free variables are its cells, so the collector sees them:
//     auto [start] = a.unpack<1>();
//     return rt::make_closure(a, "step", "by: int = 1 -> int", step, {start});
//     // in step:  auto [count] = b.captured<1>();  b.set_captured(0, count + by);
//
//   A generator: a state with next() (an empty object at the end) and close() (run once: at the
//   end, on failure, on close() or at collection), which shows the collector what it owns (see
//   GeneratorState):
//     return rt::make_generator("walk", std::move(state));
//
//   A C++ object that Python code holds and passes around (a stand-in), owned by a Python object
//   that shows the collector what it holds (see Traversable):
//     py::object holder = rt::make_holder(std::move(section));
//     Section& s = rt::held<Section>(holder);
//
//   Recursion over Python data that may hold itself: RecursionError at the limit or near the end
//   of the C stack.
//     rt::RecursionGuard guard(" while checking the tree");
//
//   Warnings, errors and Python's expressions:
//     rt::warn("f is deprecated", PyExc_DeprecationWarning, 2);  // attributed to f's caller
//     if (rt::lt(value, zero)) rt::raise(PyExc_ValueError, "balance cannot be negative");
//     return rt::cat(self.attr("name"_py), " is ", self.attr("value"_py));  // f"{self.name} is {self.value}"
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

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// 3.9 lacks the new-reference helpers that 3.10 added; the same inline functions stand in, under
// the interpreter's names, so that the runtime and the modules read alike on every version.
#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* korvel_new_ref(PyObject* obj) {
    Py_INCREF(obj);
    return obj;
}
static inline PyObject* korvel_xnew_ref(PyObject* obj) {
    Py_XINCREF(obj);
    return obj;
}
#define Py_NewRef(obj) korvel_new_ref((PyObject*)(obj))
#define Py_XNewRef(obj) korvel_xnew_ref((PyObject*)(obj))
#endif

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
    /// The same as new references, for values kept beyond the call.
    template <std::size_t N>
    std::array<py::object, N> unpack_owned() const {
        if (N != count_) unpack_mismatch(N);
        std::array<py::object, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = py::reinterpret_borrow<py::object>(slots_[i]);
        return out;
    }

    /// What the body captured (make_function's `captures`), as new references in their order:
    /// `auto [fun, cache] = a.captured<2>();`. N must be their number: SystemError naming the
    /// function otherwise.
    template <std::size_t N>
    std::array<py::object, N> captured() const {
        PyObject* const* items = captures(N);
        std::array<py::object, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = py::reinterpret_borrow<py::object>(items[i]);
        return out;
    }
    /// Rebinds the captured object at `index` (a `nonlocal` assignment): later calls see `value`.
    void set_captured(std::size_t index, py::handle value) const;

    /// The slots from `first` to `end` (excluded; to the last by default) as a new tuple, made
    /// whole at once (rt::tuple_of): `rt::super(a).attr("__init__"_py)(*a.slice(1, 3))`.
    py::tuple slice(std::size_t first, std::size_t end = static_cast<std::size_t>(-1)) const;

    /// `self.<name>`: what `rt::getattr(a.self(), name)` gives, faster. The function remembers, per
    /// name and per version of the type of self, whether the type has a data descriptor of that
    /// name (a property, a slot); when it has none, the instance dict is read directly, as the
    /// interpreter's specialised attribute read does, for objects of the classes this module
    /// declared and of classes whose instances have a dict of their own (an app's plain classes
    /// keep the generic lookup: see CONTRIBUTING.md). The first four names a function reads are
    /// remembered; further ones take the generic lookup. Pass an interned name: `a.attr("_data"_py)`.
    py::object attr(py::handle name) const;
    /// A module-level name, looked up in the function's module namespace at call time (then in
    /// that module's builtins, as a def's), so that rebinding it in the module changes behaviour.
    /// NameError if absent.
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
    /// The captured objects, borrowed; throws unless there are `wanted` of them.
    PyObject* const* captures(std::size_t wanted) const;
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
    const char* doc = nullptr;  ///< docstring, or none
    Decorator decorators = Decorator::none;
    const char* returns = nullptr;  ///< return annotation of a property getter
    int line = 1;                   ///< first line recorded in the code object
};

/// Creates a function object. `signature` is a Python parameter list, optionally followed by
/// " -> <return annotation>", e.g. "self, key: str, *, buffer_size: int = 65536 -> Iterator[str]".
/// Annotations are kept as their text; defaults are evaluated once, in `globals`, seeing the
/// names of `scope` first (a class body's namespace, as a def in a class body does).
///
/// `captures` are the Python objects the body works on beyond its arguments: the function keeps
/// them, the cycle collector sees them there, and the body reads them with Args::captured. A
/// body never keeps a Python object of its own (a py::object in a lambda), which the collector
/// could not see: a cycle through it would never be collected. (A body made at import may keep
/// interned names and module constants, which live as long as the module and its functions.)
/// Once the collector has broken a cycle through the function, calling it raises ReferenceError.
py::object make_function(const char* name, const char* qualname, const char* signature, Body body, py::dict globals,
                         const char* doc = nullptr, int line = 1, py::handle scope = py::handle(),
                         std::initializer_list<py::handle> captures = {});

/// An inner function made while a body runs (a closure): its qualname is
/// "<outer qualname>.<locals>.<name>" and it shares the outer function's module namespace.
/// `captures` as for make_function.
py::object make_closure(const Args& outer, const char* name, const char* signature, Body body,
                        std::initializer_list<py::handle> captures = {}, const char* doc = nullptr);

// ---- What the cycle collector sees --------------------------------------------------------------
//
// A C++ object that owns Python objects beyond a call (a generator's state, a stand-in that a
// Python object holds) shows them to the cycle collector, so that a cycle through it is collected
// as a cycle through the same Python code would be: its traverse() hands each one to the visitor.
// The collector then breaks such a cycle by destroying the C++ object (after any finaliser has
// run); whatever refers to it afterwards finds it ended: a generator has finished, a holder
// raises ReferenceError.

/// Hands the Python objects a C++ object owns to the cycle collector. Made by the runtime.
class Visitor {
public:
    Visitor(visitproc visit, void* arg) noexcept : visit_(visit), arg_(arg) {}
    /// Shows one reference the object owns; an empty handle is skipped.
    void operator()(py::handle owned) noexcept {
        if (result_ == 0 && owned) result_ = visit_(owned.ptr(), arg_);
    }
    /// What the collector's visit asked to return (0 to go on).
    int result() const noexcept { return result_; }

private:
    visitproc visit_;
    void* arg_;
    int result_ = 0;
};

/// A C++ object that owns Python objects. traverse() visits each reference it owns, once: its
/// py::object members, the objects in its containers, the Traversable members it owns (by calling
/// their traverse()); never a borrowed handle, nor an object shared with another owner (a
/// reference shown twice makes the collector free what is still in use). It allocates nothing
/// and runs no Python code.
///
///   struct Pager final : rt::GeneratorState {
///       py::object page, offset;
///       void traverse(rt::Visitor& visit) const noexcept override { visit(page); visit(offset); }
///   };
class Traversable {
public:
    virtual ~Traversable();
    virtual void traverse(Visitor& visit) const noexcept { (void)visit; }
};

/// A new Python object that owns `value`: for C++ data that Python code holds and passes around,
/// as in an attribute of a stand-in. The collector sees what `value` holds, and breaks a cycle
/// through it by destroying `value`. rt::held gives it back.
py::object make_holder(std::unique_ptr<Traversable> value);

namespace detail {
/// The object a holder owns; TypeError when `holder` is not one, ReferenceError once the
/// collector has destroyed it.
Traversable& held_value(py::handle holder);
/// Throws: TypeError for a holder of another C++ type.
[[noreturn]] void held_type_mismatch(py::handle holder);
}  // namespace detail

/// The T that `holder` (made by this module's make_holder) owns. TypeError when it is not a
/// holder of a T, ReferenceError once the collector has destroyed it. Valid while `holder` is.
template <class T>
T& held(py::handle holder) {
    T* value = dynamic_cast<T*>(&detail::held_value(holder));
    if (!value) detail::held_type_mismatch(holder);
    return *value;
}

/// An exception caught now and raised later, as it was (a reader's fault held back until the
/// items read before it are out). Kept as the Python exception the C++ one stands for, with its
/// traceback, whose frames may lead back to whoever keeps it: a traverse() visits exception().
class PendingError {
public:
    /// Takes the C++ exception being handled. Only in a catch block, after rethrowing
    /// abi::__forced_unwind.
    void take_current();
    explicit operator bool() const noexcept { return static_cast<bool>(exception_); }
    /// Throws it again, as it was raised; empty afterwards.
    [[noreturn]] void raise();
    py::handle exception() const noexcept { return exception_; }

private:
    py::object exception_;
};

/// Runs `step`; an exception it throws is taken into `error` instead (abi::__forced_unwind passes
/// through), so that no C++ exception is being handled while Python code runs afterwards, a
/// clean-up or a fallback. Whether `step` ran through.
template <class F>
bool attempt(F&& step, PendingError& error) {
    try {
        step();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        error.take_current();
        return false;
    }
}

/// A `with` statement whose block ends later (PEP 343): entered now, left once, with or without
/// the exception that ends the block. rt::with uses it for a block within one call; a generator
/// state uses it, through GeneratorState::enter, for a `with` that stays open across items.
class Context {
public:
    /// `type(manager).__enter__(manager)`, with the lookups and TypeError texts of the with
    /// statement (BEFORE_WITH in ceval.c).
    explicit Context(py::handle manager);
    /// What __enter__ returned: the `as` target.
    py::handle value() const noexcept { return value_; }
    /// Whether __exit__ is still due.
    bool open() const noexcept { return static_cast<bool>(exit_); }
    /// Leaves the block normally: `__exit__(None, None, None)`.
    void exit();
    /// Leaves the block with the exception in the Python error indicator (the caller's catch put
    /// it there with e.restore(), so that no C++ exception object is alive while __exit__ runs).
    /// Returns true when __exit__ suppressed it (the indicator is then clear); otherwise the
    /// indicator holds the exception that leaves the block: the same one, or __exit__'s own.
    bool exit_with_error();
    /// Shows the objects held to the cycle collector.
    void traverse(Visitor& visit) const noexcept;

private:
    py::object manager_, exit_, value_;
};

// ---- Generators ---------------------------------------------------------------------------------
//
// make_generator() returns an object with the generator protocol: iteration, send() (a state takes
// no value: send(None) steps as next() does, a value before the first step is the interpreter's
// TypeError), throw() (the exception, raised in the generator's frame, ends the generator as a body
// that does not catch it ends), close() (a `with` it holds open is left with GeneratorExit, as in
// Python; at collection too), __name__, __qualname__, gi_running, gi_suspended, gi_code (the
// function's code object), gi_frame (a frame of that code, None once finished) and gi_yieldfrom
// (None), so inspect.getgeneratorstate() works; it takes weak references. Its type is registered with
// collections.abc.Generator, as Cython registers its own. It is not types.GeneratorType, so
// inspect.isgenerator() is False for it, as for every compiled generator: test
// isinstance(g, collections.abc.Generator).

/// The state of a generator. `next` gives the next item, or an empty object at the end, and may
/// throw; `close` runs once, after the open `with`s were left (at exhaustion, on failure, on
/// close() or at collection), as a `finally` block: the exception that ends the generator, if
/// any, is the one being handled, and an exception `close` raises replaces it.
///
/// The cycle collector sees every Python object the state owns, and breaks a cycle through the
/// generator by destroying the state (the generator has then finished). A value kept for the
/// generator's life is held with hold(), which returns it as a py::handle the state owns; a
/// value that changes from item to item is a py::object member that traverse() visits (see
/// Traversable). No other member owns a Python object.
///
///   struct Lines final : rt::GeneratorState {
///       py::handle file;
///       py::object last;  ///< the line given last
///       explicit Lines(py::handle path) { file = enter(rt::import("io").attr("open")(path)); }
///       py::object next() override { return last = rt::next(file); }
///       void traverse(rt::Visitor& visit) const noexcept override { visit(last); }
///   };
///   return rt::make_generator(a, std::make_unique<Lines>(path));
class GeneratorState : public Traversable {
public:
    ~GeneratorState() override;
    virtual py::object next() = 0;
    virtual void close() {}

protected:
    /// Keeps a new reference to `value` until the state ends; returns it (borrowed from the state).
    py::handle hold(py::handle value);
    /// Enters `manager` as a `with` whose block spans the items that follow; returns what
    /// __enter__ returned, held. The exception that ends the generator leaves it (and ends the
    /// generator quietly when __exit__ suppresses it): GeneratorExit on close() and at collection;
    /// exhaustion leaves it with None. Innermost first when several are open.
    py::handle enter(py::handle manager);

private:
    friend struct GeneratorAccess;  ///< the generator object of the runtime
    std::vector<py::object> held_;
    std::vector<Context> open_;
};

/// A lazy iterator that behaves like a generator of the function being called: nothing runs
/// before the first item is asked for; its __name__ and __qualname__ are the function's.
py::object make_generator(const Args& a, std::unique_ptr<GeneratorState> state);
/// The same with an explicit qualname (__name__ is its last part).
py::object make_generator(const char* qualname, std::unique_ptr<GeneratorState> state);
/// The same for a state that owns no Python object: the collector cannot see what callables keep.
py::object make_generator(const char* qualname, std::function<py::object()> next, std::function<void()> close = {});

/// A module-level name looked up now in `globals`, then in the builtins of that module (its
/// `__builtins__`, never the caller's): for state that outlives a call, such as a generator's.
/// NameError (with its `name`) if absent.
py::object global(py::handle globals, py::handle name);
/// The builtins a Python function's code looks names up in: its `__builtins__` (3.10 on); on 3.9,
/// which keeps none on the function, those of its globals, as its frames take them.
py::object function_builtins(py::handle function);
/// How Args::attr reads `obj.<name>` on this interpreter, for tests/runtime: "instance dict" where
/// it reads the instance dict itself, "generic lookup" where it leaves the read to the interpreter.
const char* attr_read_path(py::handle obj, py::handle name);
/// How a level of korvel code counts against the recursion limit, for tests/runtime: "interpreter
/// guard" where the interpreter's own guard counts it (3.11), "thread state" where the runtime
/// counts it with the Python frames in the thread state (3.12, 3.13).
const char* recursion_limit_path();
/// A stack (a greenlet's, or a thread's own) as an identity to compare: state that one stack keeps
/// while it calls back into Python (a flag of "building this") must not be read as another's, since
/// the callback may switch to another greenlet, which then runs the same code. Each stack has its
/// own, whatever context (contextvars) it runs in: greenlets that share one, `Context.run`, a
/// `gr_context` changed under running frames. No later stack takes it over, whatever memory it
/// reuses: a stack that ends unwinds on its thread (greenlet kills one it drops there), and what it
/// kept is gone by then; one that ends without unwinding (a greenlet dropped after its thread has
/// ended) leaves its identity to no stack of another thread. Such a stack has ended
/// (stack_ended): what it left is dropped by whoever finds it.
struct StackId {
    /// The first chunk of its frame data stack (3.11 on), its first frame (3.9, 3.10), null where
    /// not known.
    const void* stack = nullptr;
    const void* thread = nullptr;  ///< the runtime's record of its thread
    std::uint64_t generation = 0;  ///< which of the threads that held the record, in turn
    bool operator==(const StackId&) const = default;
};
/// The stack running on this thread. On 3.9 and 3.10 a stack that runs no Python frame (a
/// greenlet whose `run` is C code, before its first callback) is named anew at each call, by an
/// identity no other call gives: a caller finds what it keeps under the identity it was given.
/// Where the runtime does not know the interpreter's internals (or no memory is left to give a new
/// stack its chunk) the stacks of one thread are one.
StackId current_stack() noexcept;
/// Whether the stack `id` has ended for good: its thread has ended (or is not in this forked
/// child), and the stack never runs again. A stack ended by unwinding on a live thread is not
/// reported: whatever it kept was undone as it unwound. May report a thread's end late, never early.
bool stack_ended(const StackId& id) noexcept;
/// How the runtime tells the stacks of one thread apart (greenlets), for tests/runtime: "frame data
/// stack" on the interpreters whose internals it knows, "first frame" on 3.9 and 3.10, else "none".
const char* stack_identity_path();

namespace detail {
/// Enters one level for the thread against the recursion limit and the C stack left; throws
/// RecursionError past either. Returns what leave_recursive_call takes back.
PyThreadState* enter_recursive_call(const char* where);
/// Leaves that level, except in a thread being ended at interpreter exit (shutdown.cpp).
void leave_recursive_call(PyThreadState* level) noexcept;
}  // namespace detail

/// The recursion guard around one level of C++ recursion over Python data, as a built-in function
/// enters the interpreter's: the level counts against the recursion limit, and the constructor
/// throws RecursionError "maximum recursion depth exceeded<where>" past the limit or when little
/// of the thread's C stack is left, whatever the limit. So a value that holds itself ends in that
/// error, not in a C stack overflow.
///
///   void check(py::handle tree) {
///       rt::RecursionGuard guard(" while checking the tree");
///       for (py::handle child : tree) check(child);
///   }
class RecursionGuard {
public:
    explicit RecursionGuard(const char* where) : level_(detail::enter_recursive_call(where)) {}
    ~RecursionGuard() { detail::leave_recursive_call(level_); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

private:
    PyThreadState* level_;  ///< the thread state the level counts in, or null
};

/// `bool(value)` through the object's own truth value (pybind11's caster refuses objects that
/// only define __len__).
bool truthy(py::handle value);
/// `float(value)` as the built-in makes it (numbers, text, __float__, __index__), with its errors.
py::float_ to_float(py::handle value);
/// `float(value)` as a C++ double, with the built-in's errors: what a body uses in place of
/// pybind11's `.cast<double>()`, whose failure names C++ types.
double to_double(py::handle value);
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
///
///   return rt::with(file.attr("open_binary"_py)(), [&](py::handle f) { return f.attr("read"_py)(); });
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
/// `raise type(message)` as a body's last step, without a C++ exception (whose unwinding costs
/// about a microsecond, several times a Python raise): `return rt::raised(PyExc_ValueError,
/// "bad value"_py);`. Only from the body itself, never from a helper whose caller goes on.
[[nodiscard]] py::object raised(py::handle type, py::handle message);
/// Throws: raise the given exception instance (or class).
[[noreturn]] void raise(py::handle exception);
/// Throws: `raise exception from cause`; a cause of None is `from None` (the context is not
/// shown). `context`, when given, is the exception being handled, which the interpreter records
/// as __context__ of an exception raised in an `except` block.
[[noreturn]] void raise_from(py::handle exception, py::handle cause, py::handle context = py::handle());
/// warnings.warn(message, category, stacklevel), with `stacklevel` as the same call in Python would
/// give it (2: the caller of the function); throws if the warning is turned into an error.
void warn(const std::string& message, py::handle category = PyExc_UserWarning, int stacklevel = 1);
/// repr() of a float as the interpreter writes it.
std::string float_repr(double value);

// ---- Values made once -----------------------------------------------------------------------
//
// A C++ function-local static with a dynamic initialiser is a lock: its first thread holds a guard
// while the initialiser runs, and every other thread that arrives waits in it, GIL and all. On 3.11
// any tracked allocation may run a collection whose finaliser lets go of the GIL, and an import or
// a caller's object may do the same on any version: the maker then waits for the GIL that the
// waiter holds, and the process hangs (at exit too, behind a daemon thread parked in the maker).
// So a value korvel makes once and keeps lives in a `static constinit rt::Once<T>`, which has no
// guard: it is made with the GIL held, whoever finishes first publishes it, and a thread that made
// one meanwhile drops its own. No thread ever waits for another's making.
//
//   static constinit rt::Once<PyObject*> names;
//   return names.get([] { return make_names(); });
//
// tests/runtime/test_made_once.py fails where a module holds any guarded static.

/// One value made once and kept for the life of the process. T is `PyObject*` (a new reference,
/// kept), a pointer to a C++ object made with `new` (kept, never freed: daemon threads may use it
/// at exit), or a trivially copyable value. Used only with the GIL held.
template <class T>
class Once {
    static_assert(std::is_pointer_v<T> || std::is_trivially_copyable_v<T>);

public:
    constexpr Once() noexcept = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    /// The kept value; made by `make()` first when there is none. `make` may let go of the GIL and
    /// run any code, this very site included; what it throws reaches the caller with nothing kept
    /// (the next call makes it again). A pointer `make` returns null is not kept either, and null
    /// is returned. When another thread kept a value meanwhile, the one `make` returned is dropped
    /// (a reference released, an object deleted) and the kept one returned.
    template <class Make>
    [[gnu::always_inline]] T get(Make&& make) {
        if constexpr (std::is_pointer_v<T>) {
            if (T kept = value_.load(std::memory_order_acquire)) [[likely]]
                return kept;
        } else {
            if (made_.load(std::memory_order_acquire)) [[likely]]
                return value_;
        }
        return keep(std::forward<Make>(make)());
    }

private:
    [[gnu::noinline]] T keep(T made) {
        if constexpr (std::is_pointer_v<T>) {
            if (!made) return made;
            T kept = nullptr;
            if (value_.compare_exchange_strong(kept, made, std::memory_order_acq_rel)) return made;
            if constexpr (std::is_same_v<T, PyObject*>) Py_DECREF(made);
            else delete made;
            return kept;
        } else {
            if (!made_.load(std::memory_order_acquire)) {
                value_ = made;
                made_.store(true, std::memory_order_release);
            }
            return value_;
        }
    }

    std::conditional_t<std::is_pointer_v<T>, std::atomic<T>, T> value_{};
    [[no_unique_address]] std::conditional_t<std::is_pointer_v<T>, std::tuple<>, std::atomic<bool>> made_{};
};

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
    static constinit Once<PyObject*> value;
    return value.get([] { return intern_text(L.text, sizeof(L.text) - 1); });
}

// ---- Python semantics for bodies ------------------------------------------------------------
// Each helper behaves as the Python expression in its comment, errors and texts included.

/// `import name` for a dotted name, returning the named module itself (not the top package).
py::object import(const char* name);
/// `str(value)`: the interpreter's str(), so a str subclass gives an exact str as Python does.
py::str str(py::handle value);
/// `repr(value)`.
py::str repr(py::handle value);
/// `bytes.decode("utf-8", errors)` of a view: the str of UTF-8 text read in C++ (UnicodeDecodeError
/// for bytes that are not UTF-8). With errors "surrogatepass" it gives back the str whose bytes
/// utf8_of gave, lone surrogates included.
py::str from_utf8(std::string_view text, const char* errors = nullptr);
/// The UTF-8 bytes of `text` (a str; TypeError otherwise), kept by the str, to compare with text
/// read in C++. A str with lone surrogates (decoded with errors="surrogateescape") has no UTF-8
/// form: its "surrogatepass" bytes come back, kept by `keeper`, each surrogate as the three bytes
/// of its code point, which no valid UTF-8 holds, so such a str equals no text a reader decoded,
/// as in Python.
std::string_view utf8_of(py::handle text, py::object& keeper);
/// utf8_of, copied.
std::string to_utf8(py::handle text);

/// A buffer export of `obj` (PyObject_GetBuffer with `flags`; the interpreter's error when `obj`
/// has none), released with this object. While it is held a bytearray refuses to change size
/// (BufferError), so its bytes stay put while C++ reads them, with or without the GIL.
class Buffer {
public:
    explicit Buffer(py::handle obj, int flags = PyBUF_SIMPLE) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, flags) < 0) throw py::error_already_set();
    }
    ~Buffer() { PyBuffer_Release(&view_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void* data() const { return view_.buf; }
    std::string_view bytes() const {
        return std::string_view(static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len));
    }

private:
    Py_buffer view_{};
};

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
/// `obj.name`, without pybind11's accessor object (a body's attribute reads are its hot path).
inline py::object getattr(py::handle obj, py::handle name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}
/// `getattr(obj, name, default)`.
py::object getattr(py::handle obj, py::handle name, py::handle default_);
/// `hasattr(obj, name)`.
bool hasattr(py::handle obj, py::handle name);
/// `obj[key]`.
py::object getitem(py::handle obj, py::handle key);
/// `obj[key] = value`.
void setitem(py::handle obj, py::handle key, py::handle value);
/// `seq[index]` for an index a body knows (`layers[0]`, `layers[-1]`): an exact list is read in
/// place, with the interpreter's own IndexError; anything else through its __getitem__.
py::object item(py::handle seq, Py_ssize_t index);
/// `seq.append(value)`: an exact list takes it as its own method would, anything else through
/// its `append`.
void append(py::handle seq, py::handle value);
/// `del obj[key]`.
void delitem(py::handle obj, py::handle key);
/// `{**a, **b}`.
py::dict merged(py::handle a, py::handle b);
/// `next(iterator)`, or an empty object at the end (StopIteration is not raised).
py::object next(py::handle iterator);
/// `list(iterable)` as C++ values, in order.
std::vector<py::object> items(py::handle iterable);
/// The items of an exact list or tuple, as rt::items gives them, copied a few thousand at a time
/// between rt::check_signals: copied at once, hundreds of thousands keep other threads out for tens
/// of milliseconds. Other code may change a list meanwhile: `whole` then says false, and true when
/// the list held exactly the copy's items as the copy ended (as a copy made at once then would).
std::vector<py::object> items_checking(py::handle sequence, bool& whole);
/// `target[:] = items` on a list, keeping the list object, taking the references `items` holds
/// (empty afterwards). An exact list takes the new content at once, without a pass over the items,
/// and the items it held are dropped a few thousand at a time through rt::check_signals: each pass
/// over hundreds of thousands of objects keeps other threads out for milliseconds.
void assign(py::handle target, std::vector<py::object>&& items);
/// `[*items]`: a new list of `items`, taking the references they hold (empty afterwards). A list or
/// tuple made with a size holds empty slots until filled, and any Python code that runs meanwhile
/// (a signal handler, a hook, a collection's callbacks, which `gc.get_objects()` leads there) may
/// read them: so gather the items first, then make the container here, whole at once. An empty
/// item raises SystemError before anything is made.
py::list list_of(std::vector<py::object>&& items);
/// `(*items)`: a new tuple of `items`, as rt::list_of makes a list.
py::tuple tuple_of(std::vector<py::object>&& items);
/// `(a, b, ...)` of handles already held, as rt::list_of makes a list: `rt::tuple_of({x, y})`.
py::tuple tuple_of(std::initializer_list<py::handle> items);
/// `tuple(iterable)`: an exact tuple as it is, anything else through its iterator.
py::tuple tuple(py::handle iterable);
namespace detail {
/// The second half of rt::assign: `target[:] = content`, a list the caller made.
void assign_content(py::handle target, py::list content);
/// Takes the items of `content`, a list the caller made, back into `values`.
void take_back(py::list& content, std::vector<py::object>& values);
}  // namespace detail
/// rt::assign, once `still()` said that what the caller knew of `target` still holds: the new
/// content is made first (a list, whose allocation may set off a collection and with it other code),
/// then `still()` is asked, and nothing runs between its answer and the swap. `still()` must run no
/// Python code. False when it says no, `values` then holding the items again (perhaps changed by
/// code that reached the new list meanwhile): the caller takes the way that reads everything again.
template <class Still>
bool assign_if(py::handle target, std::vector<py::object>& values, Still&& still) {
    py::list content = list_of(std::move(values));
    if (!still()) {
        detail::take_back(content, values);
        return false;
    }
    detail::assign_content(target, std::move(content));
    return true;
}

// ---- Loops over a caller's containers -------------------------------------------------------
//
// Any call a loop body makes into Python (a hook, __eq__, a property) may change the list or
// dict being walked. These walk it as a `for` statement does: each item is a new reference
// held by the loop, a list's length is read again at every step (an item appended meanwhile
// is reached, one removed ends the walk earlier), and a dict that changes size raises the
// interpreter's RuntimeError. (pybind11's py::list and py::dict iterators keep borrowed items
// and a length read once.)
//
//   for (py::object layer : rt::iterate(layers)) ...           // for layer in layers:
//   for (auto [key, value] : rt::iterate_items(params)) ...    // for key, value in params.items():

/// `for item in iterable:`: the iterator of `iterable`, stepped one item at a time.
class Iterate {
public:
    class Step;
    struct End {};
    explicit Iterate(py::handle iterable) : iterable_(py::reinterpret_borrow<py::object>(iterable)) {}
    Step begin() const;
    End end() const noexcept { return {}; }

private:
    py::object iterable_;
};

/// One position of an Iterate walk; holds the item it stands on.
class Iterate::Step {
public:
    explicit Step(py::handle iterable);
    const py::object& operator*() const noexcept { return item_; }
    Step& operator++() {
        advance();
        return *this;
    }
    bool operator!=(End) const noexcept { return static_cast<bool>(item_); }

private:
    /// The next item into item_ (empty at the end); throws what the iterator raises.
    void advance();
    py::object source_;     ///< an exact list (read by index, as its iterator does) or an iterator
    Py_ssize_t index_ = 0;  ///< the next index of an exact list
    bool list_ = false;
    py::object item_;
};

inline Iterate::Step Iterate::begin() const { return Step(iterable_); }

/// `for item in iterable:` (see Iterate).
inline Iterate iterate(py::handle iterable) { return Iterate(iterable); }

/// `for key, value in mapping.items():`: `items()` is called and its iterator stepped; each item
/// is unpacked with the interpreter's errors. An exact dict is walked in place with the checks of
/// its items iterator: RuntimeError "dictionary changed size during iteration" when its size
/// changes between two steps, "dictionary keys changed during iteration" when keys were replaced.
class IterateItems {
public:
    class Step;
    struct End {};
    explicit IterateItems(py::handle mapping) : mapping_(py::reinterpret_borrow<py::object>(mapping)) {}
    Step begin() const;
    End end() const noexcept { return {}; }

private:
    py::object mapping_;
};

class IterateItems::Step {
public:
    explicit Step(py::handle mapping);
    /// The current key and value, new references.
    const std::pair<py::object, py::object>& operator*() const noexcept { return item_; }
    Step& operator++() {
        advance();
        return *this;
    }
    bool operator!=(End) const noexcept { return static_cast<bool>(item_.first); }

private:
    void advance();
    py::object source_;         ///< an exact dict, or the iterator of `mapping.items()`
    Py_ssize_t position_ = 0;   ///< PyDict_Next's position in an exact dict
    Py_ssize_t used_ = 0;       ///< the dict's size when the walk began
    Py_ssize_t remaining_ = 0;  ///< items of that size not yet given
    bool dict_ = false;
    std::pair<py::object, py::object> item_;
};

inline IterateItems::Step IterateItems::begin() const { return Step(mapping_); }

/// `for key, value in mapping.items():` (see IterateItems).
inline IterateItems iterate_items(py::handle mapping) { return IterateItems(mapping); }

// ---- Lookups that run no Python code --------------------------------------------------------
//
// A lookup in a dict runs Python code when the dict holds a key that is not an exact str: that
// key's __hash__, or its __eq__ on a hash collision, even when the key looked up is an exact str.
// A shortcut that relies on no Python code running (borrowed items kept across a lookup, a
// caller's list read without its checks) asks these first and takes the loop's steps where they
// say yes.

/// Whether a lookup in `dict` (a dict, or an instance of a subclass) may run Python code: it
/// holds a key that is not an exact str. Runs none itself: a load where the kind of the dict's
/// keys says they never were anything but exact str, else a scan of its keys.
bool lookup_may_run_code(PyObject* dict) noexcept;
/// Whether rt::lookup_may_run_code scans the keys of a dict, where their kind is not read: asked
/// at every small step of a loop, the scan of a module's globals costs more than the step.
bool lookups_scan_keys() noexcept;
/// The same for the lookups of attributes of `obj` in its own instance dict (PyObject_GenericGetAttr
/// and the runtime's reads of `self`): false when it has none, or keeps its attributes inline,
/// under the names its class shares. Never makes the dict where making it would slow later reads.
bool attribute_lookup_may_run_code(PyObject* obj) noexcept;

// ---- Declaration shortcuts shared by every module ----------------------------------------------

/// The body of an abstract method that raises the bare NotImplementedError, as
/// `def m(self): raise NotImplementedError` does.
py::object not_implemented(const Args& a);

/// `obj.name = value`.
void setattr(py::handle obj, py::handle name, py::handle value);

/// A body that stores its arguments after `self`, in order, as the named attributes:
/// `rt::store<"_x", "_y">` is `def __init__(self, x, y): self._x = x; self._y = y`.
template <Literal... Names>
py::object store(const Args& a) {
    auto slots = a.unpack<sizeof...(Names) + 1>();
    std::size_t i = 1;
    ((void)rt::setattr(slots[0], interned<Names>(), slots[i++]), ...);
    return {};
}

/// A getter body that returns one attribute: `rt::stored<"_x">` is `return self._x`.
template <Literal Name>
py::object stored(const Args& a) {
    return a.attr(interned<Name>());
}

/// `list(iterable)`: always a new list (pybind11's py::list(obj) hands a list back as it is).
py::list list(py::handle iterable);
/// `{key: value, ...}` in the order given, keys being interned names: `rt::record({{"id"_py, id}})`.
py::dict record(std::initializer_list<std::pair<py::handle, py::handle>> items);

class ClassBuilder;
class Module;

/// One member of an enumeration table. The value is an int, a text, or `auto` (`enum.auto()`).
struct EnumMember {
    struct Auto {};
    static constexpr Auto automatic{};
    const char* name;
    std::variant<long long, const char*, Auto> value;
};

/// Declares an enumeration as its class body would: `header` names it and its bases
/// ("Freedom(Enum)", "Kind(str, Enum)"), members follow in table order (a repeated value is an
/// alias, as in any Enum body). With `annotate`, each member carries the annotation
/// "'<qualname>'" (a body that writes `FREE: 'HingeOnBeam.Freedom' = 0`). Returns the class,
/// bound where it was declared.
py::object enumeration(ClassBuilder& outer, const char* header, std::initializer_list<EnumMember> members,
                       const char* doc = nullptr, bool annotate = false);
py::object enumeration(Module& m, const char* header, std::initializer_list<EnumMember> members,
                       const char* doc = nullptr, bool annotate = false);

// ---- Large results and the cycle collector ----------------------------------------------------
//
// A pass that builds a large result from many new lists and dicts (the editor definition of a
// form of thousands of fields) sets off the interpreter's collections with its allocations; each
// container that survives them is promoted, until full collections walk the whole heap again and
// again, and the time grows faster than the result. Pausing the collector would pause it for the
// user callbacks the pass runs and for other threads too; instead the pass takes the containers of
// its result out of the collector while it builds them, and the outermost scope of the pass gives
// them back when it ends, errors included:
//
//   rt::UntrackedResults scope;
//   py::dict element = ...;                  // complete: inserting a list would track a dict again
//   scope.keep_out(element);
//
// Only for containers that the pass built and that only the pass's own code can reach until the
// scope ends (a cycle through one would stay uncollected until then), never for a caller's or a
// setting's own. A scope is a local of one call, never kept beyond it: scopes belong to the stack
// that opened them, so a callback that switches greenlets leaves its pass's scope with that
// greenlet, and passes run meanwhile by others on the thread collect into their own.
//
// A nested pass joins the scope only when the pass's own code hands the scope over with the call
// and takes the result back: scope.call_method calls korvel's own method of that name found there
// (the function a class declared under the name, not another set in its place) directly, and the
// scope its body opens while it runs joins (found in constant time). Any other
// pass collects alone and gives its containers back before it returns, whoever called it: Python
// code (a callback, an override, a subclass's super() call), C code that may keep or pass on what
// it gets (functools.partial or cache, a C iterator, a finaliser), or korvel code that is not the
// pass's (a lookup that hands its result to a Python function). So no code but the pass's sees an
// untracked container. The pass's code in turn gives back what it shows to other code: what a
// joined pass kept out for a result that is held elsewhere too, before anyone else can use it,
// and whatever it hands to a method that is not korvel's own (an override) or puts into a
// container that is not an exact dict or list:
//
//   const std::size_t mark = scope.mark();
//   py::object element = scope.call_method(child, "_generate_entity_type"_py, path);
//   if (/* someone else holds element */) scope.give_back(mark);  // else keep it out

namespace detail {
template <std::size_t Lead, class... Args>
struct CallSlots;
}

class UntrackedResults {
public:
    /// Joins the open scope of the stack when the pass's code handed it to the korvel function
    /// whose body opens this one; collects alone otherwise.
    UntrackedResults() noexcept;
    ~UntrackedResults();
    UntrackedResults(const UntrackedResults&) = delete;
    UntrackedResults& operator=(const UntrackedResults&) = delete;

    /// Takes `container`, an exact list or dict, out of the collector until this scope (or the one
    /// it joined) ends, holding a reference to it meanwhile. Does nothing for any other object, or
    /// for one the collector does not track.
    void keep_out(py::handle container);

    /// Where the containers kept out from now on begin, for give_back.
    std::size_t mark() const noexcept { return into_->kept_.size(); }
    /// Tracks again and releases the containers kept out since `mark` (this scope's own and those
    /// of the passes that joined it meanwhile): what a joined pass returned is held by someone
    /// else as well, who may hand it to Python code before this scope ends.
    void give_back(std::size_t mark);
    /// Gives back what the scope kept out, as its end would, through rt::check_signals every few
    /// hundred containers: at the end of a pass that built hundreds of thousands, tracking them again
    /// at once keeps other threads waiting for tens of milliseconds. For the pass's way out once its
    /// result is made; a joined scope leaves its containers to the scope it joined. What an error of
    /// a check leaves is given back when the scope ends.
    void give_back_checking();

    /// `obj.name(args...)` as rt::call_method makes it, by the pass's code, which takes the result
    /// back: korvel's own method of that name found there (a function of this module that a class
    /// of `obj` declared under `name`, bound to `obj` or, for a classmethod, to its class; not one
    /// with *args or **kwargs) is handed this scope while its body runs, and the scope its body
    /// opens joins. `obj` may be a super() object. No ** mapping.
    template <class... Args>
    py::object call_method(py::handle obj, py::handle name, Args&&... args) {
        using Slots = detail::CallSlots<1, Args...>;
        static_assert(!Slots::has_mapping, "no ** mapping in a pass's hand-off");
        Slots slots(obj, std::forward<Args>(args)...);
        return call_method_vector(name, slots.args(), Slots::nargsf, slots.names());
    }
    /// call_method with a vectorcall's arguments: `args[0]` is the object whose method `name` is
    /// called, `nargsf` counts it. `shown`: the mark since which the containers kept out are
    /// reachable from the arguments; they are given back first unless the method found is korvel's
    /// own (an override, or another function set in its place, gets them tracked).
    py::object call_method_vector(py::handle name, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
                                  std::size_t shown = no_mark);

    /// No containers shown: call_method_vector's default.
    static constexpr std::size_t no_mark = static_cast<std::size_t>(-1);

private:
    /// Where the scope a pass's code handed over may be joined: by a scope opened at this depth of
    /// the stack (interpreter::running_depth) under this innermost Python frame, that is by the
    /// body of the function called, at its own level. depth 0: handed to none.
    struct Handoff {
        int depth = 0;
        const void* frame = nullptr;
        bool operator==(const Handoff&) const = default;
    };
    class Handing;

    /// Tracks the containers of `kept` again, then releases them.
    static void release(std::vector<PyObject*> kept);

    UntrackedResults* into_;             ///< the scope that keeps this one's containers: itself, or the one it joined
    UntrackedResults* outer_ = nullptr;  ///< the scope that collected on the stack before this one opened
    const void* stack_ = nullptr;        ///< the stack this scope collects for, null when it is found by no other
    Handoff handed_;                     ///< the running body it is handed to, when it is the stack's open scope
    std::vector<PyObject*> kept_;        ///< owned references, tracked again when the scope ends
};

/// How a scope knows that the pass's code handed it to the function whose body opens a nested
/// one, for tests/runtime: "hand-off" where the runtime reads the stack's depth and innermost
/// Python frame, else "none" (nested scopes then never join).
const char* nesting_path();

// ---- Work without the GIL ---------------------------------------------------------------------

/// Below this much work (bytes scanned) a loop keeps the GIL. Every release hands a busy thread
/// a turn, and taking the GIL back waits for it to give it up, up to a switch interval (5 ms): a
/// release pays once the work itself takes about that long, so korvel releases around whole long
/// pieces of work, never once per short piece of a loop (a loop of short pieces keeps the GIL and
/// lets others in at its check sites). The same holds for calls that release it themselves: a
/// loop that reads, writes or decompresses through Python file objects or zlib 64 KB at a time
/// releases once per piece. bench/gil_release.py: beside a thread spinning in Python, releasing
/// per block cost 2.4-6x for 32-256 KB blocks, at most 1.5x from 4 MB on.
inline constexpr std::size_t nogil_min_bytes = std::size_t{4} << 20;

/// nogil_min_bytes at the interpreter's switch interval now (sys.setswitchinterval), in proportion
/// to it above the default 5 ms: beside a busy thread, taking the GIL back waits up to an interval,
/// so a release pays only around work that lasts longer (checkpoint.cpp).
std::size_t nogil_bytes();

namespace detail {
/// Runs the signal handlers once a switch interval has passed since they last ran, and lets
/// another thread take the GIL when it has asked for it, as the eval loop does (checkpoint.cpp).
void check_if_due();
}  // namespace detail

/// When rt::check_signals lets other threads take the GIL on this interpreter, for tests/runtime:
/// "drop request" where it reads the request of a thread that waited a switch interval (3.11 to
/// 3.13), "switch interval" where it offers the GIL every two switch intervals while another
/// thread exists and has blocked meanwhile.
const char* gil_turn_path();

/// Whether this module reads the interpreter's private structs (the collections, the GIL's
/// switches, the eval flags, inline values, a dict's kind of keys), for tests/runtime: "headers,
/// checked" where it reads them where the interpreter's headers put them, as the check at the
/// first import of korvel confirmed (3.11 to 3.13), else "none: " and why (an unknown
/// interpreter, a failed check, KORVEL_NO_INTERNALS set): each read then takes a path that needs
/// none of them.
std::string internals_path();

/// For tests: from now on, the check at import behind rt::internals_path adds `by` to each count
/// of finished collections that gc.get_stats() reports, as an interpreter whose report disagrees
/// with its structs would give it. Process-wide, for every korvel module.
void offset_reported_collections(Py_ssize_t by);

/// What becomes of a thread that the exiting interpreter ends inside korvel code (or Python code
/// that korvel called), for tests/runtime: "parks before unwinding" where it waits without the GIL
/// until the process ends (glibc), "ended by the platform" where pthread_exit ends it.
const char* exit_path();
/// For tests: from now on a thread that parks at exit first writes "korvel: parked <its native id>" to
/// stderr. Process-wide, for every korvel module.
void say_when_parking();

// ---- Functions the interpreter calls ------------------------------------------------------------
//
// The exiting interpreter ends a daemon thread that asks for the GIL; on 3.11 any allocation of a
// tracked object may run a collection and any dropped reference a finaliser, and both run Python
// code that lets go of the GIL. A thread ended with a korvel frame on its stack must park first
// (shutdown.cpp), and parks only once the runtime knows it. So every function of korvel's that
// the interpreter calls (a type's slots, getters, setters and methods, a function's vectorcall,
// a capsule's destructor, a pending call; a module's slots enter through the module frame) is
// handed over as `rt::entry<fn>`, which makes the thread known before `fn` runs (a tp_traverse
// excepted, which cannot let go of the GIL):
//
//   t.tp_repr = rt::entry<func_repr>;
//   {"send", rt::entry<gen_send>, METH_O, doc},
//
// tests/runtime/test_edges.py walks the runtime's types for every function of korvel's in their
// slots, tables and objects, and ends a thread in each at exit: each must have made it known.
// tests/runtime/test_entries.py checks, in every module's copy of the runtime, that each function
// handed to the interpreter is one its module's table of entries lists (detail::list_entry).

struct ThreadRecord;

namespace detail {
/// The key of the threads' records (shutdown.cpp), set once this copy of the runtime attaches.
extern pthread_key_t thread_key;
#ifdef __GLIBC__
/// The calling thread's record as this copy of the runtime (each module has its own) last found
/// it, null until then. The record lists where each copy keeps it, and the key's destructor clears
/// them all on the ending thread before another thread may take the record over (shutdown.cpp):
/// never stale. Initial-exec, so a read is a load beside the thread pointer rather than a call;
/// each module then takes 8 bytes of the static TLS that glibc keeps for libraries loaded later.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local ThreadRecord* known_record;
#endif
/// The calling thread's record, found under thread_key or made and listed so that the thread
/// parks at exit (shutdown.cpp), and kept in known_record; null when no memory is left for it.
[[gnu::cold]] ThreadRecord* first_meeting() noexcept;

/// The calling thread's record where this copy of the runtime has met the thread already, else
/// null: a load (one pthread_getspecific where the C library is not glibc).
[[gnu::always_inline]] inline ThreadRecord* known_thread() noexcept {
#ifdef __GLIBC__
    return known_record;
#else
    return static_cast<ThreadRecord*>(pthread_getspecific(thread_key));
#endif
}
}  // namespace detail

/// Makes the calling thread one the runtime knows and returns its record (made on first use);
/// null, with nothing raised, when no memory is left for it. A thread already known costs a load.
[[gnu::always_inline]] inline ThreadRecord* meet_thread() noexcept {
    if (ThreadRecord* r = detail::known_thread()) [[likely]]
        return r;
    return detail::first_meeting();
}

namespace detail {
/// Lists the function `f` in its module's table of entries, the section korvel_entries: one 32-bit
/// offset from its place to `f` each, which tests/runtime/test_entries.py reads from every module to
/// tell that each function handed to the interpreter is one. Emits no code. A table rather than the
/// functions themselves in the section: GCC ignores a section attribute on a template's instances.
template <auto f>
[[gnu::always_inline]] inline void list_entry() noexcept {
#if defined(__ELF__) && defined(__x86_64__)
    asm(".pushsection korvel_entries, \"a\"\n\t.balign 4\n\t.long %c0 - .\n\t.popsection" : : "i"(f));
#endif
}

template <class R, bool takes_record, class... A>
struct Entry {
    using Params = std::tuple<A...>;
    /// A traverse only hands the collector's visit what the object holds: it allocates nothing,
    /// drops nothing and runs no Python code, and the collector calls it for every korvel object
    /// it walks, on whichever thread collects.
    static constexpr bool traverses = std::is_same_v<Params, std::tuple<PyObject*, visitproc, void*>>;
    /// Without a record (no memory left) a slot that reports errors raises MemoryError; one that
    /// cannot (a deallocation, the collector's clear, a destructor, a pending call) goes on as on
    /// a thread korvel never met.
    static constexpr bool reports =
        std::is_same_v<R, PyObject*> || (std::is_same_v<R, int> && !traverses &&
                                         !std::is_same_v<Params, std::tuple<PyObject*>> &&
                                         !std::is_same_v<Params, std::tuple<void*>>);

    template <auto fn>
    static R call(A... a) {
        list_entry<&call<fn>>();
        if constexpr (traverses && !takes_record) {
            return fn(a...);
        } else if constexpr (takes_record) {
            ThreadRecord* record = known_thread();
            if (!record) [[unlikely]]
                return first_call<fn>(a...);
            return fn(record, a...);
        } else {
            if (!known_thread()) [[unlikely]]
                return first_call<fn>(a...);
            return fn(a...);
        }
    }

    /// `call` on a thread that this copy of the runtime has not met yet: out of line, so that a
    /// known thread's path sets up no frame for it and ends in a tail call of `fn`.
    template <auto fn>
    [[gnu::cold, gnu::noinline]] static R first_call(A... a) {
        ThreadRecord* record = first_meeting();
        if constexpr (takes_record) {
            return fn(record, a...);
        } else {
            if constexpr (reports) {
                if (!record) {
                    PyErr_NoMemory();
                    if constexpr (std::is_same_v<R, int>) return -1;
                    else return nullptr;
                }
            }
            return fn(a...);
        }
    }
};
template <class F>
struct EntryOf;
template <class R, class... A>
struct EntryOf<R (*)(A...)> : Entry<R, false, A...> {};
template <class R, class... A>
struct EntryOf<R (*)(A...) noexcept> : Entry<R, false, A...> {};
template <class R, class... A>
struct EntryOf<R (*)(ThreadRecord*, A...)> : Entry<R, true, A...> {};
template <class R, class... A>
struct EntryOf<R (*)(ThreadRecord*, A...) noexcept> : Entry<R, true, A...> {};
}  // namespace detail

/// `fn` as the interpreter calls it: the calling thread made known first (meet_thread), but for a
/// tp_traverse, which cannot let go of the GIL. A `fn` whose first parameter is a `ThreadRecord*`
/// receives the record (null when none could be made) and is called with the interpreter's
/// arguments after it; any other is called with them alone.
template <auto fn>
inline constexpr auto entry = &detail::EntryOf<decltype(fn)>::template call<fn>;

/// Between two steps of a loop whose work grows with outside input, with the GIL held: once a
/// switch interval (5 ms, the interpreter's default) has passed, runs the interpreter's signal
/// handlers (PyErr_CheckSignals) and throws what they raise, so Ctrl-C reaches the caller as
/// KeyboardInterrupt; and when a thread that has waited a switch interval asks for the GIL, hands
/// it over and waits for its turn again, as the eval loop does: beside korvel code, other threads
/// run as they do beside Python code. Any Python object may change across it: hold strong
/// references to what the loop uses, never borrowed items, raw pointers into a caller's container
/// or a length read before. Costs a clock read and a load; call it every step, or every few when a
/// step is tiny.
inline void check_signals() { detail::check_if_due(); }

/// A count that grows whenever a check site of this module's korvel code may have let other code
/// run: a signal handler or a collection's finalizers (rt::check_signals, rt::run_signal_handlers),
/// another thread (a hand-over or offer of the GIL, the GIL coming back after rt::without_gil or a
/// scan's look), the check hook. A loop that keeps what it learnt of a caller's container across
/// its checks (that a list still holds the loop's copy) learns it again once the count has moved,
/// and after each call it makes into Python code, which no count sees.
std::uint64_t check_epoch();

/// A count that grows whenever code may have run that the calling loop did not call itself: what
/// rt::check_epoch counts, a collection (its callbacks and finalizers, which an allocation of any
/// container may set off), and another thread's turn at the GIL. A loop that keeps what it learnt
/// of a caller's container across an allocation or a call into code it trusts (munch making a
/// layer's properties) learns it again once the count has moved. A signal handler that the eval
/// loop runs inside such a call's own frames moves nothing: no counter of the interpreter sees it.
/// A few loads; where the interpreter's counters cannot be read, it moves at every call.
std::uint64_t unseen_epoch();
/// How rt::unseen_epoch knows that code may have run, for tests/runtime: "interpreter counters"
/// where it reads them, "every read" where it moves at each.
const char* unseen_path();

namespace detail {
/// Whether rt::run_signal_handlers would run Python code now (checkpoint.cpp).
bool signal_handlers_due();
/// The half of rt::check_signals that lets other threads in (checkpoint.cpp).
void check_threads();
/// rt::run_signal_handlers (checkpoint.cpp).
void run_signal_handlers();
/// What follows the GIL coming back to a call that released it: the check hook, when set.
void gil_back();
/// Runs the check hook (rt::set_check_hook) when one is set and not already running, and throws
/// what it raises.
void run_check_hook();
}  // namespace detail

/// For tests: from now on, every check site of korvel code (rt::check_signals, rt::check_threads,
/// rt::run_signal_handlers, a scan's look, the GIL coming back after rt::without_gil) calls `hook()`
/// with the GIL held, as a signal handler or another thread could run there, and
/// rt::signal_handlers_due says true; what it raises comes out of the check as a handler's error
/// would. None stops it. Process-wide, for every korvel module.
void set_check_hook(py::handle hook);

/// The half of rt::check_signals that lets other threads in, without the signal handlers: hands
/// the GIL over when a thread that has waited a switch interval asks for it, or offers it, as
/// rt::check_signals does. For a shortcut that runs the handlers only when rt::signal_handlers_due
/// says so, between steps that do not let go of the GIL themselves (reads from memory).
inline void check_threads() { detail::check_threads(); }

/// Whether rt::run_signal_handlers, called now, would run Python code in this thread (a signal
/// handler, from 3.12 a collection's finalizers), as far as the interpreter tells: where it cannot,
/// once a switch interval. A shortcut past the steps of a loop whose every step lets go of the GIL
/// already (a file object's read), and whose state only a race could see from another thread,
/// calls this between its steps, and only when it says so puts what that code can see where the
/// loop would have it and calls rt::run_signal_handlers. A read of the interpreter's flags.
inline bool signal_handlers_due() { return detail::signal_handlers_due(); }

/// How rt::signal_handlers_due knows whether Python code would run, for tests/runtime: "eval
/// breaker" where it reads the interpreter's flags (3.11 to 3.13), "switch interval" where it
/// cannot tell.
const char* check_work_path();

/// Whether the interpreter has a thread other than the calling one, which holds the GIL.
bool gil_shared();

/// Whether the steps of one call wait for the GIL: a loop whose steps let go of it (a file
/// object's read) makes fewer, larger ones once taking it back costs a switch interval, as beside
/// a thread that holds the GIL for its whole turn. Until then its small steps cost what they cost
/// alone: a thread that only waits (an idle worker pool, a logging listener) never takes the GIL,
/// and one that takes it briefly (a ticker: an asyncio timer, a heartbeat) gives it straight back,
/// while the large steps' fresh blocks of several megabytes would cost their new pages at every
/// call. Measured between asks: two steps in a row that each took half a switch interval or
/// more, with the GIL gone to another thread at every step since the clock was first read (where
/// the GIL's changes of holder cannot be read: with another thread there). In the second after a
/// call of the same thread whose steps waited, one such step is enough, each timed from the ask
/// before it, until a step that the GIL left and came back to quickly shows another kind of
/// thread. Made at the start of the call, asked once per step.
class GilDemand {
public:
    GilDemand();
    /// Keeps what the call found for the thread's next calls.
    ~GilDemand();
    GilDemand(const GilDemand&) = delete;
    GilDemand& operator=(const GilDemand&) = delete;
    /// Whether the step since the last ask waited for the GIL, or one before it did: true from then
    /// on for the rest of the call. A few loads; a clock read only beside a thread that took the
    /// GIL (or, where that cannot be read, beside any other thread), or in the second after the
    /// thread's steps waited.
    bool operator()();

private:
    PyThreadState* me_;          ///< the calling thread's state, which holds the GIL for the call
    bool counted_;               ///< whether the GIL's changes of holder are read
    bool recent_;                ///< whether a call of this thread found its steps waiting lately
    std::uint64_t switches_;     ///< the GIL's changes of holder at the last ask
    std::int64_t asked_ns_ = 0;  ///< the steady clock at the last ask, 0 where it was not read
    bool slow_ = false;          ///< whether the step before the last ask waited
    bool seen_ = false;
    bool measured_ = false;      ///< whether seen_ is what the steps showed, not assumed for tests
};

/// For tests: from now on, every rt::GilDemand says at its first ask that the steps wait for the
/// GIL (`on`), as beside a thread that holds it for its turns; false gives the measure back.
/// Process-wide, for every korvel module.
void assume_gil_waits(bool on);

/// A block of a loop's large steps kept from one call to the next: a fresh block of megabytes comes
/// as new pages at every call, which the steps' savings do not pay for beside a busy thread. One
/// block at most, taken whole by a call and given back at its end; with the GIL held (a static
/// Spare is shared by every thread). `Block` is movable, empty when default-made (a std::string,
/// a std::unique_ptr<char[]>).
template <class Block>
class Spare {
public:
    /// `limit`: the most room a kept block may have, the largest a loop's large step needs.
    explicit constexpr Spare(std::size_t limit) : limit_(limit) {}
    /// Moves the kept block into `block` and returns its room; leaves `block` and returns 0 where
    /// none is kept.
    std::size_t take(Block& block) {
        if (room_ == 0) return 0;
        block = std::move(block_);
        block_ = Block();
        return std::exchange(room_, 0);
    }
    /// Keeps `block`, of `room` bytes, in place of a smaller kept one, up to the limit.
    void give(Block& block, std::size_t room) {
        if (room > limit_ || room <= room_) return;
        block_ = std::move(block);
        block = Block();
        room_ = room;
    }

private:
    std::size_t limit_;
    Block block_{};
    std::size_t room_ = 0;
};

/// Closes `descriptor` on a thread of its own that touches no Python object (helpers.cpp): the
/// last close of a file already unlinked frees its pages in the kernel, which for hundreds of
/// megabytes written takes a large part of a second that the caller need not wait. Closes it at
/// once when no thread can be started.
void close_in_background(int descriptor) noexcept;

/// Runs the interpreter's signal handlers (PyErr_CheckSignals) and throws what they raise, and
/// nothing else: between two steps of a loop whose every step calls Python code that lets go of
/// the GIL already (a file object's read or write), where other threads get their turn as beside
/// the Python loop. rt::check_signals' offer of the GIL on top of those would cost a switch
/// interval each beside a busy thread.
inline void run_signal_handlers() { detail::run_signal_handlers(); }

/// Drops the references `objects` holds, first to last (objects made one after another free
/// faster in that order), through rt::check_signals every few hundred: freeing a large set of
/// objects at once would keep other threads and Ctrl-C waiting for as long as their deallocations
/// take. Empty afterwards, unless a signal handler raised.
inline void release(std::vector<py::object>& objects) {
    for (std::size_t k = 0; k < objects.size(); ++k) {
        objects[k] = py::object();
        if ((k & 255) == 255) check_signals();
    }
    objects.clear();
}

/// Drops `object`, the caller's reference. A bytes object of at least nogil_min_bytes that nothing
/// else refers to (`held`: the references the caller holds) first gives its pages back to the
/// system with the GIL released: its deallocation would keep other threads waiting for as long as
/// the kernel takes to free them (a tenth of a second for 500 MB), which a loop that was handed a
/// huge value by read() meets when it is done with it. Anything else is dropped as it is.
void drop_bytes(py::object& object, Py_ssize_t held = 1);

/// Runs `work` (which touches no Python object and cannot raise a Python exception) with the GIL
/// released when `size` is at least nogil_min_bytes. The GIL is taken back in ordinary code,
/// never in a destructor, and other threads may have run meanwhile: what the caller read of a
/// Python object before is read again after. The objects the work reads (bytes, say) must be held
/// by the caller.
///
///   const std::size_t pos = rt::without_gil(hay.size(), [&] { return rt::find(hay, needle); });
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
        detail::gil_back();
    } else {
        auto result = [&] {
            try {
                return work();
            } catch (...) {
                PyEval_RestoreThread(saved);
                throw;
            }
        }();
        PyEval_RestoreThread(saved);
        detail::gil_back();
        return result;
    }
}

/// The step counter of a long scan (see without_gil_checking). With the GIL released, every few
/// dozen milliseconds it takes the GIL back, runs the interpreter's signal handlers
/// (rt::check_signals) and releases it again, so Ctrl-C ends the scan; with the GIL held, it runs
/// rt::check_signals every `steps_per_look` steps, which lets other threads in too.
class Checkpoint {
public:
    Checkpoint(const Checkpoint&) = delete;
    Checkpoint& operator=(const Checkpoint&) = delete;

    /// One step of the scan: a loop pass, whose work is small against the interval between
    /// looks. It looks once every `steps_per_look` steps.
    void operator()() {
        if (--countdown_ == 0) [[unlikely]]
            look();
    }
    /// A step worth `weight` plain ones (a search over a window of text).
    void operator()(std::uint32_t weight) {
        if (countdown_ <= weight) [[unlikely]]
            look();
        else countdown_ -= weight;
    }

    static constexpr std::uint32_t steps_per_look = 1024;

private:
    template <class F>
    friend decltype(auto) without_gil_checking(std::size_t size, F&& work);

    explicit Checkpoint(bool release);
    /// Runs rt::check_signals; with the GIL released, once the interval has passed, the GIL held
    /// meanwhile.
    void look();
    /// Takes the GIL back when the scan released it. Forgets the thread state first: a thread
    /// that the exiting interpreter ends there must not come back.
    void hold() {
        PyThreadState* saved = std::exchange(saved_, nullptr);
        if (saved) PyEval_RestoreThread(saved);
    }

    std::uint32_t countdown_ = steps_per_look;
    std::int64_t due_ns_ = 0;         ///< with the GIL released: steady-clock time of the next look
    PyThreadState* saved_ = nullptr;  ///< the thread state while the GIL is released
};

/// Runs `work(check)`, which touches no Python object and calls `check()` in its loops, with the
/// GIL released when `size` (bytes scanned) is at least nogil_min_bytes; below that the GIL stays
/// held and the checkpoint still runs the signal handlers. The GIL is held again on every exit;
/// a signal handler's error (KeyboardInterrupt) passes out as py::error_already_set.
///
///   auto blocks = rt::without_gil_checking(t.size(), [&](rt::Checkpoint& check) { return blocks_of(t, check); });
template <class F>
decltype(auto) without_gil_checking(std::size_t size, F&& work) {
    Checkpoint check(size >= nogil_min_bytes);
    try {
        if constexpr (std::is_void_v<decltype(work(check))>) {
            work(check);
            check.hold();
        } else {
            auto result = work(check);
            check.hold();
            return result;
        }
    } catch (...) {
        check.hold();
        throw;
    }
}

// ---- Searches over input ----------------------------------------------------------------------

/// `hay.find(needle, from)`: the first occurrence of `needle` in `hay` at or after `from`, or npos,
/// in time linear in their sizes whatever the bytes, as the interpreter's own `bytes.find`
/// (std::string_view::find may take their product: a word of `a`s and a `b` in a text of `a`s),
/// and no dearer than it on any text (search.cpp). Touches no Python object: it may run without
/// the GIL, over bytes the caller holds. A word searched for in many pieces of text is a Finder.
std::size_t find(std::string_view hay, std::string_view needle, std::size_t from = 0) noexcept;

/// A word searched for, as rt::find searches, in one text after another (the windows or passes of
/// one search): what the search of a long word sets up, O(its length), is made once, by the first
/// search that needs it, and serves the later ones. The word's bytes must outlive the finder.
/// Touches no Python object; one thread at a time uses it.
class Finder {
public:
    explicit Finder(std::string_view word) noexcept : word_(word) {}
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    /// `hay.find(word, from)`, or npos.
    std::size_t find(std::string_view hay, std::size_t from = 0) noexcept;
    std::string_view word() const noexcept { return word_; }

    /// The two-way search's tables, made from the word once (search.cpp).
    struct Tables {
        std::size_t split;                     ///< where the right half of the factorisation starts
        std::size_t period;                    ///< the shift after the right half matched and the left did not
        std::size_t gap;                       ///< from the last byte back to its place before it
        bool periodic;                         ///< whether the left half repeats one period on
        std::array<std::uint32_t, 256> shift;  ///< per byte: from its last place in the word to its end
    };

private:
    const Tables& tables() noexcept;

    std::string_view word_;
    bool made_ = false;
    Tables tables_;
};

/// rt::find over a long text a piece of at least `piece` bytes at a time, `between()` called
/// between two pieces (a scan's checkpoint, rt::check_threads): each piece costs at most twice its
/// length, whatever the needle. What `between` lets run must not change `hay` or `needle`.
template <class Between>
std::size_t find_in_pieces(std::string_view hay, std::string_view needle, std::size_t from, std::size_t piece,
                           Between&& between) {
    Finder word(needle);
    if (needle.empty() || from > hay.size()) return word.find(hay, from);
    piece = std::max(piece, needle.size());
    while (hay.size() - from > piece) {
        // Starts from `from` to `from + piece - 1`, the needle's tail reaching into the next piece.
        const std::size_t end = std::min(hay.size(), from + piece + needle.size() - 1);
        const std::size_t at = word.find(hay.substr(0, end), from);
        if (at != std::string_view::npos) return at;
        from += piece;
        between();
    }
    return word.find(hay, from);
}

/// rt::find with the GIL held over a long text that no other thread can change (korvel's own
/// buffer, an immutable object the caller holds), a piece of 256 KB at a time (a millisecond of
/// the slowest search) with rt::check_threads between pieces; where, at the pace of the pieces so
/// far, the rest would hold the GIL longer than a switch interval (near-matches at every byte), the
/// rest runs without it (search.cpp). Waiting threads get their turn at least as beside the eval
/// loop; no signal handler runs, for a shortcut that runs them only where it has put what they see.
std::size_t find_letting_threads_in(std::string_view hay, Finder& word);

class Module;

/// A class being declared: a namespace prepared by the metaclass's __prepare__, filled in source
/// order, then created by calling the metaclass. Nested classes are declared with class_() on it.
///
/// As type() does with a class body, a `__new__` declared without a decorator becomes a
/// staticmethod, and such an `__init_subclass__` or `__class_getitem__` a classmethod.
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
    /// The qualified name of the class being declared ("Outer.Inner").
    const std::string& qualname() const;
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
    /// Runs `body` inside `with warnings.catch_warnings(): warnings.simplefilter("ignore")`, the
    /// `simplefilter` call on the line after the `with`. A failure inside gains an entry named after
    /// the module at the line the block had reached, and the `with`'s own line is the line again.
    void with_warnings_ignored(const std::function<void()>& body);

    void set(const char* name, py::handle value);
    /// `__all__ = [names...]`.
    void set_all(std::initializer_list<const char*> names);
    /// A name as the module's code reads it: the namespace, then its builtins. NameError if absent.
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
    /// The line of the module's source that the statement running now stands at: a failed load's
    /// "init <name>" traceback entry names it. A module body sets it before each statement whose
    /// line a traceback must show (`m.line = 20;`); it stays 1 otherwise.
    int line = 1;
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
    PyModuleDef_Slot slots[4]{};

    PyObject* init();
};

int frame_exec(ModuleFrame& frame, PyObject* module);
PyObject* frame_create(ModuleFrame& frame, PyObject* spec);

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
#define KORVEL_MODULE(short_name_, full_name_, doc_)                                            \
    static void korvel_exec_##short_name_(::korvel::rt::Module& m);                             \
    static ::korvel::rt::ModuleFrame korvel_frame_##short_name_{#short_name_, full_name_, doc_, \
                                                                &korvel_exec_##short_name_};    \
    PyMODINIT_FUNC PyInit_##short_name_() { return korvel_frame_##short_name_.init(); }         \
    static void korvel_exec_##short_name_([[maybe_unused]] ::korvel::rt::Module& m)

// ---- Calls with keywords ------------------------------------------------------------------------
//
// `f(x, timeout=t)` with the keyword names made once: each list of names is one tuple, kept for
// the life of the process, and the call goes through vectorcall without a kwargs dict.
//
//   rt::call(a.global("Entity"_py))(record, rt::kw<"workspace_id">(workspace_id));
//   rt::call_method(session, "post"_py)(url, rt::kw<"json">(body), rt::kw<"timeout">(10));
//
// The callee (or the object of a method) is evaluated before the arguments, and a method is looked
// up after them, as `f(...)` and `obj.m(...)` are in Python and in a pybind11 call. Arguments are
// Python objects (handles, objects, accessors) or C++ values, cast as a pybind11 call casts them
// (`false` is False, `"x"` a new str, `nullptr` None). Keywords follow the positional arguments,
// each name once (both checked when compiling); the callee raises for names it does not take, as
// for the same call written in Python. A failed call throws py::error_already_set.
//
// `f(x, timeout=t, **options)` ends with rt::kwargs(options): the keywords and the mapping's items
// are merged into a new dict as the interpreter merges them (a name given twice, a non-mapping and
// a non-str key raise the interpreter's TypeError for that callee), then the callee is called.
//
//   rt::call(cls)(api, rt::kw<"id_">(id), rt::kwargs(response_json));

namespace korvel::rt {

/// One keyword argument of rt::call / rt::call_method, made by rt::kw<"name">(value).
template <Literal Name>
struct Kw {
    py::object value;
};

/// The `**mapping` of rt::call / rt::call_method, made by rt::kwargs(mapping).
struct Kwargs {
    py::object mapping;
};

namespace detail {

/// A call argument as a new reference, converted as pybind11's call collector converts it; empty
/// when it cannot be converted (CallSlots refuses it, naming the argument).
template <class T>
py::object call_arg(T&& value, py::return_value_policy policy) {
    using Plain = std::remove_cvref_t<T>;
    if constexpr (std::is_base_of_v<py::handle, Plain>) {
        if constexpr (std::is_same_v<Plain, py::object> && !std::is_lvalue_reference_v<T>) return std::move(value);
        else return py::reinterpret_borrow<py::object>(value);
    } else {
        PyObject* made = py::detail::make_caster<T>::cast(std::forward<T>(value), policy, py::handle()).ptr();
        if (!made) PyErr_Clear();  // as pybind11's collector: the error names the argument instead
        return py::reinterpret_steal<py::object>(made);
    }
}

/// Throws: the cast_error of a call argument that is empty or could not be converted, as a
/// pybind11 call raises it: "Unable to convert call argument '<position or name>' to Python object".
/// An empty `**` mapping is named "**".
[[noreturn]] void unconvertible_argument(std::size_t index, std::size_t positional, PyObject* kwnames);
/// Throws: SystemError for a call of an empty handle (a body's mistake, which would crash the
/// interpreter if passed on).
[[noreturn]] void empty_callee();

template <class T>
struct IsKw : std::false_type {};
template <Literal Name>
struct IsKw<Kw<Name>> : std::true_type {};

template <class T>
inline constexpr bool is_kw = IsKw<std::remove_cvref_t<T>>::value;
template <class T>
inline constexpr bool is_kwargs = std::is_same_v<std::remove_cvref_t<T>, Kwargs>;

/// The keyword names of a call, in order, as template arguments.
template <Literal... Names>
struct NameList {};

template <class List, class... Args>
struct CollectNames;
template <Literal... Names>
struct CollectNames<NameList<Names...>> {
    using type = NameList<Names...>;
};
template <Literal... Names, class First, class... Rest>
struct CollectNames<NameList<Names...>, First, Rest...> : CollectNames<NameList<Names...>, Rest...> {};
template <Literal... Names, Literal Name, class... Rest>
struct CollectNames<NameList<Names...>, Kw<Name>, Rest...> : CollectNames<NameList<Names..., Name>, Rest...> {};

/// Whether no name of the list appears twice (Python refuses `f(x=1, x=2)` when compiling).
template <Literal... Names>
consteval bool distinct_names(NameList<Names...>) {
    const std::string_view names[] = {std::string_view(Names.text, sizeof(Names.text) - 1)..., {}};
    for (std::size_t i = 0; i < sizeof...(Names); ++i)
        for (std::size_t j = i + 1; j < sizeof...(Names); ++j)
            if (names[i] == names[j]) return false;
    return true;
}

/// A tuple of the given interned names, kept for the life of the process; throws on failure.
PyObject* make_kwnames(std::initializer_list<PyObject*> names);

/// The kwnames tuple of one list of names, made on first use (none for a call without keywords).
template <Literal... Names>
PyObject* kwnames(NameList<Names...>) {
    if constexpr (sizeof...(Names) == 0) {
        return nullptr;
    } else {
        static constinit Once<PyObject*> value;
        return value.get([] { return make_kwnames({interned<Names>().ptr()...}); });
    }
}

/// Whether the arguments are positional ones, then keywords, then at most one `**` mapping.
template <class... Args>
consteval bool keywords_last() {
    constexpr int rank[] = {(is_kwargs<Args> ? 2 : is_kw<Args> ? 1 : 0)..., 3};
    for (std::size_t i = 0; i + 1 < sizeof...(Args); ++i)
        if (rank[i] > rank[i + 1] || rank[i] == 2) return false;
    return true;
}

template <class T>
py::object call_value(T&& value) {
    if constexpr (is_kw<T> && !std::is_lvalue_reference_v<T>) return std::move(value.value);
    else if constexpr (is_kw<T>) return value.value;
    else if constexpr (is_kwargs<T> && !std::is_lvalue_reference_v<T>) return std::move(value.mapping);
    else if constexpr (is_kwargs<T>) return value.mapping;
    else return call_arg(std::forward<T>(value), py::return_value_policy::automatic_reference);
}

/// `f(*args[:positional], **{names: args[positional:]}, **mapping)`: the keywords and the mapping
/// merged into a new dict as the interpreter merges them, with its errors naming `f`.
py::object call_with_mapping(py::handle f, PyObject* const* args, std::size_t positional, PyObject* kwnames,
                             py::handle mapping);
/// The same for `obj.name(...)`, the method looked up first (`args` starts with obj).
py::object call_method_with_mapping(py::handle name, PyObject* const* args, std::size_t positional, PyObject* kwnames,
                                    py::handle mapping);

/// The result of a vectorcall; throws when it failed.
inline py::object call_result(PyObject* result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace detail

/// A keyword argument: `rt::kw<"timeout">(value)`.
template <Literal Name, class T>
Kw<Name> kw(T&& value) {
    return {detail::call_arg(std::forward<T>(value), py::return_value_policy::automatic)};
}

/// The `**mapping` of a call, after its other arguments: `rt::call(f)(x, rt::kwargs(options))`.
template <class T>
Kwargs kwargs(T&& mapping) {
    return {detail::call_arg(std::forward<T>(mapping), py::return_value_policy::automatic)};
}

namespace detail {
/// The argument slots of one vectorcall, with a free slot before them so that a bound method can
/// put self there without copying (PY_VECTORCALL_ARGUMENTS_OFFSET), and the number of positional
/// arguments. `Lead` slots (self of a method call) come first.
template <std::size_t Lead, class... Args>
struct CallSlots {
    static constexpr std::size_t count = sizeof...(Args);
    static constexpr std::size_t keywords = (std::size_t{0} + ... + std::size_t{is_kw<Args>});
    static constexpr bool has_mapping = (false || ... || is_kwargs<Args>);
    /// The positional arguments, `Lead` included.
    static constexpr std::size_t positional = Lead + count - keywords - std::size_t{has_mapping};
    static constexpr std::size_t nargsf = positional | PY_VECTORCALL_ARGUMENTS_OFFSET;
    std::array<py::object, count> held;
    PyObject* slots[1 + Lead + count];

    CallSlots(py::handle lead, Args&&... args) : held{call_value(std::forward<Args>(args))...} {
        static_assert(keywords_last<Args...>(),
                      "keyword arguments follow the positional ones, and a ** mapping comes last");
        slots[0] = nullptr;
        if constexpr (Lead == 1) slots[1] = lead.ptr();
        for (std::size_t i = 0; i < count; ++i) {
            // An empty handle would reach the callee as a null argument.
            if (!held[i]) unconvertible_argument(i, positional - Lead, names());
            slots[1 + Lead + i] = held[i].ptr();
        }
    }
    PyObject* const* args() const { return slots + 1; }
    py::handle mapping() const {
        if constexpr (has_mapping) return held[count - 1];
        else return py::handle();
    }
    static PyObject* names() {
        using Names = typename CollectNames<NameList<>, std::remove_cvref_t<Args>...>::type;
        static_assert(distinct_names(Names{}), "a keyword argument is given twice");
        return kwnames(Names{});
    }
};
}  // namespace detail

/// A callee made ready for a call with keywords: rt::call(f)(...).
class [[nodiscard]] Call {
public:
    explicit Call(py::handle f) noexcept : f_(f) {}
    /// `f(args...)`. Only on the temporary rt::call() gives, so that the callee is still alive.
    template <class... Args>
    py::object operator()(Args&&... args) && {
        if (!f_) detail::empty_callee();
        using Slots = detail::CallSlots<0, Args...>;
        Slots call(py::handle(), std::forward<Args>(args)...);
        if constexpr (Slots::has_mapping)
            return detail::call_with_mapping(f_, call.args(), call.positional, call.names(), call.mapping());
        else return detail::call_result(PyObject_Vectorcall(f_.ptr(), call.args(), call.nargsf, call.names()));
    }

private:
    py::handle f_;
};

/// A method made ready for a call with keywords: rt::call_method(obj, "name"_py)(...).
class [[nodiscard]] CallMethod {
public:
    CallMethod(py::handle obj, py::handle name) noexcept : obj_(obj), name_(name) {}
    /// `obj.name(args...)`, the method looked up now, as the interpreter's method call does it
    /// (a plain function is not bound first).
    template <class... Args>
    py::object operator()(Args&&... args) && {
        if (!obj_ || !name_) detail::empty_callee();
        using Slots = detail::CallSlots<1, Args...>;
        Slots call(obj_, std::forward<Args>(args)...);
        if constexpr (Slots::has_mapping)
            return detail::call_method_with_mapping(name_, call.args(), call.positional, call.names(), call.mapping());
        else return detail::call_result(PyObject_VectorcallMethod(name_.ptr(), call.args(), call.nargsf, call.names()));
    }

private:
    py::handle obj_, name_;
};

/// `f(positional..., name=value, ...)`: `rt::call(f)(x, rt::kw<"timeout">(t))`.
inline Call call(py::handle f) noexcept { return Call(f); }
/// `obj.name(positional..., name=value, ...)`: `rt::call_method(obj, "post"_py)(url, rt::kw<"json">(body))`.
/// Pass an interned name.
inline CallMethod call_method(py::handle obj, py::handle name) noexcept { return CallMethod(obj, name); }

}  // namespace korvel::rt
