"""Helpers of the platform layer that the modules share."""

import re

# Dotted names of the template language: groups of a letter or underscore followed by letters,
# digits or underscores, joined by single dots.
_JINJA_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*")


def _validate_jinja_identifier(identifier):
    """Whether ``identifier`` can name a tag of a Word template."""
    # fullmatch: "$" would also accept a trailing line feed.
    return isinstance(identifier, str) and _JINJA_IDENTIFIER.fullmatch(identifier) is not None
