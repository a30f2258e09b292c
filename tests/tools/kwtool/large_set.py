"""Writes a large text-route data set: definitions of several instruments, layouts that
pull keyword groups of all of them into a primary header, two image extensions and a
table, and a values file of many frames.

usage: large_set.py FOLDER [--instruments N] [--keywords K] [--frames F] [--extnames]

FOLDER gets defs.nam/defs.dat, layouts.nam/layouts.dat and values.txt. The first
instrument's layouts are PRIMARY, FRAME, SCI and TABLE. Every value is valid for its
type, so kwtool write makes the file without a finding. With --extnames, SCI starts
with a fixed EXTNAME 'SCI' and two more image layouts, ERR and DQ, start with EXTNAME
'ERR' and 'DQ': a product of SCI, ERR and DQ per frame repeats each name once a frame.
"""
import argparse
import os

# The fields of the definitions and layout files: name, offset, size.
DEFS_COLUMNS = [("INSTRUMENT", 0, 4), ("GROUP", 5, 4), ("ORDER", 10, 3), ("NAME", 14, 16),
                ("TYPE", 31, 4), ("DEFAULT", 36, 22), ("OPTIONAL", 59, 1), ("COMMENT", 61, 69)]
LAYOUT_COLUMNS = [("INSTRUMENT", 0, 4), ("HEADER", 5, 20), ("ORDER", 26, 3), ("INST", 30, 4),
                  ("GROUP", 35, 4)]

# Header keyword types in turn, with a default valid for each.
TYPES = [("I4", "0"), ("R4", "1.5"), ("R8", "2.25E3"), ("L", "F"), ("C08", "NONE"),
         ("C20", "not yet set"), ("CHR", "UNKNOWN"), ("C", "7")]
# Table column types in turn.
COLUMN_TYPES = [("R4", "0.0"), ("R8", "0.0"), ("I4", "0")]
# Groups of each instrument and their share of its keywords.
GROUPS = [("PRI", 0.2), ("FRM", 0.35), ("DET", 0.35), ("TAB", 0.1)]


def names_text(data, columns):
    """A names file whose FILENAME is `data` and which gives every column."""
    return f"FILENAME = {data}\n" + "".join(f"{name}.OFFSET = {offset}\n{name}.SIZE = {size}\n"
                                             for name, offset, size in columns)


def instrument_codes(n):
    return ["G" + chr(ord("A") + i // 26) + chr(ord("A") + i % 26) for i in range(n)]


def definition(inst, group, order, name, typ, default, optional, comment):
    return (f"{inst:<5}{group:<5}{order:<4}{name:<17}{typ:<5}{default:<23}{optional:<2}{comment}").rstrip() + "\n"


def layout(inst, header, order, def_inst, group):
    return f"{inst:<5}{header:<21}{order:<4}{def_inst:<5}{group:<4}\n"


def keywords(codes, per_instrument):
    """(instrument, group, name, type, default, optional, comment) of every definition."""
    out = []
    for i, code in enumerate(codes):
        for group, share in GROUPS:
            count = max(3, int(per_instrument * share))
            if group != "TAB":  # a commentary entry of a table layout would be a column
                out.append((code, group, f"{code}{group}", "COM", "", "N", f"---- {code} {group} ----"))
            for k in range(count):
                name = f"{code[1:]}{group[0]}{k:04d}"
                if group == "TAB":
                    typ, default = COLUMN_TYPES[k % len(COLUMN_TYPES)]
                    unit = "_" if k % 4 == 0 else "s"
                    out.append((code, group, name, typ, default, "N", f"{name} {unit} column {k} of {code}"))
                    continue
                typ, default = TYPES[(k + i) % len(TYPES)]
                optional = "Y" if k % 7 == 3 else "C" if k % 11 == 5 else "N"
                out.append((code, group, name, typ, default, optional, f"keyword {k} of group {group} of {code}"))
    return out


def value(typ, frame, k):
    if typ == "I4":
        return str(frame * 1000 + k)
    if typ == "R4":
        return f"{frame + k / 100:.2f}"
    if typ == "R8":
        return f"{frame * 1.0e3 + k / 7:.9f}"
    if typ == "L":
        return "T" if (frame + k) % 2 else "F"
    if typ == "C08":
        return f"V{frame:03d}{k % 1000:03d}"
    if typ == "C20":
        return f"text of frame {frame}"
    if typ == "CHR":
        return f"chr {frame} {k}"
    return str(frame + k)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--instruments", type=int, default=4)
    parser.add_argument("--keywords", type=int, default=100)
    parser.add_argument("--frames", type=int, default=120)
    parser.add_argument("--extnames", action="store_true")
    args = parser.parse_args()
    codes = instrument_codes(args.instruments)
    defs = keywords(codes, args.keywords)
    if args.extnames:
        defs += [(codes[0], group, "EXTNAME", "C08", name, "C", "name of the extension")
                 for group, name in (("XSC", "SCI"), ("XER", "ERR"), ("XDQ", "DQ"))]
    folder = os.path.abspath(args.folder)
    os.makedirs(folder, exist_ok=True)

    with open(os.path.join(folder, "defs.dat"), "w") as f:
        for n, (inst, group, name, typ, default, optional, comment) in enumerate(defs):
            f.write(definition(inst, group, f"{n % 1000:03d}", name, typ, default, optional, comment))
    # Layouts of the first instrument that pull in the groups of the others.
    pick = lambda i: codes[i % len(codes)]
    lines = [("PRIMARY", pick(0), "PRI"), ("PRIMARY", pick(1), "PRI"),
             ("FRAME", pick(0), "FRM"), ("FRAME", pick(1), "FRM"), ("FRAME", pick(2), "DET"),
             ("SCI", pick(0), "DET"), ("SCI", pick(3), "FRM"), ("SCI", pick(2), "FRM"),
             ("TABLE", pick(0), "TAB"), ("TABLE", pick(1), "TAB")]
    if args.extnames:
        lines = [("SCI", pick(0), "XSC")] + lines + [
            ("ERR", pick(0), "XER"), ("ERR", pick(1), "FRM"), ("ERR", pick(2), "DET"),
            ("DQ", pick(0), "XDQ"), ("DQ", pick(3), "FRM")]
    with open(os.path.join(folder, "layouts.dat"), "w") as f:
        for n, (header, inst, group) in enumerate(lines):
            f.write(layout(codes[0], header, f"{n + 1:03d}", inst, group))
    with open(os.path.join(folder, "defs.nam"), "w") as f:
        f.write(names_text(os.path.join(folder, "defs.dat"), DEFS_COLUMNS))
    with open(os.path.join(folder, "layouts.nam"), "w") as f:
        f.write(names_text(os.path.join(folder, "layouts.dat"), LAYOUT_COLUMNS))

    with open(os.path.join(folder, "values.txt"), "w") as f:
        for frame in range(1, args.frames + 1):
            f.write(f"Generated data, frame {frame}\n")
            for k, (inst, group, name, typ, default, optional, comment) in enumerate(defs):
                if typ == "COM":
                    continue
                text = "" if optional == "Y" and frame % 2 == 0 else value(typ, frame, k)
                raw = f" {frame * 16 + k % 16:X}x" if typ == "I4" else ""
                f.write(f"{name:<8}= {text:<20} / value{raw}\n")


if __name__ == "__main__":
    main()
