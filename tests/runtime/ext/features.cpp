// tests/runtime/ext/features.cpp — one declaration of each feature of the runtime, written as a
// module writes it. tests/runtime/twins.py holds the same declarations as Python source; the tests
// compare the two.
#include <algorithm>
#include <chrono>
#include <thread>

#include "rt_test.h"

namespace korvel::rt_test {

namespace {

using namespace pybind11::literals;

// ---- Enumerations ----------------------------------------------------------------------------

namespace color {
/// Color.describe(self): f"{self.name} is {self.value}"
py::object describe(const rt::Args& a) {
    auto [self] = a.unpack<1>();
    return rt::cat(self.attr("name"_py), " is ", self.attr("value"_py));
}
}  // namespace color

namespace mode {
/// Mode._missing_(cls, value): the member whose value is `value.lower()`, for text.
py::object missing(const rt::Args& a) {
    auto [cls, value] = a.unpack<2>();
    if (!rt::isinstance(value, a.global("str"_py))) return {};
    py::object lowered = value.attr("lower"_py)();
    for (const py::object& member : rt::items(cls))
        if (rt::eq(member.attr("value"_py), lowered)) return member;
    return {};
}
}  // namespace mode

void declare_enums(rt::Module& m) {
    auto c = m.class_("Color(Enum)", "Primary colours.");
    c.attr("RED", py::int_(1));
    c.attr("GREEN", py::int_(2));
    c.attr("BLUE", py::int_(3));
    c.def("describe", "self -> str", color::describe);
    c.create();

    auto l = m.class_("Level(IntEnum)");
    l.attr("LOW", py::int_(1));
    l.attr("HIGH", py::int_(2));
    l.attr_eval("MAX", "HIGH");  // an alias, as `MAX = HIGH` in the class body
    l.create();

    auto s = m.class_("Mode(str, Enum)", "File modes.");
    s.attr("READ", py::str("r"));
    s.attr("WRITE", py::str("w"));
    s.def("_missing_", "cls, value", mode::missing, {.decorators = rt::Decorator::class_method});
    s.create();
}

// ---- An explicit metaclass and abstract methods ---------------------------------------------

namespace shape {
py::object abstract(const rt::Args&) { return {}; }
/// Shape.describe(self): f"{self.name} of area {self.area()}"
py::object describe(const rt::Args& a) {
    auto [self] = a.unpack<1>();
    return rt::cat(self.attr("name"_py), " of area ", self.attr("area"_py)());
}
}  // namespace shape

namespace square {
py::object init(const rt::Args& a) {
    auto [self, side] = a.unpack<2>();
    self.attr("side"_py) = side;
    return {};
}
py::object name(const rt::Args&) { return py::reinterpret_borrow<py::object>("square"_py); }
py::object area(const rt::Args& a) {
    auto [self] = a.unpack<1>();
    py::object side = self.attr("side"_py);
    return side * side;
}
py::object unit(const rt::Args& a) {
    auto [cls] = a.unpack<1>();
    return cls(1);
}
}  // namespace square

void declare_shapes_with_metaclass(rt::Module& m) {
    using rt::Decorator;
    auto c = m.class_("Shape(metaclass=ABCMeta)", "A plane figure.");
    c.attr("sides", py::int_(0), "int");
    c.property("name", shape::abstract, nullptr,
               {.doc = "The figure's name.", .decorators = Decorator::abstract, .returns = "str"});
    c.def("area", "self -> float", shape::abstract, {.decorators = Decorator::abstract});
    c.def("unit", "cls -> Shape", shape::abstract, {.decorators = Decorator::abstract | Decorator::class_method});
    c.def("describe", "self -> str", shape::describe);
    c.create();

    auto s = m.class_("Square(Shape)");
    s.attr("sides", py::int_(4));
    s.def("__init__", "self, side: float", square::init);
    s.property("name", square::name, nullptr, {.returns = "str"});
    s.def("area", "self -> float", square::area);
    s.def("unit", "cls -> Square", square::unit, {.decorators = Decorator::class_method});
    s.create();
}

// ---- Nested classes ----------------------------------------------------------------------------

/// where(self): the qualname of the class the method was declared in (Python's `__class__`).
py::object where(const rt::Args& a) { return a.owner().attr("__qualname__"_py); }

namespace outer {
py::object make(const rt::Args& a) {
    auto [self] = a.unpack<1>();
    return self.attr("Inner"_py)();
}
}  // namespace outer

void declare_nested(rt::Module& m) {
    auto c = m.class_("Outer", "Holds nested classes.");
    {
        auto inner = c.class_("Inner", "Nested once.");
        {
            auto deep = inner.class_("Deep");
            deep.def("where", "self -> str", where);
            deep.create();
        }
        inner.def("where", "self -> str", where);
        inner.create();
    }
    c.def("make", "self -> Outer.Inner", outer::make);
    c.create();
}

/// A module of the same name to declare into while a body runs, so that what a test declares
/// never lands in the real module namespace.
rt::Module scratch_module(const rt::Args& a) {
    py::object name = a.globals()["__name__"_py];
    py::object module = rt::import("types").attr("ModuleType"_py)(name);
    rt::Module scratch(module, "korvel/_rt_test");
    scratch.set("__builtins__", rt::import("builtins"));
    return scratch;
}

/// declare_siblings(): declares, now,
///     class Siblings:
///         class A:
///             def who(self) -> str: return "A"
///         class B(A): pass
/// and returns Siblings. The base of B is a name of the enclosing class body.
py::object declare_siblings(const rt::Args& a) {
    rt::Module scratch = scratch_module(a);
    auto c = scratch.class_("Siblings");
    {
        auto first = c.class_("A");
        first.def("who", "self -> str", [](const rt::Args&) { return py::reinterpret_borrow<py::object>("A"_py); });
        first.create();
    }
    c.class_("B(A)").create();
    return c.create();
}

/// declare_refused(case): tries a declaration the runtime refuses and returns what it bound if
/// the runtime accepted it.
py::object declare_refused(const rt::Args& a) {
    using rt::Decorator;
    auto [which] = a.unpack<1>();
    const std::string kind = py::str(which);
    rt::Module scratch = scratch_module(a);
    const rt::Body body = [](const rt::Args&) -> py::object { return {}; };
    const auto module_level = [&](Decorator d) {
        scratch.def("f", "", body, {.decorators = d});
        return scratch.get("f");
    };
    if (kind == "module staticmethod") return module_level(Decorator::static_method);
    if (kind == "module classmethod") return module_level(Decorator::class_method);
    if (kind == "module property") return module_level(Decorator::property);
    if (kind == "module abstractmethod") return module_level(Decorator::abstract);
    auto c = scratch.class_("C");
    if (kind == "staticmethod and classmethod")
        c.def("f", "cls", body, {.decorators = Decorator::static_method | Decorator::class_method});
    else if (kind == "classmethod property") c.property("p", body, nullptr, {.decorators = Decorator::class_method});
    else rt::raise(PyExc_ValueError, "unknown case " + kind);
    return c.create();
}

// ---- Properties with setters -----------------------------------------------------------------

namespace account {
py::object init(const rt::Args& a) {
    auto [self, balance] = a.unpack<2>();
    self.attr("_balance"_py) = balance;
    return {};
}
py::object balance(const rt::Args& a) {
    auto [self] = a.unpack<1>();
    return self.attr("_balance"_py);
}
py::object set_balance(const rt::Args& a) {
    auto [self, value] = a.unpack<2>();
    if (rt::lt(value, py::int_(0))) rt::raise(PyExc_ValueError, "balance cannot be negative");
    self.attr("_balance"_py) = value;
    return {};
}
py::object frozen(const rt::Args&) { return py::bool_(false); }
}  // namespace account

void declare_account(rt::Module& m) {
    auto c = m.class_("Account");
    c.def("__init__", "self, balance: int = 0", account::init);
    c.property("balance", account::balance, account::set_balance, {.doc = "The balance.", .returns = "int"});
    c.property("frozen", account::frozen, nullptr, {.returns = "bool"});
    c.create();
}

// ---- Class attributes evaluated as in a class body ---------------------------------------------

namespace table {
py::object cell(const rt::Args& a) {
    auto [self, row, col] = a.unpack<3>();
    return py::make_tuple(row, col);
}
}  // namespace table

void declare_table(rt::Module& m) {
    auto c = m.class_("Table");
    c.attr("ROWS", py::int_(3), "int");
    c.attr_eval("COLS", "ROWS * 2");
    c.attr_eval("FACTOR", "2");  // shadows the module's FACTOR for what follows
    c.attr_eval("SCALED", "FACTOR * 10");
    c.attr_eval("CELLS", "[(r, c) for r in range(ROWS) for c in range(2)]");
    c.attr_eval("BIGGEST", "max(ROWS, COLS)");
    c.attr_eval("DEFAULT_COLOR", "Color.GREEN");
    c.def("cell", "self, row: int = ROWS - 1, col: int = COLS - 1 -> tuple", table::cell);
    c.attr("size", c.get("cell"));
    c.create();
}

/// class_body_value(expression): declares, now, `class T: ROWS = 3; X = <expression>` and returns
/// T.X.
py::object class_body_value(const rt::Args& a) {
    auto [expression] = a.unpack<1>();
    rt::Module scratch = scratch_module(a);
    scratch.ns.attr("update"_py)(a.globals());
    const std::string text = py::str(expression);
    auto c = scratch.class_("T");
    c.attr("ROWS", py::int_(3));
    c.attr_eval("X", text.c_str());
    return c.create().attr("X"_py);
}

// ---- Closures ----------------------------------------------------------------------------------

/// step(by=1), the closure make_counter makes: `nonlocal count; count = count + by; return count`.
py::object step(const rt::Args& b) {
    auto [by] = b.unpack<1>();
    auto [count] = b.captured<1>();
    py::object next = count + by;
    b.set_captured(0, next);
    return next;
}

/// miscounted(): a closure made with one captured object whose body reads two.
py::object miscounted(const rt::Args& a) {
    return rt::make_closure(a, "inner", "",
                            [](const rt::Args& b) -> py::object {
                                auto [first, second] = b.captured<2>();
                                return second;
                            },
                            {py::none()});
}

/// make_counter(start=0): a function that adds `by` to its count and returns it.
py::object make_counter(const rt::Args& a) {
    auto [start] = a.unpack<1>();
    return rt::make_closure(a, "step", "by: int = 1 -> int", step, {start}, "Adds `by` and returns the count.");
}

// ---- Generators --------------------------------------------------------------------------------

/// The state of walk(items, *, hook=None, on_close=None), which behaves as
///     try:
///         for item in items:
///             if hook is not None: hook(item)
///             yield item
///     finally:
///         if on_close is not None: on_close()
struct Walk final : rt::GeneratorState {
    Walk(py::handle items_, py::handle hook_, py::handle on_close_)
        : items(hold(items_)), hook(hold(hook_)), on_close(hold(on_close_)) {}
    py::handle items, hook, on_close;
    py::object iterator;  ///< made at the first item, as the for statement makes it
    bool started = false;

