"""Getting and setting values per group number: the Python types as the library
stores them, temporary keywords, and blanking, dropping and releasing the store."""

from __future__ import annotations

import fractions
import math

import pytest

import kw
from conftest import INSTRUMENTS, load_sample_text


@pytest.fixture
def loaded(examples):
    load_sample_text(examples)


@pytest.mark.parametrize(
    "value, stored",
    [
        ("NGC 4565", "NGC 4565"),
        ("", ""),
        ("quote's", "quote's"),
        (True, "T"),
        (False, "F"),
        (42, "42"),
        (-7, "-7"),
        (2**40, "1099511627776"),
        (30.0, "30.0"),
        (0.1, "0.1"),
        (2.5e-7, "2.5e-07"),
        (1e22, "1e+22"),
        (fractions.Fraction(1, 4), "0.25"),
        (float("inf"), "inf"),
    ],
)
def test_python_values_as_stored(loaded, value, stored):
    kw.set_value("OBJECT", 5, value)
    assert kw.get_value("OBJECT", 5) == stored


def test_a_float_reads_back_as_the_same_number(loaded):
    for number in (0.1, 1 / 3, 6.02214076e23, -1.5e-300, 61394.834166667):
        kw.set_value("MJD-OBS", 1, number)
        assert kw.get_float("MJD-OBS", 1) == number


@pytest.mark.parametrize("value", [None, b"bytes", [1], complex(1, 2), object()])
def test_other_types_are_refused(loaded, value):
    before = kw.get_value("OBJECT", 0)
    with pytest.raises(TypeError):
        kw.set_value("OBJECT", 0, value)
    assert kw.get_value("OBJECT", 0) == before


def test_value_longer_than_99_is_cut_with_a_warning(loaded, caplog):
    kw.set_value("OBJECT", 0, "x" * 99)
    assert kw.get_value("OBJECT", 0) == "x" * 99
    assert not caplog.records
    kw.set_value("OBJECT", 0, "y" * 100)
    assert kw.get_value("OBJECT", 0) == "y" * 99
    assert [r.levelname for r in caplog.records] == ["WARNING"]
    assert "Maximum keyword length exceeded" in caplog.records[0].getMessage()


def test_text_that_is_not_utf8_comes_back_unchanged(loaded):
    # A temporary keyword: no header holds it, so it takes any text.
    kw.set_value("t_place", 0, "M\u00fcnchen \udcff")
    assert kw.get_value("t_place", 0) == "M\u00fcnchen \udcff"


@pytest.mark.parametrize("group", [-1, 400, 10**6])
def test_group_numbers_outside_0_to_399(loaded, group):
    for call in (lambda: kw.get_value("OBJECT", group), lambda: kw.set_value("OBJECT", group, "x"),
                 lambda: kw.get_raw("OBJECT", group), lambda: kw.set_quality("OBJECT", group, 1)):
        with pytest.raises(ValueError, match="out of range 0 to 399"):
            call()


def test_groups_are_separate(loaded):
    kw.set_value("FILTER", 0, "U")
    kw.set_value("FILTER", 399, "I")
    assert [kw.get_value("FILTER", g) for g in (0, 1, 398, 399)] == ["U", "V", "NONE", "I"]


def test_raw_and_quality(loaded):
    kw.set_raw("SATURATE", 3, 1234)
    kw.set_quality("SATURATE", 3, 2)
    assert (kw.get_raw("SATURATE", 3), kw.get_quality("SATURATE", 3)) == (1234, 2)
    assert kw.get_value("SATURATE", 3) == ""  # a record now exists, with an empty value
    assert kw.get_quality("SATURATE", 4) == 0


def test_unknown_keywords(loaded):
    for call in (lambda: kw.get_value("NOSUCH", 0), lambda: kw.set_value("NOSUCH", 0, 1),
                 lambda: kw.get_float("NOSUCH", 0), lambda: kw.set_raw("NOSUCH", 0, 1),
                 lambda: kw.get_value("A" * 40, 0)):
        with pytest.raises(kw.NotFoundError, match="does not exist"):
            call()
    assert "NOSUCH" not in kw.keywords()
    with pytest.raises(kw.NotFoundError):
        kw.set_value(" ", 0, "the blank entry is never written")


def test_temporary_keywords(loaded, examples):
    kw.set_value("t_sum", 2, 3.5)
    assert kw.keywords()[-1] == "t_sum"
    assert kw.get_value("t_sum", 2) == "3.5"
    assert kw.get_value("t_sum", 0) == ""  # default empty
    kw.set_raw("t_count", 0, 9)
    assert kw.keywords()[-2:] == ["t_sum", "t_count"]
    assert kw.get_raw("t_count", 0) == 9
    with pytest.raises(kw.NotFoundError):
        kw.get_value("t_never", 0)
    with pytest.raises(ValueError, match="longer than 14"):
        kw.set_value("t_" + "x" * 13, 0, 1)
    assert "t_" + "x" * 12 not in kw.keywords()
    kw.load_definitions(examples / "keywords.nam", INSTRUMENTS)  # a new table
    assert "t_sum" not in kw.keywords()


def test_temporary_keyword_needs_a_table():
    with pytest.raises(kw.Error, match="No keyword table"):
        kw.set_value("t_x", 0, 1)
    assert kw.keywords() == []


def test_clear_reset_and_free(loaded):
    assert kw.get_value("OBJECT", 0) == "NGC 891"
    kw.clear()
    assert kw.get_value("OBJECT", 0) == ""  # blanked, not the default
    kw.reset_values()
    assert kw.get_value("OBJECT", 0) == "unknown"  # the default
    assert kw.layouts() != []
    kw.free()
    assert (kw.keywords(), kw.definitions(), kw.layouts()) == ([], [], [])
    with pytest.raises(kw.NotFoundError):
        kw.get_value("OBJECT", 0)


def test_copy_group(loaded):
    kw.copy_group(2, 7)
    assert kw.get_value("OBJECT", 7) == "Vega"
    assert kw.get_quality("OBJECT", 7) == kw.get_quality("OBJECT", 2)
    for source, destination in ((0, 400), (0, 500), (-1, 3)):
        with pytest.raises(ValueError, match="group number -?[0-9]+ is out of range 0 to 399"):
            kw.copy_group(source, destination)


def test_definitions_as_plain_objects(loaded):
    by_name = {d.keyword: d for d in kw.definitions() if d.group not in ("TAB", "COM")}
    exptime = by_name["EXPTIME"]
    assert exptime == kw.Definition("EXPTIME", "CAM", "EXP", "0.0", "exposure time [s]", kw.TYPE_REAL4,
                                    kw.REQUIRED)
    assert "datatype=<DataType.REAL4: -4>, optional=<Presence.REQUIRED: 0>" in repr(exptime)
    assert by_name["OBJECT"].datatype == 20 and type(by_name["OBJECT"].datatype) is int
    assert by_name["GAIN"].optional == kw.FIXED and by_name["CCDTEMP"].optional == kw.OPTIONAL
    assert by_name["INSTRUME"].datatype == 8 and by_name["SEQNUM"].datatype == kw.TYPE_NOWIDTH
    with pytest.raises(AttributeError):
        exptime.comment = "changed"  # frozen
    primary = kw.layout("PRIMARY")
    assert [d.keyword for d in primary.entries if d.is_commentary] == [" "]
    assert math.isclose(kw.get_float("GAIN", 0), 1.5)
