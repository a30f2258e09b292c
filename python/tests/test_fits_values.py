"""Values read from the headers of FITS files: a file astropy writes read as astropy
reads it, the shipped raw frames against kwtool write --values-fits, one header by
number or extension name, and failures that leave the values as they were."""

from __future__ import annotations

import gzip
import logging
import os
import subprocess
import sys

import numpy as np
import pytest
from astropy.io import fits

import kw
from conftest import (INSTRUMENTS, assert_cards_are_those_of_file, assert_in_order, fixed_columns, instrument_args,
                      names_files, store_snapshot, text_sources)

# The table of the test file: keyword, type text, optional code, kw's data type.
TABLE = [
    ("OBJECT", "C20", "", 20),
    ("LONGSTR", "C68", "", 68),
    ("FILENAME", "C", "", kw.TYPE_NOWIDTH),
    ("EXPTIME", "R8", "", kw.TYPE_REAL8),
    ("RA", "R8", "", kw.TYPE_REAL8),
    ("DEC", "R8", "", kw.TYPE_REAL8),
    ("FLAGGED", "L", "", kw.TYPE_LOGICAL),
    ("NCOMBINE", "I4", "", kw.TYPE_INTEGER),
    ("BIGINT", "I4", "", kw.TYPE_INTEGER),
    ("UNDEF", "R8", "Y", kw.TYPE_REAL8),
]
DATATYPE = {name: datatype for name, _, _, datatype in TABLE}
LONG_TEXT = "a string too long for one card, which astropy continues over CONTINUE cards to its end"


@pytest.fixture
def raw_table(examples, tmp_path):
    """Definitions of the test file's keywords for instrument TST, in one layout RAW."""
    folder = tmp_path / "table"
    folder.mkdir()
    definitions = "".join(fixed_columns("TST", "RAW", f"{n:03d}", name, kind, optional, "", f"{name.lower()} value")
                          for n, (name, kind, optional, _) in enumerate(TABLE, start=1))
    keywords, layouts = names_files(folder, examples, definitions, "TST RAW                  001 TST RAW\n")
    kw.load_text(keywords, layouts, ["TST"])


@pytest.fixture
def raw_file(tmp_path):
    """A primary header, an image extension SCI and a binary table, as astropy writes
    them; the long reals are card images as CFITSIO and Fortran writers make them."""
    primary = fits.PrimaryHDU()
    header = primary.header
    header["OBJECT"] = ("O'Hara  field  ", "a quote and blanks")
    header["LONGSTR"] = (LONG_TEXT, "continued")
    header["FILENAME"] = ("raw 'one'.fits", "written by kw as it stands")
    header["EXPTIME"] = (30.5, "exposure time [s], raw in ms  7722x")
    header.append(fits.Card.fromstring("RA      = 2.260000000000000E+02 / a real of 21 characters"))
    header.append(fits.Card.fromstring("DEC     = -0.16011853650000000D+07 / a Fortran real"))
    header["FLAGGED"] = (True, "a logical")
    header["NCOMBINE"] = (42, "an integer")
    header["BIGINT"] = (2**40, "an integer of more than 32 bits")
    header["UNDEF"] = (None, "an undefined value")
    header["ORIGIN"] = ("no keyword of the table", "skipped")
    header["COMMENT"] = "OBJECT  = 'a comment card'"
    header["HISTORY"] = "EXPTIME = 99.0"
    image = fits.ImageHDU(np.arange(12, dtype=np.int16).reshape(3, 4), name="SCI")
    image.header["OBJECT"] = ("Vega", "target")
    image.header["EXPTIME"] = (2.0, "exposure time [s], raw in ms  7D0x")
    image.header["FLAGGED"] = (False, "a logical")
    table = fits.BinTableHDU.from_columns(
        [fits.Column(name="EXPTIME", format="E", array=np.array([1.5, 2.5]))], name="LOG")
    path = tmp_path / "raw.fits"
    fits.HDUList([primary, image, table]).writeto(path)
    return path


def as_astropy_reads(text: str, datatype: int):
    """A value text that kw stored, as the Python value astropy gives its card."""
    if text == "":
        return None  # undefined
    if datatype in (kw.TYPE_REAL4, kw.TYPE_REAL8):
        return float(text.replace("D", "E"))
    if datatype == kw.TYPE_INTEGER:
        return int(text)
    if datatype == kw.TYPE_LOGICAL:
        return {"T": True, "F": False}[text]
    if datatype == kw.TYPE_NOWIDTH:
        assert text[0] == text[-1] == "'", text  # kept quoted, to go out as a string
        return text[1:-1].replace("''", "'")
    return text


