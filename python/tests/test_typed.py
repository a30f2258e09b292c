"""Values of every Python kind into the store, and typed reads out of it: kw.get and the
group as a mapping give what a reader of the header cards gets, as astropy reads them
from kw.header."""

from __future__ import annotations

import decimal
import re

import numpy as np
import pytest

import kw
from conftest import load_sample_text, store_snapshot


@pytest.fixture
def loaded(examples):
    return load_sample_text(examples)


@pytest.mark.parametrize(
    "name, value, stored, typed",
    [
        ("SHUTTER", True, "T", True),
        ("SHUTTER", np.bool_(True), "T", True),
        ("SHUTTER", np.bool_(False), "F", False),
        ("FRAMENUM", np.int64(7), "7", 7),
        ("FRAMENUM", np.uint8(255), "255", 255),
        ("FRAMENUM", np.int32(-3), "-3", -3),
        ("EXPTIME", np.float64(30.5), "30.5", 30.5),
        ("EXPTIME", np.float32(0.25), "0.25", 0.25),
        ("EXPTIME", np.float16(1.5), "1.5", 1.5),
        ("EXPTIME", decimal.Decimal("2.5"), "2.5", 2.5),
        ("EXPTIME", 12, "12", 12.0),  # a real's integer text: a float
        ("EXPTIME", "1.5D3", "1.5D3", 1500.0),  # a Fortran exponent, as astropy reads it
        ("OBJECT", np.str_("M 31"), "M 31", "M 31"),
        ("OBJECT", "  lead and trail  ", "  lead and trail  ", "  lead and trail"),  # FITS keeps leading blanks
        ("SEQNUM", 17, "17", 17),  # C: as the card reads
        ("SEQNUM", "'quoted'", "'quoted'", "quoted"),
        ("SEQNUM", "T", "T", True),
        ("MJD-OBS", "", "", None),
    ],
)
def test_python_values_in_and_typed_values_out(loaded, name, value, stored, typed):
    kw.set_value(name, 1, value)
    assert kw.get_value(name, 1) == stored
    read = kw.get(name, 1)
    assert read == typed and type(read) is type(typed)
    assert kw.group(1)[name] == read
    hdu = "primary" if name in kw.layout("PRIMARY").keywords else "image"
    layout = "PRIMARY" if hdu == "primary" else "FRAME"
    if typed is not None:
        assert kw.header(layout, 1, hdu=hdu)[name] == typed  # what astropy reads of the card


def test_typed_reads_are_what_astropy_reads_of_every_card(loaded):
    for group in range(loaded):
        for layout, hdu in (("PRIMARY", "primary"), ("FRAME", "image")):
            header = kw.header(layout, group, hdu=hdu)
            for name in kw.layout(layout).keywords:
                if name.strip() and name in header:
                    value = kw.get(name, group)
                    assert value == header[name] and type(value) is type(header[name]), (group, name, value)


@pytest.mark.parametrize(
    "name, value, text",
    [
        ("EXPTIME", "abc", "EXPTIME: value 'abc' not a number; the card gets 0.0"),
        ("SHUTTER", "yes", "SHUTTER: value 'yes' not T or F"),
        ("FRAMENUM", "1.5", "FRAMENUM: value '1.5' not an integer"),
        ("SEQNUM", "two words", "SEQNUM: value 'two words' "),
    ],
)
def test_a_value_not_of_its_type_is_no_typed_value(loaded, name, value, text):
    kw.set_value(name, 0, value)
    with pytest.raises(ValueError) as raised:
        kw.get(name, 0)
    assert str(raised.value).startswith(text)
    with pytest.raises(ValueError):
        kw.group(0)[name]
    assert f"{name}={value!r} (not of its type)" in repr(kw.group(0))


@pytest.mark.parametrize(
    "name, value, refused",
    [
        ("OBJECT", "\u00d8rsted field", "holds the character code 195 at byte 0"),
        ("OBJECT", "ab\0cd", "holds the character code 0 at byte 2"),
        ("OBJECT", "tab\there", "holds the character code 9 at byte 3"),
        ("OBJECT", "caf\udce9", "holds the character code 233 at byte 3"),
        ("FILTER", "del\x7f", "holds the character code 127 at byte 3"),
        ("GAIN", 2.5, "GAIN is fixed: its cards always hold its default '1.5'"),
        ("INSTRUME", "SPC", "INSTRUME is fixed: its cards always hold its default 'CAM'"),
    ],
)
def test_values_a_card_cannot_hold_or_never_shows_are_refused(loaded, name, value, refused):
    before = store_snapshot()
    with pytest.raises(ValueError, match=re.escape(refused)) as raised:
        kw.set_value(name, 0, value)
    assert name in str(raised.value)
    assert store_snapshot() == before


