"""kwtool doc's page in a real browser: Debian's chromium, headless, driven through the
DevTools protocol over a pipe (--remote-debugging-pipe), so that nothing listens on a
port and nothing is fetched.

usage: doc_browser.py --kwtool KWTOOL --examples DIR --large-set LARGE_SET_PY --artifacts DIR
                      [--chromium PATH]

On the page of the shipped examples it reads the DOM: every keyword of the examples'
layouts once per layout, in header order (the expected lists come from the example
files themselves, read here by their names files), every link leading to an element;
then it types into the filter and checks that what does not match is hidden, and keeps
screenshots before and after as artifacts. A dictionary whose texts hold markup shows
them as text and runs none of it. The page of a dictionary of 1,800 keywords gives the
figures: its size, the time chromium takes to load it and the time of one keystroke of
the filter (reported, not judged).

chromium is found through --chromium, then KW_CHROMIUM, then PATH; without it the test
fails (scripts/install-deps installs it). A browser that is there but cannot start
makes the test skip (exit 77) with the reason.
"""
import argparse
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


class BrowserUnavailable(Exception):
    """The browser is installed but did not start or answer."""


class Browser:
    """One headless chromium and one page of it, spoken to over the DevTools pipe."""

    def __init__(self, chromium, profile):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def child_fds():
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", "--remote-debugging-pipe", "--window-size=1280,1600",
                "--hide-scrollbars", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # chromium refuses root without it
        self._log = open(os.path.join(profile, "chromium.log"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                                     preexec_fn=child_fds, pass_fds=(3, 4))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._next_id = 0
        self._events = []
        self.session = None
        try:
            target = self.call("Target.createTarget", {"url": "about:blank"}, timeout=60, session=False)
        except (TimeoutError, OSError, BrokenPipeError) as e:
            raise BrowserUnavailable(f"{chromium} did not answer on its DevTools pipe: {e}")
        attached = self.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                             session=False)
        self.session = attached["sessionId"]
        for domain in ("Page", "Runtime"):
            self.call(f"{domain}.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 1600, "deviceScaleFactor": 1, "mobile": False})

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from chromium in time")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise OSError("chromium closed its DevTools pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, timeout=30, session=True):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self._events.append(reply)

    def wait_event(self, method, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self._events):
                if e["method"] == method:
                    return self._events.pop(i)
            self._events.append(self._read_message(deadline))

    def load(self, path):
        """Loads a file; the milliseconds from the start of the navigation to the end of
        its load event, as the page's own navigation timing gives them."""
        self._events.clear()
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)})
        self.wait_event("Page.loadEventFired")
        return self.js("performance.getEntriesByType('navigation')[0].loadEventEnd")

    def js(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def type_text(self, text):
        """Types `text` into the filter key by key, as a person would."""
        self.js("document.getElementById('filter').focus()")
        for ch in text:
            self.call("Input.insertText", {"text": ch})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=10)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        self._log.close()


# ---- The examples as their files say, read without kw --------------------------------------

def names_file(path, examples):
    """FILENAME and the (offset, size) of every field of a names file."""
    fields, filename = {}, None
    with open(path) as f:
        for line in f:
            line = line.split("!", 1)[0].strip()
            if "=" not in line:
                continue
            key, value = (t.strip() for t in line.split("=", 1))
            if key == "FILENAME":
                filename = value.replace("${KW_EXAMPLES}", examples)
            elif key.endswith(".OFFSET"):
                fields.setdefault(key[:-7], [0, 0])[0] = int(value)
            elif key.endswith(".SIZE"):
                fields.setdefault(key[:-5], [0, 0])[1] = int(value)
    return filename, fields


