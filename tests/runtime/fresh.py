"""Runs code in a fresh interpreter, for what this one cannot show again (a first import) or
must not risk (a crash)."""

import contextlib
import os
import pathlib
import resource
import subprocess
import sys
import textwrap

# Under AddressSanitizer (tools/sanitize preloads its runtime) frames are larger and the runtime
# keeps 64 KiB of a thread's stack in reserve: a thread of 64 KiB has none left for korvel code.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
SMALLEST_STACK = (128 if SANITIZED else 64) * 1024


def run(code, stack_limit=None, env=None, timeout=60):
    """The finished process of `python -c code`, with this interpreter's import path; with
    `stack_limit`, the soft limit of its main thread's stack in bytes (`ulimit -s`); `env` adds
    variables (PYTHONMALLOC="debug", say)."""
    return finish(start(code, stack_limit, env), timeout)


def start(code, stack_limit=None, env=None, args=(), prefix=()):
    """`python -c code args...` started as run() runs it, behind a command `prefix` (`("setarch",
    "-R")`, say); finish() waits for it."""

    def limit_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (stack_limit, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    return subprocess.Popen([*prefix, sys.executable, "-c", textwrap.dedent(code), *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=_environment(env),
                            preexec_fn=limit_stack if stack_limit else None)


def finish(process, timeout=120):
    """The finished process of start(), killed when it outlasts `timeout` seconds."""
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    return subprocess.CompletedProcess(process.args, process.returncode, out, err)


def run_together(code, times=1, prefixes=((),), timeout=120):
    """The finished processes of `python -c code`, `times` of them for each command prefix, all
    started at once: repeated runs of a race, or of a case that mostly waits or fills memory, then
    take the time of a few rather than of all."""
    specs = [dict(code=code, prefix=prefix) for prefix in prefixes for _ in range(times)]
    with started(dict(enumerate(specs))) as runs:
        return [finish(process, timeout) for process in runs.values()]


@contextlib.contextmanager
def started(specs):
    """{key: start(**spec)} for the {key: spec} given, every process started at once (a module's
    cases that each need a fresh interpreter then overlap); any left unfinished is killed at the
    end."""
    runs = {}
    try:
        for key, spec in specs.items():
            runs[key] = start(**spec)
        yield runs
    finally:
        for process in runs.values():
            if process.poll() is None:
                process.kill()
                process.communicate()


def _environment(extra):
    return {**os.environ, **(extra or {}), "PYTHONPATH": os.pathsep.join(sys.path)}


def korvel_modules():
    """Every extension module of the korvel package this interpreter imports."""
    import importlib.machinery

    import korvel

    top = pathlib.Path(korvel.__file__).parent
    names = set()
    for path in top.rglob("*.so"):
        suffix = next((s for s in importlib.machinery.EXTENSION_SUFFIXES if path.name.endswith(s)), None)
        # The bare ".so" also ends another version's module ("x.cpython-313-....so") built beside.
        if suffix and "." not in path.name[: -len(suffix)]:
            names.add(path.relative_to(top.parent).as_posix()[: -len(suffix)].replace("/", "."))
    return sorted(names)


# A daemon thread imports the module argv[1] while the interpreter exits: it starts the import
# argv[2] seconds after its start, and the main thread exits argv[3] seconds after that; argv[4],
# when given, is imported by the main thread first.
IMPORT_AT_EXIT = """
import sys, threading, time
name, in_thread, in_main = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
if len(sys.argv) > 4:
    __import__(sys.argv[4])
def work():
    if in_thread:
        time.sleep(in_thread)
    __import__(name)
threading.Thread(target=work, daemon=True).start()
if in_main:
    time.sleep(in_main)
"""

# SlowExit(seconds), to be sys.stdout: the exiting interpreter flushes it once it ends any thread
# that asks for the GIL, and it lets go of the GIL meanwhile, for that long.
SLOW_EXIT = """
import sys, time
class SlowExit:
    def __init__(self, seconds):
        self.seconds = seconds
    def write(self, text, out=sys.__stdout__):
        return out.write(text)
    def flush(self, out=sys.__stdout__, sleep=time.sleep, finalizing=sys.is_finalizing):
        out.flush()
        if finalizing():
            sleep(self.seconds)
"""

# Every function of korvel's that the interpreter calls, found by walking the types of the modules
# argv[2:], as the first korvel contact of a daemon thread of its own while the interpreter exits;
# the main thread ends as argv[1] says (see the file).
ENTRIES_AT_EXIT = SLOW_EXIT + (pathlib.Path(__file__).parent / "entries_at_exit.py").read_text()
