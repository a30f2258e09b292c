"""The library's checks through the package: the findings of values about to be
written, logged as kwtool write reports them or refused with strict=True, and verify's
findings of a file or an HDUList, side by side with kwtool write and kwtool verify on
the shipped examples and on a values file of bad values."""

from __future__ import annotations

import json
import logging
import os
import subprocess

import pytest
from astropy.io import fits

import kw
from conftest import INSTRUMENTS, instrument_args, load_sample_text, store_snapshot, text_sources

PLACEMENT = {"primary": "PRIMARY", "extensions": ["FRAME"], "table": "LOG"}
PLACEMENT_ARGS = ["--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG"]

# Values of the camera that the writers write other than meant, each of another rule,
# and one value bad in five frames (three are reported per keyword, then a count).
BAD_VALUES = """CAM observation 43, frame 1
OBJECT  = \u00d8rsted field         / target name
EXPTIME = abc                  / exposure time [s]
SHUTTER = yes                  / shutter opened
FILTER  = a long filter name   / filter name
FRAMENUM=                  1.5 / frame number  1x
MJD-OBS =               1e9999 / modified Julian date
""" + "".join(f"CAM observation 43, frame {n}\nEXPTIME = abc                  / exposure time [s]\n"
              for n in range(2, 6))


@pytest.fixture
def bad_values(tmp_path):
    path = tmp_path / "bad.txt"
    path.write_text(BAD_VALUES, encoding="utf-8")
    return path


