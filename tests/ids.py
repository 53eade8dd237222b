"""Test ids that read the same in every process: pytest-xdist's workers must collect alike."""

import re


def shown(value):
    """repr(value) without the memory addresses that differ from one process to the next."""
    return re.sub(r" at 0x[0-9a-fA-F]+", "", repr(value))