def test_a_fixed_keyword_reads_as_its_cards_hold_it(loaded, examples, tmp_path):
    # A values file may store a value of a fixed keyword; its cards still hold the
    # default, and so does the typed read. get_value gives the store's text.
    values = tmp_path / "gain.txt"
    values.write_text("CAM, frame 1\nGAIN    =                  9.9 / gain\n")
    kw.load_values(values)
    assert kw.get_value("GAIN", 0).strip() == "9.9"
    assert kw.get("GAIN", 0) == 1.5 == kw.header("FRAME", 0, hdu="image")["GAIN"]
    assert kw.group(0)["GAIN"] == 1.5 and "GAIN" in kw.group(0)
    assert kw.get("INSTRUME", 0) == "CAM" == kw.header("PRIMARY", 0)["INSTRUME"]  # the layouts' definition, CAM's


def test_a_group_as_a_mapping(loaded):
    g = kw.group(np.int64(2))
    assert g.number == 2 and type(g.number) is int
    assert list(g) == ["DATE-OBS", "EXPTIME", "FILTER", "FRAMENUM", "MJD-OBS", "OBJECT", "SEQNUM", "SHUTTER"]
    assert len(g) == 8 and dict(g.items())["EXPTIME"] == 2.0
    assert "OBJECT" in g and "GAIN" not in g and "NOSUCH" not in g and 3 not in g
    assert g["GAIN"] == 1.5  # no value of its own: its cards' default
    g["EXPTIME"] = 30.0
    assert g["EXPTIME"] == 30.0 and kw.get_value("EXPTIME", 2) == "30.0"
    assert g.raw["EXPTIME"] == 0x7D0
    g.raw["EXPTIME"] = 0x7530
    g.quality["EXPTIME"] = 2
    assert (kw.get_raw("EXPTIME", 2), kw.get_quality("EXPTIME", 2), g.quality["EXPTIME"]) == (0x7530, 2, 2)
    with pytest.raises(KeyError):
        g["NOSUCH"]
    with pytest.raises(KeyError):
        g.raw["SATURATE"]  # no record for the group: no raw value
    assert g.get("NOSUCH", "none") == "none"
    g["t_note"] = "scratch"
    assert "t_note" in g and g["t_note"] == "scratch"
    assert repr(g).startswith("kw.Group(2, frame 3: DATE-OBS='2026-12-20T20:03:40', EXPTIME=30.0, FILTER='B', ")
    kw.clear()
    assert list(g) == [] and repr(g) == "kw.Group(2, frame 3: no values)"
    with pytest.raises(ValueError, match="group number 400 is out of range"):
        kw.group(400)
    with pytest.raises(TypeError, match="group is an int, not bool"):
        kw.group(True)


def test_numpy_numbers_wherever_ints_are_taken(loaded, tmp_path):
    kw.set_raw("SATURATE", np.int16(3), np.int64(1234))
    kw.set_quality("SATURATE", np.uint16(3), np.int8(2))
    assert (kw.get_raw("SATURATE", 3), kw.get_quality("SATURATE", 3)) == (1234, 2)
    kw.copy_group(np.int32(2), np.int64(9))
    assert kw.get("OBJECT", np.intp(9)) == "Vega"
    assert len(kw.cards("FRAME", np.int64(9), hdu="image")) == len(kw.cards("FRAME", 9, hdu="image"))
    assert kw.table_header("LOG", np.int32(3))["NAXIS2"] == 3
    kw.write_fits(tmp_path / "out.fits", primary="PRIMARY", frames=np.int64(2))
    assert [f.rule for f in kw.findings("PRIMARY", np.int64(0))] == []
    for call in (lambda: kw.get("OBJECT", np.float64(1.0)), lambda: kw.get("OBJECT", np.bool_(True))):
        with pytest.raises(TypeError, match="group is an int"):
            call()
