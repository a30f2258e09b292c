"""Prints every header card and binary-table row of a FITS file, read with astropy."""
import sys

from astropy.io import fits

with fits.open(sys.argv[1]) as hdus:
    for number, hdu in enumerate(hdus):
        print(f"hdu {number} {type(hdu).__name__}")
        for card in hdu.header.cards:
            print(f"card {card.image.rstrip()}")
            if card.keyword and card.keyword not in ("COMMENT", "HISTORY"):
                print(f"key {number} {card.keyword}={card.value!r}")
        if isinstance(hdu, fits.BinTableHDU):
            for row in hdu.data:
                values = [(name, row[name].item() if hasattr(row[name], "item") else row[name])
                          for name in hdu.columns.names]
                fields = " ".join(f"{name}={value!r}" for name, value in values)
                print(f"row {fields}")
