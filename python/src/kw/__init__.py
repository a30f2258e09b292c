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

Failures raise :class:`Error` (:class:`LoadError`, :class:`NotFoundError`) with the
library's error messages as text. Every message of the library goes to the
:mod:`logging` logger ``"kw"`` (D, I, W and E as DEBUG, INFO, WARNING and ERROR),
not to standard error; a message the logger would drop is not even formatted.

A task, in short::

    import kw

    kw.load_text("keywords.nam", "layouts.nam", ["CAM", "SPC"])
    frames = kw.load_values("values.txt")   # or len(kw.load_fits_values("raw.fits"))
    kw.set_value("EXPTIME", 0, 30.0)
    kw.get_value("EXPTIME", 0)          # '30.0'
    kw.layout("FRAME").keywords         # ('FRAMENUM', 'SEQNUM', ...)
    kw.cards("FRAME", 0, hdu="image")   # ["XTENSION= 'IMAGE   '  ...", ...]
    kw.write_fits("out.fits", primary="PRIMARY", extensions=["FRAME"], frames=frames)
    kw.free()
"""

from __future__ import annotations

import logging
import os
from dataclasses import dataclass
from typing import IO, TYPE_CHECKING, Iterable, List, Literal, Optional, Tuple, Union, overload

from ._errors import Error, FitsError, LoadError, NotFoundError
from . import _core

if TYPE_CHECKING:
    from astropy.io.fits import Header

__all__ = [
    "Error",
    "LoadError",
    "NotFoundError",
    "FitsError",
    "Definition",
    "Layout",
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
    "get_value",
    "get_float",
    "get_raw",
    "get_quality",
    "set_value",
    "set_raw",
    "set_quality",
    "copy_group",
    "cards",
    "header",
    "table_cards",
    "table_header",
    "write_fits",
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

#: Data-type codes of :attr:`Definition.datatype`; a code of 1 or more is a string
#: of that many characters.
TYPE_COMMENT = -1
TYPE_NOWIDTH = 0
TYPE_INTEGER = -3
TYPE_REAL4 = -4
TYPE_REAL8 = -5
TYPE_LOGICAL = -7

#: Codes of :attr:`Definition.optional`.
REQUIRED = 0
OPTIONAL = 1
FIXED = 2

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Value = Union[str, int, float, bool]
#: Where :func:`cards` puts a header: the primary header of a file, or an image
#: extension after it.
HeaderKind = Literal["primary", "image"]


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
        datatype: a ``TYPE_*`` code, or the width of a string keyword (1 or more).
        optional: ``REQUIRED``, ``OPTIONAL`` (left out when blank) or ``FIXED``
            (always written with ``default_val``).
    """

    keyword: str
    instrument: str
    group: str
    default_val: str
    comment: str
    datatype: int
    optional: int

    @property
    def is_commentary(self) -> bool:
        """True for a commentary line, which has no value."""
        return self.datatype == TYPE_COMMENT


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
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise ValueError(f"{what} holds a null byte")
    return raw


def _text(value: str, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} is a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{what} holds a null character")
    return value


