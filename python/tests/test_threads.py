"""The process-wide store from several threads: every call runs alone, so a reader
sees one whole store or another, never a load half done."""

from __future__ import annotations

import threading

import kw

CAM_LAYOUTS = ["PRIMARY", "FRAME", "LOG"]
SPC_LAYOUTS = ["PRIMARY", "SPECTRUM"]


def test_loads_and_reads_from_many_threads(examples):
    defs, layouts, values = examples / "keywords.nam", examples / "layouts.nam", examples / "values.txt"
    kw.load_text(defs, layouts, ["CAM", "SPC"])
    failures = []
    start = threading.Barrier(5)

    def loader(first):
        start.wait()
        for _ in range(40):
            kw.load_text(defs, layouts, [first, "SPC" if first == "CAM" else "CAM"])
            kw.load_values(values)

    def reader():
        start.wait()
        for _ in range(300):
            names = [layout.name for layout in kw.layouts()]
            if names not in (CAM_LAYOUTS, SPC_LAYOUTS):
                failures.append(names)
            if kw.get_value("OBJECT", 0) not in ("NGC 891", "unknown"):
                failures.append("OBJECT")

    def guarded(target, *args):
        def run():
            try:
                target(*args)
            except Exception as e:  # a failure in a thread fails the test
                failures.append(repr(e))

        return threading.Thread(target=run)

    threads = [guarded(loader, first) for first in ("CAM", "SPC")] + [guarded(reader) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    assert failures == []
