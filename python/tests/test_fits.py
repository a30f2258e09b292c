"""Headers as cards and as astropy Headers, and FITS files written in one call: the
shipped examples through the text route and the database routes, against the files
kwtool write makes from the same sources, as astropy reads them."""

from __future__ import annotations

import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
from dataclasses import dataclass
from typing import Callable, List

import pytest
from astropy.io import fits

import kw
from conftest import (INSTRUMENTS, assert_cards_are_those_of_file, assert_in_order, fixed_columns, instrument_args,
                      load_sample_text, logged_errors, names_files, sample_database, store_snapshot, text_sources)


@dataclass
class Route:
    """One way to load the sample data: kwtool's source options and the package's load."""

    source: List[str]
    load: Callable[[], None]


@pytest.fixture(params=["text", "sqlite", "postgres"])
def route(request, examples, kwtool) -> Route:
    if request.param == "text":
        return Route(text_sources(examples) + instrument_args(),
                     lambda: kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS))
    db = sample_database(request, request.param, kwtool, examples)
    return Route(["--db", *db.args(), *instrument_args()],
                 lambda: kw.load_database(INSTRUMENTS, server=db.server, database=db.database))


def load(route: Route, examples: pathlib.Path) -> int:
    route.load()
    return kw.load_values(examples / "values.txt")


# ---- Cards and Headers, header by header --------------------------------------------


def test_cards_are_those_kwtool_writes(route, examples, kwtool, tmp_path):
    out = tmp_path / "tool.fits"
    kwtool("write", *route.source, "--values", str(examples / "values.txt"),
           "--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG", "-o", str(out))
    frames = load(route, examples)
    assert frames == 3
    assert_cards_are_those_of_file(out, frames)


def test_headers_equal_what_astropy_reads(route, examples, kwtool, tmp_path):
    out = tmp_path / "tool.fits"
    kwtool("write", *route.source, "--values", str(examples / "values.txt"),
           "--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG", "-o", str(out))
    frames = load(route, examples)
    with fits.open(out) as hdul:
        primary = kw.header("PRIMARY", 0)
        assert isinstance(primary, fits.Header)
        assert primary == hdul[0].header
        assert primary["OBJECT"] == "NGC 891" and primary["EXPTIME"] == 30.0
        for frame in range(1, frames + 1):
            assert kw.header("FRAME", frame - 1, hdu="image") == hdul[frame].header, frame
        assert kw.table_header("LOG", frames) == hdul[frames + 1].header


def test_cards_follow_the_values_set(examples):
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    kw.set_value("OBJECT", 5, "M 31")
    kw.set_value("EXPTIME", 5, 12.5)
    cards = kw.cards("PRIMARY", 5)
    assert all(len(card) == 80 for card in cards)
    structural = [fits.Card.fromstring(card) for card in cards[:4]]
    assert [(c.keyword, c.value) for c in structural] == [("SIMPLE", True), ("BITPIX", 8), ("NAXIS", 0),
                                                          ("EXTEND", True)]
    assert "OBJECT  = 'M 31                ' / target name" + " " * 34 in cards
    assert "EXPTIME =                 12.5 / exposure time [s]" + " " * 30 in cards
    assert not any(card.startswith("OBSERVER") for card in cards)  # optional, no value
    # A table of no rows, and its structural cards.
    table = kw.table_header("LOG")
    assert (table["NAXIS1"], table["NAXIS2"], table["TFIELDS"]) == (20, 0, 4)


def test_structural_keyword_of_a_layout_replaces_its_card(broken_layout):
    cards = kw.cards("BROKEN", 0)  # SIMPLE belongs in a primary header
    assert [card[:8] for card in cards] == ["SIMPLE  ", "BITPIX  ", "NAXIS   ", "EXTEND  ", "ORIGIN  "]
    assert cards[0] == "SIMPLE  =                    T / conforms" + " " * 39


# ---- Writing a file in one call ---------------------------------------------------------