def _instruments(instruments: Iterable[str]) -> List[str]:
    if isinstance(instruments, (str, bytes)):
        raise TypeError("instruments is a list of instrument codes, not one string")
    codes = [_text(code, "an instrument code") for code in instruments]
    for code in codes:
        if not 1 <= len(code) <= 3:
            raise ValueError(f"instrument code {code!r} must have 1 to 3 characters")
    return codes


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
        OSError: the file could not be opened or read.
    """
    if hasattr(source, "read"):
        data = source.read()  # type: ignore[union-attr]
    else:
        with open(_path(source, "source"), "rb") as f:
            data = f.read()
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return _core.load_values(bytes(data))


@overload
def load_fits_values(path: PathLike) -> List[int]: ...


@overload
def load_fits_values(path: PathLike, *, header: Union[int, str], group: int = 0) -> int: ...


def load_fits_values(
    path: PathLike,
    *,
    header: Union[int, str, None] = None,
    group: Optional[int] = None,
) -> Union[List[int], int]:
    """Reads values from the headers of an existing FITS file, as a values file's
    cards are read.

    For every card whose keyword is in the loaded table, the value as FITS means it
    is stored as that keyword's value for a group number (with its raw value, the
    hexadecimal token before the card's last ``x``, and quality 1, or 0 for an empty
    value): a string without its quotes and trailing blanks (a long string joined
    over its CONTINUE cards; a keyword of data type ``TYPE_NOWIDTH`` keeps the
    quotes), ``T`` or ``F``, a number as written, the empty text for an undefined
    value. COMMENT, HISTORY and other cards without a value, and keywords not in
    the table, are skipped. The file is opened read-only and must be whole, with or
    without ``header``: a file with bytes after its last header that can be read, or
    whose data it cuts short, stores nothing. A gzip-compressed file is read as the
    file it holds, decompressed once without holding its data.

    Without ``header``, every header of the file: header n (1 is the primary header)
    gives the values of group number n - 1, as frame n of a values file does and as
    ``kwtool write --values-fits`` reads a file, up to the 400th header (the others
    are left, with a warning). All of it or nothing: when any header fails, the
    values are as they were before the call.

    With ``header``, one header: its number (from 1, the primary header), or its
    extension name (the first header whose ``EXTNAME`` is ``header``, letter case
    and surrounding blanks aside, as astropy finds it), into group number ``group``
    (default 0).

    Returns:
        Without ``header``, a list of how many values each header stored, one per
        header read (so its length is the number of frames, for
        :func:`write_fits`); with ``header``, how many values that header stored.

    Raises:
        LoadError: the file could not be opened or read, is no regular file (a FIFO
            is refused before it is read), is not a whole FITS file or has no such
            header; the values are as they were.
        ValueError: ``header`` is below 1 or an empty name, or ``group`` is not 0 to
            399.
        TypeError: ``group`` without ``header``, or ``header`` neither an int nor
            a str.
    """
    raw_path = _path(path, "path")
    if header is None:
        if group is not None:
            raise TypeError("group is given with header only: without it, header n gives group number n - 1")
        return _core.load_fits_file(raw_path)
    if group is None:
        group = 0
    if isinstance(header, str):
        name = _text(header, "header")
        if not name.strip():
            raise ValueError("header is a header number or an extension name, not an empty text")
        return _core.load_fits_header(raw_path, 0, name, group)
    if isinstance(header, bool) or not isinstance(header, int):
        raise TypeError(f"header is a header number (int) or an extension name (str), not {type(header).__name__}")
    if header < 1:
        raise ValueError(f"header numbers start at 1 (the primary header), not {header}")
    return _core.load_fits_header(raw_path, header, "", group)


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


def get_value(name: str, group: int) -> str:
    """The value text of keyword ``name`` for ``group``, or its default when the
    group has no value.

    Raises:
        NotFoundError: no keyword of that name.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_value(_text(name, "name"), group)


def get_float(name: str, group: int) -> float:
    """The value (or default) of ``name`` for ``group`` read as a number, as the
    library reads it (the longest numeric start of the text; 0.0 when there is none).

    Raises:
        NotFoundError: no keyword of that name.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_float(_text(name, "name"), group)


def get_raw(name: str, group: int) -> int:
    """The raw integer value of ``name`` for ``group``.

    Raises:
        NotFoundError: no keyword of that name, or no value for the group.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_raw(_text(name, "name"), group)


def get_quality(name: str, group: int) -> int:
    """The data-quality flag of ``name`` for ``group``; 0 when not set.

    Raises:
        NotFoundError: no keyword of that name.
        ValueError: ``group`` is not 0 to 399.
    """
    return _core.get_quality(_text(name, "name"), group)


def set_value(name: str, group: int, value: Value) -> None:
    """Sets the value of keyword ``name`` for ``group``.

    A str is stored as it is (cut to 99 characters, with a warning), a bool as
    ``"T"`` or ``"F"``, an int in decimal and a float in the shortest text that
    reads back as the same number (``repr``). A name beginning with ``t_`` that is
    not in the table becomes a temporary keyword, with an empty default, kept until
    the table is released.

    Raises:
        NotFoundError: no keyword of that name (and not a ``t_`` name).
        ValueError: ``group`` is not 0 to 399, or a ``t_`` name is over 14 characters.
        TypeError: ``value`` is of another type.
        Error: a ``t_`` name and no table loaded.
    """
    _core.set_value(_text(name, "name"), group, value)


def set_raw(name: str, group: int, raw: int) -> None:
    """Sets the raw integer value of ``name`` for ``group``; as :func:`set_value`."""
    _core.set_raw(_text(name, "name"), group, raw)


def set_quality(name: str, group: int, quality: int) -> None:
    """Sets the data-quality flag of ``name`` for ``group`` (and of entries of the
    same name next to it in the table); as :func:`set_value`."""
    _core.set_quality(_text(name, "name"), group, quality)


