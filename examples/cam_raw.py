"""Writes examples/cam_raw.fits: the three frames of CAM observation 42 as the camera's
acquisition system stores them, one header and image per frame (the primary header is
frame 1), with the values of examples/values.txt.

    /usr/bin/python3 examples/cam_raw.py [PATH]    (astropy; PATH defaults to
                                                   examples/cam_raw.fits)

The comments carry the raw values as the values file does: the hexadecimal token
before a card's last "x". ORIGIN, AIRMASS, COMMENT and HISTORY are no keywords of the
example table, and so are the structural keywords: kw skips them.
"""
import os
import sys

import numpy as np
from astropy.io import fits

FRAMES = [
    [("OBJECT", "NGC 891", "target name"),
     ("OBSERVER", "A. Observer", "observer"),
     ("TELESCOP", "Other telescope", "fixed: the default is written"),
     ("DATE-OBS", "2026-12-20T20:01:12", "start of the frame (UTC)"),
     ("EXPTIME", 30.0, "exposure time [s], raw in ms  7530x"),
     ("FILTER", "R", "filter name"),
     ("SHUTTER", True, "shutter opened"),
     ("FRAMENUM", 1, "frame number  1x"),
     ("SEQNUM", 17, "sequence number"),
     ("MJD-OBS", 61394.834166667, "modified Julian date"),
     ("CCDTEMP", -110.25, "detector temperature [C]  2B11x"),
     ("AIRMASS", 1.23, "not a keyword of this table: skipped")],
    [("OBJECT", "NGC 891", "target name"),
     ("TELESCOP", "Other telescope", "fixed: the default is written"),
     ("DATE-OBS", "2026-12-20T20:02:05", "start of the frame (UTC)"),
     ("EXPTIME", 45.5, "exposure time [s], raw in ms  B1BCx"),
     ("FILTER", "V", "filter name"),
     ("SHUTTER", True, "shutter opened"),
     ("FRAMENUM", 2, "frame number  2x"),
     ("SEQNUM", 18, "sequence number"),
     ("MJD-OBS", 61394.834780093, "modified Julian date"),
     ("CCDTEMP", -110.50, "detector temperature [C]  2B2Ax"),
     ("AIRMASS", 1.23, "not a keyword of this table: skipped")],
    [("OBJECT", "Vega", "target name"),
     ("TELESCOP", "Other telescope", "fixed: the default is written"),
     ("DATE-OBS", "2026-12-20T20:03:40", "start of the frame (UTC)"),
     ("EXPTIME", 2.0, "exposure time [s], raw in ms  7D0x"),
     ("FILTER", "B", "filter name"),
     ("SHUTTER", False, "shutter opened"),
     ("FRAMENUM", 3, "frame number  3x"),
     ("SEQNUM", 19, "sequence number"),
     ("MJD-OBS", 61394.835879630, "modified Julian date"),
     ("AIRMASS", 1.23, "not a keyword of this table: skipped")],
]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "cam_raw.fits")
    hdus = []
    for number, cards in enumerate(FRAMES, start=1):
        pixels = (np.arange(64, dtype=np.int16) * number).reshape(8, 8)
        hdu = fits.PrimaryHDU(pixels) if number == 1 else fits.ImageHDU(pixels)
        hdu.header["ORIGIN"] = ("CAM acquisition system", "who wrote the frame")
        for keyword, value, comment in cards:
            hdu.header[keyword] = (value, comment)
        hdu.header["COMMENT"] = "frame %d of CAM observation 42" % number
        hdu.header["HISTORY"] = "written by examples/cam_raw.py"
        hdus.append(hdu)
    fits.HDUList(hdus).writeto(path, overwrite=True)


if __name__ == "__main__":
    main()
