"""Classes made by the runtime against the same class statements in Python (twins.py):
enumerations, an explicit metaclass with abstract methods, nested classes, properties with
setters, class attributes evaluated as in a class body, classmethods and staticmethods, and super()
across korvel and Python classes."""

import abc
import enum
import functools
import inspect
import pickle
import sys

import pytest

import korvel._rt_test as ours

from ..signature import class_namespace
from . import twins


def members_of(cls):
    """What an enumeration exposes, with the module's own names left out."""
    return {
        "members": [(m.name, m.value) for m in cls],
        "aliases": {name: m.name for name, m in cls.__members__.items()},
        "text": [(repr(m), str(m), format(m), f"{m}", hash(m) == hash(m.value) or None) for m in cls],
        "mro": [c.__qualname__ for c in cls.__mro__],
        "metaclass": type(cls),
        "doc": cls.__doc__,
    }


CLASSES = ["Color", "Level", "Mode", "Square", "Outer", "Outer.Inner", "Outer.Inner.Deep", "Account", "Table",
           "Registry", "Shelf", "Greeter", "LoudGreeter", "Shape"]


@pytest.mark.parametrize("qualname", CLASSES)
def test_namespace_order_is_that_of_the_class_statement(qualname):
    def find(module):
        return functools.reduce(getattr, qualname.split("."), module)

    assert class_namespace(find(ours)) == class_namespace(find(twins))
    assert find(ours).__qualname__ == qualname and find(ours).__module__ == "korvel._rt_test"


@pytest.mark.parametrize("name", ["Color", "Level", "Mode"])
def test_enumeration_is_the_class_statement(name):
    cls = getattr(ours, name)
    assert members_of(cls) == members_of(getattr(twins, name))
    assert cls.__module__ == "korvel._rt_test" and cls.__qualname__ == name
    for member in cls:
        assert cls(member.value) is member and cls[member.name] is member
        assert pickle.loads(pickle.dumps(member)) is member


def test_enumeration_behaviour():
    assert ours.Color.GREEN.describe() == twins.Color.GREEN.describe() == "GREEN is 2"
    assert ours.Level.MAX is ours.Level.HIGH and ours.Level.HIGH > ours.Level.LOW == 1
    assert ours.Level.HIGH + 1 == 3 and isinstance(ours.Level.LOW, int)
    assert isinstance(ours.Mode.READ, str) and ours.Mode.READ == "r" and ours.Mode("W") is ours.Mode.WRITE
    for module in (ours, twins):
        with pytest.raises(ValueError) as refused:
            module.Mode("x")
        assert str(refused.value) == "'x' is not a valid Mode"
        with pytest.raises(AttributeError) as readonly:
            module.Color.RED = 4
        # The enum module's own text, which changed in 3.11.
        assert str(readonly.value) == ("cannot reassign member 'RED'" if sys.version_info >= (3, 11)
                                       else "Cannot reassign members.")
    # An enumeration with members cannot be extended, from Python either.
    with pytest.raises(TypeError, match="cannot extend"):
        class More(ours.Color):
            PINK = 4