def copy_group(source: int, destination: int) -> None:
    """Copies the value and quality of every keyword for group ``source`` (or its
    default) onto group ``destination``; raw values are not copied.

    Raises:
        Error: a group number is not 0 to 399.
    """
    _core.copy_group(source, destination)


# ---- Headers and FITS files -------------------------------------------------------


def _layout_names(names: Iterable[str], what: str) -> List[str]:
    if isinstance(names, (str, bytes)):
        raise TypeError(f"{what} is a list of layout names, not one string")
    return [_text(name, what) for name in names]


def _astropy_fits(caller: str):
    try:
        from astropy.io import fits
    except ImportError as e:
        raise ImportError(f"kw.{caller} needs astropy (Debian's python3-astropy); kw.cards gives the cards without it",
                          name="astropy") from e
    return fits


def cards(name: str, group: int, *, hdu: HeaderKind = "primary") -> List[str]:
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

    Raises:
        NotFoundError: no layout of that name ("Unknown header id = ...").
        FitsError: the FITS layer refused a card of the layout (a structural keyword
            that does not fit the header, a card after an END entry), with the
            library's messages.
        ValueError: ``group`` is not 0 to 399, or ``hdu`` is neither ``"primary"``
            nor ``"image"``.
    """
    if hdu not in ("primary", "image"):
        raise ValueError(f'hdu is "primary" or "image", not {hdu!r}')
    return _core.cards(_text(name, "name"), group, hdu == "image")


def header(name: str, group: int, *, hdu: HeaderKind = "primary") -> "Header":
    """The cards of :func:`cards` as an :class:`astropy.io.fits.Header`.

    It equals (``==``, card for card) the header that astropy reads from the file
    that ``kwtool write`` writes. astropy is imported on the first call.

    Raises:
        ImportError: astropy is not installed.
        NotFoundError, FitsError, ValueError: as :func:`cards`.
    """
    fits = _astropy_fits("header")
    return fits.Header.fromstring("".join(cards(name, group, hdu=hdu)))


def table_cards(name: str, rows: int = 0) -> List[str]:
    """The header of a binary table with one column per entry of layout ``name`` and
    ``rows`` rows (group numbers 0 to ``rows`` - 1), as a list of 80-character
    strings: exactly the header that ``kwtool write --table`` puts into a file of
    ``rows`` frames.

    The list is the whole header, END not counted: ``XTENSION``, ``BITPIX``,
    ``NAXIS``, ``NAXIS1`` (the row width), ``NAXIS2`` (``rows``), ``PCOUNT``,
    ``GCOUNT`` and ``TFIELDS``, then ``TTYPEn``, ``TUNITn`` and ``TFORMn`` of each
    column. Nothing is written to disk.

    Raises:
        NotFoundError: no layout of that name.
        FitsError: the columns or a row could not be written.
        ValueError: ``rows`` is not 0 to 400.
    """
    return _core.table_cards(_text(name, "name"), rows)


def table_header(name: str, rows: int = 0) -> "Header":
    """The cards of :func:`table_cards` as an :class:`astropy.io.fits.Header`.

    Raises:
        ImportError: astropy is not installed.
        NotFoundError, FitsError, ValueError: as :func:`table_cards`.
    """
    fits = _astropy_fits("table_header")
    return fits.Header.fromstring("".join(table_cards(name, rows)))


def write_fits(
    path: PathLike,
    *,
    primary: Optional[str] = None,
    extensions: Iterable[str] = (),
    table: Optional[str] = None,
    frames: int = 1,
    overwrite: bool = False,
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

    The file is built in a temporary file beside ``path`` and takes its place only
    once it is complete and on disk. An existing file is replaced only with
    ``overwrite``; on any failure it stays as it was. A directory, FIFO, device,
    socket or symbolic link at ``path`` is refused. Every layout is looked up before
    anything is written.

    Raises:
        NotFoundError: a layout is not loaded; nothing was written.
        FitsError: the file could not be created (it exists and ``overwrite`` is
            false, ``path`` is a directory, the folder cannot be written), or a
            header, a row or the completed file could not be written (a full disk).
        ValueError: no layout given, or ``frames`` is not 1 to 400.
    """
    _core.write_fits(
        _path(path, "path"),
        None if primary is None else _text(primary, "primary"),
        _layout_names(extensions, "extensions"),
        None if table is None else _text(table, "table"),
        frames,
        overwrite,
        bool(checksum),
        bool(extver),
    )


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
