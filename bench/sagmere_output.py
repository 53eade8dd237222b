"""Timing of OutputFileParser on generated settlement output files (.sld), beside the plain Python
reading with the class's own patterns (tests/external/sagmere/sld.py).

Each file has verticals with a time-settlement table, depths, stresses and time-dependent data of
20 time steps over 100 depths, plus the residual settlements; the last row's file has column names
that are not ASCII, so its text is converted to UTF-8 for reading. Timed: construction (the results
block) and one read each of vertical_results and residual_times. Goals: several times faster
than the plain reading, and linear growth (ten times the verticals, about ten times the time).

    PYTHONPATH=python:. python3 bench/sagmere_output.py
"""

import gc
import io
import time

from korvel.external.sagmere import OutputFileParser
from tests.external.sagmere.sld import plain_residual, plain_results, plain_verticals, sld

TIMES = tuple(float(t) for t in range(1, 21))
DEPTHS = tuple(-0.25 * d for d in range(100))
REPEATS = 5


def best(call):
    timings = []
    for _ in range(REPEATS):
        gc.collect()
        start = time.perf_counter()
        call()
        timings.append(time.perf_counter() - start)
    return min(timings)


def ours(text):
    parser = OutputFileParser(io.StringIO(text))
    return parser.vertical_results, parser.residual_times


def plain(text):
    results = plain_results(text)
    return plain_verticals(results), plain_residual(results)


def main():
    print(f"{'verticals':>9} {'ASCII':>6} {'MB':>6} {'ours ms':>9} {'plain ms':>9} {'ratio':>6}")
    for verticals, is_ascii in ((5, True), (50, True), (50, False)):
        text = sld(verticals=verticals, times=TIMES, depths=DEPTHS)
        if not is_ascii:
            text = text.replace("settlement\n", "settlement \u00e9\n").replace("Settlement\n", "Settlement \u00e9\n")
        assert ours(text) == plain(text)
        mine, reference = best(lambda: ours(text)), best(lambda: plain(text))
        print(f"{verticals:>9} {'yes' if is_ascii else 'no':>6} {len(text) / 1e6:>6.2f} {mine * 1e3:>9.1f} "
              f"{reference * 1e3:>9.1f} {reference / mine:>6.1f}")


if __name__ == "__main__":
    main()