def records(names, examples):
    """The fields of each line of a data file; "_sort" is the line from its INSTRUMENT
    column on."""
    filename, fields = names_file(names, examples)
    with open(filename, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1").rstrip("\n")
            record = {k: line[o:o + s].strip() for k, (o, s) in fields.items()}
            record["_sort"] = raw[fields["INSTRUMENT"][0]:]
            yield record


def expected_layouts(examples):
    """{(instrument, layout): [keyword, ...]} in header order, commentary left out. A
    layout line brings the definitions of its instrument and group in the order of the
    definitions file's lines sorted from their INSTRUMENT column on (in bytes), as the
    definitions loader orders its list."""
    defs = [r for r in records(os.path.join(examples, "keywords.nam"), examples) if r["INSTRUMENT"].isalnum()]
    defs.sort(key=lambda r: r["_sort"])
    layouts = {}
    for r in records(os.path.join(examples, "layouts.nam"), examples):
        if not r["INSTRUMENT"].isalnum():
            continue
        names = layouts.setdefault((r["INSTRUMENT"], r["HEADER"]), [])
        names += [d["NAME"] for d in defs
                  if d["INSTRUMENT"] == r["INST"] and d["GROUP"] == r["GROUP"] and d["TYPE"] != "COM"]
    return layouts


# ---- The checks ---------------------------------------------------------------------------

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


READ_LAYOUTS = """
Array.from(document.querySelectorAll('section.layout')).map(s => ({
  instrument: s.dataset.instrument, layout: s.dataset.layout, hidden: s.hidden,
  keywords: Array.from(s.querySelectorAll('tbody tr[data-keyword]')).map(r => r.dataset.keyword)
}))
"""

READ_ROWS = """
Array.from(document.querySelectorAll('main tbody tr')).map(r => ({
  text: ((r.querySelector('.kw') || {textContent: ''}).textContent + ' ' +
         (r.querySelector('.c') || {textContent: ''}).textContent).toLowerCase(),
  shown: !r.hidden && !r.closest('section').hidden && r.getClientRects().length > 0
}))
"""

DEAD_LINKS = """
Array.from(document.querySelectorAll('a[href^="#"]'))
  .map(a => decodeURIComponent(a.getAttribute('href').slice(1)))
  .filter(id => document.getElementById(id) === null)
"""

# One keystroke of the filter: the handler, then the style and layout it causes.
KEYSTROKE = """
(() => {
  const box = document.getElementById('filter');
  const t0 = performance.now();
  box.value += '%s';
  box.dispatchEvent(new Event('input'));
  void document.body.offsetHeight;
  return performance.now() - t0;
})()
"""


def examples_page(browser, args, work):
    page = os.path.join(args.artifacts, "doc-examples.html")
    run_kwtool(args, ["doc", "--defs", os.path.join(args.examples, "keywords.nam"), "--layouts",
                      os.path.join(args.examples, "layouts.nam"), "-o", page, "--force"],
               {"KW_EXAMPLES": args.examples})
    browser.load(page)
    check(browser.js("document.getElementById('search').hidden") is False, "the filter field is shown (its script ran)")
    shown = {(s["instrument"], s["layout"]): s["keywords"] for s in browser.js(READ_LAYOUTS)}
    expected = expected_layouts(args.examples)
    check(shown == expected, f"every keyword of the examples once per layout, in header order:\n"
                             f"  page     {shown}\n  expected {expected}")
    dead = browser.js(DEAD_LINKS)
    check(dead == [], f"every link leads to an element of the page: {dead}")
    browser.screenshot(os.path.join(args.artifacts, "doc-examples.png"))

    browser.type_text("EXPT")
    rows = browser.js(READ_ROWS)
    check(any(r["shown"] for r in rows), "some rows match EXPT")
    wrong = [r["text"] for r in rows if r["shown"] != ("expt" in r["text"])]
    check(wrong == [], f"the filter shows exactly the rows holding 'expt': {wrong}")
    layouts = browser.js(READ_LAYOUTS)
    for s in layouts:
        check(s["hidden"] == ("EXPTIME" not in s["keywords"]),
              f"layout {s['layout']} of {s['instrument']} hidden exactly when no row matches")
    check(browser.js("document.getElementById('count').textContent").endswith("rows match"), "the count of matches")
    browser.screenshot(os.path.join(args.artifacts, "doc-examples-filtered.png"))

    browser.js("(() => { const b = document.getElementById('filter'); b.value = '';"
               " b.dispatchEvent(new Event('input')); })()")
    check(all(r["shown"] for r in browser.js(READ_ROWS)), "an empty filter shows every row again")


def hostile_page(browser, args, work):
    """Texts that are markup in HTML stay text: nothing of them runs or renders."""
    folder = os.path.join(work, "hostile")
    os.makedirs(folder)
    comment = "<script>window.kwInjected = 1</script> & <b>bold</b>"
    default = "<svg onload=kwX=2>"
    name = "<i>X</i>"
    with open(os.path.join(folder, "defs.dat"), "w") as f:
        f.write(f"{'HOS':<4}{'GRP':<4}{'001':<4}{name:<15}{'C20':<5}{default:<21}{'':<2}{comment}\n")
        f.write(f"{'HOS':<4}{'GRP':<4}{'002':<4}{'PLAIN':<15}{'I4':<5}{'1':<21}{'':<2}{'a plain keyword'}\n")
    with open(os.path.join(folder, "defs.nam"), "w") as f:
        f.write(f"FILENAME = {folder}/defs.dat\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 3\nGROUP.OFFSET = 4\n"
                "GROUP.SIZE = 3\nORDER.OFFSET = 8\nORDER.SIZE = 3\nNAME.OFFSET = 12\nNAME.SIZE = 14\n"
                "TYPE.OFFSET = 27\nTYPE.SIZE = 4\nDEFAULT.OFFSET = 32\nDEFAULT.SIZE = 20\nOPTIONAL.OFFSET = 53\n"
                "OPTIONAL.SIZE = 1\nCOMMENT.OFFSET = 55\nCOMMENT.SIZE = 72\n")
    with open(os.path.join(folder, "layouts.dat"), "w") as f:
        f.write(f"{'HOS':<4}{'<b>HDR</b>':<21}{'001':<4}{'HOS':<4}GRP\n")
    with open(os.path.join(folder, "layouts.nam"), "w") as f:
        f.write(f"FILENAME = {folder}/layouts.dat\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 3\nHEADER.OFFSET = 4\n"
                "HEADER.SIZE = 20\nORDER.OFFSET = 25\nORDER.SIZE = 3\nINST.OFFSET = 29\nINST.SIZE = 3\n"
                "GROUP.OFFSET = 33\nGROUP.SIZE = 3\n")
    page = os.path.join(args.artifacts, "doc-hostile.html")
    run_kwtool(args, ["doc", "--defs", os.path.join(folder, "defs.nam"), "--layouts",
                      os.path.join(folder, "layouts.nam"), "-o", page, "--force"], {})
    browser.load(page)
    check(browser.js("typeof window.kwInjected + typeof window.kwX") == "undefinedundefined",
          "no script of the dictionary ran")
    check(browser.js("document.querySelectorAll('script').length") == 1, "the page's one script only")
    check(browser.js("document.querySelectorAll('img, svg, main b, main i').length") == 0, "no markup of the dictionary")
    check(browser.js("document.querySelector('section.layout').dataset.layout") == "<b>HDR</b>",
          "the layout's name as text")
    cells = browser.js("Array.from(document.querySelectorAll('section.layout tbody tr:first-child td'))"
                       ".map(td => td.textContent)")
    check(cells[1:] == [name, "string of 20 characters", "20", default, "required", comment],
          f"the hostile texts shown as they are: {cells}")
    browser.screenshot(os.path.join(args.artifacts, "doc-hostile.png"))


def large_page(browser, args, work):
    """The figures of the 1,800-keyword dictionary."""
    folder = os.path.join(work, "large")
    subprocess.run([sys.executable, args.large_set, folder, "--instruments", "5", "--keywords", "362",
                    "--frames", "1"], check=True)
    page = os.path.join(args.artifacts, "doc-large.html")
    run_kwtool(args, ["doc", "--defs", os.path.join(folder, "defs.nam"), "--layouts",
                      os.path.join(folder, "layouts.nam"), "-o", page, "--force"], {})
    size = os.path.getsize(page)
    loads = sorted(browser.load(page) for _ in range(5))
    entries = browser.js("document.querySelectorAll('tr.entry').length")
    names = browser.js("new Set(Array.from(document.querySelectorAll('tr.entry')).map(r => r.dataset.keyword)).size")
    check(names == 1800, f"entries for 1,800 keywords on the large page, not {names}")
    layout_rows = browser.js("document.querySelectorAll('section.layout tbody tr[data-keyword]').length")
    browser.js("document.getElementById('filter').focus()")
    strokes = [browser.js(KEYSTROKE % ch) for ch in "GAA"]
    shown = browser.js("document.querySelectorAll('main tbody tr:not([hidden])').length")
    check(0 < shown < entries + layout_rows, "the filter narrows the large page")
    browser.screenshot(os.path.join(args.artifacts, "doc-large-filtered.png"))
    figures = (f"page of 1,800 keyword definitions ({layout_rows} layout rows): {size} bytes\n"
               f"chromium load (navigation start to load event end), median of 5: {loads[2]:.1f} ms "
               f"(least {loads[0]:.1f} ms)\n"
               f"one filter keystroke (handler, style and layout): "
               + ", ".join(f"{t:.1f} ms" for t in strokes) + " for 'G', 'GA', 'GAA'\n")
    with open(os.path.join(args.artifacts, "doc-figures.txt"), "w") as f:
        f.write(figures)
    print(figures, end="")


def run_kwtool(args, argv, env):
    full = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/")}
    full.update(env)
    done = subprocess.run([args.kwtool] + argv, env=full, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"kwtool {' '.join(argv)} failed ({done.returncode}):\n{done.stderr}")
    return done


def find_chromium(given):
    for candidate in (given, os.environ.get("KW_CHROMIUM")):
        if candidate and not candidate.endswith("-NOTFOUND"):
            return candidate if os.access(candidate, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwtool", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--large-set", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--chromium", default="")
    args = parser.parse_args()
    chromium = find_chromium(args.chromium)
    if chromium is None:
        print("chromium is not installed (scripts/install-deps installs Debian's chromium), "
              "or KW_CHROMIUM names no program: the page cannot be tested")
        return 1
    os.makedirs(args.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kw-doc-browser-")
    browser = None
    try:
        profile = os.path.join(work, "profile")  # a new, empty one
        os.mkdir(profile)
        try:
            browser = Browser(chromium, profile)
        except BrowserUnavailable as e:
            log = os.path.join(profile, "chromium.log")
            print(f"SKIPPED: {e}\n" + (open(log, errors="replace").read()[-2000:] if os.path.exists(log) else ""))
            return SKIP
        examples_page(browser, args, work)
        hostile_page(browser, args, work)
        large_page(browser, args, work)
    finally:
        if browser is not None:
            browser.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"screenshots and pages in {args.artifacts}")
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
