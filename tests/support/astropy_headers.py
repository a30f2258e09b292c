"""The headers of a FITS file as astropy reads them, for the test scripts of the FITS layer and of the values reader."""
import warnings

from astropy.io import fits


def print_headers(path, card_lines):
    """For every header of the file at `path` a line "hdu N" (N from 1), then the lines
    card_lines(card) gives for each of its cards; a warning of astropy fails the run."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with fits.open(path) as hdus:
            for number, hdu in enumerate(hdus, start=1):
                print("hdu %d" % number)
                for card in hdu.header.cards:
                    for line in card_lines(card):
                        print(line)
