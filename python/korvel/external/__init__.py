"""Worker integrations: jobs that run outside engineering programs on the platform's workers."""

from .generic import GenericAnalysis
