"""Function objects made by the runtime against the plain defs of twins.py: signatures, binding,
live defaults, closures, module names read at call time, constant names, warnings, a body that
unpacks the wrong number of slots, and the declarations the runtime refuses."""

import gc
import pickle
import sys
import warnings
import weakref

import pytest

import korvel._rt_test as ours

from ..signature import assert_same_signature, raw
from . import twins

# From 3.10 a def's binding errors name its qualname, and a NameError carries the missing name.
BINDING_NAMES_QUALNAME = NAME_ERROR_HAS_NAME = sys.version_info >= (3, 10)

MODULE_FUNCTIONS = ["make_counter", "walk", "count_to", "scaled", "length", "constant_name", "warn_at",
                    "text_of", "joined", "comparisons", "compare_eq", "is_instance", "get_item", "set_item",
                    "del_item", "merge", "take", "to_list", "replace_all", "unpack_pair", "within", "attr_or",
                    "float_text", "declare_siblings", "class_body_value"]
METHODS = [
    ("Color", "describe"), ("Mode", "_missing_"), ("Shape", "name"), ("Shape", "area"), ("Shape", "unit"),
    ("Shape", "describe"), ("Square", "__init__"), ("Square", "name"), ("Square", "area"), ("Square", "unit"),
    ("Outer", "make"), ("Account", "__init__"), ("Account", "balance"), ("Account", "frozen"), ("Table", "cell"),
    ("Registry", "__init__"), ("Registry", "__init_subclass__"), ("Registry", "create"), ("Registry", "normalise"),
    ("Greeter", "__init__"), ("Greeter", "greet"), ("LoudGreeter", "greet"),
]


@pytest.mark.parametrize("name", MODULE_FUNCTIONS)
def test_module_function_has_the_signature_of_its_plain_def(name):
    assert_same_signature(getattr(ours, name), getattr(twins, name), module="korvel._rt_test")


@pytest.mark.parametrize("cls, name", METHODS, ids=[".".join(m) for m in METHODS])
def test_method_has_the_signature_of_its_plain_def(cls, name):
    assert_same_signature(raw(getattr(ours, cls), name), raw(getattr(twins, cls), name), module="korvel._rt_test")


def test_defaults_that_are_objects_are_those_of_the_module():
    # Each module has its own MISSING and Color: the plain def takes its defaults from ours.
    assert_same_signature(ours.bind_all, "x, y: int, /, c: List[int] = MISSING, *args: str, d: float, "
                          "e: Color = Color.RED, **kwargs: 'Any' -> Dict[str, Any]",
                          qualname="bind_all", module="korvel._rt_test", globals=vars(ours),
                          doc=twins.bind_all.__doc__)


def test_nested_and_setter_signatures():
    assert_same_signature(ours.Outer.Inner.Deep.where, twins.Outer.Inner.Deep.where)
    assert_same_signature(ours.Outer.Inner.where, twins.Outer.Inner.where)
    assert_same_signature(vars(ours.Account)["balance"].fset, vars(twins.Account)["balance"].fset)
    assert_same_signature(ours.make_counter(), twins.make_counter(), module="korvel._rt_test")


CALLS = [
    ((1, 2), {"d": 3}),
    ((1, 2, 3, "a", "b"), {"d": 4, "e": None, "z": 5}),
    ((1, 2), {"c": [1], "d": 3}),
    ((1,), {"y": 2, "d": 3}),  # y is positional-only: with **kwargs it lands there, and y is missing
    ((1, 2), {"x": 0, "d": 3}),  # a keyword named as a positional-only parameter goes to **kwargs
    (("x", "y"), dict.fromkeys(["d", "e", "c"], 0)),
    (("x", "y", "c", *range(300)), {"d": 0}),
]


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_binding_is_that_of_a_plain_def(args, kwargs):
    def outcome(module):
        try:
            result = module.bind_all(*args, **kwargs)
        except TypeError as error:
            return "TypeError", str(error)
        # Each module has its own default objects: compare which default was taken.
        named = {id(module.MISSING): "MISSING", id(module.Color.RED): "Color.RED"}
        return {k: named.get(id(v), v) for k, v in result.items()}

    assert outcome(ours) == outcome(twins)


def test_keywords_that_are_not_interned_bind():
    # f(**d) brings key objects made at run time, equal to the parameter names but not the same.
    name, by = "".join(["na", "me"]), "".join(["b", "y"])
    assert ours.Greeter(**{name: "Ann"}).name == "Ann"
    assert ours.make_counter()(**{by: 2}) == 2
    with pytest.raises(TypeError) as refused:
        ours.Greeter("Ann", **{name: "Bo"})
    where = "Greeter.__init__" if BINDING_NAMES_QUALNAME else "__init__"
    assert str(refused.value) == f"{where}() got multiple values for argument 'name'"


