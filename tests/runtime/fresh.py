"""Runs code in a fresh interpreter, for what this one cannot show again (a first import) or
must not risk (a crash)."""

import os
import subprocess
import sys
import textwrap


def run(code):
    """The finished process of `python -c code`, with this interpreter's import path."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
