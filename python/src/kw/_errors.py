"""The exceptions of kw: each carries the library's own error messages as its text."""

from __future__ import annotations

__all__ = ["Error", "LoadError", "NotFoundError", "FitsError"]


class Error(Exception):
    """A call into the keyword store failed.

    ``str(error)`` is the text of the error messages the library reported during the
    call, one per line (they were also logged, at ERROR, to the ``kw`` logger).
    """


class LoadError(Error):
    """Definitions, layouts or values could not be loaded.

    The store is as it was before the call.
    """


class NotFoundError(Error, LookupError):
    """A keyword, a header layout or a raw value that is not in the store."""


class FitsError(Error):
    """A FITS file, or the file in memory that gives a header's cards, could not be
    created, written or read.

    The text ends with a line saying what could not be done (with the FITS layer's
    own text of the failure when the library reported none). After a failed write
    a file that was at the path is as it was.
    """


# Shown as kw.Error and so on, where the package puts them.
for _cls in (Error, LoadError, NotFoundError, FitsError):
    _cls.__module__ = "kw"
del _cls
