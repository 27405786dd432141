"""Shared pieces of the window program's end-to-end suite.

The suite runs natively inside the gui stage (scripts/gui-tests.sh), which
has set up the X server, the GUI Wine prefix and its environment. Windows
programs are reached through uiprobe.exe under Wine: `uiprobe run` starts
quorvelin.exe with an exact command line and reports its process id and
exit code; the other uiprobe commands read and press its windows.

Paths handed to Windows programs are Z:\\ paths of the native temp folders.

A case marked `waits("branch")` needs work of that branch that is not in
this checkout yet: its failure is reported as expected (xfail), not red.
"""
import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import time

import pytest

UIPROBE = os.environ.get("QV_UIPROBE", "")
QUORVELIN = os.environ.get("QV_QUORVELIN", "")
TARGET = os.environ.get("QV_UIPROBE_TARGET", "")
SHOTS = pathlib.Path(os.environ.get("QV_GUI_SHOTS", "gui-shots"))
DPI = int(os.environ.get("QV_GUI_DPI", "96"))
WINE = os.environ.get("QV_WINE", "wine")

# The window program's box title.
PRODUCT = "다온함"
MSGBOX = "#32770"


def pytest_configure(config):
    config.addinivalue_line("markers", "waits(branch): needs that branch's work; a failure is expected until then")
    config.addinivalue_line("markers", "shots: takes screenshots (runs at every DPI of the stage)")


def pytest_collection_modifyitems(config, items):
    # The stage's DPIs in order (scripts/gui-tests.sh), the first one alone
    # when the stage runs only one.
    first_dpi = DPI == int((os.environ.get("QV_GUI_DPIS") or "96 144").split()[0])
    here = pathlib.Path(__file__).resolve().parent
    for item in items:
        # Only this suite's cases (pytest also loads this file when it
        # collects the parent folder's suite).
        if here not in pathlib.Path(str(item.fspath)).resolve().parents:
            continue
        waits = item.get_closest_marker("waits")
        if waits is not None:
            item.add_marker(pytest.mark.xfail(reason=f"waits for the {waits.args[0]} branch", strict=False))
        # The behaviour is checked once; later DPIs of the stage only add
        # their screenshots.
        if not first_dpi and item.get_closest_marker("shots") is None:
            item.add_marker(pytest.mark.skip(reason=f"checked at the first DPI; {DPI} DPI takes screenshots only"))


