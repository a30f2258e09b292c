"""Prints every card and table cell of a FITS file as astropy reads them, one per line.

Card lines:  <hdu>|<keyword>|<value>|<comment>, the value as b:T, i:42, f:30.0, s:text
             or u: (undefined); commentary and blank cards have the keyword "".
Column lines: <hdu>|column|<name>|<format>|<unit>
Cell lines:  <hdu>|cell|<row>|<column name>|<value>, numbers as Python's repr.
"""
import sys
import warnings

from astropy.io import fits


def value_text(value):
    if isinstance(value, bool):
        return "b:" + ("T" if value else "F")
    if isinstance(value, int):
        return "i:%d" % value
    if isinstance(value, float):
        return "f:" + repr(value)
    if isinstance(value, str):
        return "s:" + value
    return "u:"


def main(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with fits.open(path) as hdus:
            for number, hdu in enumerate(hdus, start=1):
                for card in hdu.header.cards:
                    print("%d|%s|%s|%s" % (number, card.keyword, value_text(card.value), card.comment))
                if isinstance(hdu, fits.BinTableHDU):
                    for column in hdu.columns:
                        print("%d|column|%s|%s|%s" % (number, column.name, column.format, column.unit or ""))
                    for row_number, row in enumerate(hdu.data):
                        for column in hdu.columns:
                            print("%d|cell|%d|%s|%r" % (number, row_number, column.name, row[column.name].item()))


if __name__ == "__main__":
    main(sys.argv[1])
