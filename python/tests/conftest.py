"""Fixtures of the kw package tests: the sample data, kwtool, keyword databases, a
store released around every test, and a reader of kwtool's dumps."""

from __future__ import annotations

import logging
import os
import pathlib
import shutil
import subprocess
import uuid
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import pytest

import kw

HERE = pathlib.Path(__file__).resolve().parent
INSTRUMENTS = ["CAM", "SPC"]


@pytest.fixture(autouse=True)
def fresh_store():
    """Every test starts and ends without a store, with the kw logger's level as it was."""
    logger = logging.getLogger("kw")
    level = logger.level
    kw.free()
    yield
    kw.free()
    logger.setLevel(level)


@pytest.fixture(scope="session")
def examples_dir() -> pathlib.Path:
    given = os.environ.get("KW_EXAMPLES_DIR")
    path = pathlib.Path(given) if given else HERE.parent.parent / "examples"
    if not (path / "keywords.nam").is_file():
        pytest.skip("no sample data: set KW_EXAMPLES_DIR to the examples folder")
    return path


@pytest.fixture
def examples(examples_dir, monkeypatch) -> pathlib.Path:
    """The sample data, with KW_EXAMPLES set so that its names files find their data."""
    monkeypatch.setenv("KW_EXAMPLES", str(examples_dir))
    return examples_dir


@pytest.fixture(scope="session")
def kwtool_path() -> str:
    path = os.environ.get("KWTOOL") or shutil.which("kwtool")
    if not path:
        pytest.skip("no kwtool: set KWTOOL")
    return path


