"""brevan's long calls beside other threads, against their loops in Python beside the same thread.

§1: for each call (the copy of `Brevan._write_file_content_to_file`, plain and base64; the key
search of `_StreamedDict._find_word_position`; `get_value_as_file` with and without decompression;
`stream_dict_value` drained) and size, in each setting:

    alone      no other thread                      idle1, idle4  1 or 4 threads that only wait
    tick1      a 1 ms ticker                        tick10        a 10 ms ticker
    busy1      a thread spinning in Python, the process on one core
    busy2-5ms, busy2-50ms   the same on two cores, at a switch interval of 5 or 50 ms

one fresh process per measurement (the settings other than busy2 on one core), korvel's and the
loop's (tests/external/file_calls.py) alternated, the order reversed every round. A process
prints its best time a call, and its minor faults and voluntary switches a call (mean over the
timed calls, after one untimed call). The table shows the medians over the rounds of korvel's
time / its loop's beside the same thread, and of korvel's time beside the thread / its time alone
in the same round. Bounds (a row that misses one is marked): korvel/loop at most 1.05 at 4 MB and
50 MB, 1.10 at 300 B and 64 KB, in every setting; korvel beside idle threads and tickers at most
1.15 of alone. With --no-internals (KORVEL_NO_INTERNALS=1 in the processes) the bound is korvel/loop
at most 1.10 beside one idle thread.

§2: files in memory beside a 1 ms ticker (BytesIO; a StringIO subclass as writer; a TextIOWrapper
over a BytesIO; a reader over a bytearray), one call per process: the ticker's longest wait
(largest gap between two wake-ups, less its sleep) during korvel's call and during the loop's, and
the two times. Bounds: korvel's wait at most twice the loop's + 5 ms, korvel's time at most the
loop's.

It runs whatever korvel the interpreter imports (the loops come from this tree's tests/):

    PYTHONPATH=python /work/main/.venv/bin/python bench/beside_threads.py [--calls copy,search]
        [--sizes 4MB,50MB] [--settings alone,tick1] [--rounds 5] [--cpus 6,7] [--no-internals]
        [--section 1|2] [--memory-mb 50] [--cases copy] [--budget 0.5]
    .venv-3.13/bin/python bench/beside_threads.py ...     (built by KORVEL_PYTHON=python3.13 KORVEL_BUILD_ONLY=1 tools/test)

A process times calls for --budget seconds of wall time (fewer where one call takes longer), in
timings of about 20 ms each, and keeps the best timing. Timings drift on a shared machine: the
first line shows the load, and the table's ratios come from processes of the same round.

Calls, settings and §2 cases are picked by name or prefix ("copy" is both copies, "busy2" both
intervals). The data files are made once under bench/data/.
"""

import argparse
import base64
import io
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(HERE, "data")

CALLS = ["copy-plain", "copy-b64", "search", "extract-b64", "extract-gzip", "stream"]
SIZES = {"300B": 300, "64KB": 64 << 10, "4MB": 4 << 20, "50MB": 50 << 20}
SETTINGS = ["alone", "idle1", "idle4", "tick1", "tick10", "busy1", "busy2-5ms", "busy2-50ms"]
CASES = ["search-bytesio", "search-array", "copy-stringio", "copy-textwrapper", "copy-array", "stream-bytesio",
         "extract-raw-bytesio", "extract-b64-bytesio", "between-bytesio"]
TICK = 0.001


# --- data -------------------------------------------------------------------------------------

def data_path(call, size):
    """The file a call reads: text for the plain copy, random bytes for the base64 copy, a result
    file whose member "output" is the base64 text of `size` bytes gzipped (as bench/stream_value.py
    --prices makes it: 35 MB for 50 MB) for the others."""
    sys.path.insert(0, HERE)
    import stream_value

    if call == "copy-b64":
        return stream_value.copy_data(size)
    if call == "copy-plain":
        return stream_value.text_data(size)
    return stream_value.price_data(size, 1)


