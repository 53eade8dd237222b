"""Exceptions raised by korvel modules and by the platform layer.

Each class is built with one message and ``str(e)`` is that message. Never reload this module:
``except`` clauses and ``isinstance`` checks elsewhere hold the class objects defined here.
"""


class UserError(Exception):
    """Raised by app code to show its message to the user."""


class _ParamNotFoundError(Exception):
    """A parameter key is missing from a parameter set.

    Deliberately not a ``KeyError``: that would quote the key in ``str(e)`` and be caught by
    handlers meant for plain dictionary lookups.
    """

    def __init__(self, key):
        super().__init__(key)
        self._key = key


class EntityNotFoundError(Exception):
    """The entity does not exist or cannot be seen with the current token."""


class EntityCreateError(Exception):
    """An entity could not be created."""


class EntityReviseError(Exception):
    """An entity could not be changed (new parameters or a new name)."""


class EntityDeleteError(Exception):
    """An entity could not be deleted."""


class ResourceNotFoundError(Exception):
    """A platform resource does not exist or cannot be seen with the current token."""


class PermissionDeniedError(Exception):
    """The current token may not perform the request."""


class BadRequestError(Exception):
    """The platform refused the request as malformed."""


class ComputeError(Exception):
    """A computation job could not be created."""


class InternalError(Exception):
    """The platform answered in a way the client cannot handle."""


class ExecutionError(Exception):
    """An external program failed while running a job."""


class LicenseError(Exception):
    """An external program could not get a licence."""


class GEFParsingError(Exception):
    """A GEF file could not be parsed."""


class GEFClassificationError(Exception):
    """CPT data could not be classified."""


class SpreadsheetError(Exception):
    """A spreadsheet could not be evaluated or filled."""


class _OldExcelWorkerError(Exception):
    """The spreadsheet worker speaks an older version of the job interface."""


class WordFileError(Exception):
    """A Word template could not be filled."""


class ModelError(Exception):
    """A model for an external program is invalid."""


class ParsingError(Exception):
    """An output file of an external program could not be parsed."""


class TreviaParsingError(Exception):
    """An output file of the structural analysis program could not be parsed."""
