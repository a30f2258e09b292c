"""Writes a FITS file with astropy, or prints the header cards of a FITS file as astropy reads them.

    header_cards.py write PATH   a primary header with strings, a long string, numbers,
                                 an undefined value, COMMENT and HISTORY; an image
                                 extension with data; a binary table with rows
    header_cards.py images PATH  images only: a primary header with data and blank cards
                                 before its END, image extensions of several BITPIX with
                                 data that ends inside a block or on its last byte, one of
                                 more than one block of cards, one without data
    header_cards.py cards PATH   for every header a line "hdu N", then each card image
                                 of 80 columns on a line of its own (a long string's
                                 CONTINUE cards included), END not printed
    header_cards.py values PATH  for every header a line "hdu N", then for each card of
                                 one image (a long string's aside) a line "card IMAGE"
                                 and a line "value KIND KEYWORD|TEXT": KIND is commentary,
                                 undefined, logical, integer, real or string, TEXT a
                                 string's value as astropy reads it
"""
import os
import sys

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from astropy_headers import print_headers  # noqa: E402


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


def images(path):
    primary = fits.PrimaryHDU(np.arange(35, dtype=np.int16).reshape(5, 7))
    primary.header["OBJECT"] = ("images", "a string")
    for _ in range(3):
        primary.header.append(fits.Card("", ""), bottom=True)
    cube = fits.ImageHDU(np.linspace(0.0, 1.0, 18).reshape(2, 3, 3), name="CUBE")
    whole = fits.ImageHDU(np.zeros(2880, dtype=np.uint8), name="WHOLE")
    long_header = fits.ImageHDU(np.ones((3, 961), dtype=np.float32), name="LONG")
    for n in range(60):
        long_header.header["KEY%d" % n] = (n * 1.5, "card %d" % n)
    long_header.header.append(fits.Card("", ""), bottom=True)
    empty = fits.ImageHDU(name="EMPTY")
    empty.header["COMMENT"] = "no data"
    wide = fits.ImageHDU(np.arange(5, dtype=np.int64), name="WIDE")
    fits.HDUList([primary, cube, whole, long_header, empty, wide]).writeto(path)


def card_images(card):
    image = card.image
    return [image[start:start + 80] for start in range(0, len(image), 80)]


def cards(path):
    print_headers(path, card_images)


def value_kind(card):
    value = card.value
    if card.keyword in ("", "COMMENT", "HISTORY"):
        return "commentary"
    if isinstance(value, fits.card.Undefined):
        return "undefined"
    for kind, python_type in (("logical", bool), ("integer", int), ("real", float), ("string", str)):
        if isinstance(value, python_type):
            return kind
    return "other"


def value_lines(card):
    if len(card.image) != 80:
        return []
    kind = value_kind(card)
    return ["card " + card.image, "value %s %s|%s" % (kind, card.keyword, card.value if kind == "string" else "")]


def values(path):
    print_headers(path, value_lines)


if __name__ == "__main__":
    {"write": write, "images": images, "cards": cards, "values": values}[sys.argv[1]](sys.argv[2])
