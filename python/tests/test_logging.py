"""Every message of the library goes to the "kw" logger at the level of its severity,
nothing to standard error, and the library formats only what the logger lets through."""

from __future__ import annotations

import ctypes
import io
import logging
import os
import subprocess
import sys

import pytest

import kw
from kw import _core
from conftest import INSTRUMENTS


@pytest.fixture
def loaded(examples):
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)


def records_of(caplog):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "kw"]


@pytest.mark.parametrize(
    "call, level, text",
    [
        (lambda: kw.get_value("OBJECT", 0), logging.DEBUG, "KW_access_kw: found keyword OBJECT"),
        (lambda: kw.set_value("OBJECT", 0, "z" * 120), logging.WARNING, "KW_set_value: Maximum keyword length"),
        (lambda: kw.load_values(io.StringIO("X / B = 1\n")), logging.ERROR, "Failed to parse line: X / B = 1"),
        # A call that raises: its errors are in the exception, logged at DEBUG only.
        (lambda: kw.layout("NONE"), logging.DEBUG, "Unknown header id = NONE"),
    ],
)
def test_severities_as_logging_levels(loaded, caplog, call, level, text):
    caplog.set_level(logging.DEBUG, logger="kw")
    try:
        call()
    except kw.Error:
        pass
    assert (level, text) in [(lv, m[: len(text)]) for lv, m in records_of(caplog)]


def test_load_counts_at_info(examples, caplog):
    caplog.set_level(logging.INFO, logger="kw")
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    assert records_of(caplog) == [(logging.INFO, "num_keyword = 27"), (logging.INFO, "found 23 keywords in cgg4")]


def test_nothing_goes_to_standard_error(examples, capfd):
    logging.getLogger("kw").setLevel(logging.DEBUG)
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    kw.get_value("OBJECT", 0)
    with pytest.raises(kw.NotFoundError):
        kw.layout("NONE")
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


@pytest.mark.parametrize(
    "logger_level, disabled, shown",
    [
        (logging.DEBUG, None, "D"),
        (logging.INFO, None, "I"),
        (15, None, "I"),
        (logging.WARNING, None, "W"),
        (logging.ERROR, None, "E"),
        (logging.CRITICAL, None, "E"),
        (logging.DEBUG, logging.INFO, "W"),
    ],
)
def test_library_level_follows_the_logger(loaded, logger_level, disabled, shown):
    logging.getLogger("kw").setLevel(logger_level)
    if disabled is not None:
        logging.disable(disabled)
    try:
        kw.get_value("OBJECT", 0)
        assert _core.message_level() == shown
    finally:
        logging.disable(logging.NOTSET)


def test_debug_off_means_no_debug_records(loaded, caplog):
    caplog.set_level(logging.INFO, logger="kw")
    for group in range(20):
        kw.get_value("OBJECT", group)
    assert records_of(caplog) == []


def test_errors_raise_even_when_the_logger_shows_none(loaded, caplog):
    logging.getLogger("kw").setLevel(logging.CRITICAL)
    with pytest.raises(kw.NotFoundError, match="^Unknown header id = NONE$"):
        kw.layout("NONE")
    assert records_of(caplog) == []


def test_bytes_of_a_hostile_file_are_logged_escaped(loaded, tmp_path, caplog):
    # ESC sequences, a carriage return and bytes of no UTF-8 character, in a line the
    # values reader cannot parse: the record shows them escaped, as the library's lines
    # on standard error do, and valid UTF-8 as it is.
    values = tmp_path / "hostile.txt"
    values.write_bytes(b"\x1b[2J / caf\xc3\xa9=\xff\xfe\rX\x1b]0;owned\x07\n")
    caplog.set_level(logging.INFO, logger="kw")
    assert kw.load_values(values) == 0
    assert records_of(caplog) == [
        (logging.ERROR, "Failed to parse line: \\x1b[2J / caf\u00e9=\\xff\\xfe\\rX\\x1b]0;owned\\x07")
    ]


