"""A body's `self.<name>` read (Args::attr, which remembers per type version what the type holds
for the name) gives what `self.<name>` gives in a def, whatever the object: properties and other
descriptors, __getattr__ and __getattribute__, slots, instance attributes over class ones, and
types or instances changed between calls.

`Record.serialize` is `return self._data` and `Record.value` a property returning `self._value`:
both read through the cache and, being unbound functions, take any object as self."""

import pytest

from korvel import _rt_test


def python_read(obj):
    return obj._data


korvel_read = _rt_test.Record.serialize


def outcome(read, obj):
    try:
        return "value", read(obj)
    except Exception as e:  # noqa: BLE001 - the exception itself is compared
        return type(e), str(e)


def same(obj):
    """Reads twice through the korvel function (the first read fills its cache, the second uses
    it) and once in Python; all three agree."""
    expected = outcome(python_read, obj)
    assert outcome(korvel_read, obj) == expected
    assert outcome(korvel_read, obj) == expected
    return expected


class Plain:
    def __init__(self, data="plain"):
        self._data = data


class Empty:
    pass


class Slots:
    __slots__ = ("_data",)


class WithProperty:
    def __init__(self):
        self.__dict__["_data"] = "shadowed by the property"

    @property
    def _data(self):
        return "property"


class NonData:
    """A descriptor without __set__: the instance dict wins over it."""

    def __get__(self, obj, owner=None):
        return "non-data descriptor"


class WithNonData:
    _data = NonData()


class WithGetattr:
    def __getattr__(self, name):
        return f"__getattr__({name})"


class WithGetattribute:
    def __init__(self):
        self._data = "instance"

    def __getattribute__(self, name):
        return f"__getattribute__({name})"


class WithClassAttribute:
    _data = "class"


def instance(cls, **attrs):
    obj = cls()
    for name, value in attrs.items():
        setattr(obj, name, value)
    return obj


def set_slot():
    obj = Slots()
    obj._data = "slot"
    return obj


class Colliding:
    """A dict key equal in hash to "_data" whose comparison fails."""

    def __hash__(self):
        return hash("_data")

    def __eq__(self, other):
        raise RuntimeError("compared")


def with_colliding_key():
    obj = WithClassAttribute()
    obj.__dict__[Colliding()] = 1
    return obj


def with_many_attributes():
    obj = Plain()
    del obj._data
    for i in range(40):
        setattr(obj, f"a{i}", i)
    obj._data = "late"
    return obj


CASES = {
    "instance attribute": lambda: Plain(),
    "missing": lambda: Empty(),
    "object without a dict": lambda: 3,
    "slot set": set_slot,
    "slot unset": lambda: Slots(),
    "property over the instance dict": lambda: WithProperty(),
    "non-data descriptor": lambda: WithNonData(),
    "non-data descriptor shadowed": lambda: instance(WithNonData, _data="instance"),
    "__getattr__ for a missing name": lambda: WithGetattr(),
    "__getattr__ not needed": lambda: instance(WithGetattr, _data="instance"),
    "__getattribute__": lambda: WithGetattribute(),
    "class attribute": lambda: WithClassAttribute(),
    "class attribute shadowed": lambda: instance(WithClassAttribute, _data="instance"),
    "dict subclass as __dict__": lambda: instance(Plain, __dict__=type("D", (dict,), {})(_data="sub")),
    "failing key comparison": with_colliding_key,
    "name late in a big dict": with_many_attributes,
    "a class": lambda: WithClassAttribute,
}


@pytest.mark.parametrize("make", CASES.values(), ids=CASES.keys())
def test_reads_as_a_def_does(make):
    same(make())


def test_alternating_types_and_attribute_orders():
    first = Plain("first")
    second = Plain("second")
    del second._data
    second.other = 0
    second._data = "second, set after another attribute"
    for obj in [first, WithProperty(), second, set_slot(), first, second, WithClassAttribute(), Slots(), first]:
        same(obj)


class Mutable:
    def __init__(self):
        self._data = "instance"


class MutableChild(Mutable):
    pass


def test_types_changed_after_the_first_read():
    obj, child = Mutable(), MutableChild()
    assert same(obj) == same(child) == ("value", "instance")

    Mutable._data = property(lambda self: "property added later")
    assert same(obj) == same(child) == ("value", "property added later")

    del Mutable._data
    assert same(obj) == ("value", "instance")

    MutableChild.__getattr__ = lambda self, name: "child __getattr__"
    del child._data
    assert same(child) == ("value", "child __getattr__")

    Mutable._data = "class attribute"
    del obj._data
    assert same(obj) == ("value", "class attribute")
    Mutable._data = "rebound class attribute"
    assert same(obj) == ("value", "rebound class attribute")


def test_descriptor_that_becomes_a_data_descriptor():
    class Descriptor:
        def __get__(self, obj, owner=None):
            return "descriptor"

    class Owner:
        _data = Descriptor()

    obj = Owner()
    obj.__dict__["_data"] = "instance"
    assert same(obj) == ("value", "instance")
    Descriptor.__set__ = lambda self, obj, value: None  # now it takes precedence over the dict
    assert same(obj) == ("value", "descriptor")


def test_instance_changed_between_reads():
    obj = Plain()
    assert same(obj) == ("value", "plain")
    obj.__class__ = WithProperty
    assert same(obj) == ("value", "property")
    obj.__class__ = Plain
    obj.__dict__ = {"_data": "new dict"}
    assert same(obj) == ("value", "new dict")
    del obj._data
    assert same(obj)[0] is AttributeError


def test_a_key_comparison_that_replaces_the_dict():
    obj = Plain()
    same(obj)

    class Replacing:
        def __hash__(self):
            return hash("_data")

        def __eq__(self, other):
            obj.__dict__ = {"_data": "replaced"}
            return False

    obj.__dict__ = {Replacing(): 0, "x": 1}
    korvel_read(obj)  # whatever it finds, the dict it searched stays alive
    assert korvel_read(obj) == "replaced"


def test_property_getter_reads_through_the_cache():
    getter = _rt_test.Record.value.fget
    record = _rt_test.Record()
    record.value = 5
    assert getter(record) == 5
    assert outcome(getter, Empty()) == outcome(lambda obj: obj._value, Empty())
