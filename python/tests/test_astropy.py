"""astropy objects in and out: the product as an HDUList in memory, its headers those of
kw.header and of kwtool's file, with the pipeline's images and the table's rows; and
values taken from an astropy Header or HDUList as from a file."""

from __future__ import annotations

import numpy as np
import pytest
from astropy.io import fits

import kw
from conftest import INSTRUMENTS, instrument_args, load_sample_text, store_snapshot, text_sources

PLACEMENT = {"primary": "PRIMARY", "extensions": ["FRAME"], "table": "LOG"}


def images(frames: int):
    return [np.arange(12, dtype=np.float32).reshape(3, 4) * frame for frame in range(1, frames + 1)]


def test_hdulist_is_the_product_kwtool_writes(examples, kwtool, tmp_path):
    out = tmp_path / "tool.fits"
    kwtool("write", *text_sources(examples), *instrument_args(), "--values", str(examples / "values.txt"),
           "--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG", "-o", str(out))
    frames = load_sample_text(examples)
    product = kw.hdulist(frames=frames, **PLACEMENT)
    assert [type(hdu).__name__ for hdu in product] == ["PrimaryHDU"] + ["ImageHDU"] * frames + ["BinTableHDU"]
    with fits.open(out) as by_tool:
        for number, (ours, theirs) in enumerate(zip(product, by_tool)):
            assert ours.header == theirs.header, number
        assert product[-1].data.tobytes() == by_tool[-1].data.tobytes()
    assert product[0].header == kw.header("PRIMARY", 0)
    for frame in range(1, frames + 1):
        assert product[frame].header == kw.header("FRAME", frame - 1, hdu="image")
        assert product[frame].data is None
    assert product[-1].header == kw.table_header("LOG", frames)
    table = product[-1].data
    assert list(table["FRAMENUM"]) == [1, 2, 3] and isinstance(table["EXPTIME"], np.ndarray)
    assert list(table["EXPTIME"]) == [30.0, 45.5, 2.0]
    assert kw.verify(product, **PLACEMENT) == []


@pytest.mark.parametrize("form", ["sequence", "mapping", "callable"])
def test_hdulist_takes_the_pipelines_images(examples, tmp_path, form):
    frames = load_sample_text(examples)
    arrays = images(frames)
    data = {"sequence": arrays, "mapping": {("FRAME", n + 1): a for n, a in enumerate(arrays)},
            "callable": lambda layout, frame: arrays[frame - 1]}[form]
    product = kw.hdulist(frames=frames, data=data, **PLACEMENT)
    for frame in range(1, frames + 1):
        hdu = product[frame]
        np.testing.assert_array_equal(hdu.data, arrays[frame - 1])
        layout_header = kw.header("FRAME", frame - 1, hdu="image")
        # The data's own structure (BITPIX, NAXISn), every other card the layout's.
        assert (hdu.header["BITPIX"], hdu.header["NAXIS"], hdu.header["NAXIS1"], hdu.header["NAXIS2"]) == (-32, 2, 4, 3)
        ours = [c for c in hdu.header.cards if not c.keyword.startswith(("BITPIX", "NAXIS"))]
        theirs = [c for c in layout_header.cards if not c.keyword.startswith(("BITPIX", "NAXIS"))]
        assert [c.image for c in ours] == [c.image for c in theirs]
    path = tmp_path / "with-data.fits"
    product.writeto(path)
    assert kw.verify(path, **PLACEMENT) == []
    with fits.open(path) as again:
        np.testing.assert_array_equal(again[2].data, arrays[1])


def test_hdulist_refuses_data_it_cannot_place(examples):
    frames = load_sample_text(examples)
    with pytest.raises(ValueError, match="one array per frame"):
        kw.hdulist(frames=frames, data=images(frames - 1), **PLACEMENT)
    with pytest.raises(TypeError, match="data is a sequence, a mapping or a callable"):
        kw.hdulist(frames=frames, data=3, **PLACEMENT)
    with pytest.raises(kw.NotFoundError):
        kw.hdulist(primary="NOPE")


@pytest.fixture
def raw_frames(examples):
    """The shipped raw frames as astropy opens them, and the values they give by file."""
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    counts = kw.load_fits_values(examples / "cam_raw.fits")
    by_file = store_snapshot()
    kw.reset_values()
    with fits.open(examples / "cam_raw.fits") as hdul:
        yield hdul, counts, by_file


def test_values_from_an_hdulist_are_those_of_its_file(raw_frames):
    hdul, counts, by_file = raw_frames
    assert kw.load_fits_values(hdul) == counts
    assert store_snapshot() == by_file


@pytest.mark.parametrize("header, index", [(0, 0), (1, 1), (np.int64(2), 2)])
def test_one_header_of_an_hdulist_or_a_file(raw_frames, examples, header, index):
    hdul, counts, _ = raw_frames
    assert kw.load_fits_values(hdul, header=header, group=7) == counts[index]
    from_list = store_snapshot(8)
    kw.reset_values()
    assert kw.load_fits_values(examples / "cam_raw.fits", header=header, group=7) == counts[index]
    assert store_snapshot(8) == from_list
    kw.reset_values()
    assert kw.load_fits_values(hdul[index].header, group=7) == counts[index]
    assert store_snapshot(8) == from_list


def test_extension_versions_pick_their_header(raw_frames, tmp_path):
    hdus = [fits.PrimaryHDU()]
    for ver, exptime in ((1, 10.0), (2, 20.0), (3, 30.0)):
        hdu = fits.ImageHDU(name="SCI", ver=ver)
        hdu.header["EXPTIME"] = exptime
        hdus.append(hdu)
    hdul = fits.HDUList(hdus)
    path = tmp_path / "versions.fits"
    hdul.writeto(path)
    for source in (hdul, path):
        kw.load_fits_values(source, header=("SCI", 2), group=4)
        assert kw.get("EXPTIME", 4) == 20.0
        kw.load_fits_values(source, header="SCI", group=4)  # the first SCI
        assert kw.get("EXPTIME", 4) == 10.0
    with pytest.raises(kw.LoadError, match=r"has no header \('SCI', 4\)"):
        kw.load_fits_values(hdul, header=("SCI", 4))
    with pytest.raises(TypeError, match="an astropy Header is one header"):
        kw.load_fits_values(hdul[1].header, header=1)


def test_a_header_that_fails_keeps_the_values(raw_frames):
    hdul, _, _ = raw_frames
    kw.set_value("OBJECT", 0, "before")
    before = store_snapshot()
    with pytest.raises(ValueError, match="group number 400"):
        kw.load_fits_values(hdul[0].header, group=400)
    with pytest.raises(TypeError, match="group is given with header only"):
        kw.load_fits_values(hdul, group=1)
    assert store_snapshot() == before
