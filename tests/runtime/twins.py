"""The Python source that tests/runtime/ext/features.cpp declares through the runtime: the tests
compare korvel._rt_test with this module, name by name."""

from __future__ import annotations

import warnings
from abc import ABCMeta, abstractmethod
from enum import Enum, IntEnum

FACTOR = 10
MISSING = object()


class Color(Enum):
    """Primary colours."""
    RED = 1
    GREEN = 2
    BLUE = 3

    def describe(self) -> str:
        return f"{self.name} is {self.value}"


class Level(IntEnum):
    LOW = 1
    HIGH = 2
    MAX = HIGH


class Mode(str, Enum):
    """File modes."""
    READ = "r"
    WRITE = "w"

    @classmethod
    def _missing_(cls, value):
        if not isinstance(value, str):
            return None
        lowered = value.lower()
        for member in cls:
            if member.value == lowered:
                return member
        return None


class Shape(metaclass=ABCMeta):
    """A plane figure."""
    sides: int = 0

    @property
    @abstractmethod
    def name(self) -> str:
        """The figure's name."""

    @abstractmethod
    def area(self) -> float:
        pass

    @classmethod
    @abstractmethod
    def unit(cls) -> Shape:
        pass

    def describe(self) -> str:
        return f"{self.name} of area {self.area()}"


class Square(Shape):
    sides = 4

    def __init__(self, side: float):
        self.side = side

    @property
    def name(self) -> str:
        return "square"

    def area(self) -> float:
        return self.side * self.side

    @classmethod
    def unit(cls) -> Square:
        return cls(1)


class Outer:
    """Holds nested classes."""

    class Inner:
        """Nested once."""

        class Deep:
            def where(self) -> str:
                return __class__.__qualname__

        def where(self) -> str:
            return __class__.__qualname__

    def make(self) -> Outer.Inner:
        return self.Inner()


def declare_siblings():
    class Siblings:
        class A:
            def who(self) -> str:
                return "A"

        class B(A):
            pass

    return Siblings


class Account:
    def __init__(self, balance: int = 0):
        self._balance = balance

    @property
    def balance(self) -> int:
        """The balance."""
        return self._balance

    @balance.setter
    def balance(self, value):
        if value < 0:
            raise ValueError("balance cannot be negative")
        self._balance = value

    @property
    def frozen(self) -> bool:
        return False


class Table:
    ROWS: int = 3
    COLS = ROWS * 2
    FACTOR = 2
    SCALED = FACTOR * 10
    CELLS = [(r, c) for r in range(ROWS) for c in range(2)]
    BIGGEST = max(ROWS, COLS)
    DEFAULT_COLOR = Color.GREEN

    def cell(self, row: int = ROWS - 1, col: int = COLS - 1) -> tuple:
        return (row, col)

    size = cell


def class_body_value(expression: str):
    namespace = dict(globals())
    exec(f"class T:\n    ROWS = 3\n    X = {expression}\n", namespace)
    return namespace["T"].X


def make_counter(start: int = 0):
    """Makes a counter."""
    count = start

    def step(by: int = 1) -> int:
        """Adds `by` and returns the count."""
        nonlocal count
        count = count + by
        return count

    return step


def walk(items: Iterable, *, hook: Callable = None, on_close: Callable = None) -> Iterator:
    """Yields each item after calling hook on it."""
    try:
        for item in items:
            if hook is not None:
                hook(item)
            yield item
    finally:
        if on_close is not None:
            on_close()


class _Kept:
    __slots__ = ("value",)


def keep(value):
    kept = _Kept()
    kept.value = value
    return kept


def kept(holder):
    return holder.value


def count_to(n: int) -> Iterator[int]:
    yield from range(1, n + 1)


def local_steps(n: int) -> Iterator[int]:
    def inner():
        yield from range(n)
    return inner()


def bind_all(x, y: int, /, c: List[int] = MISSING, *args: str, d: float, e: Color = Color.RED,
             **kwargs: 'Any') -> Dict[str, Any]:
    """Returns the bound arguments by name."""
    return {"x": x, "y": y, "c": c, "args": args, "d": d, "e": e, "kwargs": kwargs}


class Registry:
    """Named entries."""

    def __init__(self, names: Iterable[str] = ()) -> None:
        self.names = list(names)

    def __init_subclass__(cls, /, tag: str = None, **kwargs) -> None:
        super().__init_subclass__(**kwargs)
        cls.tag = tag

    @classmethod
    def create(cls, *names: str) -> Registry:
        """Makes a registry of the given names."""
        return cls(names)

    @staticmethod
    def normalise(name: str) -> str:
        return name.strip().lower()


class Shelf:
    """Items kept by kind."""

    def __new__(cls, *items: Any) -> Shelf:
        self = super().__new__(cls)
        self.items = list(items)
        return self

    def __init_subclass__(cls, /, kind: str = None, **kwargs) -> None:
        super().__init_subclass__(**kwargs)
        cls.kind = kind

    def __class_getitem__(cls, item):
        return (cls, item)


class Greeter:
    def __init__(self, name: str, **extra: Any) -> None:
        self.name = name
        self.extra = extra

    def greet(self, greeting: str = 'Hello') -> str:
        return f"{greeting}, {self.name}"


class LoudGreeter(Greeter):
    def greet(self, greeting: str = 'Hey') -> str:
        return f"{super().greet(greeting)}!"


def scaled(x):
    return x * FACTOR


def length(x):
    return len(x)


def six_names():
    return N0, N1, N2, N3, N4, len


def constant_name():
    return "payload"


def warn_at(stacklevel: int):
    warnings.warn("warn_at was called", UserWarning, stacklevel)


def text_of(value):
    return str(value)


def joined(a, b):
    return f"{str(a)} × {str(b)}"


def comparisons(a, b):
    return (bool(a == b), bool(a != b), bool(a < b), bool(a <= b), bool(a > b), bool(a >= b))


def compare_eq(a, b):
    return a == b


def is_instance(value, types):
    return isinstance(value, types)


def get_item(obj, key):
    return obj[key]


def set_item(obj, key, value):
    obj[key] = value


def del_item(obj, key):
    del obj[key]


def merge(a, b):
    return {**a, **b}


def take(iterator, n):
    out = []
    for _ in range(n):
        try:
            out.append(next(iterator))
        except StopIteration:
            break
    return out


def to_list(iterable):
    return list(iterable)


def to_tuple(iterable):
    return tuple(list(iterable))


def as_tuple(iterable):
    return tuple(iterable)


def replace_all(target, iterable):
    target[:] = iterable


def unpack_pair(value):
    x, y = value
    return (x, y)


def within(manager, body):
    with manager as entered:
        return body(entered)


def attr_or(obj, name, default):
    return (hasattr(obj, name), getattr(obj, name, default))


def first_and_last(seq):
    first = seq[0]
    return (first, seq[-1])


def append_to(seq, value):
    seq.append(value)


def nesting_depth(value):
    if not isinstance(value, list):
        return 0
    return 1 + max((nesting_depth(item) for item in value), default=0)


def float_text(value: float):
    return repr(float(value))

