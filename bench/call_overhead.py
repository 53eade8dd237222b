"""Cost of calling a korvel method through the runtime against a pure-Python function of the same
signature, argument binding included. Target: at most twice the pure-Python cost.

    PYTHONPATH=python python3 bench/call_overhead.py
"""

import timeit

from korvel.external.brevan import Brevan


class Plain:
    def _handle_execution_error(self, message):
        pass


def measure(stmt, setup_globals, number=1_000_000, repeat=5):
    return min(timeit.repeat(stmt, globals=setup_globals, number=number, repeat=repeat)) / number * 1e9


def main():
    korvel_obj = Brevan("generic", 1)
    plain_obj = Plain()
    # The base's error hook has a do-nothing body: what is measured is the call and its binding.
    cases = [
        ("positional", "o._handle_execution_error('m')"),
        ("keyword", "o._handle_execution_error(message='m')"),
    ]
    worst = 0.0
    for name, stmt in cases:
        k = measure(stmt, {"o": korvel_obj})
        p = measure(stmt, {"o": plain_obj})
        worst = max(worst, k / p)
        print(f"{name:<11} korvel {k:6.1f} ns   python {p:6.1f} ns   ratio {k / p:4.2f}")
    print(f"worst ratio {worst:.2f} (target <= 2.0)")


if __name__ == "__main__":
    main()