@pytest.mark.parametrize(
    "primary, extensions, table",
    [
        ("PRIMARY", ["FRAME"], "LOG"),
        ("PRIMARY", ["FRAME", "LOG"], None),  # two extensions per frame, in this order
        (None, ["FRAME"], None),  # an empty primary header
        (None, [], "LOG"),
    ],
)
def test_write_fits_makes_the_file_kwtool_makes(route, examples, kwtool, tmp_path, primary, extensions, table):
    args = ["--primary", primary] if primary else []
    for name in extensions:
        args += ["--extension", name]
    args += ["--table", table] if table else []
    kwtool("write", *route.source, "--values", str(examples / "values.txt"), *args, "-o", str(tmp_path / "tool.fits"))
    frames = load(route, examples)
    kw.write_fits(tmp_path / "package.fits", primary=primary, extensions=extensions, table=table, frames=frames)
    with fits.open(tmp_path / "tool.fits") as by_tool, fits.open(tmp_path / "package.fits") as by_package:
        assert len(by_package) == len(by_tool) == 1 + frames * len(extensions) + (1 if table else 0)
        for number, (ours, theirs) in enumerate(zip(by_package, by_tool)):
            assert ours.header == theirs.header, number
        if table:
            assert by_package[-1].data.tobytes() == by_tool[-1].data.tobytes()
            assert list(by_package[-1].data["FRAMENUM"]) == [1, 2, 3]


def test_write_fits_replaces_a_file_only_when_asked(examples, tmp_path):
    load_sample_text(examples)
    out = tmp_path / "out.fits"
    kw.write_fits(os.fsencode(out), primary="PRIMARY")
    earlier = out.read_bytes()
    kw.set_value("OBJECT", 0, "M 31")
    with pytest.raises(kw.FitsError, match=r"Cannot create .*out\.fits: FITS error: 1007: file exists"):
        kw.write_fits(out, primary="PRIMARY")
    assert out.read_bytes() == earlier
    kw.write_fits(str(out), primary="PRIMARY", overwrite=True)
    assert fits.getheader(out)["OBJECT"] == "M 31"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.fits"]


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o444, 0o666])
def test_write_fits_keeps_the_mode_of_the_file_it_replaces(examples, tmp_path, mode):
    load_sample_text(examples)
    out = tmp_path / "out.fits"
    kw.write_fits(out, primary="PRIMARY")
    mask = os.umask(0)
    os.umask(mask)
    assert out.stat().st_mode & 0o7777 == 0o666 & ~mask  # a new file: the umask's
    out.chmod(mode)
    kw.write_fits(out, primary="PRIMARY", overwrite=True)
    assert out.stat().st_mode & 0o7777 == mode


# ---- Failures ------------------------------------------------------------------------------


@pytest.fixture
def broken_layout(examples, tmp_path):
    """The sample data with a layout BROKEN whose SIMPLE card fits only a primary header."""
    definitions, layouts = names_files(
        tmp_path, examples,
        (examples / "keywords.def").read_text()
        + fixed_columns("CAM", "BAD", "001", "SIMPLE", "L", "C", "T", "conforms")
        + fixed_columns("CAM", "BAD", "002", "ORIGIN", "C20", "", "kw", "who wrote the file"),
        (examples / "layouts.def").read_text() + "CAM BROKEN               001 CAM BAD\n")
    kw.load_text(definitions, layouts, INSTRUMENTS)
    kw.load_values(examples / "values.txt")


def unknown_layout_cards(out):
    kw.cards("NO SUCH HEADER", 0)


def unknown_layout_header(out):
    kw.header("NO SUCH HEADER", 1, hdu="image")


def unknown_layout_table(out):
    kw.table_cards("NO SUCH HEADER", 3)


def unknown_layout_write(out):
    kw.write_fits(out, primary="PRIMARY", extensions=["FRAME", "NO SUCH HEADER"], overwrite=True)


def refused_card_in_cards(out):
    kw.cards("BROKEN", 0, hdu="image")


def refused_card_in_write(out):
    kw.write_fits(out, primary="PRIMARY", extensions=["FRAME", "BROKEN"], frames=3, overwrite=True)


def write_into_a_directory(out):
    kw.write_fits(out.parent, primary="PRIMARY", overwrite=True)


def write_into_a_missing_folder(out):
    kw.write_fits(out.parent / "missing" / "out.fits", primary="PRIMARY")


SIMPLE_REFUSED = ["FITS error: 1004: structural keyword does not fit the header"]