def test_explicit_metaclass_and_abstract_methods():
    assert type(ours.Shape) is abc.ABCMeta and ours.Shape.__bases__ == (object,)
    assert ours.Shape.__abstractmethods__ == twins.Shape.__abstractmethods__ == frozenset({"name", "area", "unit"})
    assert ours.Shape.__annotations__ == twins.Shape.__annotations__ == {"sides": "int"}
    assert ours.Shape.__doc__ == "A plane figure." and ours.Shape.name.__doc__ == "The figure's name."
    assert vars(ours.Shape)["unit"].__isabstractmethod__ is True
    errors = []
    for module in (ours, twins):  # the interpreter's own text, which changed in 3.12
        with pytest.raises(TypeError) as refused:
            module.Shape()
        errors.append(str(refused.value))
    assert errors[0] == errors[1] and errors[0].startswith("Can't instantiate abstract class Shape")
    assert all(method in errors[0] for method in ("area", "name", "unit"))

    # The korvel subclass takes its metaclass from its base, as a class statement does.
    assert type(ours.Square) is abc.ABCMeta and ours.Square.__abstractmethods__ == frozenset()
    assert ours.Square(3).describe() == twins.Square(3).describe() == "square of area 9"
    assert type(ours.Square.unit()) is ours.Square and ours.Square.sides == 4

    def circle(base):  # a Python subclass must implement every abstract member
        class Circle(base):
            name = "circle"

            def area(self):
                return 3
        return Circle

    errors = []
    for base in (ours.Shape, twins.Shape):
        with pytest.raises(TypeError) as refused:
            circle(base)()
        errors.append(str(refused.value))
    assert errors[0] == errors[1] and "unit" in errors[0] and "area" not in errors[0]
    Circle = circle(ours.Shape)
    assert issubclass(Circle, ours.Shape) and not issubclass(int, ours.Shape)
    ours.Shape.register(int)
    assert issubclass(int, ours.Shape)


def test_nested_classes():
    inner, deep = ours.Outer.Inner, ours.Outer.Inner.Deep
    assert (inner.__qualname__, deep.__qualname__) == ("Outer.Inner", "Outer.Inner.Deep")
    assert inner.__module__ == deep.__module__ == "korvel._rt_test" and inner.__doc__ == "Nested once."
    assert class_namespace(ours.Outer) == class_namespace(twins.Outer)
    assert deep().where() == twins.Outer.Inner.Deep().where() == "Outer.Inner.Deep"
    assert inner().where() == "Outer.Inner" and type(ours.Outer().make()) is inner
    assert pickle.loads(pickle.dumps(deep)) is deep


def test_nested_class_may_name_a_sibling_as_its_base():
    expected = twins.declare_siblings()
    siblings = ours.declare_siblings()
    assert siblings.B.__bases__ == (siblings.A,) and siblings.B.__qualname__ == "Siblings.B"
    assert siblings.B().who() == expected.B().who() == "A"


def test_property_with_setter():
    for module in (ours, twins):
        account = module.Account(5)
        account.balance = 7
        assert account.balance == 7
        with pytest.raises(ValueError, match="balance cannot be negative"):
            account.balance = -1
        assert account.balance == 7
    prop = vars(ours.Account)["balance"]
    assert prop.__doc__ == "The balance." and prop.fset.__qualname__ == "Account.balance"
    assert vars(ours.Account)["frozen"].fset is None


@pytest.mark.parametrize("action", [
    lambda account: setattr(account, "frozen", True),
    lambda account: delattr(account, "balance"),
    lambda account: delattr(account, "frozen"),
])
def test_property_errors_are_those_of_python(action):
    errors = []
    for module in (ours, twins):
        with pytest.raises(AttributeError) as refused:
            action(module.Account())
        errors.append(str(refused.value))
    assert errors[0] == errors[1]


def test_class_attributes_are_evaluated_as_in_a_class_body():
    names = ["ROWS", "COLS", "FACTOR", "SCALED", "CELLS", "BIGGEST", "DEFAULT_COLOR", "cell", "size"]
    assert [n for n in vars(ours.Table) if not n.startswith("__")] == names
    for name in names[:6]:
        assert getattr(ours.Table, name) == getattr(twins.Table, name), name
    assert ours.Table.DEFAULT_COLOR is ours.Color.GREEN and ours.Table.size is ours.Table.cell
    assert ours.Table.__annotations__ == {"ROWS": "int"} and ours.FACTOR == 10
    assert ours.Table().cell() == twins.Table().cell() == (2, 5)


