"""A form pass of 300 fields on a thread where many other passes wait in a callback (greenlets
switched away in a `visible` callback, as under gevent with many requests waiting for I/O). Each
pass finds where to keep its containers in constant time: the time is the same beside 0 and
20,000 waiting passes, within noise. Needs greenlet.

    PYTHONPATH=python python3 bench/waiting_passes.py
"""

import timeit

import greenlet

from korvel.parametrization import NumberField, Parametrization, Section, Tab, TextField

CTX = {"entity_id": 1, "entity_name": "e", "workspace_id": 2}
REPEATS = 7
main = greenlet.getcurrent()


def wait(params, **kwargs):
    main.switch()  # waits for I/O that never comes
    return True


class Small(Parametrization):
    tab = Tab("Tab")
    tab.t = TextField("T", visible=wait)


def large_form():
    namespace = {}
    for t in range(10):
        tab = Tab(f"Tab {t}")
        for s in range(3):
            section = Section(f"Section {s}")
            for f in range(10):
                setattr(section, f"n{f}", NumberField(f"N {f}") if f % 2 else TextField(f"T {f}"))
            setattr(tab, f"s{s}", section)
        namespace[f"tab{t}"] = tab
    form = type("Large", (Parametrization,), namespace)
    params = {f"tab{t}": {f"s{s}": {f"n{f}": (f if f % 2 else "x") for f in range(10)} for s in range(3)}
              for t in range(10)}
    return form(), params


def main_bench():
    form, params = large_form()
    waiting = []
    print("waiting passes   ms per 300-field pass")
    for count in (0, 1000, 5000, 20000):
        while len(waiting) < count:
            g = greenlet.greenlet(lambda: Small()._generate({"tab": {"t": "x"}}, **CTX))
            g.switch()
            waiting.append(g)
        best = min(timeit.repeat(lambda: form._generate(params, **CTX), number=50, repeat=REPEATS)) / 50
        print(f"{count:>14}   {best * 1e3:.3f}")


if __name__ == "__main__":
    main_bench()
