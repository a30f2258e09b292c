"""kw for Python: the header keywords of a pipeline's output files.

kw keeps, for the whole process, one keyword table with a default value and one
value per group number (a group number is one frame of the data, 0 to 399) for each
keyword, the keyword definitions, and the header layouts: for each named header,
the ordered keywords that go into it. This package is the library itself, not a
copy: it loads the same files and databases and holds the same store as a task in C.

The store is process-wide. Every thread and every module of the process that
imports kw sees the same one, and each load replaces it for all of them. Calls into
it take one lock, so two of them never run at once; a load releases the GIL while it
reads, so other threads run meanwhile (and wait only when they call kw). A fork
(:func:`os.fork`, and :mod:`multiprocessing` with the fork start method) waits for
a call that another thread is making to end, so the child finds kw free and the
store whole.

Failures raise :class:`Error` (:class:`LoadError`, :class:`NotFoundError`,
:class:`FitsError`, :class:`ValidationError`) with the library's text of what failed
and why; bad arguments raise TypeError or ValueError. Every message of the library goes
to the :mod:`logging` logger ``"kw"`` (D, I, W and E as DEBUG, INFO, WARNING and
ERROR; the errors of a call that raises at DEBUG, since the exception carries them),
not to standard error; a message the logger would drop is not even formatted. A message
sink that the process had before kw was imported keeps getting every message.

A task, in short::

    import kw

    kw.load_text("keywords.nam", "layouts.nam", ["CAM", "SPC"])
    frames = kw.load_values("values.txt")   # or len(kw.load_fits_values("raw.fits"))
    g = kw.group(0)
    g["EXPTIME"] = 30.0                 # kw.set_value("EXPTIME", 0, 30.0)
    g["EXPTIME"]                        # 30.0, as the card holds it (kw.get)
    kw.findings("FRAME", 0)             # [kw.Finding(rule=102, ...)] for a value not of its type
    kw.layout("FRAME").keywords         # ('FRAMENUM', 'SEQNUM', ...)
    kw.cards("FRAME", 0, hdu="image")   # ["XTENSION= 'IMAGE   '  ...", ...]
    kw.write_fits("out.fits", primary="PRIMARY", extensions=["FRAME"], frames=frames)
    kw.verify("out.fits", primary="PRIMARY", extensions=["FRAME"])  # [] as kwtool verify
    kw.free()

Values are held against their definitions by the library's checks before a header is
made of them: each finding is logged at WARNING as ``kwtool write`` reports it, and
``strict=True`` raises :class:`ValidationError` with the findings instead.
"""

from __future__ import annotations

import logging
import operator
import os
import tempfile
from dataclasses import dataclass
from typing import (IO, TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Literal, Mapping, Optional,
                    Sequence, Tuple, Union, overload)

from ._errors import Error, FitsError, LoadError, NotFoundError, ValidationError
from . import _core
from ._types import DataType, Finding, Presence, datatype_of

if TYPE_CHECKING:
    from astropy.io.fits import Header, HDUList

__all__ = [
    "Error",
    "LoadError",
    "NotFoundError",
    "FitsError",
    "ValidationError",
    "DataType",
    "Presence",
    "Definition",
    "Layout",
    "Finding",
    "Group",
    "load_text",
    "load_definitions",
    "load_layouts",
    "load_database",
    "load_values",
    "load_fits_values",
    "keywords",
    "definitions",
    "layouts",
    "layout",
    "get",
    "get_value",
    "get_float",
    "get_raw",
    "get_quality",
    "set_value",
    "set_raw",
    "set_quality",
    "copy_group",
    "group",
    "findings",
    "table_findings",
    "product_findings",
    "verify",
    "cards",
    "header",
    "table_cards",
    "table_header",
    "write_fits",
    "hdulist",
    "clear",
    "reset_values",
    "free",
    "MAX_GROUPS",
    "MAX_INSTRUMENTS",
    "TYPE_COMMENT",
    "TYPE_NOWIDTH",
    "TYPE_INTEGER",
    "TYPE_REAL4",
    "TYPE_REAL8",
    "TYPE_LOGICAL",
    "REQUIRED",
    "OPTIONAL",
    "FIXED",
]

#: The version of the libkw the package runs on, which is the package's own.
__version__: str = _core.VERSION

# A library's logger: the application decides where the messages go.
logging.getLogger("kw").addHandler(logging.NullHandler())

#: Group numbers run from 0 to MAX_GROUPS - 1.
MAX_GROUPS: int = _core.MAX_GROUPS
#: Instruments per definitions load.
MAX_INSTRUMENTS: int = _core.MAX_INSTRUMENTS

#: The codes of :class:`DataType` and :class:`Presence` under their earlier names.
TYPE_COMMENT = DataType.COMMENT
TYPE_NOWIDTH = DataType.NOWIDTH
TYPE_INTEGER = DataType.INTEGER
TYPE_REAL4 = DataType.REAL4
TYPE_REAL8 = DataType.REAL8
TYPE_LOGICAL = DataType.LOGICAL
REQUIRED = Presence.REQUIRED
OPTIONAL = Presence.OPTIONAL
FIXED = Presence.FIXED

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Value = Union[str, int, float, bool]
#: Where :func:`cards` puts a header: the primary header of a file, or an image
#: extension after it.
HeaderKind = Literal["primary", "image"]
#: A header of a file: its number from 0 (as astropy counts), its EXTNAME, or its
#: EXTNAME and EXTVER.
HeaderKey = Union[int, str, Tuple[str, int]]