@pytest.fixture
def kwtool(kwtool_path, examples):
    """Runs kwtool with the test's environment; fails the test when kwtool fails."""

    def run(*args: str, env: Optional[Dict[str, str]] = None) -> str:
        done = subprocess.run(
            [kwtool_path, *args],
            env={**os.environ, **(env or {})},
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert done.returncode == 0, f"kwtool {' '.join(args)}:\n{done.stdout}\n{done.stderr}"
        return done.stdout

    return run


def load_sample_text(examples: pathlib.Path) -> int:
    """The sample data through the text route, with its values; the frames read."""
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", INSTRUMENTS)
    return kw.load_values(examples / "values.txt")


def text_sources(examples: pathlib.Path) -> List[str]:
    return ["--defs", str(examples / "keywords.nam"), "--layouts", str(examples / "layouts.nam")]


def instrument_args(instruments=INSTRUMENTS) -> List[str]:
    return [arg for code in instruments for arg in ("-i", code)]


def fixed_columns(instrument, group, order, name, kind, optional, default, comment) -> str:
    """A definitions line in the columns of the sample names file."""
    return f"{instrument:3} {group:3} {order:3} {name:14} {kind:4} {optional:1} {default:20} {comment}\n"


def names_files(folder: pathlib.Path, examples: pathlib.Path, definitions: str,
                layouts: str) -> Tuple[pathlib.Path, pathlib.Path]:
    """Names files of the sample columns for a definitions file and a layout file of
    the test's own, written into `folder`."""
    names = []
    for kind, text in (("keywords", definitions), ("layouts", layouts)):
        data = folder / f"{kind}.def"
        data.write_text(text)
        names.append(folder / f"{kind}.nam")
        names[-1].write_text((examples / f"{kind}.nam").read_text().replace(f"${{KW_EXAMPLES}}/{kind}.def", str(data)))
    return names[0], names[1]


# ---- Keyword databases ------------------------------------------------------------


@dataclass
class Database:
    """Where a keyword database is, as kwtool's options and as kw.load_database's."""

    server: str
    database: str

    def args(self) -> List[str]:
        return ["--server", self.server, "--database", self.database]


@pytest.fixture
def sqlite_database(tmp_path) -> Database:
    return Database("sqlite", str(tmp_path / "kw.db"))


def psql_program() -> Optional[str]:
    found = shutil.which("psql")
    if found:
        return found
    for candidate in sorted(pathlib.Path("/usr/lib/postgresql").glob("*/bin/psql"), reverse=True):
        return str(candidate)
    return None


@pytest.fixture
def postgres_database() -> Database:
    """A schema of its own on the server DSQUERY names, dropped afterwards."""
    server = os.environ.get("DSQUERY", "")
    database = os.environ.get("QUEX_DB", "")
    if server in ("", "sqlite"):
        pytest.skip("DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)")
    psql = psql_program()
    if psql is None:
        pytest.skip("no psql to make a schema with")
    schema = "kwpy_" + uuid.uuid4().hex[:12]
    target = server + (f" dbname={database}" if database else "")

    # psql is no program of ours: not under the sanitizer runtimes a sanitized run preloads.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def sql(statement: str) -> None:
        subprocess.run([psql, "-w", target, "-qAt", "-v", "ON_ERROR_STOP=1", "-c", statement],
                       check=True, capture_output=True, timeout=60, env=env)

    sql(f"create schema {schema}")
    yield Database(f"{server} options='-c search_path={schema}'", database)
    sql(f"drop schema {schema} cascade")


def sample_database(request, engine: str, kwtool, examples: pathlib.Path) -> Database:
    """The sample data imported with kwtool into the database of the fixture
    `engine`_database ("sqlite" or "postgres")."""
    db = request.getfixturevalue(f"{engine}_database")
    kwtool("import", *text_sources(examples), *instrument_args(), *db.args())
    return db


# ---- kwtool's dumps -----------------------------------------------------------------


@dataclass
class DumpedHeader:
    """One header of the definitions dump: (instrument, group, Definition) per entry."""

    name: str
    entries: List[Tuple[str, str, kw.Definition]] = field(default_factory=list)


@dataclass
class DumpedEntry:
    """One entry of the values dump: the table default and the value records."""

    keyword: str
    default: str
    records: List[Tuple[int, str, int, int]] = field(default_factory=list)


def _after(line: str, prefix: str) -> Optional[str]:
    return line[len(prefix):] if line.startswith(prefix) else None


def parse_definitions_dump(lines: List[str]) -> List[DumpedHeader]:
    headers: List[DumpedHeader] = []
    instrument = group = ""
    pending: Dict[str, str] = {}
    fields = ("keyword", "default_val", "comment", "datatype", "optional")
    prefixes = {
        "keyword": "      keyword     : ",
        "default_val": "         default_val : ",
        "comment": "         comment     : ",
        "datatype": "         datatype    : ",
        "optional": "         optional    : ",
    }
    for line in lines:
        if (text := _after(line, "header name: ")) is not None:
            headers.append(DumpedHeader(text))
        elif (text := _after(line, "   instrument: ")) is not None:
            instrument = text
        elif (text := _after(line, "   group: ")) is not None:
            group = text
        else:
            for name in fields:
                if (text := _after(line, prefixes[name])) is not None:
                    pending[name] = text
                    if name == "optional":
                        definition = kw.Definition(
                            pending["keyword"], instrument, group, pending["default_val"],
                            pending["comment"], int(pending["datatype"]), int(pending["optional"]))
                        headers[-1].entries.append((instrument, group, definition))
                        pending = {}
    return headers


def parse_values_dump(lines: List[str]) -> List[Tuple[str, List[DumpedEntry]]]:
    headers: List[Tuple[str, List[DumpedEntry]]] = []
    record: Dict[str, str] = {}
    for line in lines:
        if (text := _after(line, "header name: ")) is not None:
            headers.append((text, []))
        elif (text := _after(line, "      keyword     : ")) is not None:
            headers[-1][1].append(DumpedEntry(text, ""))
        elif (text := _after(line, "      KW_default  : ")) is not None:
            headers[-1][1][-1].default = text
        elif (text := _after(line, "        group_num: ")) is not None:
            record = {"group": text}
        elif (text := _after(line, "          value    : ")) is not None:
            record["value"] = text
        elif (text := _after(line, "          quality  : ")) is not None:
            record["quality"] = text
        elif (text := _after(line, "          raw_value: ")) is not None:
            headers[-1][1][-1].records.append(
                (int(record["group"]), record["value"], int(record["quality"]), int(text)))
    return headers


def kwtool_dumps(output: str):
    """The definitions dump and the values dump of `kwtool dump` output."""
    lines = output.split("\n")
    start = lines.index("KW_dump_values:") if "KW_dump_values:" in lines else len(lines)
    return parse_definitions_dump(lines[:start]), parse_values_dump(lines[start:])


# ---- Files kwtool writes -------------------------------------------------------------


def assert_cards_are_those_of_file(path: pathlib.Path, frames: int) -> None:
    """kw's cards of PRIMARY, of FRAME for each frame and of the LOG table of `frames`
    rows are those of the file kwtool write made of them, header by header."""
    from astropy.io import fits

    def file_cards(hdu) -> List[str]:
        return [card.image for card in hdu.header.cards]

    with fits.open(path) as hdul:
        assert len(hdul) == 1 + frames + 1
        assert kw.cards("PRIMARY", 0) == file_cards(hdul[0])
        for frame in range(1, frames + 1):
            assert kw.cards("FRAME", frame - 1, hdu="image") == file_cards(hdul[frame]), frame
        assert kw.table_cards("LOG", frames) == file_cards(hdul[frames + 1])


# ---- Failures ------------------------------------------------------------------------


def assert_in_order(text: str, parts: List[str]) -> None:
    """Each of `parts` is in `text`, in this order."""
    position = 0
    for part in parts:
        found = text.find(part, position)
        assert found >= 0, f"{part!r} not in {text!r}"
        position = found


def logged_errors(caplog) -> List[str]:
    """The messages of the errors the kw logger gave, as caplog recorded them."""
    return [r.getMessage() for r in caplog.records if r.name == "kw" and r.levelno == logging.ERROR]


# ---- The whole store, as the package shows it -------------------------------------------


def store_snapshot(groups: int = 4) -> dict:
    """Everything the package can read of the store, for "as it was" comparisons."""
    values = {}
    for name in kw.keywords():
        for group in range(groups):
            try:
                raw: Optional[int] = kw.get_raw(name, group)
            except kw.NotFoundError:
                raw = None
            values[name, group] = (kw.get_value(name, group), kw.get_quality(name, group), raw)
    return {
        "keywords": kw.keywords(),
        "definitions": kw.definitions(),
        "layouts": kw.layouts(),
        "values": values,
    }
