"""Writes a FITS file with astropy, or prints the header cards of a FITS file as astropy reads them.

    header_cards.py write PATH   a primary header with strings, a long string, numbers,
                                 an undefined value, COMMENT and HISTORY; an image
                                 extension with data; a binary table with rows
    header_cards.py cards PATH   for every header a line "hdu N", then each card image
                                 of 80 columns on a line of its own (a long string's
                                 CONTINUE cards included), END not printed
"""
import sys

import numpy as np
from astropy.io import fits

from astropy_headers import print_headers


def write(path):
    primary = fits.PrimaryHDU()
    header = primary.header
    header["OBJECT"] = ("O'Hara  field  ", "a quote and blanks")
    header["LONGSTR"] = ("a string far too long for one card, so astropy continues it "
                         "over CONTINUE cards until every word of it is written", "long")
    header["EXPTIME"] = (1.2345678901234567e-10, "a real of 21 characters")
    header["GAIN"] = (226.0, "a real")
    header["FLAGGED"] = (True, "a logical")
    header["NCOMBINE"] = (42, "an integer")
    header["UNDEF"] = (None, "an undefined value")
    header["COMMENT"] = "a comment card"
    header["HISTORY"] = "written by astropy"
    header.append(fits.Card("", "a blank-keyword card"))
    image = fits.ImageHDU(np.arange(12, dtype=np.int16).reshape(3, 4), name="SCI")
    image.header["BUNIT"] = ("DN", "data unit")
    table = fits.BinTableHDU.from_columns(
        [fits.Column(name="EXPTIME", format="E", unit="s", array=np.array([1.5, 2.5, 3.5])),
         fits.Column(name="NAME", format="8A", array=np.array(["a", "bb", "ccc"]))],
        name="LOG")
    fits.HDUList([primary, image, table]).writeto(path)


def card_images(card):
    image = card.image
    return [image[start:start + 80] for start in range(0, len(image), 80)]


def cards(path):
    print_headers(path, card_images)


if __name__ == "__main__":
    {"write": write, "cards": cards}[sys.argv[1]](sys.argv[2])