def kwtool_run(kwtool_path, *args):
    """kwtool's output and its messages, whatever its exit status."""
    done = subprocess.run([kwtool_path, *args], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def records(caplog, levels=(logging.WARNING, logging.ERROR)):
    letters = {logging.WARNING: "W", logging.ERROR: "E"}
    return [f"{letters[r.levelno]} {r.getMessage()}" for r in caplog.records if r.name == "kw" and r.levelno in levels]


def verify_json_findings(kwtool_path, examples, path):
    status, out, err = kwtool_run(kwtool_path, "verify", str(path), *text_sources(examples), *instrument_args(),
                                  *PLACEMENT_ARGS, "--json")
    assert status in (0, 1), err
    products = json.loads(out)["products"]
    assert len(products) == 1 and products[0]["readable"], out
    return products[0]["findings"]


def as_json(found):
    """kw.Finding as kwtool verify --json gives a finding."""
    return [{"rule": f.rule, "name": f.name, "severity": f.severity, "header": f.header, "extname": f.extname, "keyword": f.keyword,
             "value": f.value, "text": f.text} for f in found]


# ---- Before writing ---------------------------------------------------------------------


@pytest.mark.parametrize("values", ["examples", "bad"])
def test_write_fits_reports_what_kwtool_write_reports(examples, kwtool_path, bad_values, tmp_path, caplog, values):
    source = examples / "values.txt" if values == "examples" else bad_values
    status, out, err = kwtool_run(kwtool_path, "write", *text_sources(examples), *instrument_args(), "--values",
                                  str(source), *PLACEMENT_ARGS, "-o", str(tmp_path / "tool.fits"))
    assert status == 0, err
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    frames = kw.load_values(source)
    caplog.set_level(logging.WARNING, logger="kw")
    caplog.clear()
    kw.write_fits(tmp_path / "package.fits", frames=frames, **PLACEMENT)
    # Every line kwtool gives at its default level (its findings, three per keyword and
    # layout and a count of the rest, and the writers' own messages), in its order.
    assert records(caplog) == [line for line in err.splitlines() if line[:2] in ("W ", "E ")]
    found = kw.product_findings(frames=frames, **PLACEMENT)
    assert out.endswith(f", {len(found)} finding{'' if len(found) == 1 else 's'}\n"), out
    if values == "bad":
        assert {f.rule for f in found} == {101, 102, 103, 104, 106, 107, 109, 113}
        assert any(line.endswith("keyword EXPTIME: 2 more findings") for line in records(caplog))
    else:
        assert found == []


def test_findings_carry_their_rules(examples, bad_values):
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    kw.load_values(bad_values)
    found = {f.keyword: f for f in kw.findings("PRIMARY", 0)}
    exptime = found["EXPTIME"]
    assert (exptime.rule, exptime.name, exptime.severity, exptime.header, exptime.frame, exptime.layout,
            exptime.extname, exptime.value) == (102, "value-not-number", "W", None, 1, "PRIMARY", None, "abc")
    assert exptime.text == "not a number; the card gets 0.0"
    assert str(exptime) == "header PRIMARY, frame 1, keyword EXPTIME, value 'abc': not a number; the card gets 0.0"
    assert (found["SHUTTER"].rule, found["SHUTTER"].severity) == (104, "E")
    assert (found["FILTER"].rule, found["OBJECT"].rule) == (106, 107)
    assert [f.rule for f in kw.findings("FRAME", 4)] == [109, 109, 102]  # frame 5: its own values only
    assert [f.frame for f in kw.table_findings("LOG", 2)] == [1, 2, 2]
    kw.reset_values()
    assert kw.findings("PRIMARY", 0) == [] or {f.rule for f in kw.findings("PRIMARY", 0)} == {109}


@pytest.mark.parametrize(
    "call",
    [
        lambda out: kw.cards("PRIMARY", 0, strict=True),
        lambda out: kw.header("FRAME", 1, hdu="image", strict=True),
        lambda out: kw.table_cards("LOG", 3, strict=True),
        lambda out: kw.write_fits(out, frames=3, overwrite=True, strict=True, **PLACEMENT),
        lambda out: kw.hdulist(frames=3, strict=True, **PLACEMENT),
    ],
)
def test_strict_raises_the_findings_and_writes_nothing(examples, tmp_path, caplog, call):
    load_sample_text(examples)
    out = tmp_path / "out.fits"
    kw.write_fits(out, frames=3, **PLACEMENT)
    earlier = out.read_bytes()
    kw.set_value("EXPTIME", 1, "abc")  # frame 2
    kw.set_value("SHUTTER", 0, "yes")
    store = store_snapshot()
    caplog.set_level(logging.DEBUG, logger="kw")
    caplog.clear()
    with pytest.raises(kw.ValidationError) as raised:
        call(out)
    error = raised.value
    assert isinstance(error, ValueError) and error.findings
    assert all(isinstance(f, kw.Finding) for f in error.findings)
    assert str(error) == "\n".join(str(f) for f in error.findings)
    assert {f.rule for f in error.findings} <= {102, 104, 113}
    assert records(caplog) == []  # raised, not logged as well
    assert out.read_bytes() == earlier
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.fits"]
    assert store_snapshot() == store


def test_cards_log_each_finding_at_warning(examples, caplog):
    load_sample_text(examples)
    kw.set_value("EXPTIME", 0, "abc")
    caplog.set_level(logging.WARNING, logger="kw")
    cards = kw.cards("PRIMARY", 0)
    assert "EXPTIME =                  0.0 / exposure time [s]" + " " * 30 in cards  # the writer's 0.0
    assert records(caplog) == ["W header PRIMARY, frame 1, keyword EXPTIME, value 'abc': not a number; the card "
                               "gets 0.0"]
    caplog.clear()
    assert kw.header("PRIMARY", 0, strict=False)["EXPTIME"] == 0.0
    assert len(records(caplog)) == 1


# ---- Verifying files ---------------------------------------------------------------------


@pytest.mark.filterwarnings("ignore::astropy.io.fits.verify.VerifyWarning")  # astropy mends SHUTTER = yes
@pytest.mark.parametrize("values", ["examples", "bad", "damaged"])
def test_verify_gives_what_kwtool_verify_gives(examples, kwtool_path, bad_values, tmp_path, values):
    path = tmp_path / "product.fits"
    source = bad_values if values == "bad" else examples / "values.txt"
    status, _, err = kwtool_run(kwtool_path, "write", *text_sources(examples), *instrument_args(), "--values",
                                str(source), *PLACEMENT_ARGS, "-o", str(path))
    assert status == 0, err
    if values == "damaged":  # a file another program changed: astropy writes it again
        with fits.open(path) as hdul:
            hdul[0].header["EXPTIME"] = "thirty"
            hdul[0].header["STRANGER"] = 1
            del hdul[1].header["FRAMENUM"]
            hdul[2].header["GAIN"] = 2.5
            hdul.writeto(tmp_path / "changed.fits")
        path = tmp_path / "changed.fits"
    expected = verify_json_findings(kwtool_path, examples, path)
    load_sample_text(examples)
    assert as_json(kw.verify(path, **PLACEMENT)) == expected
    assert as_json(kw.verify(os.fsencode(path), **PLACEMENT)) == expected
    with fits.open(path) as hdul:
        from_memory = kw.verify(hdul, **PLACEMENT)
    assert all(f.source == str(path) for f in from_memory)
    if values == "bad":
        # astropy mends a card it cannot parse when it gives the header (SHUTTER = yes
        # becomes the string 'yes'): the HDUList holds what astropy made of the file.
        assert [f.rule for f in from_memory if f.keyword == "SHUTTER"] == [207, 207]
        from_memory = [f for f in from_memory if f.keyword != "SHUTTER"]
        expected = [f for f in expected if f["keyword"] != "SHUTTER"]
    assert as_json(from_memory) == expected
    if values == "examples":
        assert expected == []
    else:
        assert expected, "no finding to compare"
    if values == "damaged":
        assert {f["rule"] for f in expected} >= {201, 202, 207, 213}


def test_verify_in_layout_order_and_its_failures(examples, tmp_path):
    load_sample_text(examples)
    path = tmp_path / "product.fits"
    kw.write_fits(path, frames=3, **PLACEMENT)
    with fits.open(path) as hdul:
        cards = hdul[0].header.cards
        hdul[0].header.set("OBJECT", cards["OBJECT"].value, cards["OBJECT"].comment, after="EXTEND")
        hdul.writeto(tmp_path / "reordered.fits")
        assert kw.verify(hdul, **PLACEMENT) == []  # only a keyword's place changed
        assert [f.rule for f in kw.verify(hdul, order=True, **PLACEMENT)] == [215]
        # Without the table the last header is one too many: no image extension.
        assert [f.rule for f in kw.verify(hdul, primary="PRIMARY", extensions=["FRAME"])] == [228]
    with pytest.raises(kw.FitsError, match=r"Cannot open .*missing\.fits: FITS error: 104"):
        kw.verify(tmp_path / "missing.fits", **PLACEMENT)
    with pytest.raises(kw.NotFoundError, match="Unknown header id = NOPE"):
        kw.verify(path, primary="NOPE")
    with pytest.raises(ValueError, match="nothing to write"):
        kw.verify(path)