    py::object next() override {
        if (!started) {
            started = true;
            iterator = py::iter(items);
        }
        py::object item = rt::next(iterator);
        if (!item) return {};
        if (!hook.is_none()) hook(item);
        return item;
    }
    // A generator that never started has not entered its try block: nothing to run.
    void close() override {
        if (started && !on_close.is_none()) on_close();
    }
    void traverse(rt::Visitor& visit) const noexcept override { visit(iterator); }
};

py::object walk(const rt::Args& a) {
    auto [items, hook, on_close] = a.unpack<3>();
    return rt::make_generator(a, std::make_unique<Walk>(items, hook, on_close));
}

/// count_to(n): `yield from range(1, n + 1)`, from a state that holds no Python object.
py::object count_to(const rt::Args& a) {
    auto [n] = a.unpack<1>();
    const long long last = rt::index(n);
    return rt::make_generator("count_to", [i = 0LL, last]() mutable -> py::object {
        if (i >= last) return {};
        return py::int_(++i);
    });
}

/// local_steps(n): the generator of an inner def, `def inner(): yield from range(n)`, returned as
/// `inner()`; its qualname is given explicitly.
py::object local_steps(const rt::Args& a) {
    auto [n] = a.unpack<1>();
    const long long last = rt::index(n);
    return rt::make_generator("local_steps.<locals>.inner", [i = 0LL, last]() mutable -> py::object {
        if (i >= last) return {};
        return py::int_(i++);
    });
}

// ---- C++ objects that Python code holds ----------------------------------------------------------

/// What keep() keeps.
struct Kept final : rt::Traversable {
    py::object value;
    void traverse(rt::Visitor& visit) const noexcept override { visit(value); }
};

/// keep(value): an object that keeps `value`, as a stand-in keeps what Python code hands it.
py::object keep(const rt::Args& a) {
    auto kept = std::make_unique<Kept>();
    kept->value = py::reinterpret_borrow<py::object>(a[0]);
    return rt::make_holder(std::move(kept));
}

/// made_once(slot, make): the value kept in the `slot`th of four rt::Once, made by `make()` when
/// there is none yet.
py::object made_once(const rt::Args& a) {
    static constinit rt::Once<PyObject*> slots[4];
    auto [slot, make] = a.unpack<2>();
    const long long k = rt::index(slot);
    if (k < 0 || k >= 4) rt::raise(PyExc_IndexError, "slot out of range"_py);
    return py::reinterpret_borrow<py::object>(slots[k].get([&] { return make().release().ptr(); }));
}

/// kept(holder): what `holder` keeps.
py::object kept(const rt::Args& a) { return rt::held<Kept>(a[0]).value; }

/// clear_now(obj): breaks whatever cycle runs through `obj` now, as the cycle collector does
/// (tp_clear), though `obj` is still in use: what is left of it must stay safe to use.
py::object clear_now(const rt::Args& a) {
    inquiry clear = Py_TYPE(a[0].ptr())->tp_clear;
    if (!clear) rt::raise(PyExc_TypeError, "the object has no tp_clear");
    clear(a[0].ptr());
    return {};
}

// ---- Large results out of the cycle collector --------------------------------------------------

/// build_untracked(n, hook=None): [{"i": i, "items": []} for i in range(n)], its lists and dicts
/// kept out of the collector while built; hook(item) runs after each item is complete, as a pass
/// runs a user callback. `checking`: given back with give_back_checking once built
/// (build_untracked_checking).
py::object build_pass(py::handle n, py::handle hook, bool checking = false) {
    rt::UntrackedResults scope;
    py::list out;
    scope.keep_out(out);
    const long long count = rt::index(n);
    for (long long i = 0; i < count; ++i) {
        py::list items;
        py::dict item = rt::record({{"i"_py, py::int_(i)}, {"items"_py, items}});
        scope.keep_out(items);
        scope.keep_out(item);
        out.append(item);
        if (!hook.is_none()) hook(item);
    }
    if (checking) scope.give_back_checking();
    return out;
}

py::object build_untracked(const rt::Args& a) {
    auto [n, hook] = a.unpack<2>();
    return build_pass(n, hook);
}

py::object build_untracked_checking(const rt::Args& a) {
    auto [n, hook] = a.unpack<2>();
    return build_pass(n, hook, true);
}

/// Builder.build(self, n, hook=None), Builder.rebuild, Another.build and the classmethod
/// Maker.build: build_untracked as a method, which a pass calls on a child.
py::object build_method(const rt::Args& a) {
    auto [self, n, hook] = a.unpack<3>();
    (void)self;
    return build_pass(n, hook);
}

/// nest_untracked(child, look, n, hook=None, *, hand_over=True): a pass that calls child.build(n),
/// or child.build(n, hook) given a hook, as a form calls a field's method (handing its scope over,
/// or with a plain call), appends the result to a list of its own and keeps it out while the pass
/// alone holds it (what a joined pass kept out for it goes back when someone else holds it too),
/// then shows it to look(result) before its scope ends: look sees what the collector sees meanwhile.
py::object nest_untracked(const rt::Args& a) {
    auto [child, look, n, hook, hand_over] = a.unpack<5>();
    rt::UntrackedResults scope;
    py::list out;
    scope.keep_out(out);
    const std::size_t mark = scope.mark();
    py::object result;
    if (!rt::truthy(hand_over))
        result = hook.is_none() ? rt::call_method(child, "build"_py)(n) : rt::call_method(child, "build"_py)(n, hook);
    else
        result =
            hook.is_none() ? scope.call_method(child, "build"_py, n) : scope.call_method(child, "build"_py, n, hook);
    out.append(result);
    // Held by `result` and `out`, and by the scope when a pass that joined this one kept it out.
    const Py_ssize_t own = PyObject_GC_IsTracked(result.ptr()) ? 2 : 3;
    if (Py_REFCNT(result.ptr()) == own) {
        scope.keep_out(result);
    } else {
        scope.give_back(mark);
    }
    result = py::object();
    look(out[0]);
    return out;
}

/// current_stack(): the identity of the running stack (rt::current_stack), as a tuple of ints.
py::object current_stack(const rt::Args&) {
    const rt::StackId id = rt::current_stack();
    return py::make_tuple(reinterpret_cast<std::uintptr_t>(id.stack), reinterpret_cast<std::uintptr_t>(id.thread),
                          id.generation);
}

/// stack_ended(identity): rt::stack_ended of an identity that current_stack() gave.
py::object stack_ended(const rt::Args& a) {
    py::tuple id = py::reinterpret_borrow<py::tuple>(a[0]);
    const rt::StackId stack{reinterpret_cast<const void*>(id[0].cast<std::uintptr_t>()),
                            reinterpret_cast<const void*>(id[1].cast<std::uintptr_t>()), id[2].cast<std::uint64_t>()};
    return py::bool_(rt::stack_ended(stack));
}

/// nesting_path(): how a collecting scope knows that a pass's code handed it over.
py::object nesting_path(const rt::Args&) { return py::str(rt::nesting_path()); }

/// stack_identity_path(): how the runtime tells the stacks of a thread apart on this interpreter.
py::object stack_identity_path(const rt::Args&) { return py::str(rt::stack_identity_path()); }

// ---- Parameters of every kind ------------------------------------------------------------------

// Slots follow the code object's co_varnames: keyword-only parameters come before *args.
py::object bind_all(const rt::Args& a) {
    auto [x, y, c, d, e, args, kwargs] = a.unpack<7>();
    py::dict out;
    out["x"_py] = x;
    out["y"_py] = y;
    out["c"_py] = c;
    out["args"_py] = args;
    out["d"_py] = d;
    out["e"_py] = e;
    out["kwargs"_py] = kwargs;
    return out;
}

// ---- Classmethod, staticmethod and __init_subclass__ -------------------------------------------

namespace registry {
py::object init(const rt::Args& a) {
    auto [self, names] = a.unpack<2>();
    self.attr("names"_py) = a.global("list"_py)(names);
    return {};
}
py::object init_subclass(const rt::Args& a) {
    auto [cls, tag, kwargs] = a.unpack<3>();
    rt::super(a).attr("__init_subclass__"_py)(**kwargs);
    cls.attr("tag"_py) = tag;
    return {};
}
py::object create(const rt::Args& a) {
    auto [cls, names] = a.unpack<2>();
    return cls(names);
}
py::object normalise(const rt::Args& a) {
    auto [name] = a.unpack<1>();
    return name.attr("strip"_py)().attr("lower"_py)();
}
}  // namespace registry

void declare_registry(rt::Module& m) {
    using rt::Decorator;
    auto c = m.class_("Registry", "Named entries.");
    c.def("__init__", "self, names: Iterable[str] = () -> None", registry::init);
    c.def("__init_subclass__", "cls, /, tag: str = None, **kwargs -> None", registry::init_subclass,
          {.decorators = Decorator::class_method});
    c.def("create", "cls, *names: str -> Registry", registry::create,
          {.doc = "Makes a registry of the given names.", .decorators = Decorator::class_method});
    c.def("normalise", "name: str -> str", registry::normalise, {.decorators = Decorator::static_method});
    c.create();
}

// ---- __new__, __init_subclass__ and __class_getitem__ declared plain ----------------------------

namespace shelf {
py::object new_(const rt::Args& a) {
    auto [cls, items] = a.unpack<2>();
    py::object self = rt::super(a).attr("__new__"_py)(cls);
    self.attr("items"_py) = rt::list(items);
    return self;
}
py::object init_subclass(const rt::Args& a) {
    auto [cls, kind, kwargs] = a.unpack<3>();
    rt::call_method(rt::super(a), "__init_subclass__"_py)(rt::kwargs(kwargs));
    cls.attr("kind"_py) = kind;
    return {};
}
py::object class_getitem(const rt::Args& a) {
    auto [cls, item] = a.unpack<2>();
    return py::make_tuple(cls, item);
}
}  // namespace shelf

void declare_shelf(rt::Module& m) {
    auto c = m.class_("Shelf", "Items kept by kind.");
    c.def("__new__", "cls, *items: Any -> Shelf", shelf::new_);
    c.def("__init_subclass__", "cls, /, kind: str = None, **kwargs -> None", shelf::init_subclass);
    c.def("__class_getitem__", "cls, item", shelf::class_getitem);
    c.create();
}

// ---- super() across korvel and Python classes --------------------------------------------------

namespace greeter {
py::object init(const rt::Args& a) {
    auto [self, name, extra] = a.unpack<3>();
    self.attr("name"_py) = name;
    self.attr("extra"_py) = extra;
    return {};
}
py::object greet(const rt::Args& a) {
    auto [self, greeting] = a.unpack<2>();
    return rt::cat(greeting, ", ", self.attr("name"_py));
}
}  // namespace greeter

namespace loud_greeter {
py::object greet(const rt::Args& a) {
    auto [self, greeting] = a.unpack<2>();
    return rt::cat(rt::super(a).attr("greet"_py)(greeting), "!");
}
}  // namespace loud_greeter

void declare_greeters(rt::Module& m) {
    auto c = m.class_("Greeter");
    c.def("__init__", "self, name: str, **extra: Any -> None", greeter::init);
    c.def("greet", "self, greeting: str = 'Hello' -> str", greeter::greet);
    c.create();

    auto l = m.class_("LoudGreeter(Greeter)");
    l.def("greet", "self, greeting: str = 'Hey' -> str", loud_greeter::greet);
    l.create();
}

// ---- Module-level names, constant names, warnings, unpacking -----------------------------------

/// scaled(x): x * FACTOR, with FACTOR looked up when called.
py::object scaled(const rt::Args& a) {
    auto [x] = a.unpack<1>();
    return x * a.global("FACTOR"_py);
}

/// length(x): len(x), through the module namespace first, then builtins.
py::object length(const rt::Args& a) {
    auto [x] = a.unpack<1>();
    return a.global("len"_py)(x);
}

/// six_names(): six module-level names in one call, more than a function remembers places for.
py::object six_names(const rt::Args& a) {
    return py::make_tuple(a.global("N0"_py), a.global("N1"_py), a.global("N2"_py), a.global("N3"_py), a.global("N4"_py),
                          a.global("len"_py));
}

/// six_attributes(self): six attributes of self in one call, more than a function remembers.
py::object six_attributes(const rt::Args& a) {
    return py::make_tuple(a.attr("a"_py), a.attr("b"_py), a.attr("c"_py), a.attr("d"_py), a.attr("e"_py),
                          a.attr("f"_py));
}

/// recursion_limit_path(): where a korvel level reads the recursion limit on this interpreter.
py::object recursion_limit_path(const rt::Args&) { return py::str(rt::recursion_limit_path()); }

/// attr_read_path(obj, name): how a body's self.<name> read goes on this interpreter.
py::object attr_read_path(const rt::Args& a) {
    auto [obj, name] = a.unpack<2>();
    return py::str(rt::attr_read_path(obj, name));
}

py::object constant_name(const rt::Args&) { return py::reinterpret_borrow<py::object>("payload"_py); }

py::object warn_at(const rt::Args& a) {
    auto [stacklevel] = a.unpack<1>();
    rt::warn("warn_at was called", PyExc_UserWarning, static_cast<int>(rt::index(stacklevel)));
    return {};
}

/// Bodies that unpack a different number of slots than their signature has.
py::object unpacks_three(const rt::Args& a) {
    auto [x, y, z] = a.unpack<3>();
    (void)x, (void)y, (void)z;
    return {};
}
py::object owns_two(const rt::Args& a) {
    auto [x, y] = a.unpack_owned<2>();
    return x;
}

// ---- Python semantics for bodies ---------------------------------------------------------------

py::object text_of(const rt::Args& a) { return rt::str(a[0]); }

/// as_float(value): float(value)
py::object as_float(const rt::Args& a) { return rt::to_float(a[0]); }

/// as_double(value): float(value), through a C++ double
py::object as_double(const rt::Args& a) { return py::float_(rt::to_double(a[0])); }

/// decoded(data: bytes): data.decode("utf-8"), read through a C++ view of the bytes
py::object decoded(const rt::Args& a) {
    py::bytes data = py::reinterpret_borrow<py::bytes>(a[0]);
    return rt::from_utf8(std::string_view(data));
}

/// encoded(text): text.encode("utf-8", "surrogatepass"), through the C++ bytes of the text
py::object encoded(const rt::Args& a) {
    const std::string bytes = rt::to_utf8(a[0]);
    return py::bytes(bytes);
}

/// held_while(data, hook): len(data) read through an export of `data` held while hook() runs
py::object held_while(const rt::Args& a) {
    const rt::Buffer view(a[0]);
    a[1]();
    return py::int_(view.bytes().size());
}

/// joined(a, b): str(a) + " × " + str(b)
py::object joined(const rt::Args& a) {
    auto [x, y] = a.unpack<2>();
    return rt::cat(x, " × ", y);
}

/// comparisons(a, b): (a == b, a != b, a < b, a <= b, a > b, a >= b), each as an `if` tests it.
py::object comparisons(const rt::Args& a) {
    auto [x, y] = a.unpack<2>();
    // One comparison per statement: the order of C++ call arguments is unspecified.
    const bool eq = rt::eq(x, y);
    const bool ne = rt::ne(x, y);
    const bool lt = rt::lt(x, y);
    const bool le = rt::le(x, y);
    const bool gt = rt::gt(x, y);
    const bool ge = rt::ge(x, y);
    return py::make_tuple(eq, ne, lt, le, gt, ge);
}

/// compare_eq(a, b): a == b, as the object the comparison returns.
py::object compare_eq(const rt::Args& a) { return rt::compare(a[0], a[1], Py_EQ); }

py::object is_instance(const rt::Args& a) { return py::bool_(rt::isinstance(a[0], a[1])); }

py::object get_item(const rt::Args& a) { return rt::getitem(a[0], a[1]); }
py::object set_item(const rt::Args& a) {
    rt::setitem(a[0], a[1], a[2]);
    return {};
}
py::object del_item(const rt::Args& a) {
    rt::delitem(a[0], a[1]);
    return {};
}
py::object merge(const rt::Args& a) { return rt::merged(a[0], a[1]); }

/// take(iterator, n): up to n items from next(iterator), fewer at its end.
py::object take(const rt::Args& a) {
    auto [iterator, n] = a.unpack<2>();
    py::list out;
    for (long long i = rt::index(n); i > 0; --i) {
        py::object item = rt::next(iterator);
        if (!item) break;
        out.append(item);
    }
    return out;
}

py::object to_list(const rt::Args& a) { return rt::list_of(rt::items(a[0])); }

/// to_tuple(iterable): tuple(list(iterable)), made whole by rt::tuple_of.
py::object to_tuple(const rt::Args& a) { return rt::tuple_of(rt::items(a[0])); }

/// as_tuple(iterable): tuple(iterable)
py::object as_tuple(const rt::Args& a) { return rt::tuple(a[0]); }

/// slices(a, b, c, d): the slots as Args::slice gives them, for (1,), (1, 3), (3, 1) and (9,).
py::object slices(const rt::Args& a) { return rt::tuple_of({a.slice(1), a.slice(1, 3), a.slice(3, 1), a.slice(9)}); }

/// with_hole(items, at, kind): rt::list_of ("list"), rt::tuple_of ("tuple") or the handle form of
/// rt::tuple_of ("handles") of the items with an empty one at position `at`: SystemError.
py::object with_hole(const rt::Args& a) {
    std::vector<py::object> items = rt::items(a[0]);
    items.insert(items.begin() + a[1].cast<std::ptrdiff_t>(), py::object());
    const std::string kind = a[2].cast<std::string>();
    if (kind == "list") return rt::list_of(std::move(items));
    if (kind == "tuple") return rt::tuple_of(std::move(items));
    return rt::tuple_of({items[0], items[1]});
}

/// replace_all(target, iterable): target[:] = iterable
py::object replace_all(const rt::Args& a) {
    rt::assign(a[0], rt::items(a[1]));
    return {};
}

py::object unpack_pair(const rt::Args& a) {
    auto [x, y] = rt::unpack<2>(a[0]);
    return py::make_tuple(x, y);
}

/// within(manager, body): `with manager as entered: return body(entered)`
py::object within(const rt::Args& a) {
    auto [manager, body] = a.unpack<2>();
    return rt::with(manager, [&](py::handle entered) -> py::object { return body(entered); });
}

py::object attr_or(const rt::Args& a) {
    auto [obj, name, default_] = a.unpack<3>();
    const bool has = rt::hasattr(obj, name);  // first, as the tuple display evaluates it
    return py::make_tuple(has, rt::getattr(obj, name, default_));
}

py::object float_text(const rt::Args& a) { return py::str(rt::float_repr(a[0].cast<double>())); }

/// How deeply lists nest in `value`, one C++ frame per level.
long long depth_of(py::handle value) {
    rt::RecursionGuard guard(" while measuring a nested list");
    if (!PyList_Check(value.ptr())) return 0;
    long long deepest = 0;
    for (py::handle item : value) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
}

py::object nesting_depth(const rt::Args& a) { return py::int_(depth_of(a[0])); }

void declare_functions(rt::Module& m) {
    m.def("make_counter", "start: int = 0", make_counter, "Makes a counter.");
    m.def("walk", "items: Iterable, *, hook: Callable = None, on_close: Callable = None -> Iterator", walk,
          "Yields each item after calling hook on it.");
    m.def("count_to", "n: int -> Iterator[int]", count_to);
    m.def("keep", "value", keep);
    m.def("kept", "holder", kept);
    m.def("made_once", "slot: int, make: Callable", made_once);
    m.def("clear_now", "obj", clear_now);
    m.def("local_steps", "n: int -> Iterator[int]", local_steps);
    m.def("build_untracked", "n: int, hook: Callable = None -> list", build_untracked);
    m.def("build_untracked_checking", "n: int, hook: Callable = None -> list", build_untracked_checking);
    m.def("nest_untracked", "child, look: Callable, n: int, hook: Callable = None, *, hand_over: bool = True -> list",
          nest_untracked);
    auto builder = m.class_("Builder", "A pass as a method.");
    builder.def("build", "self, n: int, hook: Callable = None -> list", build_method);
    builder.def("rebuild", "self, n: int, hook: Callable = None -> list", build_method);
    builder.create();
    auto another = m.class_("Another", "The same pass as a method of another class.");
    another.def("build", "self, n: int, hook: Callable = None -> list", build_method);
    another.create();
    auto maker = m.class_("Maker", "The same pass as a classmethod.");
    maker.def("build", "cls, n: int, hook: Callable = None -> list", build_method,
              {.decorators = rt::Decorator::class_method});
    maker.create();
    m.def("nesting_path", "", nesting_path);
    m.def("current_stack", "", current_stack);
    m.def("stack_ended", "identity", stack_ended);
    m.def("stack_identity_path", "", stack_identity_path);
    m.def("bind_all",
          "x, y: int, /, c: List[int] = MISSING, *args: str, d: float, e: Color = Color.RED, **kwargs: 'Any'"
          " -> Dict[str, Any]",
          bind_all, "Returns the bound arguments by name.");
    m.def("scaled", "x", scaled);
    m.def("length", "x", length);
    m.def("six_names", "", six_names);
    m.def("six_attributes", "self", six_attributes);
    m.def("attr_read_path", "obj, name: str -> str", attr_read_path);
    m.def("recursion_limit_path", "", recursion_limit_path);
    m.def("gil_turn_path", "", [](const rt::Args&) -> py::object { return py::str(rt::gil_turn_path()); });
    m.def("internals_path", "", [](const rt::Args&) -> py::object { return py::str(rt::internals_path()); });
    m.def("offset_reported_collections", "by: int", [](const rt::Args& a) -> py::object {
        rt::offset_reported_collections(a[0].cast<Py_ssize_t>());
        return py::none();
    });
    m.def("unseen_path", "", [](const rt::Args&) -> py::object { return py::str(rt::unseen_path()); });
    m.def("exit_path", "", [](const rt::Args&) -> py::object { return py::str(rt::exit_path()); });
    m.def("say_when_parking", "", [](const rt::Args&) -> py::object {
        rt::say_when_parking();
        return py::none();
    });
    m.def("constant_name", "", constant_name);
    m.def("warn_at", "stacklevel: int", warn_at);
    m.def("unpacks_three", "a, b", unpacks_three);
    m.def("owns_two", "a", owns_two);
    m.def("miscounted", "", miscounted);
    m.def("declare_siblings", "", declare_siblings);
    m.def("declare_refused", "case: str", declare_refused);
    m.def("class_body_value", "expression: str", class_body_value);
    m.def("text_of", "value", text_of);
    m.def("as_float", "value", as_float);
    m.def("as_double", "value", as_double);
    m.def("decoded", "data: bytes", decoded);
    m.def("encoded", "text: str", encoded);
    m.def("held_while", "data, hook: Callable", held_while);
    m.def("joined", "a, b", joined);
    m.def("comparisons", "a, b", comparisons);
    m.def("compare_eq", "a, b", compare_eq);
    m.def("is_instance", "value, types", is_instance);
    m.def("get_item", "obj, key", get_item);
    m.def("set_item", "obj, key, value", set_item);
    m.def("del_item", "obj, key", del_item);
    m.def("merge", "a, b", merge);
    m.def("take", "iterator, n", take);
    m.def("to_list", "iterable", to_list);
    m.def("to_tuple", "iterable", to_tuple);
    m.def("as_tuple", "iterable", as_tuple);
    m.def("slices", "a, b, c, d", slices);
    m.def("with_hole", "items, at, kind", with_hole);
    m.def("replace_all", "target, iterable", replace_all);
    m.def("unpack_pair", "value", unpack_pair);
    m.def("within", "manager, body", within);
    m.def("attr_or", "obj, name, default", attr_or);
    m.def("first_and_last", "seq", [](const rt::Args& a) -> py::object {
        py::object first = rt::item(a[0], 0);
        return py::make_tuple(first, rt::item(a[0], -1));
    });
    m.def("append_to", "seq, value", [](const rt::Args& a) -> py::object {
        rt::append(a[0], a[1]);
        return py::none();
    });
    m.def("float_text", "value: float", float_text);
    m.def("nesting_depth", "value", nesting_depth);
}

/// The declaration shortcuts: an enumeration from a table, a class whose constructor stores its
/// arguments and whose property reads one back, new lists and records.
void declare_shortcuts(rt::Module& m) {
    rt::enumeration(m, "Colour(Enum)", {{"RED", 1}, {"GREEN", 2}, {"CRIMSON", 1}}, "A colour.", true);
    rt::enumeration(m, "Step(Enum)", {{"FIRST", rt::EnumMember::automatic}, {"SECOND", rt::EnumMember::automatic}});
    auto c = m.class_("Pair", "Two stored values.");
    rt::enumeration(c, "Side(str, Enum)", {{"LEFT", "left"}, {"RIGHT", "right"}}, nullptr, true);
    c.def("__init__", "self, first, second", rt::store<"_first", "_second">);
    c.property("first", rt::stored<"_first">);
    c.create();
    m.def("new_list", "iterable", [](const rt::Args& a) -> py::object { return rt::list(a[0]); });
    m.def("raise_from", "exception, cause, context=None", [](const rt::Args& a) -> py::object {
        auto [exception, cause, context] = a.unpack<3>();
        rt::raise_from(exception, cause, context.is_none() ? py::handle() : context);
    });
    m.def("pair_record", "first, second",
          [](const rt::Args& a) -> py::object { return rt::record({{"second"_py, a[1]}, {"first"_py, a[0]}}); });
    // Calls rt::check_signals `count` times, for the cost of one call (bench/switch_interval.py).
    m.def("check_signals_times", "count: int", [](const rt::Args& a) -> py::object {
        const auto count = a[0].cast<std::size_t>();
        for (std::size_t i = 0; i < count; ++i) rt::check_signals();
        return py::none();
    });
    // rt::set_check_hook: `hook()` at every check site of every korvel module, None to stop.
    m.def("set_check_hook", "hook: Optional[Callable]", [](const rt::Args& a) -> py::object {
        rt::set_check_hook(a[0]);
        return py::none();
    });
    m.def("check_epoch", "-> int", [](const rt::Args&) -> py::object { return py::int_(rt::check_epoch()); });
    m.def("unseen_epoch", "-> int", [](const rt::Args&) -> py::object { return py::int_(rt::unseen_epoch()); });
    // Whether the interpreter evaluates frames with its own function (PEP 523): korvel sets none.
    m.def("evaluates_frames_itself", "-> bool", [](const rt::Args&) -> py::object {
        const bool own = _PyInterpreterState_GetEvalFrameFunc(PyThreadState_Get()->interp) == _PyEval_EvalFrameDefault;
        return py::bool_(own);
    });
    // rt::assign_if(target, list(values), still) where still() says whether `target` has `length`
    // items; (whether it went in, the items handed back).
    m.def("assign_if", "target: list, values: Iterable, length: int -> tuple", [](const rt::Args& a) -> py::object {
        std::vector<py::object> values = rt::items(a[1]);
        const auto length = a[2].cast<Py_ssize_t>();
        const bool done = rt::assign_if(a[0], values, [&] { return Py_SIZE(a[0].ptr()) == length; });
        py::object done_object = py::bool_(done);
        return rt::tuple_of({done_object, rt::list_of(std::move(values))});
    });
    // Calls rt::without_gil over `size` bytes of nothing, for the check hook after the hand-over.
    m.def("release_gil_for", "size: int", [](const rt::Args& a) -> py::object {
        rt::without_gil(a[0].cast<std::size_t>(), [] {});
        return py::none();
    });
    // (rt::items_checking(sequence), whether the copy is whole).
    m.def("items_checking", "sequence: Union[list, tuple] -> tuple", [](const rt::Args& a) -> py::object {
        bool whole = false;
        std::vector<py::object> items = rt::items_checking(a[0], whole);
        py::list copy;
        for (py::object& item : items) copy.append(std::move(item));
        return py::make_tuple(copy, py::bool_(whole));
    });
    // `step()` through rt::attempt; when it fails, `after()` runs, then the failure is raised as it was.
    m.def("attempt_then", "step, after", [](const rt::Args& a) -> py::object {
        rt::PendingError error;
        py::object result;
        if (rt::attempt([&] { result = rt::call(a[0])(); }, error)) return result;
        rt::call(a[1])();
        error.raise();
    });
    // Spins with the GIL held, checking for signals, until a handler raises or `seconds` pass.
    m.def("spin_checking_signals", "seconds: float", [](const rt::Args& a) -> py::object {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(rt::to_double(a[0]));
        while (std::chrono::steady_clock::now() < until) rt::check_signals();
        return py::none();
    });
    // Spins as spin_checking_signals, calling `function()` at every step: the eval loop may hand
    // the GIL over inside it, as it does in munch's code that the thickness filter calls.
    m.def("spin_calling", "seconds: float, function: Callable", [](const rt::Args& a) -> py::object {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(rt::to_double(a[0]));
        while (std::chrono::steady_clock::now() < until) {
            rt::check_signals();
            a[1]();
        }
        return py::none();
    });
    // Spins with the GIL held, running the signal handlers only, until one raises or `seconds` pass.
    m.def("spin_running_signal_handlers", "seconds: float", [](const rt::Args& a) -> py::object {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(rt::to_double(a[0]));
        while (std::chrono::steady_clock::now() < until) rt::run_signal_handlers();
        return py::none();
    });
    m.def("gil_shared", "", [](const rt::Args&) -> py::object { return py::bool_(rt::gil_shared()); });
    // What rt::GilDemand says at the start of a call, then after `steps` steps that each let go
    // of the GIL for `seconds`, as the reads of a loop over a file do, and one more of `last`
    // seconds where that is given.
    m.def("gil_demand", "seconds: float, steps: int = 1, last: float = 0.0", [](const rt::Args& a) -> py::object {
        const auto pause = std::chrono::duration<double>(rt::to_double(a[0]));
        const auto last = std::chrono::duration<double>(rt::to_double(a[2]));
        const long long steps = rt::index(a[1]) + (last.count() > 0 ? 1 : 0);
        rt::GilDemand demand;
        const bool first = demand();
        bool after = false;
        for (long long k = 0; k < steps; ++k) {
            PyThreadState* saved = PyEval_SaveThread();
            std::this_thread::sleep_for(k == rt::index(a[1]) ? last : pause);
            PyEval_RestoreThread(saved);
            after = demand();
        }
        return py::make_tuple(first, after);
    });
    m.def("assume_gil_waits", "on: bool", [](const rt::Args& a) -> py::object {
        rt::assume_gil_waits(rt::truthy(a[0]));
        return py::none();
    });
    // Gives blocks of the rooms `rooms` to a Spare of the given limit in turn, each taken back
    // before the next is given where `take_between`; returns what each take found: its room, and
    // whether it is the block last given.
    m.def("spare_takes", "limit: int, rooms: list, take_between: bool", [](const rt::Args& a) -> py::object {
        rt::Spare<std::string> spare(static_cast<std::size_t>(rt::index(a[0])));
        py::list found;
        auto take = [&](const char* last) {
            std::string block;
            const std::size_t room = spare.take(block);
            found.append(py::make_tuple(room, room != 0 && block.data() == last));
        };
        const char* last = nullptr;
        for (py::handle r : py::iter(a[1])) {
            std::string block(static_cast<std::size_t>(rt::index(r)), 'x');
            last = block.data();
            spare.give(block, block.capacity());
            if (!block.empty()) last = nullptr;  // refused: still the caller's
            if (rt::truthy(a[2])) take(last);
        }
        take(last);
        return found;
    });
    m.def("nogil_bytes", "", [](const rt::Args&) -> py::object { return py::int_(rt::nogil_bytes()); });
    m.def("close_in_background", "descriptor", [](const rt::Args& a) -> py::object {
        rt::close_in_background(static_cast<int>(rt::index(a[0])));
        return {};
    });
    // Spins as spin_running_signal_handlers, running them only when rt::signal_handlers_due says
    // they would run Python code; returns how many steps ran them.
    m.def("spin_running_handlers_when_due", "seconds: float", [](const rt::Args& a) -> py::object {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(rt::to_double(a[0]));
        long long runs = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (!rt::signal_handlers_due()) continue;
            ++runs;
            rt::run_signal_handlers();
        }
        return py::int_(runs);
    });
    // Spins as spin_checking_signals, in its two halves: other threads' turns at every step, the
    // signal handlers only when rt::signal_handlers_due says they would run Python code.
    m.def("spin_checking_in_halves", "seconds: float", [](const rt::Args& a) -> py::object {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(rt::to_double(a[0]));
        while (std::chrono::steady_clock::now() < until) {
            rt::check_threads();
            if (rt::signal_handlers_due()) rt::run_signal_handlers();
        }
        return py::none();
    });
    m.def("check_work_path", "", [](const rt::Args&) -> py::object { return py::str(rt::check_work_path()); });
    // Spins as spin_checking_signals, letting go of the GIL for an instant every `every` seconds
    // (as numpy does around each copy of a few kilobytes).
    m.def("spin_releasing_often", "seconds: float, every: float", [](const rt::Args& a) -> py::object {
        using clock = std::chrono::steady_clock;
        const auto every =
            std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(rt::to_double(a[1])));
        const auto until = clock::now() + std::chrono::duration<double>(rt::to_double(a[0]));
        for (auto next = clock::now() + every; clock::now() < until;) {
            rt::check_signals();
            if (clock::now() < next) continue;
            PyThreadState* saved = PyEval_SaveThread();
            PyEval_RestoreThread(saved);
            next = clock::now() + every;
        }
        return py::none();
    });
    // Spins in a scan's loop, the GIL released when `size` is large, stepping the checkpoint until
    // a signal handler raises or `seconds` pass; returns whether the GIL was released meanwhile.
    m.def("scan_checking_signals", "seconds: float, size: int", [](const rt::Args& a) -> py::object {
        const double seconds = rt::to_double(a[0]);
        const std::size_t size = a[1].cast<std::size_t>();
        const bool released = rt::without_gil_checking(size, [&](rt::Checkpoint& check) {
            const bool gil = PyGILState_Check() != 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < until) check();
            return !gil;
        });
        return py::bool_(released);
    });
    // rt::find(hay, needle, start), -1 for none.
    m.def("find", "hay: bytes, needle: bytes, start: int = 0 -> int", [](const rt::Args& a) -> py::object {
        const rt::Buffer hay(a[0]), needle(a[1]);
        const std::size_t at = rt::find(hay.bytes(), needle.bytes(), a[2].cast<std::size_t>());
        return py::int_(at == std::string_view::npos ? -1 : static_cast<long long>(at));
    });
    // rt::find_in_pieces(hay, needle, start, piece), `between()` called between two pieces.
    m.def("find_in_pieces", "hay: bytes, needle: bytes, start: int, piece: int, between: Callable -> int",
          [](const rt::Args& a) -> py::object {
              const rt::Buffer hay(a[0]), needle(a[1]);
              const std::size_t at = rt::find_in_pieces(hay.bytes(), needle.bytes(), a[2].cast<std::size_t>(),
                                                        a[3].cast<std::size_t>(), [&] { rt::call(a[4])(); });
              return py::int_(at == std::string_view::npos ? -1 : static_cast<long long>(at));
          });
    // rt::find_letting_threads_in(hay, needle), -1 for none.
    m.def("find_letting_threads_in", "hay: bytes, needle: bytes -> int", [](const rt::Args& a) -> py::object {
        const rt::Buffer hay(a[0]), needle(a[1]);
        rt::Finder word(needle.bytes());
        const std::size_t at = rt::find_letting_threads_in(hay.bytes(), word);
        return py::int_(at == std::string_view::npos ? -1 : static_cast<long long>(at));
    });
}

}  // namespace

void declare_features(rt::Module& m) {
    // Statement lines, as a module body sets them for the traceback of a failed load.
    m.line = 3;
    m.from_import("abc", {"ABCMeta"});
    m.line = 4;
    m.from_import("enum", {"Enum", "IntEnum"});
    m.line = 6;
    m.with_warnings_ignored([&] {
        m.line = 7;
        m.import("colorsys");
    });
    m.set("FACTOR", py::int_(10));
    m.set("MISSING", m.eval("object()"));
    declare_enums(m);
    declare_shapes_with_metaclass(m);
    declare_nested(m);
    declare_account(m);
    declare_table(m);
    declare_registry(m);
    declare_shelf(m);
    declare_greeters(m);
    declare_functions(m);
    declare_shortcuts(m);
}

}  // namespace korvel::rt_test