@dataclass(frozen=True)
class Definition:
    """One keyword definition, as the library holds it.

    Attributes:
        keyword: the keyword name (at most 14 characters); ``" "`` for a commentary
            line of a definitions file.
        instrument: the instrument code; empty for definitions from the database.
        group: the keyword group code; empty for definitions from the database.
        default_val: the default value text.
        comment: the comment.
        datatype: a :class:`DataType`, or the width of a string keyword (an int of 1
            or more).
        optional: a :class:`Presence`: ``REQUIRED``, ``OPTIONAL`` (left out when
            blank) or ``FIXED`` (always written with ``default_val``).
    """

    keyword: str
    instrument: str
    group: str
    default_val: str
    comment: str
    datatype: Union[DataType, int]
    optional: Presence

    def __post_init__(self) -> None:
        object.__setattr__(self, "datatype", datatype_of(self.datatype))
        object.__setattr__(self, "optional", Presence(self.optional))

    @property
    def is_commentary(self) -> bool:
        """True for a commentary line, which has no value."""
        return self.datatype == DataType.COMMENT


@dataclass(frozen=True)
class Layout:
    """One header layout: its name and the definitions of its keywords, in order."""

    name: str
    entries: Tuple[Definition, ...]

    @property
    def keywords(self) -> Tuple[str, ...]:
        """The keyword names of the entries, in order."""
        return tuple(d.keyword for d in self.entries)


def _path(path: PathLike, what: str) -> bytes:
    try:
        raw = os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} is a path (str, bytes or os.PathLike), not {type(path).__name__}") from None
    if b"\0" in raw:
        raise ValueError(f"{what} holds a null byte")
    return raw


def _text(value: str, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} is a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{what} holds a null character")
    return value


def _int(value: Any, what: str) -> int:
    """``value`` as an int: an int or any integer of numpy (anything with __index__),
    but no bool."""
    if type(value) is int:
        return value
    if isinstance(value, bool) or type(value).__name__ in ("bool_", "bool"):
        raise TypeError(f"{what} is an int, not {type(value).__name__}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} is an int, not {type(value).__name__}") from None


def _group(value: Any, what: str = "group") -> int:
    number = _int(value, what)
    if not 0 <= number < MAX_GROUPS:
        raise ValueError(f"{what} number {number} is out of range 0 to {MAX_GROUPS - 1}")
    return number


def _count(value: Any, what: str, least: int) -> int:
    number = _int(value, what)
    if not least <= number <= MAX_GROUPS:
        raise ValueError(f"{what} {number} is out of range {least} to {MAX_GROUPS}")
    return number


def _frames(value: Any) -> int:
    return _count(value, "frames", 1)


def _instruments(instruments: Iterable[str]) -> List[str]:
    if isinstance(instruments, (str, bytes)):
        raise TypeError("instruments is a list of instrument codes, not one string")
    try:
        codes = [_text(code, "an instrument code") for code in instruments]
    except TypeError as e:
        if "instrument code" in str(e):
            raise
        raise TypeError(f"instruments is a list of instrument codes, not {type(instruments).__name__}") from None
    for code in codes:
        if not 1 <= len(code) <= 3:
            raise ValueError(f"instrument code {code!r} must have 1 to 3 characters")
    return codes


def _findings(tuples) -> List[Finding]:
    return [Finding(*t) for t in tuples]


# ---- Loading ------------------------------------------------------------------


def load_text(definitions: PathLike, layouts: PathLike, instruments: Iterable[str]) -> None:
    """Loads definitions and header layouts from text files: the text route.

    ``definitions`` and ``layouts`` are the names files of the definitions file and
    of the layout file. Every instrument code (up to 20) loads its definitions; the
    first also gives the layouts. The whole store is replaced, values included.

    Raises:
        LoadError: a file could not be read or more than 20 instruments were given;
            the store is as it was.
    """
    codes = _instruments(instruments)
    if not codes:
        raise ValueError("give at least one instrument code")
    _core.load_text(_path(definitions, "definitions"), _path(layouts, "layouts"), codes)


def load_definitions(names_file: PathLike, instruments: Iterable[str]) -> None:
    """Loads the definitions of up to 20 instruments from a definitions file.

    Replaces the whole store (table, definitions, layouts and values); a file with
    no line of these instruments leaves an empty table.

    Raises:
        LoadError: the names file or its data file could not be read, or more than
            20 instruments were given; the store is as it was.
    """
    _core.load_definitions(_path(names_file, "names_file"), _instruments(instruments))