def test_defaults_are_objects_read_live_at_each_call(monkeypatch):
    assert ours.bind_all.__defaults__ == (ours.MISSING,) and ours.bind_all(1, 2, d=0)["c"] is ours.MISSING
    assert ours.bind_all.__kwdefaults__ == {"e": ours.Color.RED}
    assert ours.Table.cell.__defaults__ == (2, 5)  # evaluated in the class body: ROWS - 1, COLS - 1
    # As CPython's own functions: replacing the defaults changes the next call.
    monkeypatch.setattr(ours.bind_all, "__defaults__", ("new",))
    monkeypatch.setattr(ours.bind_all, "__kwdefaults__", {"d": 1, "e": 2})
    result = ours.bind_all(1, 2)
    assert (result["c"], result["d"], result["e"]) == ("new", 1, 2)
    with pytest.raises(TypeError) as refused:
        ours.bind_all.__defaults__ = [1]
    assert str(refused.value) == "__defaults__ must be set to a tuple object"


def test_annotations_are_kept_as_text_and_never_evaluated():
    # Neither List nor Dict is a name of the module: text only.
    assert ours.bind_all.__annotations__ == {"y": "int", "c": "List[int]", "args": "str", "d": "float",
                                             "e": "Color", "kwargs": "'Any'", "return": "Dict[str, Any]"}
    assert not hasattr(ours, "List")


def test_closure():
    step = ours.make_counter(5)
    other = ours.make_counter()
    assert (step(), step(10), other(), step()) == (6, 16, 1, 17)
    assert step.__qualname__ == "make_counter.<locals>.step" and step.__module__ == "korvel._rt_test"
    assert step.__globals__ is vars(ours)

    class Money:
        def __init__(self, cents):
            self.cents = cents

        def __add__(self, other):
            return Money(self.cents + other)

    start = Money(0)
    alive = weakref.ref(start)
    step = ours.make_counter(start)
    assert step(3).cents == 3
    del start, step
    gc.collect()
    assert alive() is None


def test_module_names_are_looked_up_at_call_time(monkeypatch):
    assert ours.scaled(2) == twins.scaled(2) == 20
    monkeypatch.setattr(ours, "FACTOR", 3)
    assert ours.scaled(2) == 6
    assert ours.length([1, 2]) == 2
    monkeypatch.setattr(ours, "len", lambda x: "shadowed", raising=False)  # the module's name wins over builtins
    assert ours.length([1, 2]) == "shadowed"
    monkeypatch.delattr(ours, "FACTOR")
    monkeypatch.delattr(twins, "FACTOR")
    for module in (ours, twins):
        with pytest.raises(NameError) as missing:
            module.scaled(2)
        # The name rides on the error, for the traceback's "Did you mean" hint.
        assert str(missing.value) == "name 'FACTOR' is not defined"
        assert getattr(missing.value, "name", None) == ("FACTOR" if NAME_ERROR_HAS_NAME else None)


@pytest.mark.parametrize("builtins", [{"len": lambda x: "fake"}, {}, {"__import__": __import__}],
                         ids=["fake len", "empty", "no len"])
def test_builtins_are_the_module_s_own_not_the_caller_s(builtins):
    # exec() gives its code the builtins it is handed; a body called from there, as a def, still
    # reads the builtins of its own module.
    for module in (ours, twins):
        namespace = {"__builtins__": builtins, "length": module.length}
        exec("result = length([1, 2])", namespace)
        assert namespace["result"] == 2


def test_module_name_that_moves_in_the_module_dict(monkeypatch):
    assert ours.scaled(2) == 20  # where FACTOR sits is remembered
    monkeypatch.delattr(ours, "FACTOR")
    for i in range(100):  # the dict grows and is rebuilt
        monkeypatch.setattr(ours, f"_filler{i}", i, raising=False)
    monkeypatch.setattr(ours, "FACTOR", 5, raising=False)  # now at the end
    assert ours.scaled(2) == 10
    monkeypatch.setattr(ours, "FACTOR", 7)
    assert ours.scaled(2) == 14


