"""Runs code in a fresh interpreter, for what this one cannot show again (a first import) or
must not risk (a crash)."""

import os
import resource
import subprocess
import sys
import textwrap

# Under AddressSanitizer (tools/sanitize preloads its runtime) frames are larger and the runtime
# keeps 64 KiB of a thread's stack in reserve: a thread of 64 KiB has none left for korvel code.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
SMALLEST_STACK = (128 if SANITIZED else 64) * 1024


def run(code, stack_limit=None, env=None):
    """The finished process of `python -c code`, with this interpreter's import path; with
    `stack_limit`, the soft limit of its main thread's stack in bytes (`ulimit -s`); `env` adds
    variables (PYTHONMALLOC="debug", say)."""

    def limit_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (stack_limit, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60, env={**os.environ, **(env or {}), "PYTHONPATH": os.pathsep.join(sys.path)},
                          preexec_fn=limit_stack if stack_limit else None)