def load_layouts(names_file: PathLike, instrument: str) -> None:
    """Loads the header layouts of one instrument from a layout file.

    The layouts refer to the definitions loaded before and replace the layouts
    loaded before.

    Raises:
        LoadError: the names file or its data file could not be read; the layouts
            are as they were.
    """
    _core.load_layouts(_path(names_file, "names_file"), _instruments([instrument])[0])


def load_database(
    instruments: Iterable[str],
    *,
    server: Optional[str] = None,
    database: Optional[PathLike] = None,
) -> None:
    """Loads definitions and header layouts from the keyword database.

    Every instrument code (up to 20) loads its keywords; the first also gives the
    definitions and layouts. The whole store is replaced, values included.

    Args:
        server: ``"sqlite"`` (or ``""``) for a SQLite file, otherwise a PostgreSQL
            connection string or URI (keep a password in ``~/.pgpass``, not here).
            ``None`` takes the environment variable ``DSQUERY``.
        database: the SQLite file, or the PostgreSQL database name. ``None`` takes
            the environment variable ``QUEX_DB``.

    ``DSQUERY`` and ``QUEX_DB`` hold the values given while the call runs and get
    their own values back afterwards. The database client keeps each connection it
    opens for the life of the process.

    Raises:
        LoadError: the database could not be reached or holds nothing for these
            instruments; the store is as it was.
    """
    codes = _instruments(instruments)
    if not codes:
        raise ValueError("give at least one instrument code")
    if server is not None:
        server = _text(server, "server")
    _core.load_database(codes, server, None if database is None else _path(database, "database"))


def load_values(source: Union[PathLike, IO[str], IO[bytes]]) -> int:
    """Reads a keyword values file into the values of the loaded table.

    ``source`` is a path or an open file (text or binary), read to its end. Each
    frame line ("..., frame N") sends the cards after it to group number N - 1.

    Returns:
        The highest frame number read (0 when there is no frame line).

    Raises:
        LoadError: the file could not be opened or read (``path`` names it); the
            values are as they were.
    """
    if hasattr(source, "read"):
        data = source.read()  # type: ignore[union-attr]
    else:
        raw_path = _path(source, "source")  # type: ignore[arg-type]
        try:
            with open(raw_path, "rb") as f:
                data = f.read()
        except OSError as e:
            shown = os.fsdecode(raw_path)
            raise LoadError(f"Cannot read the keyword values file {shown}: {e.strerror or e}", path=shown) from None
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return _core.load_values(bytes(data))


def _header_bytes(header: "Header") -> bytes:
    return header.tostring().encode("ascii", "surrogateescape")


def _is_hdulist(source: Any) -> bool:
    return type(source).__name__ == "HDUList" and hasattr(source, "index_of")


def _is_header(source: Any) -> bool:
    return type(source).__name__ == "Header" and hasattr(source, "tostring")


@overload
def load_fits_values(source: Union[PathLike, "HDUList"]) -> List[int]: ...


@overload
def load_fits_values(source: Union[PathLike, "HDUList", "Header"], *, header: HeaderKey = ...,
                     group: int = 0) -> int: ...


def load_fits_values(
    source: Union[PathLike, "HDUList", "Header"],
    *,
    header: Optional[HeaderKey] = None,
    group: Optional[int] = None,
) -> Union[List[int], int]:
    """Reads values from the headers of a FITS file, an astropy HDUList or an astropy
    Header, as a values file's cards are read.

    For every card whose keyword is in the loaded table, the value as FITS means it
    is stored as that keyword's value for a group number (with its raw value, the
    hexadecimal token before the card's last ``x``, and quality 1, or 0 for an empty
    value): a string without its quotes and trailing blanks (a long string joined
    over its CONTINUE cards; a keyword of data type ``NOWIDTH`` keeps the quotes),
    ``T`` or ``F``, a number as written, the empty text for an undefined value.
    COMMENT, HISTORY and other cards without a value, and keywords not in the table,
    are skipped. A file is opened read-only and must be whole, with or without
    ``header``: a file with bytes after its last header that can be read, or whose
    data it cuts short, stores nothing. A gzip-compressed file is read as the file it
    holds, decompressed once without holding its data. An HDUList or Header is read
    as it is in memory (as its ``tostring()`` gives the cards).

    Without ``header`` (a file or an HDUList): every header, header n (from 0, the
    primary header, as astropy numbers them) into group number n, as frame n + 1 of a
    values file and as ``kwtool write --values-fits`` reads a file, up to the 400th
    header (the others are left, with a warning). All of it or nothing: when any
    header fails, the values are as they were before the call.

    With ``header``, one header into group number ``group`` (default 0): its number
    from 0 (0 is the primary header, as in astropy and kwtool verify), its extension
    name (the first header whose ``EXTNAME`` is ``header``, letter case and
    surrounding blanks aside, as astropy finds it) or a tuple of its EXTNAME and
    EXTVER (a header without EXTVER has EXTVER 1). A Header is that one header: give
    ``group`` only.

    Returns:
        Without ``header``, a list of how many values each header stored, one per
        header read (so its length is the number of frames, for
        :func:`write_fits`); with ``header``, or for a Header, how many values that
        header stored.

    Raises:
        LoadError: the file could not be opened or read, is no regular file (a FIFO
            is refused before it is read), is not a whole FITS file or has no such
            header (``path`` names the file); the values are as they were.
        ValueError: ``header`` is below 0 or an empty name, or ``group`` is not 0 to
            399.
        TypeError: ``group`` without ``header`` for a file or an HDUList, ``header``
            with a Header, ``header`` neither an int, a str nor a (str, int) tuple.
    """
    if _is_header(source):
        if header is not None:
            raise TypeError("header selects a header of a file or an HDUList; an astropy Header is one header")
        return _core.load_card_values(_header_bytes(source), _group(0 if group is None else group))
    choice = None if header is None else _header_choice(header)
    if header is None and group is not None:
        raise TypeError("group is given with header only: without it, header n gives group number n")
    if _is_hdulist(source):
        if choice is None:
            return _core.load_product_values([_header_bytes(hdu.header) for hdu in source], _hdulist_name(source))
        number, extname, extver = choice
        key: Any = number if number >= 0 else (extname if extver is None else (extname, extver))
        try:
            hdu = source[key]
        except (KeyError, IndexError) as e:
            raise LoadError(f"{_hdulist_name(source)} has no header {key!r}: {e}") from None
        return _core.load_card_values(_header_bytes(hdu.header), _group(0 if group is None else group))
    raw_path = _path(source, "source")  # type: ignore[arg-type]
    if choice is None:
        return _core.load_fits_file(raw_path)
    number, extname, extver = choice
    return _core.load_fits_header(raw_path, number, extname, extver, _group(0 if group is None else group))