def test_more_module_names_than_remembered_places(monkeypatch):
    # Names past the remembered ones, and one from builtins, are still read live on every call.
    for module in (ours, twins):
        for i in range(5):
            monkeypatch.setattr(module, f"N{i}", i, raising=False)
    for _ in range(3):
        assert ours.six_names() == twins.six_names() == (0, 1, 2, 3, 4, len)
    for module in (ours, twins):
        monkeypatch.setattr(module, "N4", "rebound")
        monkeypatch.setattr(module, "len", "shadowed", raising=False)
    assert ours.six_names() == twins.six_names() == (0, 1, 2, 3, "rebound", "shadowed")
    for module in (ours, twins):
        monkeypatch.delattr(module, "N4")
    for module in (ours, twins):
        with pytest.raises(NameError, match="name 'N4' is not defined") as missing:
            module.six_names()
        assert getattr(missing.value, "name", None) == ("N4" if NAME_ERROR_HAS_NAME else None)


def test_constant_names_are_interned_strings():
    name = ours.constant_name()
    assert name == "payload" and name is ours.constant_name() and name is sys.intern("payload")


def warned(function, stacklevel):
    """Calls `function(stacklevel)` from a Python wrapper, returning the one warning's file and line."""
    def wrapper():
        return function(stacklevel)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wrapper()
    (warning,) = caught
    assert warning.category is UserWarning and str(warning.message) == "warn_at was called"
    return warning.filename, warning.lineno


@pytest.mark.parametrize("stacklevel", [2, 3])
def test_warning_stack_level_is_that_of_python(stacklevel):
    assert warned(ours.warn_at, stacklevel) == warned(twins.warn_at, stacklevel)


def test_warning_turned_into_an_error_raises():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="warn_at was called"):
            ours.warn_at(2)


@pytest.mark.parametrize("function, message", [
    (lambda: ours.unpacks_three(1, 2), "unpacks_three unpacks 3 arguments but its signature has 2"),
    (lambda: ours.owns_two(1), "owns_two unpacks 2 arguments but its signature has 1"),
    (lambda: ours.miscounted()(), "miscounted.<locals>.inner reads 2 captured objects but was made with 1"),
])
def test_body_unpacking_the_wrong_number_of_slots_raises(function, message):
    with pytest.raises(SystemError) as failure:
        function()
    assert str(failure.value) == message


@pytest.mark.parametrize("case, message", [
    ("module staticmethod", "module-level function f cannot be a staticmethod, classmethod or property"),
    ("module classmethod", "module-level function f cannot be a staticmethod, classmethod or property"),
    ("module property", "module-level function f cannot be a staticmethod, classmethod or property"),
    ("staticmethod and classmethod", "a function takes at most one of staticmethod, classmethod, property"),
    ("classmethod property", "property p cannot be a staticmethod or classmethod"),
])
def test_declarations_the_runtime_cannot_apply_are_refused(case, message):
    with pytest.raises(ValueError) as refused:
        ours.declare_refused(case)
    assert str(refused.value) == message


def test_module_level_abstract_function_is_marked():
    f = ours.declare_refused("module abstractmethod")
    assert f.__isabstractmethod__ is True and f() is None


def test_functions_pickle_by_reference():
    for function in (ours.scaled, ours.Greeter.greet, ours.Outer.Inner.Deep.where):
        assert pickle.loads(pickle.dumps(function)) is function


class Manager:
    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.seen = exc_info[0]


@pytest.mark.parametrize("where", ["call", "step", "with"])
@pytest.mark.parametrize("kind", ["runtime_error", "cast_error", "value_error", "bad_alloc", "unknown"])
def test_a_python_error_set_under_a_cpp_exception_is_the_one_raised(kind, where):
    # pybind11 throws with the error it failed on still set (a MemoryError under "Could not
    # allocate dict object!"): the caller gets that error, never pybind11's text.
    manager = Manager()
    with pytest.raises(OverflowError, match="^pending$") as caught:
        ours.cpp_failure(kind, True, where, manager)
    assert caught.value.__context__ is None
    if where == "with":
        assert manager.seen is OverflowError


@pytest.mark.parametrize("kind, error, text", [
    # pybind11's and the C++ library's own texts never reach the caller.
    ("runtime_error", SystemError, "internal error: a C++ library failed in a korvel function"),
    ("out_of_range", SystemError, "internal error: a C++ library failed in a korvel function"),
    ("cast_error", TypeError, "a korvel function was given a value of an unsupported type"),
    ("cast", TypeError, "a korvel function was given a value of unsupported type 'OrderedDict'"),
    ("value_error", ValueError, "binding text"),
    ("logic_error", SystemError, "own invariant"),
    ("bad_alloc", MemoryError, ""),
    ("unknown", SystemError, "unknown C++ exception in a korvel function"),
])
def test_a_cpp_exception_alone_becomes_the_error_it_stands_for(kind, error, text):
    with pytest.raises(error) as caught:
        ours.cpp_failure(kind, False)
    assert str(caught.value) == text