# ---- Values as astropy reads them ---------------------------------------------------


def test_every_header_gives_the_values_astropy_reads(raw_table, raw_file):
    counts = kw.load_fits_values(raw_file)
    with fits.open(raw_file) as hdul:
        assert len(counts) == len(hdul) == 3
        for number, hdu in enumerate(hdul):  # header n + 1: group number n
            present = [name for name in DATATYPE if name in hdu.header]
            assert counts[number] == len(present), number
            for name in present:
                value = kw.get_value(name, number)
                assert as_astropy_reads(value, DATATYPE[name]) == hdu.header[name], (number, name, value)
                assert kw.get_quality(name, number) == (0 if value == "" else 1), (number, name)
    # Numbers as written, whole; strings as FITS means them; the raw value of a comment.
    assert [kw.get_value(name, 0) for name in ("RA", "DEC", "BIGINT", "FLAGGED", "OBJECT", "FILENAME")] == [
        "2.260000000000000E+02", "-0.16011853650000000D+07", "1099511627776", "T", "O'Hara  field",
        "'raw ''one''.fits'"]
    assert kw.get_value("LONGSTR", 0) == LONG_TEXT
    assert (kw.get_raw("EXPTIME", 0), kw.get_raw("EXPTIME", 1)) == (0x7722, 0x7D0)
    assert kw.get_value("OBJECT", 2) == ""  # the table's header holds none: the default


def test_values_written_back_through_kw_read_as_the_original(raw_table, raw_file):
    kw.load_fits_values(raw_file)
    with fits.open(raw_file) as hdul:
        for number, kind in ((0, "primary"), (1, "image")):
            original, written = hdul[number].header, kw.header("RAW", number, hdu=kind)
            for name in DATATYPE:
                if name not in original or original[name] is None:
                    continue
                if name == "LONGSTR":  # the header writer puts out 68 characters of a string
                    assert written[name] == original[name][:68]
                else:
                    assert written[name] == original[name], (number, name)
            assert "UNDEF" not in written  # optional and without a value


def test_shipped_raw_frames_give_the_cards_kwtool_writes(examples, kwtool, tmp_path):
    out = tmp_path / "tool.fits"
    raw = examples / "cam_raw.fits"
    kwtool("write", *text_sources(examples), *instrument_args(), "--values-fits", str(raw),
           "--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG", "-o", str(out))
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    counts = kw.load_fits_values(os.fspath(raw).encode())
    frames = len(counts)
    assert frames == 3 and all(count > 0 for count in counts)
    assert_cards_are_those_of_file(out, frames)


# ---- One header ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "header, group, index",
    [
        (0, None, 0),  # the primary header, as astropy counts; group number 0 by default
        (1, 7, 1),
        (np.int64(1), np.int32(7), 1),  # numpy's integers as ints
        ("SCI", 7, 1),
        (" sci ", 399, 1),  # as astropy finds an extension: letter case and blanks aside
        (("SCI", 1), 7, 1),  # EXTNAME and EXTVER: without an EXTVER card a header has 1
        (2, 5, 2),  # the table's header: no keyword of the table
    ],
)
def test_one_header_into_one_group(raw_table, raw_file, header, group, index):
    kw.set_value("OBJECT", 1, "kept")
    stored = kw.load_fits_values(raw_file, header=header, **({} if group is None else {"group": group}))
    group = 0 if group is None else group
    with fits.open(raw_file) as hdul:
        original = hdul[index].header
    present = [name for name in DATATYPE if name in original]
    assert stored == len(present)
    for name in present:
        assert as_astropy_reads(kw.get_value(name, group), DATATYPE[name]) == original[name], name
    assert kw.get_value("OBJECT", 1) == "kept"
    assert kw.get_value("OBJECT", group) == ("Vega" if index == 1 else "O'Hara  field" if index == 0 else "")