def _header_choice(header: Any) -> Tuple[int, str, Optional[int]]:
    if isinstance(header, str):
        name = _text(header, "header")
        if not name.strip():
            raise ValueError("header is a header number or an extension name, not an empty text")
        return -1, name, None
    if isinstance(header, tuple):
        if len(header) != 2 or not isinstance(header[0], str):
            raise TypeError("header as a tuple is (EXTNAME, EXTVER)")
        name = _text(header[0], "header's EXTNAME")
        if not name.strip():
            raise ValueError("header's EXTNAME is an extension name, not an empty text")
        return -1, name, _int(header[1], "header's EXTVER")
    try:
        number = _int(header, "header")
    except TypeError:
        raise TypeError("header is a header number (int), an extension name (str) or (EXTNAME, EXTVER), not "
                        f"{type(header).__name__}") from None
    if number < 0:
        raise ValueError(f"header numbers start at 0 (the primary header, as astropy counts), not {number}")
    return number, "", None


def _hdulist_name(hdul: "HDUList") -> str:
    try:
        name = hdul.filename()
    except Exception:  # an HDUList of no file
        name = None
    return str(name) if name else "HDUList"


# ---- Definitions and layouts ----------------------------------------------------


def keywords() -> List[str]:
    """The names of the keyword table, in table order (temporary names last)."""
    return _core.keywords()


def definitions() -> List[Definition]:
    """Every definition loaded, in the order of the definition list."""
    return [Definition(*d) for d in _core.definitions()]


def layouts() -> List[Layout]:
    """Every header layout loaded, in order (a name can come twice)."""
    return [Layout(name, tuple(Definition(*d) for d in entries)) for name, entries in _core.layouts()]


def layout(name: str) -> Layout:
    """The first header layout named ``name`` (exactly, letter case included).

    Raises:
        NotFoundError: there is none ("Unknown header id = ...").
    """
    return Layout(name, tuple(Definition(*d) for d in _core.layout(_text(name, "name"))))


# ---- Values -------------------------------------------------------------------------


def get(name: str, group: int) -> Union[str, int, float, bool, None]:
    """The value of keyword ``name`` for ``group`` as the headers hold it, as the Python
    value of its data type: int for an integer, float for a real, bool for a logical
    (``T``, ``F``), str for a string (without trailing blanks; its leading blanks
    count, as in FITS), and for a ``C`` keyword (written as it stands) whatever its
    text reads as in a card; None when it is blank. It is the value of the card that
    :func:`header` gets: the group's value or else the default, and for a ``FIXED``
    keyword always its default, whatever the store holds. The data type is that of the
    definition the loaded layouts give the name (the first layout entry of that name;
    for a name no layout holds, its first definition); a temporary keyword's value is
    its text.

    Raises:
        NotFoundError: no keyword of that name.
        ValueError: ``group`` is not 0 to 399, or the value is not of its type (the
            text says what the library's check of values finds in it: "abc" for a
            real, "yes" for a logical).
    """
    return _core.get_typed(_text(name, "name"), _group(group))


def get_value(name: str, group: int) -> str:
    """The value text of keyword ``name`` for ``group`` as the store holds it, blanks
    included (a values file's value is columns 11 to 30 of its card:
    ``'                30.0'``), or its default when the group has no value.

    The text is the store's, not always the card's: a ``FIXED`` keyword's card holds
    its default whatever a values file or a C task stored. :func:`get` and
    :func:`group` give the value as the card holds it, typed.

    Raises:
        NotFoundError: no keyword of that name.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_value(_text(name, "name"), _group(group))


def get_float(name: str, group: int) -> float:
    """The value (or default) of ``name`` for ``group`` read as a number, as the
    library reads it (the longest numeric start of the text; 0.0 when there is none).

    Raises:
        NotFoundError: no keyword of that name.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_float(_text(name, "name"), _group(group))