@pytest.mark.parametrize(
    "failing_call, error, messages",
    [
        (unknown_layout_cards, kw.NotFoundError, ["Unknown header id = NO SUCH HEADER"]),
        (unknown_layout_header, kw.NotFoundError, ["Unknown header id = NO SUCH HEADER"]),
        (unknown_layout_table, kw.NotFoundError, ["Unknown header id = NO SUCH HEADER"]),
        (unknown_layout_write, kw.NotFoundError, ["Unknown header id = NO SUCH HEADER"]),
        (refused_card_in_cards, kw.FitsError, ["Cannot write the cards of BROKEN for group 0: "] + SIMPLE_REFUSED),
        (refused_card_in_write, kw.FitsError, ["Cannot write ", "out.fits: "] + SIMPLE_REFUSED),
        (write_into_a_directory, kw.FitsError, ["Cannot create ", ": FITS error: 1010: not a regular file"]),
        (write_into_a_missing_folder, kw.FitsError, ["Cannot create ", "missing/out.fits: FITS error: 1009: "]),
    ],
    ids=lambda case: getattr(case, "__name__", None),
)
def test_failure_raises_the_library_messages_and_keeps_store_and_file(
        broken_layout, tmp_path, caplog, failing_call, error, messages):
    out = tmp_path / "out.fits"
    kw.write_fits(out, primary="PRIMARY")
    earlier = out.read_bytes()
    before = sorted(p.name for p in tmp_path.iterdir())
    kw.set_value("OBJECT", 0, "changed")
    store = store_snapshot()
    caplog.clear()
    with pytest.raises(error) as raised:
        failing_call(out)
    text = str(raised.value)
    assert_in_order(text, messages)
    # Why, as the library says it (KW_last_error): its first error, as logged, after the
    # package's line saying what failed; or the FITS layer's text when it refused the
    # file itself.
    assert logged_errors(caplog) == []  # raised, not logged at ERROR as well
    assert store_snapshot() == store
    assert out.read_bytes() == earlier
    assert sorted(p.name for p in tmp_path.iterdir()) == before


WRITE_UNDER_A_LIMIT = """
import sys, kw
examples = sys.argv[2]
kw.load_text(examples + "/keywords.nam", examples + "/layouts.nam", ["CAM", "SPC"])
frames = kw.load_values(examples + "/values.txt")
try:
    kw.write_fits(sys.argv[1], primary="PRIMARY", extensions=["FRAME"], table="LOG", frames=frames,
                  overwrite=True)
except kw.FitsError as e:
    print(e)
    sys.exit(3)
"""


def test_full_disk_keeps_the_earlier_file(examples, tmp_path):
    out = tmp_path / "out.fits"
    load_sample_text(examples)
    kw.write_fits(out, primary="PRIMARY")
    earlier = out.read_bytes()

    # A process whose files may not grow beyond 8000 bytes, as on a full disk: the new
    # file needs six blocks of 2880. SIGXFSZ is left at its default, as a shell leaves
    # it: Python ignores it itself, so the writes fail with EFBIG.
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8000, 8000))

    done = subprocess.run([sys.executable, "-c", WRITE_UNDER_A_LIMIT, str(out), str(examples)],
                          preexec_fn=limit_file_size, capture_output=True, text=True, timeout=120)
    assert done.returncode == 3, done.stdout + done.stderr
    assert f"Cannot write {out}: FITS error: " in done.stdout
    assert "File too large" in done.stdout
    assert out.read_bytes() == earlier
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.fits"]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda p: kw.cards("PRIMARY", 400), ValueError),
        (lambda p: kw.cards("PRIMARY", -1), ValueError),
        (lambda p: kw.cards("PRIMARY", 0, hdu="table"), ValueError),
        (lambda p: kw.cards(b"PRIMARY", 0), TypeError),
        (lambda p: kw.table_cards("LOG", 401), ValueError),
        (lambda p: kw.write_fits(p), ValueError),
        (lambda p: kw.write_fits(p, extensions="FRAME"), TypeError),
        (lambda p: kw.write_fits(p, primary="PRIMARY", frames=0), ValueError),
        (lambda p: kw.write_fits(p, primary="PRIMARY", frames=401), ValueError),
        (lambda p: kw.write_fits(str(p) + "\0", primary="PRIMARY"), ValueError),
    ],
)
def test_bad_arguments_are_refused_before_anything_is_written(examples, tmp_path, call, error):
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    with pytest.raises(error):
        call(tmp_path / "out.fits")
    assert list(tmp_path.iterdir()) == []


