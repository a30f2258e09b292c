"""The process-wide store from several threads: every call runs alone, so a reader
sees one whole store or another, never a load half done; a fork finds kw free."""

from __future__ import annotations

import os
import subprocess
import sys
import threading

import pytest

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


# A fork while another thread is inside a kw call: the loader thread waits in
# kw.load_database for a server that accepts it and says nothing (the store lock held
# all the while); the main thread forks. A hook registered after kw's, so run before
# it, lets the server close the connection as the fork begins: the load then fails and
# needs the GIL to end its call, which the fork must not keep from it. The child loads
# and reads the sample data, and so does the parent afterwards. Run in an interpreter
# of its own, so that its fork hook stays there; the timeouts only catch a hang.
FORK_SCENARIO = r"""
import os
import select
import socket
import sys
import threading

import kw

examples = sys.argv[1]
defs, layouts = os.path.join(examples, "keywords.nam"), os.path.join(examples, "layouts.nam")
values = os.path.join(examples, "values.txt")

listener = socket.create_server(("127.0.0.1", 0))
port = listener.getsockname()[1]
inside = threading.Event()
accepted = []


def serve():
    conn, _ = listener.accept()
    accepted.append(conn)
    inside.set()


def load():
    server = f"host=127.0.0.1 port={port} user=kw sslmode=disable gssencmode=disable connect_timeout=600"
    try:
        kw.load_database(["CAM"], server=server, database="kw")
        outcome.append("loaded")
    except kw.LoadError:
        outcome.append("failed")


outcome = []
threading.Thread(target=serve).start()
loader = threading.Thread(target=load)
loader.start()
if not inside.wait(60):
    sys.exit("the load never reached the server")


def let_go():
    for conn in accepted:
        conn.shutdown(socket.SHUT_RDWR)
        conn.close()
    accepted.clear()


os.register_at_fork(before=let_go)
done_read, done_write = os.pipe()
pid = os.fork()
if pid == 0:
    try:
        kw.load_text(defs, layouts, ["CAM", "SPC"])
        kw.load_values(values)
        os.write(done_write, kw.get_value("OBJECT", 0).encode() or b"?")
    finally:
        os._exit(0)
os.close(done_write)
ready, _, _ = select.select([done_read], [], [], 60)
if not ready:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    sys.exit("the child hung in kw")
print("child:", os.read(done_read, 100).decode())
os.waitpid(pid, 0)
loader.join(60)
kw.load_text(defs, layouts, ["CAM", "SPC"])
kw.load_values(values)
print("parent:", kw.get_value("OBJECT", 0), outcome)
"""


def test_a_fork_while_another_thread_is_in_a_call_leaves_kw_usable(examples):
    env = dict(os.environ, KW_DB_TIMEOUT="600")  # the load waits for the server as long as the test needs
    try:
        run = subprocess.run([sys.executable, "-c", FORK_SCENARIO, str(examples)], capture_output=True, text=True,
                             env=env, timeout=180)
    except subprocess.TimeoutExpired:
        pytest.fail("the fork never happened or the parent hung in kw afterwards")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["child: NGC 891", "parent: NGC 891 ['failed']"], run.stderr