def get_raw(name: str, group: int) -> int:
    """The raw integer value of ``name`` for ``group``.

    Raises:
        NotFoundError: no keyword of that name, or no value for the group.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_raw(_text(name, "name"), _group(group))


def get_quality(name: str, group: int) -> int:
    """The data-quality flag of ``name`` for ``group``; 0 when not set.

    Raises:
        NotFoundError: no keyword of that name.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_quality(_text(name, "name"), _group(group))


def set_value(name: str, group: int, value: Value) -> None:
    """Sets the value of keyword ``name`` for ``group``.

    A str is stored as it is (cut to 99 characters, with a warning), a bool (numpy's
    too) as ``"T"`` or ``"F"``, an int (any integer with ``__index__``, numpy's among
    them) in decimal and a float (any real with ``__float__``) in the shortest text
    that reads back as the same number (``repr``). A name beginning with ``t_`` that
    is not in the table becomes a temporary keyword, with an empty default, kept until
    the table is released; it takes any text, since no header holds it.

    Values are held against their definitions when a header is made from them
    (:func:`findings`, :func:`cards`, :func:`write_fits`), not here; but a text that
    no FITS card can hold and a value a card would never show are refused now.

    Raises:
        NotFoundError: no keyword of that name (and not a ``t_`` name).
        ValueError: ``group`` is not 0 to 399; a ``t_`` name is over 14 characters;
            the text holds a character outside printable ASCII (NUL, a control, any
            letter beyond ASCII), which no FITS card may hold; or the keyword is
            ``FIXED``: its cards always hold its default, so the value is refused
            rather than stored and never written.
        TypeError: ``value`` is of another type.
        Error: a ``t_`` name and no table loaded.
    """
    _core.set_value(_text(name, "name"), _group(group), value)


def set_raw(name: str, group: int, raw: int) -> None:
    """Sets the raw integer value of ``name`` for ``group``; as :func:`set_value`."""
    _core.set_raw(_text(name, "name"), _group(group), _int(raw, "raw"))


def set_quality(name: str, group: int, quality: int) -> None:
    """Sets the data-quality flag of ``name`` for ``group`` (and of entries of the
    same name next to it in the table); as :func:`set_value`."""
    _core.set_quality(_text(name, "name"), _group(group), _int(quality, "quality"))


def copy_group(source: int, destination: int) -> None:
    """Copies the value and quality of every keyword for group ``source`` (or its
    default) onto group ``destination``; raw values are not copied.

    Raises:
        ValueError: a group number is not 0 to 399.
    """
    _core.copy_group(_group(source, "source group"), _group(destination, "destination group"))


class _GroupField:
    """The raw values or the qualities of one group number, by keyword name."""

    __slots__ = ("_group", "_get", "_set", "_what")

    def __init__(self, group: int, get: Callable, put: Callable, what: str) -> None:
        self._group, self._get, self._set, self._what = group, get, put, what

    def __getitem__(self, name: str) -> int:
        try:
            return self._get(name, self._group)
        except NotFoundError as e:
            raise KeyError(name) from e

    def __setitem__(self, name: str, value: int) -> None:
        self._set(name, self._group, value)

    def __repr__(self) -> str:
        return f"<kw.Group({self._group}).{self._what}>"


class Group:
    """The values of one group number (one frame), by keyword name: ``g["EXPTIME"]``
    is :func:`get` (typed, as the headers hold it), ``g["EXPTIME"] = 30.0`` is
    :func:`set_value`.

    ``name in g``, ``iter(g)`` and ``len(g)`` are about the keywords that have a value
    of their own in the group (not blank), in table order; a keyword of the table
    without one still reads as its default, or its ``FIXED`` default. ``g.raw`` and
    ``g.quality`` read and set the raw values and qualities. A Group reads the store
    as it is at each access.
    """

    __slots__ = ("number",)

    def __init__(self, number: int) -> None:
        self.number = _group(number)

    def __getitem__(self, name: str) -> Union[str, int, float, bool, None]:
        if type(name) is not str:
            raise KeyError(name)
        try:
            return _core.get_typed(name, self.number)
        except NotFoundError as e:
            raise KeyError(name) from e

    def __setitem__(self, name: str, value: Value) -> None:
        set_value(name, self.number, value)

    def __contains__(self, name: object) -> bool:
        return type(name) is str and _core.has_value(name, self.number)

    def __iter__(self) -> Iterator[str]:
        return iter(_core.keywords_with_values(self.number))

    def __len__(self) -> int:
        return len(_core.keywords_with_values(self.number))

    def get(self, name: str, default: Any = None) -> Any:
        """``g[name]``, or ``default`` when the table has no keyword ``name``."""
        try:
            return self[name]
        except KeyError:
            return default

    def keys(self) -> List[str]:
        return _core.keywords_with_values(self.number)

    def items(self) -> List[Tuple[str, Any]]:
        return [(name, self[name]) for name in self.keys()]

    @property
    def raw(self) -> _GroupField:
        """The raw values by keyword name: ``g.raw["EXPTIME"]``, ``g.raw["EXPTIME"] = 7530``."""
        return _GroupField(self.number, get_raw, set_raw, "raw")

    @property
    def quality(self) -> _GroupField:
        """The qualities by keyword name: ``g.quality["EXPTIME"]``, ``g.quality["EXPTIME"] = 1``."""
        return _GroupField(self.number, get_quality, set_quality, "quality")

    def __repr__(self) -> str:
        shown = []
        for name in _core.keywords_with_values(self.number):
            try:
                shown.append(f"{name}={self[name]!r}")
            except ValueError:  # not of its type: the text as stored
                shown.append(f"{name}={get_value(name, self.number)!r} (not of its type)")
        return f"kw.Group({self.number}, frame {self.number + 1}: {', '.join(shown) or 'no values'})"


