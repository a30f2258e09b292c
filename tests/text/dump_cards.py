"""Prints every card of a FITS file as "hdu<TAB>keyword<TAB>repr(value)", one a line."""
import sys

from astropy.io import fits

with fits.open(sys.argv[1]) as hdus:
    for number, hdu in enumerate(hdus):
        for card in hdu.header.cards:
            print(f"{number}\t{card.keyword}\t{card.value!r}")
