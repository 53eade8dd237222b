"""No call through the runtime keeps or loses a reference: a loop of calls over every feature,
errors included, leaves the reference counts of what it touched as they were."""

import gc
import sys
from contextlib import nullcontext

import korvel._rt_test as ours


def test_no_reference_leaks_in_a_loop_of_calls():
    text = "".join(["some ", "text"])
    key = "".join(["ke", "y"])
    items = [text, key]
    mapping = {key: text}
    account = ours.Account(3)
    greeter = ours.LoudGreeter(text, extra=key)
    watched = [text, key, items, mapping, account, greeter, ours.Color.RED, ours.MISSING]

    def failing(call):
        try:
            call()
        except (TypeError, ValueError, KeyError, SystemError, RuntimeError):
            pass

    def calls():
        ours.bind_all(text, key, mapping, text, d=key, extra=items)
        ours.bind_all(text, key, d=key)
        ours.make_counter(0)(1)
        list(ours.walk(items[:2], hook=len))
        next(ours.walk(items[:2]))  # dropped before its end
        list(ours.count_to(3))
        account.balance = len(items)
        greeter.greet(text)
        ours.Registry.create(text, key)
        ours.Square.unit().describe()
        ours.Color.RED.describe()
        ours.Mode("R")
        ours.joined(text, key)
        ours.comparisons(text, key)
        ours.merge(mapping, mapping)
        ours.get_item(mapping, key)
        ours.set_item(dict(mapping), key, text)
        ours.to_list(items[:2])
        ours.take(iter(items), 1)
        ours.replace_all([], items[:2])
        ours.within(nullcontext(text), len)
        ours.attr_or(text, key, mapping)
        for call in (lambda: ours.bind_all(text),
                     lambda: ours.bind_all(text, key, d=key, c=text, y=key),
                     lambda: setattr(account, "balance", -1),
                     lambda: ours.get_item(mapping, text),
                     lambda: ours.unpack_pair(items + items),
                     lambda: ours.unpacks_three(text, key),
                     lambda: list(ours.walk(items[:1], hook=ours.del_item)),
                     lambda: ours.within(nullcontext(text), mapping.__getitem__)):
            failing(call)

    calls()
    # A cycle made by a call (an exception's traceback, a generator) holds references until the
    # collector runs, whenever allocations elsewhere make it run: collected first, only a leaked
    # reference remains.
    # The interpreter's cache of attribute lookups holds the last name looked up in each slot (`key`,
    # by attr_or) until any other lookup takes the slot: emptied before each count.
    clear_lookup_cache = getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache
    gc.collect()
    clear_lookup_cache()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(200):
        calls()
    gc.collect()
    clear_lookup_cache()
    assert [sys.getrefcount(o) for o in watched] == before