# --- threads beside the call ------------------------------------------------------------------

class Beside:
    """The setting's threads, stopped at exit. The ticker keeps its longest gap between two
    wake-ups (since `reset()`)."""

    def __init__(self, setting):
        import threading

        self.setting = setting
        self.stop = []  # set by appending: the threads read it without a call
        self.event = threading.Event()
        self.longest = 0.0
        self.threads = []
        if setting.startswith("idle"):
            self.threads = [threading.Thread(target=self.event.wait, daemon=True) for _ in range(int(setting[4:]))]
        elif setting.startswith("tick"):
            self.threads = [threading.Thread(target=self.tick, args=(int(setting[4:]) * TICK,), daemon=True)]
        elif setting.startswith("busy"):
            self.threads = [threading.Thread(target=self.spin, daemon=True)]

    def tick(self, interval):
        stop, sleep, now = self.stop, time.sleep, time.perf_counter
        last = now()
        for _ in range(10 ** 7):
            if stop:
                return
            sleep(interval)
            t = now()
            if t - last > self.longest:
                self.longest = t - last
            last = t

    def spin(self):
        stop = self.stop
        while not stop:
            pass

    def reset(self):
        time.sleep(0.005)  # the ticker is in its loop
        self.longest = 0.0

    def __enter__(self):
        for t in self.threads:
            t.start()
        time.sleep(0.01)
        return self

    def __exit__(self, *exc):
        self.stop.append(True)
        self.event.set()
        for t in self.threads:
            t.join()


# --- §1: one measurement in a fresh process ---------------------------------------------------

def extraction_loop(view, decompress):
    """The loop of `get_value_as_file`, its bytes written into a new File as korvel's call writes
    its own: without it the loop makes no file, and at 300 B the file is most of the call."""
    from korvel.core import File

    from tests.external import file_calls

    file = File()
    with file.open_binary() as w:
        w.write(file_calls.get_value_as_file_loop(view, "output", decompress=decompress))
    return File.from_path(file.source)


def make_call(call, path, loop):
    """A function that makes one call and returns its seconds."""
    from korvel.core import File
    from korvel.external.brevan import Brevan, _StreamedDict

    from tests.external import file_calls

    if call.startswith("copy"):
        source = open(path, "rb")
        write = file_calls.write_file_content_loop if loop else Brevan._write_file_content_to_file
        b64 = call == "copy-b64"

        def run():  # into a new File's text writer, as the job's own copy
            with File().open() as w:
                start = time.perf_counter()
                write(w, source, base64_encoding=b64)
                return time.perf_counter() - start
    elif call == "search":  # the word at the end
        find = file_calls.find_word_position_loop if loop else _StreamedDict._find_word_position

        def run():
            with open(path, "rb") as f:
                start = time.perf_counter()
                find(f, b'"status":')
                return time.perf_counter() - start
    elif call.startswith("extract"):
        view = _StreamedDict(File.from_path(path))
        gzip = call == "extract-gzip"

        def run():
            start = time.perf_counter()
            if loop:
                extraction_loop(view, gzip)
            else:
                view.get_value_as_file("output", decompress=gzip)
            return time.perf_counter() - start
    else:
        view = _StreamedDict(File.from_path(path))

        def run():
            start = time.perf_counter()
            for _ in file_calls.stream_dict_value_loop(view, "output") if loop else view.stream_dict_value("output"):
                pass
            return time.perf_counter() - start
    return run


