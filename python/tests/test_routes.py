"""The shipped examples through the text route and the database routes: the package
holds what kwtool's dumps of the same sources show, and both routes agree but for
their documented differences."""

from __future__ import annotations

import ctypes
import dataclasses
import io
import pathlib

import pytest

import kw
from conftest import INSTRUMENTS, instrument_args, kwtool_dumps, load_sample_text, sample_database, text_sources


def assert_store_matches_dumps(output: str) -> None:
    """The package's layouts, definitions and values against kwtool's dumps."""
    dumped_headers, dumped_values = kwtool_dumps(output)
    assert [h.name for h in dumped_headers] == [layout.name for layout in kw.layouts()]
    for dumped, layout in zip(dumped_headers, kw.layouts()):
        assert [d for _, _, d in dumped.entries] == list(layout.entries), layout.name
    assert dumped_values, "kwtool dumped no values"
    records_seen = 0
    for name, entries in dumped_values:
        for entry in entries:
            if entry.keyword.strip() == "":
                continue  # commentary: no value of its own
            records = {group: (value, quality, raw) for group, value, quality, raw in entry.records}
            records_seen += len(records)
            for group in range(4):
                value, quality, raw = records.get(group, (entry.default, 0, None))
                assert kw.get_value(entry.keyword, group) == value, (name, entry.keyword, group)
                assert kw.get_quality(entry.keyword, group) == quality, (name, entry.keyword, group)
                if raw is not None:
                    assert kw.get_raw(entry.keyword, group) == raw, (name, entry.keyword, group)
    assert records_seen > 40, "the values dump was not read"


def test_version_is_the_librarys_and_kwtools(kwtool):
    assert kw.__version__.count(".") == 2 and kw.__version__.replace(".", "").isdigit(), kw.__version__
    assert kwtool("--version").strip() == "kwtool " + kw.__version__


def test_text_route_holds_what_kwtool_dumps(examples, kwtool):
    output = kwtool("dump", *text_sources(examples), *instrument_args(),
                    "--values", str(examples / "values.txt"))
    assert load_sample_text(examples) == 3
    assert [layout.name for layout in kw.layouts()] == ["PRIMARY", "FRAME", "LOG"]
    assert_store_matches_dumps(output)


def test_definitions_and_layouts_load_one_at_a_time(examples):
    kw.load_definitions(str(examples / "keywords.nam"), INSTRUMENTS)
    assert kw.layouts() == []
    assert {d.instrument for d in kw.definitions()} == {"CAM", "SPC"}
    kw.load_layouts(examples / "layouts.nam", "SPC")
    assert [layout.name for layout in kw.layouts()] == ["PRIMARY", "SPECTRUM"]
    assert kw.layout("SPECTRUM").keywords == ("GRATING", "SLITWID", "CENWAVE", "ARCLAMP")
    kw.load_layouts(examples / "layouts.nam", "CAM")
    assert [layout.name for layout in kw.layouts()] == ["PRIMARY", "FRAME", "LOG"]


def test_one_instrument_keeps_only_its_lines(examples):
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", ["SPC"])
    assert {d.instrument for d in kw.definitions()} == {"SPC"}
    assert "SHUTTER" not in kw.keywords()
    with pytest.raises(kw.NotFoundError, match="Keyword SHUTTER does not exist"):
        kw.get_value("SHUTTER", 0)


@pytest.mark.parametrize("form", ["str", "path", "bytes"])
def test_paths_in_every_form(examples, form):
    convert = {"str": str, "path": pathlib.Path, "bytes": lambda p: str(p).encode()}[form]
    kw.load_text(convert(examples / "keywords.nam"), convert(examples / "layouts.nam"), INSTRUMENTS)
    assert kw.load_values(convert(examples / "values.txt")) == 3


@pytest.mark.parametrize("mode", ["text file", "binary file", "StringIO", "BytesIO"])
def test_values_from_file_objects(examples, mode):
    path = examples / "values.txt"
    load_sample_text(examples)
    by_path = {(name, g): kw.get_value(name, g) for name in kw.keywords() for g in range(3)}
    kw.reset_values()
    if mode == "text file":
        with open(path, encoding="ascii") as f:
            frames = kw.load_values(f)
    elif mode == "binary file":
        with open(path, "rb") as f:
            frames = kw.load_values(f)
    elif mode == "StringIO":
        frames = kw.load_values(io.StringIO(path.read_text()))
    else:
        frames = kw.load_values(io.BytesIO(path.read_bytes()))
    assert frames == 3
    assert {(name, g): kw.get_value(name, g) for name in kw.keywords() for g in range(3)} == by_path


