"""The exceptions of kw: each carries the library's own text of what failed and why."""

from __future__ import annotations

from typing import Iterable, List, Optional

__all__ = ["Error", "LoadError", "NotFoundError", "FitsError", "ValidationError"]


class Error(Exception):
    """A call into the keyword store failed.

    ``str(error)`` says what failed and why, in the library's words (KW_last_error: the
    first error of the call, with the system's or the host library's reason). A call
    that raises does not log its errors at ERROR as well (they go to the ``kw`` logger
    at DEBUG). ``path`` is the file the failure is about, as a str, when there is one.
    """

    def __init__(self, message: str = "", *, path: Optional[str] = None) -> None:
        super().__init__(message)
        self.path = path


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


class ValidationError(Error, ValueError):
    """Values that the writers would write other than meant, with ``strict=True``:
    nothing was written.

    ``findings`` holds them (:class:`kw.Finding`, with their rule codes); ``str()`` is
    their lines, one per finding, as kwtool write reports them.
    """

    def __init__(self, message: str = "", *, findings: Iterable = (), path: Optional[str] = None) -> None:
        super().__init__(message, path=path)
        from ._types import Finding

        self.findings: List[Finding] = [f if isinstance(f, Finding) else Finding(*f) for f in findings]


# Shown as kw.Error and so on, where the package puts them.
for _cls in (Error, LoadError, NotFoundError, FitsError, ValidationError):
    _cls.__module__ = "kw"
del _cls