def child_section1(call, size, setting, loop, budget):
    import resource

    cpus = [int(c) for c in os.environ["BESIDE_CPUS"].split(",")]
    os.sched_setaffinity(0, cpus[:2] if setting.startswith("busy2") else cpus[:1])
    if setting == "busy2-50ms":
        sys.setswitchinterval(0.05)
    run = make_call(call, data_path(call, size), loop)
    with Beside(setting):
        run()  # the first call's imports and caches
        usage = resource.getrusage(resource.RUSAGE_SELF)
        best, calls, began = float("inf"), 0, time.perf_counter()
        while True:  # timings of about 20 ms of wall time each (a call's setup included), for `budget`
            lap, spent, number = time.perf_counter(), 0.0, 0
            while not number or (time.perf_counter() - lap < 0.02 and number < 10 ** 5):
                spent, number = spent + run(), number + 1
            best, calls, now = min(best, spent / number), calls + number, time.perf_counter()
            if (now - began >= budget and calls >= 3) or 2 * now - lap - began > 2 * budget:
                break
        after = resource.getrusage(resource.RUSAGE_SELF)
    print(json.dumps({"time": best, "faults": (after.ru_minflt - usage.ru_minflt) / calls,
                      "switches": (after.ru_nvcsw - usage.ru_nvcsw) / calls, "calls": calls}))


# --- §2: one call on files in memory beside a 1 ms ticker -------------------------------------

