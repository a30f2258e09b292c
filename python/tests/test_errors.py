"""Failures raise with the library's own messages, and leave the store as it was."""

from __future__ import annotations

import logging
import os

import pytest

import kw
from conftest import INSTRUMENTS, assert_in_order, instrument_args, load_sample_text, logged_errors, store_snapshot


@pytest.fixture
def loaded(examples):
    """The sample store, with values and a temporary keyword of the test's own."""
    load_sample_text(examples)
    kw.set_value("t_mine", 1, "kept")
    return store_snapshot()


def missing_names_file(tmp_path, examples, kwtool):
    kw.load_definitions(tmp_path / "missing.nam", INSTRUMENTS)


def missing_layouts_after_good_definitions(tmp_path, examples, kwtool):
    kw.load_text(examples / "keywords.nam", tmp_path / "missing.nam", INSTRUMENTS)


def missing_definitions_in_text_load(tmp_path, examples, kwtool):
    kw.load_text(tmp_path / "missing.nam", examples / "layouts.nam", INSTRUMENTS)


def missing_layouts_file(tmp_path, examples, kwtool):
    kw.load_layouts(tmp_path / "missing.nam", "CAM")


def names_file_whose_data_file_is_missing(tmp_path, examples, kwtool):
    names = tmp_path / "moved.nam"
    names.write_text((examples / "keywords.nam").read_text().replace("keywords.def", "moved.def"))
    kw.load_definitions(names, INSTRUMENTS)


def too_many_instruments(tmp_path, examples, kwtool):
    kw.load_definitions(examples / "keywords.nam", [f"I{n:02d}" for n in range(21)])


def database_not_there(tmp_path, examples, kwtool):
    kw.load_database(INSTRUMENTS, server="sqlite", database=tmp_path / "missing.db")


def server_not_there(tmp_path, examples, kwtool):
    kw.load_database(INSTRUMENTS, server=f"host={tmp_path} port=1 connect_timeout=5", database="kw")


def database_without_layouts(tmp_path, examples, kwtool):
    # Definitions only: the keyword list loads, the layouts do not.
    db = tmp_path / "definitions-only.db"
    kwtool("import", "--defs", str(examples / "keywords.nam"), *instrument_args(), "--server", "sqlite",
           "--database", str(db))
    kw.load_database(INSTRUMENTS, server="sqlite", database=db)


def unknown_layout(tmp_path, examples, kwtool):
    kw.layout("NO SUCH HEADER")


MISSING = ["Unable to read ", "missing.nam: No such file or directory"]


@pytest.mark.parametrize(
    "failing_call, error, messages",
    [
        (missing_names_file, kw.LoadError, MISSING),
        (missing_layouts_after_good_definitions, kw.LoadError, MISSING),
        (missing_definitions_in_text_load, kw.LoadError, MISSING),
        (missing_layouts_file, kw.LoadError, MISSING),
        (names_file_whose_data_file_is_missing, kw.LoadError, ["Failed to open ", "moved.def: No such file"]),
        (too_many_instruments, kw.LoadError, ["Too many instruments passed in KW_read_keywords"]),
        (database_not_there, kw.LoadError, ["cannot open SQLite database file"]),
        (server_not_there, kw.LoadError, ["KW_load_database: "]),
        (database_without_layouts, kw.LoadError, ["No cgg4 keywords retrieved!"]),
        (unknown_layout, kw.NotFoundError, ["Unknown header id = NO SUCH HEADER"]),
    ],
    ids=lambda case: getattr(case, "__name__", None),
)
def test_failure_raises_the_library_messages_and_keeps_the_store(
        loaded, tmp_path, examples, kwtool, caplog, failing_call, error, messages):
    caplog.set_level(logging.DEBUG, logger="kw")
    with pytest.raises(error) as raised:
        failing_call(tmp_path, examples, kwtool)
    text = str(raised.value)
    assert_in_order(text, messages)
    # The exception says why as the library does (KW_last_error): its first error, with
    # the system's reason where one failed. The errors it raises with are not logged at
    # ERROR as well, but at DEBUG.
    assert logged_errors(caplog) == []
    debug = [r.getMessage() for r in caplog.records if r.name == "kw" and r.levelno == logging.DEBUG]
    assert any(text.startswith(message) for message in debug), (text, debug)
    assert store_snapshot() == loaded


