"""Writes a FITS file with astropy, or prints the keyword values of a FITS file as astropy reads them.

    fits_values.py write PATH    a primary header of values as astropy writes them:
                                 strings with quotes and blanks, a long string over
                                 CONTINUE cards, long integers and reals, a D exponent,
                                 T, an undefined value, COMMENT and HISTORY
    fits_values.py values PATH   for every header a line "hdu N", then "KEY=value" with
                                 the repr of each keyword's value (commentary cards left
                                 out); a warning of astropy fails the run
    fits_values.py chains PATH   a primary header of one long string with a long comment,
                                 as astropy continues both over CONTINUE cards
    fits_values.py fixed PATH    the values of the primary header as astropy reads them
                                 once verify("fix") has mended its cards: "KEY=value" as
                                 values prints them, then "warning: " and the text of
                                 each warning it gave
"""
import os
import sys
import warnings

from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from astropy_headers import print_headers  # noqa: E402


def write(path):
    header = fits.Header()
    header["OBJECT"] = ("O'Hara  field  ", "a quote and blanks")
    header["LEADING"] = ("  two leading blanks", "leading blanks stay")
    header["LONGSTR"] = ("a string too long for one card, so that astropy continues it over "
                         "CONTINUE cards", "long")
    header["BIGINT"] = (10**25, "an integer of 26 digits")
    header["NEGINT"] = (-2**70, "a negative integer of 22 characters")
    header["EXPTIME"] = (1.2345678901234567e-10, "a real")
    header["GAIN"] = (226.0, "a real")
    header.append(fits.Card.fromstring("DEXP    = -0.16011853650000000D+07 / a Fortran D exponent"))
    header["FLAGGED"] = (True, "a logical")
    header["SHUTTER"] = (False, "a logical")
    header["NCOMBINE"] = (42, "an integer")
    header["UNDEF"] = (None, "an undefined value")
    header["FILENAME"] = ("it's raw.fits", "a string of a keyword without width")
    header["COMMENT"] = "a comment card"
    header["HISTORY"] = "written by astropy"
    fits.PrimaryHDU(header=header).writeto(path)


def value_line(card):
    if card.keyword in ("", "COMMENT", "HISTORY"):
        return []
    value = card.value
    if isinstance(value, fits.card.Undefined):
        value = None
    return ["%s=%r" % (card.keyword, value)]


def values(path):
    print_headers(path, value_line)


def chains(path):
    header = fits.Header()
    header["COMMENTD"] = ("a string of more than sixty-eight characters, which astropy continues "
                          "on a CONTINUE card", "and a comment long enough that astropy puts it on "
                          "CONTINUE cards of its own, after the value's")
    fits.PrimaryHDU(header=header).writeto(path)


def fixed(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with fits.open(path) as hdus:
            hdus.verify("fix")
            for card in hdus[0].header.cards:
                for line in value_line(card):
                    print(line)
    for w in caught:
        print("warning: " + " ".join(str(w.message).split()))


if __name__ == "__main__":
    {"write": write, "values": values, "chains": chains, "fixed": fixed}[sys.argv[1]](sys.argv[2])
