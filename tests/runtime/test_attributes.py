"""A body's `self.<name>` read (Args::attr, which remembers per type version what the type holds
for the name and then reads the instance dict itself) gives what `self.<name>` gives in a def,
whatever the object: properties and other descriptors, __getattr__ and __getattribute__, slots,
instance attributes over class ones, and types or instances changed between calls.

`Record.serialize` is `return self._data` and `Record.value` a property returning `self._value`:
both read through the cache and, being unbound functions, take any object as self. The classes
below are made twice: on `object` (attributes kept inline; before 3.13 the body leaves them to the
generic lookup) and on `Exception` (an instance dict of its own, which the body reads directly).
korvel's own classes take the direct path as well: Record, and at the end classes whose objects
keep their attributes inline, read in place before 3.13."""

import gc
import operator
import sys
import types

import pytest

from korvel import _rt_test

from ..measured import below, retried

korvel_read = _rt_test.Record.serialize


def python_read(obj):
    # The interpreter's generic read, not a def's: 3.11's specializing of `obj._data` leaves a failing
    # key comparison's error set at its tries (the 8th run of the read, the 12th, ...), and the next
    # call then reports it as a SystemError.
    return getattr(obj, "_data")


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


def make_classes(base):
    class Plain(base):
        def __init__(self, data="plain"):
            self._data = data

    class Empty(base):
        pass

    class Slots(base):
        __slots__ = ("_data",)

    class WithProperty(base):
        def __init__(self):
            self.__dict__["_data"] = "shadowed by the property"

        @property
        def _data(self):
            return "property"

    class NonData:
        """A descriptor without __set__: the instance dict wins over it."""

        def __get__(self, obj, owner=None):
            return "non-data descriptor"

    class WithNonData(base):
        _data = NonData()

    class WithGetattr(base):
        def __getattr__(self, name):
            return f"__getattr__({name})"

    class WithGetattribute(base):
        def __init__(self):
            self._data = "instance"

        def __getattribute__(self, name):
            return f"__getattribute__({name})"

    class WithClassAttribute(base):
        _data = "class"

    class Child(Plain):
        pass

    return types.SimpleNamespace(**{k: v for k, v in locals().items() if isinstance(v, type)})


@pytest.fixture(params=[object, Exception], ids=["inline attributes", "own instance dict"])
def k(request):
    return make_classes(request.param)


def instance(cls, **attrs):
    obj = cls()
    for name, value in attrs.items():
        setattr(obj, name, value)
    return obj


class Colliding:
    """A dict key equal in hash to "_data" whose comparison fails."""

    def __hash__(self):
        return hash("_data")

    def __eq__(self, other):
        raise RuntimeError("compared")


def with_colliding_key(k):
    obj = k.WithClassAttribute()
    obj.__dict__[Colliding()] = 1
    return obj


def with_many_attributes(k):
    obj = k.Empty()
    for i in range(40):
        setattr(obj, f"a{i}", i)
    obj._data = "late"
    return obj


CASES = {
    "instance attribute": lambda k: k.Plain(),
    "missing": lambda k: k.Empty(),
    "slot set": lambda k: instance(k.Slots, _data="slot"),
    "slot unset": lambda k: k.Slots(),
    "property over the instance dict": lambda k: k.WithProperty(),
    "non-data descriptor": lambda k: k.WithNonData(),
    "non-data descriptor shadowed": lambda k: instance(k.WithNonData, _data="instance"),
    "__getattr__ for a missing name": lambda k: k.WithGetattr(),
    "__getattr__ not needed": lambda k: instance(k.WithGetattr, _data="instance"),
    "__getattribute__": lambda k: k.WithGetattribute(),
    "class attribute": lambda k: k.WithClassAttribute(),
    "class attribute shadowed": lambda k: instance(k.WithClassAttribute, _data="instance"),
    "subclass": lambda k: k.Child("child"),
    "dict subclass as __dict__": lambda k: instance(k.Plain, __dict__=type("D", (dict,), {})(_data="sub")),
    "failing key comparison": with_colliding_key,
    "name late in a big dict": with_many_attributes,
    "a class": lambda k: k.WithClassAttribute,
    "object without a dict": lambda k: 3,
}


@pytest.mark.parametrize("make", CASES.values(), ids=CASES.keys())
def test_reads_as_a_def_does(k, make):
    same(make(k))