def test_headers_past_the_400th_are_left_with_a_warning(raw_table, tmp_path, caplog):
    path = tmp_path / "many.fits"
    hdus = [fits.PrimaryHDU()] + [fits.ImageHDU() for _ in range(401)]
    hdus[399].header["NCOMBINE"] = 400  # header 400: group number 399
    hdus[400].header["NCOMBINE"] = 401
    fits.HDUList(hdus).writeto(path)
    caplog.set_level(logging.WARNING, logger="kw")
    counts = kw.load_fits_values(path)
    assert len(counts) == 400 and counts[-1] == 1
    assert kw.get_value("NCOMBINE", 399) == "400"
    assert [r.getMessage() for r in caplog.records] == [
        f"{path} has 402 headers; values are read from the first 400 only"]


# ---- Failures -----------------------------------------------------------------------------


@pytest.fixture
def loaded(raw_table, raw_file):
    """Values of the test file's table already in the store."""
    kw.load_fits_values(raw_file, header=1, group=3)
    kw.set_value("OBJECT", 0, "before")
    kw.set_raw("NCOMBINE", 1, 5)
    return store_snapshot()


@pytest.mark.parametrize(
    "name, args, messages",
    [
        ("missing.fits", {}, ["Cannot open FITS file ", "missing.fits: FITS error: 104: "]),
        ("missing.fits", {"header": 0}, ["Cannot open FITS file ", "missing.fits: FITS error: 104: "]),
        ("text.fits", {}, ["Cannot open FITS file ", "text.fits: FITS error: "]),
        ("raw.fits", {"header": 3}, ["raw.fits has no header 3 (3 headers, numbered from 0)"]),
        ("raw.fits", {"header": "ERR", "group": 2}, ["raw.fits has no header whose EXTNAME is 'ERR' (3 headers)"]),
        ("raw.fits", {"header": ("SCI", 2)}, ["raw.fits has no header whose EXTNAME is 'SCI' and EXTVER 2 (3 headers)"]),
    ],
)
def test_failure_raises_the_library_messages_and_keeps_the_values(loaded, raw_file, caplog, name, args, messages):
    (raw_file.parent / "text.fits").write_text("SIMPLE  = not really a FITS file\n")
    with pytest.raises(kw.LoadError) as raised:
        kw.load_fits_values(raw_file.parent / name, **args)
    assert_in_order(str(raised.value), messages)
    assert store_snapshot() == loaded


def damaged(raw: bytes):
    """The raw file damaged as files are on their way: the header of the table
    overwritten, a misspelt XTENSION, the file cut inside its second header, bytes after
    its last header, its last data cut short."""
    starts = [at for at in range(0, len(raw), 2880) if raw[at:at + 8] in (b"SIMPLE  ", b"XTENSION")]
    assert len(starts) == 3
    return {
        "damaged_block": (raw[:starts[2]] + b"~" * 2880 + raw[starts[2] + 2880:], "bytes after header 2 and its data"),
        "misspelt_xtension": (raw[:starts[1]] + b"XTENSIOM" + raw[starts[1] + 8:], "bytes after header 1 and its data"),
        "second_header_cut": (raw[:starts[1] + 1000], "the 1000 bytes after header 1"),
        "bytes_after_the_last_header": (raw + b"\n", "the 1 byte after header 3"),
        "data_cut_short": (raw[:-100], "ends inside the data of header 3"),
    }


@pytest.mark.parametrize("case", ["damaged_block", "misspelt_xtension", "second_header_cut",
                                  "bytes_after_the_last_header", "data_cut_short"])
@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("args", [{}, {"header": 0}])
def test_file_that_is_not_whole_stores_nothing(loaded, raw_file, case, compressed, args):
    data, where = damaged(raw_file.read_bytes())[case]
    path = raw_file.parent / (case + ".fits" + (".gz" if compressed else ""))
    path.write_bytes(gzip.compress(data) if compressed else data)
    with pytest.raises(kw.LoadError) as raised:
        kw.load_fits_values(path, **args)
    assert_in_order(str(raised.value), [f"Cannot open FITS file {path}: FITS error: 1012: not a whole FITS file (",
                                        where])
    assert store_snapshot() == loaded


def test_compressed_file_gives_the_values_of_the_file_it_holds(raw_table, raw_file):
    counts = kw.load_fits_values(raw_file)
    values = store_snapshot()
    kw.reset_values()
    compressed = raw_file.parent / "raw.fits.gz"
    with fits.open(raw_file) as hdul:
        hdul.writeto(compressed)  # astropy compresses a name ending in .gz
    assert compressed.read_bytes()[:2] == b"\x1f\x8b"
    assert kw.load_fits_values(compressed) == counts
    assert store_snapshot() == values
    assert kw.load_fits_values(compressed, header="SCI", group=7) == counts[1]