def group(number: int) -> Group:
    """The values of group number ``number`` (0 to 399) as a :class:`Group`."""
    return Group(number)


# ---- Checks of values, and verifying files -------------------------------------------


def findings(name: str, group: int) -> List[Finding]:
    """What the header writer would make of the values of ``group`` in the cards of
    header layout ``name``, held against their definitions by the library's checks
    (the rules 101-115 of the README, as ``kwtool write`` reports them): values not
    of their type ("abc" for a real, "yes" for a logical), strings longer than their
    width or than a card holds, text no card may hold, required keywords without a
    value, names a card cuts. An empty list when every value is written as meant.

    Raises:
        NotFoundError: no layout of that name.
        ValueError: ``group`` is not 0 to 399.
    """
    return _findings(_core.header_findings(_text(name, "name"), _group(group)))


def table_findings(name: str, rows: int) -> List[Finding]:
    """The findings of writing layout ``name`` as a binary table of ``rows`` rows (group
    numbers 0 to ``rows`` - 1): its columns, then each row; as :func:`findings`."""
    return _findings(_core.table_findings(_text(name, "name"), _rows(rows)))


def product_findings(*, primary: Optional[str] = None, extensions: Iterable[str] = (), table: Optional[str] = None,
                     frames: int = 1) -> List[Finding]:
    """The findings of the product :func:`write_fits` writes with these arguments, in
    the order of its headers: exactly what ``kwtool write`` reports before it writes.

    Raises:
        NotFoundError: a layout is not loaded.
        ValueError: ``frames`` is not 1 to 400.
    """
    return _findings(_core.product_findings(*_product_args(primary, extensions, table), _frames(frames)))


def verify(
    source: Union[PathLike, "HDUList"],
    *,
    primary: Optional[str] = None,
    extensions: Iterable[str] = (),
    table: Optional[str] = None,
    order: bool = False,
    extver: bool = True,
) -> List[Finding]:
    """Holds a FITS file, or an astropy HDUList, against the layouts that
    :func:`write_fits` places in it with the same ``primary``, ``extensions`` and
    ``table``, as ``kwtool verify`` does (``order``: its ``-v``, keywords out of
    their layout's order too), and returns its findings (the rules 201-229), in
    header order: required and fixed keywords missing, fixed values other than the
    default, values not of their type, keywords the layout does not name, table
    columns other than the layout's, headers of the wrong kind or count. ``header``
    counts from 0, as astropy does. An HDUList is verified as its ``tostring()``
    gives its headers (the data is not read). An empty list: the file is as the
    layouts make it. CHECKSUM and DATASUM are allowed in every header and held against
    the file's bytes; an image extension whose EXTNAME other image extensions have too
    is expected to carry EXTVER = its frame, as :func:`write_fits` writes it
    (``extver=False``: as ``kwtool verify --no-extver``, for files written with
    ``extver=False``).

    Raises:
        NotFoundError: a layout is not loaded.
        FitsError: the file cannot be opened or read.
        ValueError: no layout given.
    """
    args = _product_args(primary, extensions, table)
    flags = _core.VERIFY_ORDER if order else 0
    plan_flags = _core.PLAN_EXTVER if extver else 0
    if _is_hdulist(source):
        headers = [_header_bytes(hdu.header) for hdu in source]
        name = _hdulist_name(source)
        return _findings(_core.verify_headers(headers, "" if name == "HDUList" else name, *args, flags, plan_flags)[1])
    return _findings(_core.verify_file(_path(source, "source"), *args, flags, plan_flags)[1])


# ---- Headers and FITS files -------------------------------------------------------


def _layout_names(names: Iterable[str], what: str) -> List[str]:
    if isinstance(names, (str, bytes)):
        raise TypeError(f"{what} is a list of layout names, not one string")
    try:
        return [_text(name, what) for name in names]
    except TypeError as e:
        if what in str(e) and "is a str" in str(e):
            raise
        raise TypeError(f"{what} is a list of layout names, not {type(names).__name__}") from None