def test_errors_raise_with_their_bytes_escaped(loaded):
    # A newline inside the name would make the exception's text read as two messages.
    with pytest.raises(kw.NotFoundError) as raised:
        kw.layout("A\x1b[2J\u00e9\nE forged")
    assert str(raised.value) == "Unknown header id = A\\x1b[2J\u00e9\\nE forged"


def test_a_call_that_raises_logs_no_error(loaded, caplog):
    caplog.set_level(logging.DEBUG, logger="kw")
    with pytest.raises(kw.NotFoundError, match="^Unknown header id = NONE$"):
        kw.layout("NONE")
    with pytest.raises(kw.NotFoundError):
        kw.get_raw("SATURATE", 0)  # no record for the group
    assert [lv for lv, _ in records_of(caplog) if lv >= logging.WARNING] == []


def msgrpt_library():
    """The message library the package's libkw calls, as loaded in this process."""
    return ctypes.CDLL(msgrpt_path())


def test_library_level_is_set_only_when_the_logger_changes(loaded):
    logger = logging.getLogger("kw")
    logger.setLevel(logging.INFO)
    kw.get_value("OBJECT", 0)
    assert _core.message_level() == "I"
    msgrpt_library().MSGRPT_set_level(b"E")  # a C part of the process sets its own level
    for group in range(3):
        kw.get_value("OBJECT", group)
    assert _core.message_level() == "E"  # the logger did not change: it stands
    logger.setLevel(logging.DEBUG)
    kw.get_value("OBJECT", 0)
    assert _core.message_level() == "D"
    logging.getLogger("some.other.logger").setLevel(logging.ERROR)  # any level change is seen
    msgrpt_library().MSGRPT_set_level(b"W")
    kw.get_value("OBJECT", 0)
    assert _core.message_level() == "D"


SINK_BEFORE_IMPORT = """
import ctypes, logging, sys
msgrpt = ctypes.CDLL(sys.argv[1])  # kw is not imported yet
SINK = ctypes.CFUNCTYPE(None, ctypes.c_char, ctypes.c_char_p, ctypes.c_void_p)
seen = []
sink = SINK(lambda severity, text, context: seen.append((severity.decode(), text.decode(), context)))
msgrpt.MSGRPT_set_sink(sink, ctypes.c_void_p(42))
import kw
records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append((record.levelname, record.getMessage()))
logging.getLogger("kw").addHandler(Keep())
logging.getLogger("kw").setLevel(logging.INFO)
kw.load_text(sys.argv[2] + "/keywords.nam", sys.argv[2] + "/layouts.nam", ["CAM", "SPC"])
msgrpt.MSGRPT_report_c(b"W", b"from C", None)
kw.keywords()  # what was reported between two calls is logged by the next
print(seen)
print(records)
"""


def msgrpt_path() -> str:
    """The libmsgrpt beside the package's libkw (the one it links)."""
    import kw._core as core
    found = subprocess.run(["ldd", core.__file__], capture_output=True, text=True, check=True).stdout
    for line in found.splitlines():
        if "libmsgrpt" in line:
            return line.split("=>")[1].split()[0]
    raise AssertionError(f"{core.__file__} links no libmsgrpt:\n{found}")


def test_a_sink_set_before_import_keeps_getting_the_messages(examples):
    done = subprocess.run([sys.executable, "-c", SINK_BEFORE_IMPORT, msgrpt_path(), str(examples)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    seen, records = done.stdout.splitlines()
    # Both the sink the process had and the logger get the library's messages, and what
    # C code of the process reports itself.
    assert seen == repr([("I", "num_keyword = 27\n", 42), ("I", "found 23 keywords in cgg4\n", 42),
                         ("W", "from C", 42)])
    assert records == repr([("INFO", "num_keyword = 27"), ("INFO", "found 23 keywords in cgg4"),
                            ("WARNING", "from C")])
