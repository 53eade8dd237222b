"""Each korvel module imported by a daemon thread while the interpreter exits: the
thread starts its import 0-10 ms after the main thread began to exit, or the main thread exits
0-10 ms after the import began. Every exit status should be 0: the exiting interpreter ends the
thread inside the module's creation or exec, and it parks there rather than unwind through korvel
frames. tests/runtime/test_edges.py runs each module once; this runs them many times, 200 runs and
more on each version.

    PYTHONPATH=python python3 bench/exit_imports.py [RUNS_PER_MODULE=7] [JOBS=4] [module ...]
    PYTHONPATH=python python3 bench/exit_imports.py --entries [RUNS=10] [JOBS=2] [module ...]

With --entries, each run is tests/runtime/entries_at_exit.py over the modules given (by default the
test module alone, whose copy of the runtime makes an object of each type), the main thread ending
in turn normally, by sys.exit(3) and by an uncaught exception: every status should be the
interpreter's own, and every thread but those whose entry is a traverse or a clear should park.
Each module's copy of the runtime is walked for what its namespace holds; only the test module
makes fresh objects, so another copy's deallocation, clear and generator step are found but not
reached: the output counts, for each copy, the entries found and those reached
(tests/runtime/test_entries.py checks that every copy's functions are entries).

FIRST=<module> in the environment has the main thread import it first (so the check of the
interpreter's internals is made before the thread's import); KORVEL_NO_INTERNALS=1 passes on to
the runs. Prints the count of each exit status and the stderr of the first failures.
"""

import collections
import concurrent.futures
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TOP)
from tests.runtime.fresh import ENTRIES_AT_EXIT, IMPORT_AT_EXIT as CHILD, korvel_modules  # noqa: E402

SIGNS = ("Fatal", "FATAL", "terminate called", "Segmentation")


def run(name, in_thread, in_main):
    first = [os.environ["FIRST"]] if os.environ.get("FIRST") else []
    p = subprocess.run([sys.executable, "-c", CHILD, name, str(in_thread), str(in_main), *first],
                       capture_output=True, text=True, timeout=120)
    return name, in_thread, in_main, p.returncode, p.stderr


def main():
    per_module = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    modules = sys.argv[3:] or korvel_modules()
    runs = []
    for i in range(per_module):
        for k, name in enumerate(modules):
            delay = (i * 5 + k * 3) % 11 / 1000
            runs.append((name, delay, 0.0) if (i + k) % 2 == 0 else (name, 0.0, delay))
    statuses = collections.Counter()
    failures = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, in_thread, in_main, status, err in pool.map(lambda r: run(*r), runs):
            statuses[status] += 1
            if status != 0 or any(sign in err for sign in SIGNS):
                failures.append((name, in_thread, in_main, status, err[-600:]))
    print(f"CPython {sys.version.split()[0]}: {len(runs)} runs over {len(modules)} modules, "
          f"exit statuses {dict(statuses)}, {len(failures)} failed")
    for name, in_thread, in_main, status, err in failures[:8]:
        print(f"  {name}: import after {in_thread * 1000:.0f} ms, exit after {in_main * 1000:.0f} ms: status {status}")
        print("    " + err.strip().replace("\n", "\n    "))
    return 1 if failures else 0


ENDS = {"end": 0, "exit": 3, "raise": 1}
UNWATCHED = ("tp_traverse", "tp_clear")


def run_entries(end, modules):
    import json
    import re

    # The child imports tests.runtime.entries from the top folder.
    path = os.pathsep.join([TOP, *filter(None, [os.environ.get("PYTHONPATH")])])
    p = subprocess.run([sys.executable, "-c", ENTRIES_AT_EXIT, end, *modules], capture_output=True, text=True,
                       timeout=600, env={**os.environ, "PYTHONPATH": path})
    missed, found, reached = [], [], []
    try:
        report = json.loads(p.stdout.splitlines()[0])
        parked = set(re.findall(r"korvel: parked (\d+)", p.stderr))
        missed = [label for tid, label in report["threads"].items()
                  if tid not in parked and not label.endswith(UNWATCHED)]
        found, reached = report["found"], report["reached"]
    except (IndexError, ValueError):
        missed = ["no report"]
    return end, p.returncode, missed, p.stderr, found, reached


def main_entries(args):
    runs = int(args[0]) if args else 10
    jobs = int(args[1]) if len(args) > 1 else 2
    modules = args[2:] or ["korvel._rt_test"]
    ends = [list(ENDS)[i % len(ENDS)] for i in range(runs)]
    statuses, failures = collections.Counter(), []
    found, reached = set(), set()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for end, status, missed, err, run_found, run_reached in pool.map(lambda e: run_entries(e, modules), ends):
            found.update(run_found)
            reached.update(run_reached)
            statuses[(end, status)] += 1
            if status != ENDS[end] or missed or any(sign in err for sign in SIGNS):
                failures.append((end, status, missed, err[-600:]))
    print(f"CPython {sys.version.split()[0]}: {runs} runs over {len(modules)} modules, "
          f"(end, status) counts {dict(statuses)}, {len(failures)} failed")
    for copy in sorted({label.split(": ")[0] for label in found}):
        mine = {label for label in found if label.startswith(copy + ": ")}
        print(f"  {copy}'s copy: {len(mine)} entries found, {len(mine & reached)} reached")
    for end, status, missed, err in failures[:8]:
        print(f"  ended by {end}: status {status}, not parked: {missed[:5]}")
        print("    " + err.strip().replace("\n", "\n    ")[-600:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main_entries(sys.argv[2:]) if sys.argv[1:2] == ["--entries"] else main())