def test_alternating_types_and_attribute_orders(k):
    first = k.Plain("first")
    second = k.Empty()
    second.other = 0
    second._data = "second, set after another attribute"
    third = k.Plain("third")
    del third._data
    third._data = "third, set again"
    objects = [first, k.WithProperty(), second, instance(k.Slots, _data="slot"), third, k.Child("child"),
               k.WithClassAttribute(), k.Slots(), _rt_test.Record(), first]
    for obj in objects * 2:
        same(obj)


def test_types_changed_after_the_first_read(k):
    obj, child = k.Plain("instance"), k.Child("instance")
    assert same(obj) == same(child) == ("value", "instance")

    k.Plain._data = property(lambda self: "property added later")
    assert same(obj) == same(child) == ("value", "property added later")

    del k.Plain._data
    assert same(obj) == ("value", "instance")

    k.Child.__getattr__ = lambda self, name: "child __getattr__"
    del child._data
    assert same(child) == ("value", "child __getattr__")

    k.Plain._data = "class attribute"
    del obj._data
    assert same(obj) == ("value", "class attribute")
    k.Plain._data = "rebound class attribute"
    assert same(obj) == ("value", "rebound class attribute")


def test_descriptor_that_becomes_a_data_descriptor(k):
    descriptor = type(k.WithNonData.__dict__["_data"])
    obj = instance(k.WithNonData, _data="instance")
    assert same(obj) == ("value", "instance")
    descriptor.__set__ = lambda self, obj, value: None  # now it takes precedence over the dict
    assert same(obj) == ("value", "non-data descriptor")


def test_instance_changed_between_reads(k):
    obj = k.Plain()
    assert same(obj) == ("value", "plain")
    obj.__class__ = k.WithProperty
    assert same(obj) == ("value", "property")
    obj.__class__ = k.Plain
    obj.__dict__ = {"_data": "new dict"}
    assert same(obj) == ("value", "new dict")
    del obj._data
    assert same(obj)[0] is AttributeError


def test_a_key_comparison_that_replaces_the_dict(k):
    def replaced_during_the_lookup():
        obj = k.Plain()
        same(obj)

        class Replacing:
            def __hash__(self):
                return hash("_data")

            def __eq__(self, other):
                obj.__dict__ = {"_data": "replaced"}
                return False

        obj.__dict__ = {Replacing(): 0, "x": 1}
        return obj

    # Against getattr's generic lookup, which holds the dict: the interpreter's own first
    # `obj._data` here goes on reading the dict it has just freed (3.12, 3.13), which
    # PYTHONMALLOC=debug turns into a crash of the interpreter itself.
    def generic_read(obj):
        return getattr(obj, "_data")

    ours, theirs = replaced_during_the_lookup(), replaced_during_the_lookup()
    assert outcome(korvel_read, ours) == outcome(generic_read, theirs)
    assert outcome(korvel_read, ours) == outcome(generic_read, theirs) == ("value", "replaced")


@pytest.fixture
def record_class():
    """korvel's own class, changed by a test and put back."""
    saved = dict(vars(_rt_test.Record))
    yield _rt_test.Record
    for name in set(vars(_rt_test.Record)) - set(saved):
        delattr(_rt_test.Record, name)


def test_korvel_class_changed_after_the_first_read(record_class):
    obj = record_class(x=1)
    assert same(obj) == ("value", {"x": 1})
    record_class._data = property(lambda self: "property")
    assert same(obj) == ("value", "property")
    del record_class._data
    assert same(obj) == ("value", {"x": 1})
    del obj._data
    record_class._data = "class attribute"
    assert same(obj) == ("value", "class attribute")
    sub = type("Sub", (record_class,), {"_data": property(lambda self: "subclass property")})
    assert same(object.__new__(sub)) == ("value", "subclass property")
    assert same(record_class(y=2)) == ("value", {"y": 2})


def test_property_getter_reads_through_the_cache(k):
    getter = _rt_test.Record.value.fget
    record = _rt_test.Record()
    record.value = 5
    assert getter(record) == 5
    assert outcome(getter, k.Empty()) == outcome(lambda obj: obj._value, k.Empty())