def win_path(path):
    """The Z:\\ path Wine programs see for a native path."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def quote(arg):
    """One argument of a Windows command line, quoted the way Explorer and
    the C runtime agree on (no argument here ends in a backslash)."""
    return '"' + arg + '"'


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def run_windows(args, timeout):
    """Runs a Windows program under Wine to its end: (exit code, stdout,
    stderr). The output goes through files, not pipes: the first program
    that needs the desktop while none is up starts Wine's desktop process,
    which inherits that program's standard handles and holds them open for
    its own life, so a reader waiting for a pipe's end would wait for the
    desktop (and a case for its timeout) long after the program ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run([WINE, *[str(a) for a in args]], stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


class Probe:
    """uiprobe.exe under Wine."""

    def __init__(self, exe):
        self.exe = exe

    def call(self, *args, check=True, timeout=60):
        code, out, err = run_windows([self.exe, *args], timeout)
        if check and code != 0:
            raise AssertionError(f"uiprobe {' '.join(map(str, args))} failed ({code}): {err}")
        return code, out

    def lines(self, *args, **kw):
        _, out = self.call(*args, **kw)
        return [line.split("\t") for line in out.splitlines()]

    def find(self, *target, timeout_ms=10000):
        """The handle (hex text) of the first matching window, or None."""
        rc, out = self.call("find", *target, "--timeout", timeout_ms, check=False, timeout=timeout_ms / 1000 + 30)
        return out.strip() if rc == 0 else None

    def windows(self, *target):
        return [dict(handle=f[0], pid=int(f[1]), visible=f[2] == "1", cls=unescape(f[3]), title=unescape(f[4]))
                for f in self.lines("windows", *target)]

    def texts(self, handle):
        """(class, title, children): children are (id, class, text); an
        icon control is (id, "icon", kind)."""
        rows = self.lines("texts", "--handle", handle)
        _, cls, title = rows[0]
        return unescape(cls), unescape(title), [(int(r[0]), unescape(r[1]), unescape(r[2])) for r in rows[1:]]

    def click(self, handle, text=None, id=None):
        sel = ["--text", text] if text is not None else ["--id", id]
        self.call("click", "--handle", handle, *sel)

    def list_rows(self, handle, **kw):
        extra = []
        for k, v in kw.items():
            extra += [f"--{k}", v]
        return [(int(r[0]), r[1] == "1", [unescape(c) for c in r[2:]]) for r in self.lines("list", "--handle", handle, *extra)]

    def capture(self, handle, *names):
        SHOTS.mkdir(parents=True, exist_ok=True)
        self.call("capture", "--handle", handle, *[win_path(SHOTS / n) for n in names])


class Box:
    """A message box as uiprobe reads it."""

    def __init__(self, handle, title, children):
        self.handle = handle
        self.title = title
        self.statics = [t for _, c, t in children if c.lower() == "static" and t]
        self.buttons = [t for _, c, t in children if c.lower() == "button"]
        icons = [t for _, c, t in children if c == "icon"]
        self.icon = icons[0] if icons else "none"

    @property
    def text(self):
        return "\n".join(self.statics)


class Started:
    """A program started by `uiprobe run`, its Windows process id known."""

    def __init__(self, probe, command_line, timeout_s, cwd=None):
        self.probe = probe
        self.command_line = command_line
        args = [WINE, probe.exe, "run", "--timeout", str(int(timeout_s * 1000)), "--kill"]
        if cwd is not None:
            args += ["--cwd", win_path(cwd)]
        self.popen = subprocess.Popen(args + ["--", command_line], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._pid = None
        self.code = None

    @property
    def pid(self):
        """The Windows process id, read from uiprobe's first line (so that
        several programs can be started at once before any is asked)."""
        if self._pid is None:
            first = self._line(30)
            if not first.startswith("pid "):
                self.popen.kill()
                raise AssertionError(f"uiprobe run did not start {self.command_line!r}: {first!r}")
            self._pid = int(first.split()[1])
        return self._pid

    def _line(self, timeout_s):
        ready, _, _ = select.select([self.popen.stdout], [], [], timeout_s)
        if not ready:
            return ""
        return self.popen.stdout.readline().decode("utf-8", "replace").strip()

    def wait(self, timeout_s=60):
        """The exit code; fails the case when the program is still running."""
        if self.code is None:
            _ = self.pid
            line = self._line(timeout_s)
            assert line.startswith("exit "), f"{self.command_line!r} did not end: {line!r}"
            self.popen.wait(timeout=30)
            self.code = int(line.split()[1])
        return self.code

    def running(self):
        return self.code is None and self.popen.poll() is None

    def target(self, *more):
        return ["--pid", self.pid, "--visible", *more]

    def window(self, *more, timeout_ms=15000):
        return self.probe.find(*self.target(*more), timeout_ms=timeout_ms)

    def close_window(self, handle):
        """Closes a kept outcome: a message box by its OK button, the
        finished progress window by its close box."""
        cls, _, _ = self.probe.texts(handle)
        if cls == MSGBOX:
            self.probe.click(handle, id=1)
        else:
            self.probe.call("post", "--handle", handle, 0x0010, 0, 0)  # WM_CLOSE

    def box(self, timeout_ms=15000):
        """The message box this program shows, read; fails when none came."""
        handle = self.window("--class", MSGBOX, timeout_ms=timeout_ms)
        assert handle is not None, f"no message box from {self.command_line!r}"
        _, title, children = self.probe.texts(handle)
        return Box(handle, title, children)

    def visible_windows(self):
        return [w for w in self.probe.windows("--pid", self.pid) if w["visible"]]

    def stop(self):
        """Ends the program if it still runs (the case failed midway)."""
        if self.popen.poll() is None:
            try:
                _ = self.pid
            except AssertionError:
                return
            self.probe.call("post", "--pid", self.pid, "--timeout", 200, 0x0010, 0, 0, check=False)  # WM_CLOSE
            try:
                self.popen.wait(timeout=3)
            except subprocess.TimeoutExpired:
                run_windows(["taskkill", "/f", "/pid", self.pid], timeout=30)
                try:
                    self.popen.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.popen.kill()


@pytest.fixture(scope="session")
def probe():
    if not UIPROBE:
        pytest.fail("QV_UIPROBE must name uiprobe.exe")
    # Wine's desktop process ends a moment after its last user and starts
    # again with the next program that needs it, which then waits for it.
    # A probe waiting for a window that never comes keeps it up for the
    # whole session instead (and its standard handles lead nowhere).
    keeper = subprocess.Popen([WINE, UIPROBE, "find", "--class", "quorvelin e2e: never", "--timeout", "3600000"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    yield Probe(UIPROBE)
    keeper.kill()
    keeper.wait()


class Launcher:
    """Starts Windows programs for one case and ends whatever it left."""

    def __init__(self, probe):
        self.probe = probe
        self.started = []

    def start(self, exe, args, timeout_s=60, cwd=None):
        """exe with args: each argument quoted as Explorer's verbs quote
        theirs; a str argument is put in as written."""
        line = " ".join([quote(win_path(exe))] + [a if isinstance(a, str) else quote(a[0]) for a in args])
        s = Started(self.probe, line, timeout_s, cwd)
        self.started.append(s)
        return s

    def quorvelin(self, *args, timeout_s=60, cwd=None):
        """quorvelin.exe with args; a pathlib path becomes its quoted Z:\\
        path, a str stays as written."""
        if not QUORVELIN:
            pytest.fail("QV_QUORVELIN must name quorvelin.exe")
        conv = [(win_path(a),) if isinstance(a, pathlib.PurePath) else a for a in args]
        return self.start(QUORVELIN, conv, timeout_s, cwd)

    def close(self):
        for s in self.started:
            s.stop()


@pytest.fixture
def launch(probe):
    l = Launcher(probe)
    yield l
    l.close()


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.fail(f"the test tool {name} is missing (scripts/setup.sh installs it)")
    return path


def sh(*cmd, cwd=None, env=None):
    """Runs an outside tool; its failure fails the case."""
    full_env = dict(os.environ, TZ="UTC")
    if env:
        full_env.update(env)
    p = subprocess.run([str(c) for c in cmd], cwd=cwd, env=full_env, capture_output=True)
    if p.returncode != 0:
        raise AssertionError(f"{cmd} failed: {p.stderr.decode('utf-8', 'replace')}")
    return p.stdout


def wait_until(pred, timeout_s=10.0, step=0.2):
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()