def _product_args(primary: Optional[str], extensions: Iterable[str], table: Optional[str]):
    args = (None if primary is None else _text(primary, "primary"), _layout_names(extensions, "extensions"),
            None if table is None else _text(table, "table"))
    if args[0] is None and not args[1] and args[2] is None:
        raise ValueError("nothing to write: give a primary, extension or table layout")
    return args


def _rows(rows: Any) -> int:
    return _count(rows, "rows", 0)


def _astropy_fits(caller: str):
    try:
        from astropy.io import fits
    except ImportError as e:
        raise ImportError(f"kw.{caller} needs astropy (Debian's python3-astropy); kw.cards gives the cards without it",
                          name="astropy") from e
    return fits


def cards(name: str, group: int, *, hdu: HeaderKind = "primary", strict: bool = False) -> List[str]:
    """The cards of header layout ``name`` with the values of ``group``, as a list of
    80-character strings: exactly the header that ``kwtool write`` puts into a file.

    The list is the whole header, END not counted, so it begins with the structural
    cards that every header of its kind starts with and that the layout does not
    hold: ``SIMPLE``, ``BITPIX``, ``NAXIS`` and ``EXTEND`` for the primary header
    (``hdu="primary"``, as kwtool writes ``--primary``, with group number 0), or
    ``XTENSION``, ``BITPIX``, ``NAXIS``, ``PCOUNT`` and ``GCOUNT`` for an image
    extension (``hdu="image"``, as kwtool writes ``--extension``, one per frame with
    group number frame - 1). A structural keyword of the layout replaces its card
    there. The layout's own cards follow, in layout order. Nothing is written to
    disk: the header is built in a FITS file in memory.

    The values are held against their definitions first (:func:`findings`): each
    finding is logged at WARNING as ``kwtool write`` reports it (three per keyword
    and layout, then a count of the rest); with ``strict``, any finding raises
    :class:`ValidationError` instead and no header is made.

    Raises:
        NotFoundError: no layout of that name ("Unknown header id = ...").
        ValidationError: ``strict`` and a finding.
        FitsError: the FITS layer refused a card of the layout (a structural keyword
            that does not fit the header, a card after an END entry), with the
            library's messages.
        ValueError: ``group`` is not 0 to 399, or ``hdu`` is neither ``"primary"``
            nor ``"image"``.
    """
    if hdu not in ("primary", "image"):
        raise ValueError(f'hdu is "primary" or "image", not {hdu!r}')
    return _core.cards(_text(name, "name"), _group(group), hdu == "image", bool(strict))


def header(name: str, group: int, *, hdu: HeaderKind = "primary", strict: bool = False) -> "Header":
    """The cards of :func:`cards` as an :class:`astropy.io.fits.Header`.

    It equals (``==``, card for card) the header that astropy reads from the file
    that ``kwtool write`` writes. astropy is imported on the first call.

    Raises:
        ImportError: astropy is not installed.
        NotFoundError, ValidationError, FitsError, ValueError: as :func:`cards`.
    """
    fits = _astropy_fits("header")
    return fits.Header.fromstring("".join(cards(name, group, hdu=hdu, strict=strict)))


def table_cards(name: str, rows: int = 0, *, strict: bool = False) -> List[str]:
    """The header of a binary table with one column per entry of layout ``name`` and
    ``rows`` rows (group numbers 0 to ``rows`` - 1), as a list of 80-character
    strings: exactly the header that ``kwtool write --table`` puts into a file of
    ``rows`` frames.

    The list is the whole header, END not counted: ``XTENSION``, ``BITPIX``,
    ``NAXIS``, ``NAXIS1`` (the row width), ``NAXIS2`` (``rows``), ``PCOUNT``,
    ``GCOUNT`` and ``TFIELDS``, then ``TTYPEn``, ``TUNITn`` and ``TFORMn`` of each
    column. Nothing is written to disk. The columns and rows are checked first
    (:func:`table_findings`), as :func:`cards` checks its values.

    Raises:
        NotFoundError: no layout of that name.
        ValidationError: ``strict`` and a finding.
        FitsError: the columns or a row could not be written.
        ValueError: ``rows`` is not 0 to 400.
    """
    return _core.table_cards(_text(name, "name"), _rows(rows), bool(strict))


def table_header(name: str, rows: int = 0, *, strict: bool = False) -> "Header":
    """The cards of :func:`table_cards` as an :class:`astropy.io.fits.Header`.

    Raises:
        ImportError: astropy is not installed.
        NotFoundError, ValidationError, FitsError, ValueError: as :func:`table_cards`.
    """
    fits = _astropy_fits("table_header")
    return fits.Header.fromstring("".join(table_cards(name, rows, strict=strict)))