@pytest.mark.parametrize("base", [object, Exception])
def test_more_names_than_remembered(base):
    # The names past the remembered ones take the generic lookup: every read stays live.
    class Six(base):
        f = "class f"

        def __init__(self):
            for name in "abcde":
                setattr(self, name, name)

    read = _rt_test.six_attributes
    obj = Six()
    for _ in range(3):
        assert read(obj) == ("a", "b", "c", "d", "e", "class f")
    obj.f, obj.e = "own f", "new e"
    assert read(obj) == ("a", "b", "c", "d", "new e", "own f")
    del obj.e
    with pytest.raises(AttributeError, match="'e'"):
        read(obj)


# ---- Objects of korvel's classes that keep their attributes inline -------------------------------
# Before 3.13 a body reads such an object's values where they are, at the name's index among the
# keys its class shares, and never asks for its dict: a dict made from the values would slow down
# every later read of the object in Python. Each test declares a class of its own
# (`_rt_test.fresh_class()`: readers of `alpha`, `beta` and `gamma`, a class attribute), since the
# shared keys only grow.

NAMES = ("alpha", "beta", "gamma")
# Where the dict made on request takes over the inline values and costs the interpreter its speed.
DICT_TAKES_THE_VALUES = (3, 11) <= sys.version_info[:2] < (3, 13)


@pytest.fixture
def fresh():
    return _rt_test.fresh_class()


def same_reads(cls, obj):
    """The three readers of `cls`, twice (filling their caches, then using them), read what
    Python reads on `obj`."""
    expected = [outcome(operator.attrgetter(name), obj) for name in NAMES]
    readers = [cls.read_alpha, cls.read_beta, cls.read_gamma]
    for _ in range(2):
        assert [outcome(read, obj) for read in readers] == expected
    return expected


def dict_made(obj, marker):
    """Whether the instance dict of `obj`, which holds `marker` as an attribute, was made: before
    3.13 the collector visits an object's inline values one by one, or its dict once made."""
    return not any(referent is marker for referent in gc.get_referents(obj))


@pytest.mark.skipif(not DICT_TAKES_THE_VALUES, reason="from 3.13 the dict shares the inline values")
def test_a_read_leaves_the_dict_unmade(fresh):
    marker = object()
    obj = fresh()
    obj.alpha, obj.beta, obj.marker = "alpha", "beta", marker
    missing = fresh()
    missing.marker = marker
    assert not dict_made(obj, marker) and not dict_made(missing, marker)
    for _ in range(2):
        same_reads(fresh, obj), same_reads(fresh, missing)
        assert obj.stored_beta == "beta"  # a getter's read
    assert not dict_made(obj, marker) and not dict_made(missing, marker)
    # What the probe sees once the dict is made, read on as before.
    vars(obj)
    assert dict_made(obj, marker)
    assert same_reads(fresh, obj)[:2] == [("value", "alpha"), ("value", "beta")]


def test_values_changed_from_python_are_read_as_python_reads_them(fresh):
    obj, other = fresh(), fresh()
    same_reads(fresh, obj)  # nothing set: the shared keys lack every name
    obj.alpha = 1  # the keys gain the name after the readers looked for it
    other.beta, other.alpha = 2, 3  # another order
    for step in [
        lambda: None,
        lambda: setattr(obj, "beta", "b"),
        lambda: delattr(obj, "alpha"),
        lambda: setattr(obj, "gamma", "own gamma"),  # over the class attribute
        lambda: setattr(obj, "alpha", "set again"),
        lambda: delattr(obj, "gamma"),
        lambda: vars(obj),  # the dict made: read from it from now on
        lambda: setattr(obj, "alpha", "set after the dict was made"),
        lambda: vars(obj).update(beta="set in the dict", gamma="own gamma in the dict"),
        lambda: vars(obj).pop("gamma"),
        lambda: setattr(obj, "__dict__", {"alpha": "a new dict"}),
    ]:
        step()
        same_reads(fresh, obj)
        assert same_reads(fresh, other)[:2] == [("value", 3), ("value", 2)]


def test_a_class_whose_shared_keys_are_full(fresh):
    # A name the full keys cannot take gets the object's dict made when set; objects still keeping
    # their values inline lack it.
    many = fresh()
    for i in range(40):
        setattr(many, f"n{i}", i)
    inline = fresh()
    inline.n0 = 0
    late = fresh()
    late.alpha, late.gamma = "late alpha", "late gamma"
    for obj in (many, inline, late, inline, many):
        same_reads(fresh, obj)
    assert same_reads(fresh, late)[0] == ("value", "late alpha")