def test_header_without_astropy_says_what_is_missing(examples, monkeypatch):
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    for name in ("astropy", "astropy.io", "astropy.io.fits"):
        monkeypatch.setitem(sys.modules, name, None)  # import fails as if not installed
    for call in (lambda: kw.header("PRIMARY", 0), lambda: kw.table_header("LOG")):
        with pytest.raises(ImportError, match="needs astropy"):
            call()
    assert len(kw.cards("PRIMARY", 0)) == 12  # the cards need no astropy


# ---- Checksums and extension versions -------------------------------------------------


def test_write_fits_with_checksums_is_the_file_kwtool_writes(examples, kwtool, tmp_path):
    tool = tmp_path / "tool.fits"
    kwtool("write", *text_sources(examples), *instrument_args(), "--values", str(examples / "values.txt"),
           "--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG", "--checksum", "-o", str(tool))
    frames = load_sample_text(examples)
    out = tmp_path / "package.fits"
    kw.write_fits(out, primary="PRIMARY", extensions=["FRAME"], table="LOG", frames=frames, checksum=True)
    assert out.read_bytes() == tool.read_bytes()
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # astropy warns of a sum that does not fit
        with fits.open(out, checksum=True) as hdul:
            assert [h.verify_checksum() for h in hdul] == [1] * 5
            assert [h.verify_datasum() for h in hdul] == [1] * 5
            assert list(hdul[0].header)[-2:] == ["CHECKSUM", "DATASUM"]
    plain = tmp_path / "plain.fits"
    kw.write_fits(plain, primary="PRIMARY", extensions=["FRAME"], table="LOG", frames=frames)
    assert "CHECKSUM" not in fits.getheader(plain, 0)


def test_write_fits_numbers_extensions_that_share_a_name(kwtool, kwtool_path, tmp_path):
    generator = pathlib.Path(__file__).resolve().parents[2] / "tests" / "tools" / "kwtool" / "large_set.py"
    data = tmp_path / "set"
    subprocess.run([sys.executable, str(generator), str(data), "--frames", "3", "--extnames"], check=True,
                   capture_output=True)
    instruments = ["GAA", "GAB", "GAC", "GAD"]
    kw.load_text(data / "defs.nam", data / "layouts.nam", instruments)
    frames = kw.load_values(data / "values.txt")
    layouts = dict(primary="PRIMARY", extensions=["SCI", "ERR", "DQ"], table="TABLE", frames=frames)
    numbered, plain = tmp_path / "numbered.fits", tmp_path / "plain.fits"
    kw.write_fits(numbered, **layouts)
    kw.write_fits(plain, **layouts, extver=False)
    with fits.open(numbered) as hdul:
        assert hdul[("ERR", 2)].header["EXTVER"] == 2
        assert [h.header.get("EXTVER") for h in hdul[1:-1]] == [1, 1, 1, 2, 2, 2, 3, 3, 3]
        names = list(hdul[("DQ", 3)].header)
        assert names[names.index("EXTNAME") + 1] == "EXTVER"
    with fits.open(plain) as hdul:
        assert all("EXTVER" not in h.header for h in hdul)
    tool = tmp_path / "tool.fits"
    source = ["--defs", str(data / "defs.nam"), "--layouts", str(data / "layouts.nam")]
    for code in instruments:
        source += ["-i", code]
    placement = ["--primary", "PRIMARY", "--extension", "SCI", "--extension", "ERR", "--extension", "DQ",
                 "--table", "TABLE"]
    kwtool("write", *source, "--values", str(data / "values.txt"), *placement, "--no-extver", "-o", str(tool))
    assert plain.read_bytes() == tool.read_bytes()
    kwtool("write", *source, "--values", str(data / "values.txt"), *placement, "--force", "-o", str(tool))
    assert numbered.read_bytes() == tool.read_bytes()
    # verify expects the numbers where write puts them, as kwtool verify does, and with
    # extver=False holds the files of --no-extver.
    placement_kw = dict(primary="PRIMARY", extensions=["SCI", "ERR", "DQ"], table="TABLE")
    assert kw.verify(numbered, **placement_kw) == []
    assert kw.verify(plain, **placement_kw, extver=False) == []
    missing = kw.verify(plain, **placement_kw)
    assert {(f.rule, f.keyword) for f in missing} == {(236, "EXTVER")} and len(missing) == 9
    done = subprocess.run([kwtool_path, "verify", str(plain), *source, *placement, "--json"], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    tool_found = json.loads(done.stdout)["products"][0]["findings"]
    assert [(f["rule"], f["header"], f["text"]) for f in tool_found] == [(f.rule, f.header, f.text) for f in missing]
