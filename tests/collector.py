"""What the cycle collector sees of a result that korvel built with its containers kept out of it."""

import gc


def unseen(value):
    """The lists, and dicts holding lists or dicts, in `value` that the cycle collector does not see."""
    if not isinstance(value, (list, dict)):
        return []
    items = list(value.values()) if isinstance(value, dict) else value
    own = isinstance(value, list) or any(isinstance(item, (list, dict)) for item in items)
    return ([value] if own and not gc.is_tracked(value) else []) + [u for item in items for u in unseen(item)]
