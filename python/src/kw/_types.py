"""The plain types of kw: the codes of a definition as enums and a finding of the
library's checks."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Optional, Union

from . import _core

__all__ = ["DataType", "Presence", "Finding", "datatype_of"]


class DataType(enum.IntEnum):
    """The data-type codes of :attr:`Definition.datatype` (a code of 1 or more is a
    string of that many characters, kept as a plain int)."""

    COMMENT = _core.TYPE_COMMENT  #: commentary: a line of text, no value
    NOWIDTH = _core.TYPE_NOWIDTH  #: ``C``: the text is written as it stands
    INTEGER = _core.TYPE_INTEGER
    REAL4 = _core.TYPE_REAL4
    REAL8 = _core.TYPE_REAL8
    LOGICAL = _core.TYPE_LOGICAL


class Presence(enum.IntEnum):
    """The codes of :attr:`Definition.optional`: whether a keyword's card is written."""

    REQUIRED = _core.REQUIRED  #: always written, with its value or default
    OPTIONAL = _core.OPTIONAL  #: left out when it has no value
    FIXED = _core.FIXED  #: always written with its default, whatever value is stored


def datatype_of(code: int) -> Union[DataType, int]:
    """``code`` as a :class:`DataType`, or as the int width of a string type."""
    try:
        return DataType(code)
    except ValueError:
        return code


@dataclass(frozen=True)
class Finding:
    """One finding of the library's checks: a rule that a value about to be written, or
    a header of a file, breaks.

    Attributes:
        rule: the rule's code, which never changes its meaning (the README's tables).
        name: the rule's short name (``"value-not-number"``).
        severity: ``"W"`` (written other than meant) or ``"E"`` (what readers refuse or
            lose).
        header: the header of a file, from 0 (the primary header), as astropy counts;
            None for values about to be written.
        frame: the frame of the values (group number + 1); None for none.
        layout: the header layout the finding is about, or None.
        extname: the header's EXTNAME (a file's), or None.
        keyword: the keyword as its card names it, or None.
        value: the value as the finding shows it, or None.
        text: what is wrong, in words.
        source: the file the finding is about, or None.
        message: the whole finding as one line, as kwtool prints it (also ``str()``).
    """

    rule: int
    name: Optional[str]
    severity: str
    header: Optional[int]
    frame: Optional[int]
    layout: Optional[str]
    extname: Optional[str]
    keyword: Optional[str]
    value: Optional[str]
    text: str
    source: Optional[str] = None
    message: str = ""

    def __str__(self) -> str:
        return self.message


for _cls in (DataType, Presence, Finding):
    _cls.__module__ = "kw"
del _cls