def test_server_errors_name_no_connection_string(loaded, tmp_path):
    with pytest.raises(kw.LoadError) as raised:
        kw.load_database(["CAM"], server=f"host={tmp_path} port=1 password=secret-word", database="kw")
    assert "secret-word" not in str(raised.value)


@pytest.mark.parametrize("form", [str, os.fsencode])
def test_missing_values_file(loaded, tmp_path, form):
    missing = tmp_path / "missing.txt"
    with pytest.raises(kw.LoadError) as raised:
        kw.load_values(form(missing))
    assert raised.value.path == str(missing)  # a str, whatever form the path had
    assert str(raised.value) == f"Cannot read the keyword values file {missing}: No such file or directory"
    assert store_snapshot() == loaded


@pytest.mark.parametrize(
    "call, path",
    [
        (lambda p: kw.load_definitions(os.fsencode(p / "missing.nam"), INSTRUMENTS), "missing.nam"),
        (lambda p: kw.load_layouts(p / "missing.nam", "CAM"), "missing.nam"),
        (lambda p: kw.load_fits_values(os.fsencode(p / "missing.fits")), "missing.fits"),
        (lambda p: kw.load_fits_values(p / "missing.fits", header="SCI"), "missing.fits"),
    ],
)
def test_load_errors_name_their_file_as_str(loaded, tmp_path, call, path):
    with pytest.raises(kw.LoadError) as raised:
        call(tmp_path)
    assert raised.value.path == str(tmp_path / path)
    assert str(tmp_path / path) in str(raised.value)


@pytest.mark.parametrize("instruments", [["cam"], ["CAM", "XYZ"]])
def test_instrument_the_source_lacks_is_refused(loaded, examples, instruments):
    with pytest.raises(kw.LoadError, match="No definition of instrument .* in the definitions file of .*; it holds CAM, "
                                           "SPC"):
        kw.load_text(examples / "keywords.nam", examples / "layouts.nam", instruments)
    assert store_snapshot() == loaded


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: kw.get_value("OBJECT", "0"), TypeError, "group is an int, not str"),
        (lambda: kw.get_value("OBJECT", 1.0), TypeError, "group is an int, not float"),
        (lambda: kw.set_raw("OBJECT", 0, "5"), TypeError, "raw is an int, not str"),
        (lambda: kw.set_quality("OBJECT", 0, None), TypeError, "quality is an int, not NoneType"),
        (lambda: kw.cards("PRIMARY", None), TypeError, "group is an int, not NoneType"),
        (lambda: kw.write_fits(3, primary="PRIMARY"), TypeError, "path is a path"),
        (lambda: kw.write_fits("x.fits", primary="PRIMARY", frames="3"), TypeError, "frames is an int, not str"),
        (lambda: kw.load_text(1, 2, ["CAM"]), TypeError, "definitions is a path"),
        (lambda: kw.load_text("a", "b", 5), TypeError, "instruments is a list of instrument codes, not int"),
        (lambda: kw.write_fits("x.fits", extensions=5), TypeError, "extensions is a list of layout names, not int"),
        (lambda: kw.copy_group(0, 500), ValueError, "destination group number 500 is out of range 0 to 399"),
        (lambda: kw.table_cards("LOG", -1), ValueError, "rows -1 is out of range 0 to 400"),
    ],
)
def test_argument_errors_in_kws_own_words(loaded, call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)
    assert "incompatible function arguments" not in str(raised.value)
    assert store_snapshot() == loaded


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda p: kw.load_text(p, p, []), ValueError),
        (lambda p: kw.load_text(p, p, "CAM"), TypeError),
        (lambda p: kw.load_definitions(p, ["CAMERA"]), ValueError),
        (lambda p: kw.load_definitions(p, [""]), ValueError),
        (lambda p: kw.load_layouts(p, 3), TypeError),
        (lambda p: kw.load_definitions(str(p) + "\0x", ["CAM"]), ValueError),
        (lambda p: kw.load_database(["CAM"], server="sqlite\0", database=p), ValueError),
        (lambda p: kw.layout(None), TypeError),
    ],
)
def test_bad_arguments_are_refused_before_any_load(loaded, tmp_path, call, error):
    with pytest.raises(error):
        call(tmp_path / "unused.nam")
    assert store_snapshot() == loaded