def test_values_file_details(examples):
    load_sample_text(examples)
    # The card's value field as the library keeps it, and the raw value before "x".
    assert kw.get_value("EXPTIME", 0).strip() == "30.0"
    assert kw.get_float("EXPTIME", 1) == 45.5
    assert kw.get_raw("EXPTIME", 2) == 0x7D0
    assert kw.get_value("OBJECT", 2) == "Vega"
    assert kw.get_value("SHUTTER", 2).strip() == "F"
    # CCDTEMP has no card in frame 3: its default, and no raw value.
    assert kw.get_value("CCDTEMP", 2) == ""
    with pytest.raises(kw.NotFoundError, match="KW_get_raw: group 2 was not found for CCDTEMP"):
        kw.get_raw("CCDTEMP", 2)
    # AIRMASS is not a keyword of the table: its cards are skipped.
    assert "AIRMASS" not in kw.keywords()


def test_empty_values_source_reads_no_frame(examples):
    load_sample_text(examples)
    kw.reset_values()
    assert kw.load_values(io.BytesIO(b"")) == 0
    assert kw.get_value("OBJECT", 0) == "unknown"


# ---- Database routes -------------------------------------------------------------


def text_route_as_database_gives_it(layout: kw.Layout, names_by_comment) -> kw.Layout:
    """A text-route layout as the database route builds it: definitions without
    instrument and group, commentary with its keyword name and its comment from its
    first "/" on (the whole comment when it has none)."""
    entries = []
    for d in layout.entries:
        d = dataclasses.replace(d, instrument="", group="")
        if d.is_commentary:
            comment = d.comment[d.comment.index("/"):] if "/" in d.comment else d.comment
            d = dataclasses.replace(d, keyword=names_by_comment[d.comment], comment=comment)
        entries.append(d)
    return kw.Layout(layout.name, tuple(entries))


def commentary_names(examples: pathlib.Path) -> dict:
    """The NAME of each commentary line of the sample definitions, by its comment."""
    names = {}
    for line in (examples / "keywords.def").read_text().splitlines():
        if line[:3] in INSTRUMENTS and line[27:30] == "COM":
            names[line[55:].rstrip()] = line[12:26].rstrip()
    return names


@pytest.fixture(params=["sqlite", "postgres"])
def database(request, kwtool, examples):
    """The sample data imported with kwtool into a SQLite file or a PostgreSQL schema."""
    return sample_database(request, request.param, kwtool, examples)


def test_database_route_holds_what_kwtool_dumps(database, kwtool, examples):
    output = kwtool("dump", "--db", *database.args(), *instrument_args(),
                    "--values", str(examples / "values.txt"))
    kw.load_database(INSTRUMENTS, server=database.server, database=database.database)
    assert kw.load_values(examples / "values.txt") == 3
    assert_store_matches_dumps(output)


def test_routes_give_the_same_layouts_and_values(database, examples):
    load_sample_text(examples)
    by_text = {layout.name: text_route_as_database_gives_it(layout, commentary_names(examples))
               for layout in kw.layouts()}
    values_by_text = {(n, g): kw.get_value(n, g) for n in kw.keywords() for g in range(3)}
    kw.free()
    kw.load_database(INSTRUMENTS, server=database.server, database=database.database)
    kw.load_values(examples / "values.txt")
    # The database route orders headers by name; within them the order is the same.
    assert {layout.name: layout for layout in kw.layouts()} == by_text
    for (name, group), value in values_by_text.items():
        assert kw.get_value(name, group) == value, (name, group)


def test_database_given_through_the_environment(database, monkeypatch):
    monkeypatch.setenv("DSQUERY", database.server)
    monkeypatch.setenv("QUEX_DB", database.database)
    kw.load_database(["CAM"])
    assert kw.layout("FRAME").keywords[:3] == ("FRAMENUM", "SEQNUM", "MJD-OBS")


def c_getenv(name: str):
    """The variable as the library sees it: the C environment, not os.environ."""
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    libc.getenv.argtypes = [ctypes.c_char_p]
    value = libc.getenv(name.encode())
    return None if value is None else value.decode()


def test_arguments_leave_the_environment_as_it_was(sqlite_database, kwtool, examples, monkeypatch):
    kwtool("import", *text_sources(examples), *instrument_args(), *sqlite_database.args())
    monkeypatch.setenv("DSQUERY", "host=/nonexistent")
    monkeypatch.delenv("QUEX_DB", raising=False)
    kw.load_database(["CAM"], server=sqlite_database.server, database=pathlib.Path(sqlite_database.database))
    assert kw.layout("LOG").keywords == ("FRAMENUM", "EXPTIME", "MJD-OBS", "CCDTEMP")
    assert c_getenv("DSQUERY") == "host=/nonexistent"
    assert c_getenv("QUEX_DB") is None