def test_a_key_set_through_a_dict_as_an_equal_str(fresh):
    first = fresh()
    vars(first)["".join(["al", "pha"])] = "not interned"  # may join the shared keys as it is
    second = fresh()
    second.alpha = "interned"
    assert same_reads(fresh, second)[0] == ("value", "interned")
    assert same_reads(fresh, first)[0] == ("value", "not interned")


def test_an_object_moved_to_another_korvel_class(fresh):
    other = _rt_test.fresh_class()
    obj = fresh()
    obj.beta, obj.alpha = "beta", "alpha"
    same_reads(fresh, obj)
    obj.__class__ = other
    assert same_reads(other, obj) == same_reads(fresh, obj) == [("value", "alpha"), ("value", "beta"),
                                                                 ("value", "class gamma")]
    obj.gamma = "own gamma"
    same_reads(fresh, obj)


# ---- Whether a lookup may run Python code -----------------------------------------------------
# Only a dict whose keys are all exact str runs no Python code on a lookup: any other key's
# __hash__ (or __eq__ on a collision) may run, whatever key is looked up.


class StrKey(str):
    pass


@pytest.mark.parametrize(
    "keys, runs",
    [
        ((), False),
        (("a", "b"), False),
        (("a", StrKey("b")), True),
        (("a", 1), True),
        (("a", (1, 2)), True),
    ],
    ids=["empty", "exact str", "str subclass", "int", "tuple"],
)
def test_lookup_may_run_code_in_a_dict(keys, runs):
    d = dict.fromkeys(keys, 0)
    assert _rt_test.lookup_may_run_code(d) is runs

    class Sub(dict):
        pass

    assert _rt_test.lookup_may_run_code(Sub(d)) is runs


def test_attribute_lookup_may_run_code_follows_the_instance_dict():
    class Inline:  # attributes kept inline in 3.11 and 3.12, until something makes the dict
        pass

    class Own(Exception):  # an instance dict of its own
        pass

    # In 3.11 and 3.12, where the interpreter's internals are not read (KORVEL_NO_INTERNALS),
    # nothing tells what an object keeps inline: its lookups may run anything. Before 3.11 every
    # object keeps its attributes in its dict.
    blind = (3, 11) <= sys.version_info < (3, 13) and _rt_test.internals_path() != "headers, checked"
    for cls, inline in ((Inline, True), (Own, False), (_rt_test.fresh_class(), True)):
        obj = cls()
        unknown = blind and inline
        assert _rt_test.attribute_lookup_may_run_code(obj) is unknown
        obj.alpha = 1
        assert _rt_test.attribute_lookup_may_run_code(obj) is unknown
        setattr(obj, StrKey("beta"), 2)
        assert _rt_test.attribute_lookup_may_run_code(obj) is True
        del obj.__dict__["beta"]
        assert _rt_test.attribute_lookup_may_run_code(obj) is unknown
    assert _rt_test.attribute_lookup_may_run_code(object()) is False


@pytest.mark.alone
@pytest.mark.skipif(_rt_test.lookups_scan_keys(),
                    reason="where the kind of a dict's keys is not read, every dict is scanned")
def test_a_dict_whose_keys_were_only_ever_exact_str_is_answered_without_a_scan():
    """The kind of a dict's keys says when they were never anything but exact str: the answer
    then costs the same for 200,000 keys as for one. A dict that held another key is scanned."""
    import time

    def per_call(d):
        start = time.perf_counter()
        for _ in range(200):
            _rt_test.lookup_may_run_code(d)
        return (time.perf_counter() - start) / 200

    big = dict.fromkeys(map(str, range(200_000)), 0)
    assert _rt_test.lookup_may_run_code(big) is False
    per_call({"a": 0})  # the first calls cost more

    def measure():
        # A scan takes hundreds of microseconds; the system may take a core for a few milliseconds.
        below(per_call(big), 20 * per_call({"a": 0}) + 2e-6, "seconds a call on 200,000 keys")

    retried(measure)
    big[StrKey("b")] = 0
    assert _rt_test.lookup_may_run_code(big) is True
    del big[StrKey("b")]
    assert _rt_test.lookup_may_run_code(big) is False