READ_A_FIFO = """
import os, sys, kw
sys.path.insert(0, sys.argv[3])
from conftest import store_snapshot
kw.load_text(sys.argv[1] + "/keywords.nam", sys.argv[1] + "/layouts.nam", ["TST"])
kw.set_value("OBJECT", 0, "before")
before = store_snapshot()
for args in ({}, {"header": 0}, {"header": "SCI"}):
    try:
        kw.load_fits_values(sys.argv[2], **args)
    except kw.LoadError as e:
        print(e)
    assert store_snapshot() == before, "the values changed"
"""


def test_fifo_is_refused_before_it_is_read(raw_table, tmp_path):
    # Without a writer, a reader of the FIFO would wait for ever, the store's lock held:
    # the load runs in a process of its own, which a bound ends if it waits.
    fifo = tmp_path / "raw.fits"
    os.mkfifo(fifo)
    done = subprocess.run(
        [sys.executable, "-c", READ_A_FIFO, str(tmp_path / "table"), str(fifo), os.path.dirname(__file__)],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.split("\n") == [
        f"Cannot open FITS file {fifo}: FITS error: 1010: not a regular file ({fifo} is a FIFO; only a regular "
        "file is read)"] * 3 + [""]


READ_FAILING_PART_OF_THE_WAY = """
import sys, kw
sys.path.insert(0, sys.argv[3])
from conftest import store_snapshot
kw.load_text(sys.argv[1] + "/keywords.nam", sys.argv[1] + "/layouts.nam", ["TST"])
kw.set_value("OBJECT", 0, "before")
kw.set_value("OBJECT", 5, "before too")
kw.set_raw("EXPTIME", 1, 9)
before = store_snapshot(8)
try:
    kw.load_fits_values(sys.argv[2])
except kw.LoadError as e:
    print(e)
    assert store_snapshot(8) == before, "the values changed"
    sys.exit(3)
"""


def test_failure_in_a_later_header_keeps_no_value_of_the_file(raw_table, raw_file, tmp_path):
    # The FITS layer fails its third count of a header's cards: headers 1 and 2 were
    # read before header 3 failed.
    env = {**os.environ, "KW_TEST_FAILING_NUM_CARDS": "3"}
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), os.environ["KW_FAILING_FITS"]]))
    done = subprocess.run(
        [sys.executable, "-c", READ_FAILING_PART_OF_THE_WAY, str(tmp_path / "table"), str(raw_file),
         os.path.dirname(__file__)],
        env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 3, done.stdout + done.stderr
    # The first error of the library's load of the file (KW_last_error).
    assert done.stdout.split("\n")[:1] == [
        "KW_load_fits_values: Error counting the cards of the current header: FITS error: 1001: "
        "not an open FITS handle (0)"]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda p: kw.load_fits_values(p, header=-1), ValueError),
        (lambda p: kw.load_fits_values(p, header=-2), ValueError),
        (lambda p: kw.load_fits_values(p, header=("", 1)), ValueError),
        (lambda p: kw.load_fits_values(p, header=("SCI",)), TypeError),
        (lambda p: kw.load_fits_values(p, header=("SCI", "1")), TypeError),
        (lambda p: kw.load_fits_values(p, header=np.bool_(True)), TypeError),
        (lambda p: kw.load_fits_values(p, header="  "), ValueError),
        (lambda p: kw.load_fits_values(p, header=1, group=400), ValueError),
        (lambda p: kw.load_fits_values(p, header=1, group=-1), ValueError),
        (lambda p: kw.load_fits_values(str(p) + "\0"), ValueError),
        (lambda p: kw.load_fits_values(p, group=1), TypeError),  # a group number belongs to one header
        (lambda p: kw.load_fits_values(p, header=True), TypeError),
        (lambda p: kw.load_fits_values(p, header=1.0), TypeError),
        (lambda p: kw.load_fits_values(p, header=b"SCI"), TypeError),
        (lambda p: kw.load_fits_values(p, 1), TypeError),  # header and group are keywords only
    ],
)
def test_bad_arguments_are_refused_before_the_file_is_read(loaded, raw_file, call, error):
    with pytest.raises(error):
        call(raw_file)
    assert store_snapshot() == loaded
