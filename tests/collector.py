"""What the cycle collector sees of what korvel builds: a result whose containers were kept out of
it, and a reference cycle through korvel objects."""

import gc
import weakref


def collected(make):
    """Whether the object make() returns, which only a reference cycle keeps, is freed by a collection."""
    alive = weakref.ref(make())
    gc.collect()
    return alive() is None


def unseen(value):
    """The lists, and dicts holding lists or dicts, in `value` that the cycle collector does not see."""
    if not isinstance(value, (list, dict)):
        return []
    items = list(value.values()) if isinstance(value, dict) else value
    own = isinstance(value, list) or any(isinstance(item, (list, dict)) for item in items)
    return ([value] if own and not gc.is_tracked(value) else []) + [u for item in items for u in unseen(item)]