@pytest.mark.parametrize("expression", [
    "ROWS * 2",
    "[r for r in range(ROWS)]",
    "FACTOR + ROWS",
    "Color.BLUE",
    # A class body's names are not visible inside a nested scope: comprehension and lambda bodies.
    "[(r, c) for r in range(ROWS) for c in range(ROWS)]",
    "(lambda: ROWS)()",
    "undefined_name",
    "__qualname__",
    "__hidden",  # a private name, mangled with the class name
])
def test_class_body_expression_sees_what_python_does(expression):
    outcomes = []
    for module in (ours, twins):
        try:
            value = module.class_body_value(expression)
        except NameError as error:
            outcomes.append(("NameError", str(error)))
        else:
            outcomes.append(value.name if isinstance(value, enum.Enum) else value)
    assert outcomes[0] == outcomes[1]


def test_classmethod_staticmethod_and_subclass_hook():
    assert isinstance(vars(ours.Registry)["create"], classmethod)
    assert isinstance(vars(ours.Registry)["normalise"], staticmethod)
    assert isinstance(vars(ours.Registry)["__init_subclass__"], classmethod)
    assert ours.Registry.create("a", "b").names == ["a", "b"]
    assert ours.Registry().create("c").names == ["c"]
    assert ours.Registry.normalise("  Name ") == ours.Registry().normalise("NAME") == "name"

    class Tagged(ours.Registry, tag="t"):
        pass

    assert Tagged.tag == "t" and type(Tagged.create("x")) is Tagged
    errors = []
    for module in (ours, twins):  # a keyword the hook does not take reaches object's through super()
        with pytest.raises(TypeError) as refused:
            type("Bad", (module.Registry,), {}, colour=1)
        errors.append(str(refused.value))
    assert errors[0] == errors[1] == "Bad.__init_subclass__() takes no keyword arguments"


def test_plain_new_init_subclass_and_class_getitem_are_wrapped_as_type_does():
    def behaviour(module):
        shelf = module.Shelf

        class Books(shelf, kind="books"):
            pass

        wrappers = {name: type(vars(shelf)[name]).__name__
                    for name in ("__new__", "__init_subclass__", "__class_getitem__")}
        return (wrappers, vars(shelf)["__new__"].__func__.__qualname__, str(inspect.signature(shelf)),
                shelf(1, 2).items, Books(3).items, type(Books()).__name__, Books.kind, hasattr(shelf, "kind"),
                shelf[int] == (shelf, int), Books[str] == (Books, str))

    assert behaviour(ours) == behaviour(twins)
    assert behaviour(ours)[0] == {"__new__": "staticmethod", "__init_subclass__": "classmethod",
                                  "__class_getitem__": "classmethod"}
    # Declared with the decorator, wrapped once, as `@classmethod def __init_subclass__` is.
    assert type(vars(ours.Registry)["__init_subclass__"].__func__).__name__ == "korvel_function"


class Other(ours.Greeter):
    def greet(self, greeting="Hi"):
        return "other:" + super().greet(greeting)


class TwinOther(twins.Greeter):
    def greet(self, greeting="Hi"):
        return "other:" + super().greet(greeting)


def test_super_across_korvel_and_python_classes():
    class Mine(ours.LoudGreeter):
        def __init__(self, name):
            super().__init__(name, mood="calm")

        def greet(self, greeting="Yo"):
            return super().greet(greeting) + "?"

    class TwinMine(twins.LoudGreeter):
        def __init__(self, name):
            super().__init__(name, mood="calm")

        def greet(self, greeting="Yo"):
            return super().greet(greeting) + "?"

    assert Mine("Ann").greet() == TwinMine("Ann").greet() == "Yo, Ann!?"
    assert Mine("Ann").extra == {"mood": "calm"}
    # super() in the korvel method follows the instance's MRO, through a Python class between.
    class Mixed(ours.LoudGreeter, Other):
        pass

    class TwinMixed(twins.LoudGreeter, TwinOther):
        pass

    assert Mixed("Bo").greet() == TwinMixed("Bo").greet() == "other:Hey, Bo!"
