"""Each korvel module imported by a daemon thread while the interpreter exits: the
thread starts its import 0-10 ms after the main thread began to exit, or the main thread exits
0-10 ms after the import began. Every exit status should be 0: the exiting interpreter ends the
thread inside the module's creation or exec, and it parks there rather than unwind through korvel
frames. tests/runtime/test_edges.py runs each module once; this runs them many times, 200 runs and
more on each version.

    PYTHONPATH=python python3 bench/exit_imports.py [RUNS_PER_MODULE=7] [JOBS=4] [module ...]

FIRST=<module> in the environment has the main thread import it first (so the check of the
interpreter's internals is made before the thread's import); KORVEL_NO_INTERNALS=1 passes on to
the runs. Prints the count of each exit status and the stderr of the first failures.
"""

import collections
import concurrent.futures
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.runtime.fresh import IMPORT_AT_EXIT as CHILD, korvel_modules  # noqa: E402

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


if __name__ == "__main__":
    sys.exit(main())