def write_fits(
    path: PathLike,
    *,
    primary: Optional[str] = None,
    extensions: Iterable[str] = (),
    table: Optional[str] = None,
    frames: int = 1,
    overwrite: bool = False,
    strict: bool = False,
    checksum: bool = False,
    extver: bool = True,
) -> None:
    """Writes a FITS file as ``kwtool write`` does, in one call.

    The file holds, in this order: the primary header with layout ``primary`` and
    the values of group number 0 (without it, an empty primary header); for each
    frame 1 to ``frames``, one image extension (no data) per layout of
    ``extensions``, with the values of group number frame - 1; and with ``table``, a
    binary table of that layout's columns with one row per frame. ``frames`` is
    what :func:`load_values` returned (1 to 400).

    An image extension whose EXTNAME another image extension of the file has too
    gets EXTVER = its frame right after EXTNAME, unless its layout names EXTVER, so
    that ``hdul[('SCI', 2)]`` is frame 2's; ``extver=False`` writes the files of
    earlier versions (``kwtool write --no-extver``). With ``checksum``, every header
    gets CHECKSUM and DATASUM after everything else, by CFITSIO's checksum routines,
    as ``kwtool write --checksum`` writes them (``fits.open(path, checksum=True)``
    confirms them).

    Before anything is written the values are held against their definitions
    (:func:`product_findings`), and each finding is logged at WARNING as ``kwtool
    write`` reports it; with ``strict`` (``kwtool write --strict``) any finding
    raises :class:`ValidationError` and nothing is written.

    The file is built in a temporary file beside ``path`` and takes its place only
    once it is complete and on disk. An existing file is replaced only with
    ``overwrite``; on any failure it stays as it was. A directory, FIFO, device,
    socket or symbolic link at ``path`` is refused. Every layout is looked up before
    anything is written.

    Raises:
        NotFoundError: a layout is not loaded; nothing was written.
        ValidationError: ``strict`` and a finding; nothing was written.
        FitsError: the file could not be created (it exists and ``overwrite`` is
            false, ``path`` is a directory, the folder cannot be written), or a
            header, a row or the completed file could not be written (a full disk).
        ValueError: no layout given, or ``frames`` is not 1 to 400.
    """
    raw_path = _path(path, "path")
    args = _product_args(primary, extensions, table)
    _core.write_fits(raw_path, *args, _frames(frames), bool(overwrite), bool(strict), bool(checksum), bool(extver))


def hdulist(
    *,
    primary: Optional[str] = None,
    extensions: Iterable[str] = (),
    table: Optional[str] = None,
    frames: int = 1,
    data: Union[None, Sequence[Any], Mapping[Tuple[str, int], Any], Callable[[str, int], Any]] = None,
    strict: bool = False,
) -> "HDUList":
    """The product of :func:`write_fits` as an :class:`astropy.io.fits.HDUList` in
    memory: a PrimaryHDU, one ImageHDU per frame and extension layout, and with
    ``table`` a BinTableHDU whose rows are numpy columns; its headers are exactly those
    :func:`header` and :func:`table_header` give (and those ``kwtool write`` writes),
    and its table rows those the table writer writes. Findings are logged and
    ``strict`` refuses as in :func:`write_fits`.

    ``data`` gives the image extensions their data arrays (the pipeline's images): a
    sequence of one array per frame (for a single extension layout), a mapping of
    (layout, frame) to an array, or a callable ``data(layout, frame)`` returning an
    array or None (no data); frames count from 1. astropy sets BITPIX and NAXISn of an
    extension from its array; every other card stays as the layout makes it.

    Raises:
        ImportError: astropy is not installed.
        NotFoundError, ValidationError, FitsError, ValueError: as :func:`write_fits`.
        TypeError: ``data`` is none of the above.
    """
    fits = _astropy_fits("hdulist")
    layouts = _layout_names(extensions, "extensions")
    count = _frames(frames)
    if data is None or callable(data):
        data_of = data
    elif isinstance(data, Mapping):
        data_of = lambda layout, frame: data.get((layout, frame))  # noqa: E731
    elif isinstance(data, Sequence) and not isinstance(data, (str, bytes)):
        if len(layouts) != 1 or len(data) != count:
            raise ValueError("data as a sequence holds one array per frame, for one extension layout")
        data_of = lambda layout, frame: data[frame - 1]  # noqa: E731
    else:
        raise TypeError(f"data is a sequence, a mapping or a callable, not {type(data).__name__}")
    # The library writes the product as kwtool does; astropy reads it back from its
    # bytes, so that every card stays as written.
    with tempfile.TemporaryDirectory(prefix="kw-hdulist-") as folder:
        path = os.path.join(folder, "product.fits")
        write_fits(path, primary=primary, extensions=layouts, table=table, frames=count, strict=strict)
        with open(path, "rb") as f:
            product = f.read()
    out = fits.HDUList.fromstring(product)
    if data_of is not None:
        for frame in range(1, count + 1):
            for n, layout_name in enumerate(layouts):
                array = data_of(layout_name, frame)
                if array is not None:
                    out[1 + (frame - 1) * len(layouts) + n].data = array
    return out


# ---- Life of the store ----------------------------------------------------------------


def clear() -> None:
    """Blanks every value: a read then gives the empty text, not the default."""
    _core.clear()


def reset_values() -> None:
    """Drops every value: a read then gives the default."""
    _core.reset_values()


def free() -> None:
    """Releases the whole store: layouts, definitions, the table and its values."""
    _core.free()