class ArrayReader(io.RawIOBase):
    """A reader over a bytearray, as a caller writes one."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, buffer):
        n = len(memoryview(buffer)[:len(self.data) - self.pos])
        buffer[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n

    def seek(self, offset, whence=io.SEEK_SET):
        self.pos = max(0, (0, self.pos, len(self.data))[whence] + offset)
        return self.pos

    def tell(self):
        return self.pos


class OwnStringIO(io.StringIO):
    """A writer korvel does not know."""


class MemoryFile:
    """A File whose binary handle is a BytesIO."""

    def __init__(self, data):
        self.data = data

    def open_binary(self):
        return io.BytesIO(self.data)


def memory_call(case, size, loop):
    """A function that makes the case's call on handles made before it."""
    from korvel.external.brevan import Brevan, _StreamedDict

    from tests.external import file_calls

    if case.startswith("search"):
        data = bytes(size)
        find = file_calls.find_word_position_loop if loop else _StreamedDict._find_word_position
        reader = io.BytesIO(data) if case == "search-bytesio" else ArrayReader(bytearray(data))
        return lambda: find(reader, b"WORD")
    if case.startswith("copy"):
        line = b"line 000000: settlement 12.345 mm, stress 67.890 kPa\n"
        data = (line * (size // len(line) + 1))[:size]
        write = file_calls.write_file_content_loop if loop else Brevan._write_file_content_to_file
        writer = io.TextIOWrapper(io.BytesIO(), encoding="utf-8") if case == "copy-textwrapper" else OwnStringIO()
        reader = ArrayReader(bytearray(data)) if case == "copy-array" else io.BytesIO(data)
        return lambda: write(writer, reader)
    encoded = base64.b64encode(bytes(size * 3 // 4))
    data = b'{"output": "' + encoded + b'", "status": "done"}'
    view = _StreamedDict(MemoryFile(data))
    if case == "stream-bytesio":
        stream = file_calls.stream_dict_value_loop(view, "output") if loop else view.stream_dict_value("output")
        return lambda: [None for _ in stream]
    if case.startswith("extract"):
        decode = case == "extract-b64-bytesio"
        if loop:
            return lambda: file_calls.get_value_as_file_loop(view, "output", base64_decode=decode)
        return lambda: view.get_value_as_file("output", base64_decode=decode)
    # between-bytesio
    reader = io.BytesIO(data)
    if loop:
        return lambda: [None for _ in file_calls.stream_between_strings_loop(reader, b'"', b'"', 10, 65536)]
    return lambda: [None for _ in _StreamedDict._stream_between_strings(reader, b'"', b'"', start=10)]


def child_section2(case, size, loop):
    cpus = [int(c) for c in os.environ["BESIDE_CPUS"].split(",")]
    os.sched_setaffinity(0, cpus[:1])
    memory_call(case, 64 << 10, loop)()  # the first call's imports and caches
    call = memory_call(case, size, loop)
    with Beside("tick1") as beside:
        beside.reset()
        start = time.perf_counter()
        call()
        elapsed = time.perf_counter() - start
        time.sleep(0.005)  # a ticker held off for the whole call wakes only after it
        wait = beside.longest
    print(json.dumps({"time": elapsed, "wait": max(0.0, wait - TICK)}))


# --- the parent: rounds of fresh processes, the table -----------------------------------------

def measure(env, *child_args):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", *map(str, child_args)],
                         env=env, capture_output=True, text=True)
    if out.returncode:
        raise SystemExit(f"child {child_args} failed:\n{out.stderr}")
    return json.loads(out.stdout.splitlines()[-1])


def section1(args, env, calls, sizes, settings):
    print(f"§1  medians over {args.rounds} rounds; k = korvel, loop (l) = its loop beside the same thread; "
          "x/alone = beside the thread / alone; faults and switches a call, korvel/loop")
    print(f"{'call':<13}{'size':>5} {'setting':<11}{'k ms':>10}{'loop ms':>10}{'k/loop':>7}{'k/alone':>8}{'l/alone':>8}"
          f"{'faults':>15}{'switches':>13}")
    for call in calls:
        for size_name in sizes:
            size = SIZES[size_name]
            data_path(call, size)
            jobs = [(setting, loop) for setting in settings for loop in (False, True)]
            results = {job: [] for job in jobs}
            for r in range(args.rounds):
                for job in jobs if r % 2 == 0 else reversed(jobs):
                    results[job].append(measure(env, 1, call, size, job[0], int(job[1]), args.budget))
            bound = 1.05 if size >= (4 << 20) else 1.10
            for setting in settings:
                k, lp = results[(setting, False)], results[(setting, True)]
                med = lambda rows, key: statistics.median(row[key] for row in rows)  # noqa: E731
                to_loop = statistics.median(a["time"] / b["time"] for a, b in zip(k, lp))
                misses = []
                if args.no_internals:
                    if setting == "idle1" and to_loop > 1.10:
                        misses.append("loop")
                elif to_loop > bound:
                    misses.append("loop")
                shown_alone = f"{'':16}"
                if setting != "alone":
                    to_alone, loop_to_alone = (
                        statistics.median(a["time"] / b["time"] for a, b in zip(rows, results[("alone", loop)]))
                        for rows, loop in ((k, False), (lp, True)))
                    shown_alone = "".join(f"{r:8.2f}" if r < 1000 else f"{r:8.0f}" for r in (to_alone, loop_to_alone))
                    if setting.startswith(("idle", "tick")) and to_alone > 1.15 and not args.no_internals:
                        misses.append("alone")
                faults = f"{med(k, 'faults'):>7.0f}/{med(lp, 'faults'):<6.0f}"
                switches = f"{med(k, 'switches'):>6.1f}/{med(lp, 'switches'):<6.1f}"
                mark = ("  MISS " + ",".join(misses)) if misses else ""
                shown_loop = f"{to_loop:7.2f}" if to_loop < 100 else f"{to_loop:7.0f}"
                print(f"{call:<13}{size_name:>5} {setting:<11}{med(k, 'time') * 1e3:10.3f}{med(lp, 'time') * 1e3:10.3f}"
                      f"{shown_loop}{shown_alone}{faults:>15}{switches:>13}{mark}", flush=True)


def section2(args, env, cases):
    size = args.memory_mb << 20
    print(f"§2  files in memory of {args.memory_mb} MB beside a 1 ms ticker, medians over {args.rounds} rounds: "
          "the ticker's longest wait (ms) and the call's time (s)")
    print(f"{'case':<21}{'k wait':>8}{'loop wait':>10}{'k s':>8}{'loop s':>8}")
    for case in cases:
        rows = {False: [], True: []}
        for r in range(args.rounds):
            for loop in (False, True) if r % 2 == 0 else (True, False):
                rows[loop].append(measure(env, 2, case, size, int(loop)))
        med = lambda loop, key: statistics.median(row[key] for row in rows[loop])  # noqa: E731
        misses = []
        if med(False, "wait") > 2 * med(True, "wait") + 0.005:
            misses.append("wait")
        if med(False, "time") > med(True, "time"):
            misses.append("time")
        mark = ("  MISS " + ",".join(misses)) if misses else ""
        print(f"{case:<21}{med(False, 'wait') * 1e3:8.1f}{med(True, 'wait') * 1e3:10.1f}{med(False, 'time'):8.3f}"
              f"{med(True, 'time'):8.3f}{mark}", flush=True)


def pick(given, names, what):
    if not given:
        return list(names)
    given = [g.strip().replace(" ", "") for g in given.split(",")]
    picked = [n for n in names if any(n == g or (g not in names and n.startswith(g)) for g in given)]
    if not picked:
        raise SystemExit(f"no {what} matches {given!r}: {', '.join(names)}")
    return picked


def main():
    if sys.argv[1:2] == ["--child"]:
        sys.path.append(ROOT)  # the loops in Python, from the project's tests
        section, *rest = sys.argv[2:]
        if section == "1":
            call, size, setting, loop, budget = rest
            child_section1(call, int(size), setting, loop == "1", float(budget))
        else:
            case, size, loop = rest
            child_section2(case, int(size), loop == "1")
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", help=f"§1 calls, by prefix: {', '.join(CALLS)}")
    parser.add_argument("--sizes", help=f"§1 sizes: {', '.join(SIZES)}")
    parser.add_argument("--settings", help=f"§1 settings, by prefix: {', '.join(SETTINGS)} (alone is always run)")
    parser.add_argument("--cases", help=f"§2 cases, by prefix: {', '.join(CASES)}")
    parser.add_argument("--section", choices=["1", "2"], help="only §1 or §2")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--budget", type=float, default=0.5, help="§1: seconds of timed calls a process")
    parser.add_argument("--memory-mb", type=int, default=50, help="§2: the size of the files in memory")
    parser.add_argument("--cpus", help="the CPUs to run on: the first alone, the first two for busy2 "
                                       "(default: the last two this process may use)")
    parser.add_argument("--no-internals", action="store_true", help="KORVEL_NO_INTERNALS=1 in the processes")
    args = parser.parse_args()
    cpus = args.cpus or ",".join(map(str, sorted(os.sched_getaffinity(0))[-2:]))
    env = {**os.environ, "BESIDE_CPUS": cpus}
    if args.no_internals:
        env["KORVEL_NO_INTERNALS"] = "1"
    # Which build: an installed one moves when its tree is reinstalled, so its date is shown.
    probe = subprocess.run([sys.executable, "-c", "import os, sys, time, korvel.external.brevan as b; "
                            "print(sys.version.split()[0], os.path.dirname(os.path.dirname(b.__file__)), "
                            "time.strftime('%Y-%m-%d %H:%M', time.localtime(os.path.getmtime(b.__file__))))"],
                           env=env, capture_output=True, text=True, check=True).stdout.split()
    head = subprocess.run(["git", "-C", probe[1], "log", "-1", "--format=%h"], capture_output=True, text=True)
    tree = f" at {head.stdout.strip()}" if head.returncode == 0 and "site-packages" not in probe[1] else ""
    print(f"CPython {probe[0]}, korvel from {probe[1]}{tree} (brevan built {probe[2]} {probe[3]}), CPUs {cpus}"
          f"{', KORVEL_NO_INTERNALS=1' if args.no_internals else ''}; load {os.getloadavg()[0]:.1f}")
    if args.section != "2":
        sizes = [s for s in SIZES if not args.sizes or s in args.sizes.upper().replace(" ", "").split(",")]
        settings = pick(args.settings, SETTINGS, "setting")
        settings = ["alone"] + [s for s in settings if s != "alone"]
        section1(args, env, pick(args.calls, CALLS, "call"), sizes, settings)
    if args.section != "1":
        section2(args, env, pick(args.cases, CASES, "case"))
    print(f"load at the end {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
