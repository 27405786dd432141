"""Shared pieces of the end-to-end suite.

QVL names the program under test; QVL_RUNNER, when set, is the command that
runs it (the Wine runner for qvl.exe). Every run gets a fresh working folder
and relative paths, which read the same under Wine. TZ is pinned so listed
times do not depend on the machine.
"""
import io
import os
import pathlib
import shutil
import subprocess
import tarfile
import tempfile
import warnings

import pytest

from jsonl import as_dict, records

HERE = pathlib.Path(__file__).resolve().parent
GOLDEN = HERE.parent / "qvl" / "golden"


def golden(name):
    return (GOLDEN / name).read_text(encoding="utf-8")


class Result:
    def __init__(self, rc, out, err):
        self.rc = rc
        self.out = out
        self.err = err

    def __repr__(self):
        return f"rc={self.rc}\n--- stdout\n{self.out}\n--- stderr\n{self.err}"


class Qvl:
    def __init__(self, exe, runner):
        self.exe = exe
        self.runner = runner
        self.wine = bool(runner)

    def run(self, *args, cwd, env=None, timeout=600):
        cmd = ([self.runner] if self.runner else []) + [self.exe] + [str(a) for a in args]
        full_env = dict(os.environ)
        full_env["TZ"] = "UTC"
        full_env.pop("QUORVELIN_PASSWORD", None)
        if env:
            full_env.update(env)
        r = self._run_once(cmd, cwd, full_env, timeout)
        if self.wine and r.rc == 1 and not r.out and not r.err:
            # Under Wine a program has once ended with code 1 and no output,
            # in a run that passed whenever it was made again.
            # qvl ends with 1 in silence only when -q hides what it skipped,
            # and a second run skips the same again, so running once more is safe.
            warnings.warn(f"Wine ended {args[:1]} with code 1 and no output; running it again")
            r = self._run_once(cmd, cwd, full_env, timeout)
        return r

    @staticmethod
    def _run_once(cmd, cwd, env, timeout):
        p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=timeout)
        err = p.stderr.decode("utf-8", "surrogateescape")
        # The Wine runner may announce that it is preparing its prefix.
        err = "".join(l for l in err.splitlines(True) if not l.startswith("wine-run.sh:"))
        return Result(p.returncode, p.stdout.decode("utf-8", "surrogateescape"), err)

    def popen(self, *args, cwd, env=None):
        cmd = ([self.runner] if self.runner else []) + [self.exe] + [str(a) for a in args]
        env = dict(os.environ, TZ="UTC", **(env or {}))
        return subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def pytest_xdist_auto_num_workers(config):
    """`-n auto` means the processors this run may use (its affinity, as
    `taskset` sets it), not every processor of the machine."""
    return max(1, len(os.sched_getaffinity(0)))


# The folder where a run keeps what every worker must share: the sweeps'
# archives (cut_flip.py), made once by whichever worker comes first.
SHARED_ENV = "QVL_E2E_SHARED"


def pytest_configure(config):
    if hasattr(config, "workerinput"):
        os.environ[SHARED_ENV] = config.workerinput[SHARED_ENV]
    else:
        config.qvl_shared = tempfile.mkdtemp(prefix="qvl-e2e-shared-")
        os.environ[SHARED_ENV] = config.qvl_shared


@pytest.hookimpl(optionalhook=True)
def pytest_configure_node(node):
    node.workerinput[SHARED_ENV] = node.config.qvl_shared


def pytest_unconfigure(config):
    if not hasattr(config, "workerinput"):
        shutil.rmtree(config.qvl_shared, ignore_errors=True)


@pytest.fixture(scope="session")
def qvl():
    exe = os.environ.get("QVL")
    if not exe:
        pytest.fail("QVL must name the qvl program under test")
    return Qvl(os.path.abspath(exe), os.environ.get("QVL_RUNNER", ""))


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.fail(f"the test tool {name} is missing (scripts/setup.sh installs it)")
    return path


def files_under(folder):
    """path -> bytes of every regular file under folder (links not
    followed); empty when the folder is not there."""
    out = {}
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, folder).replace(os.sep, "/")] = f.read()
    return out


def listed(qvl, work, name):
    """l --json: the result and the paths it lists, sorted."""
    r = qvl.run("l", "--json", name, cwd=work)
    return r, sorted(as_dict(x)["path"] for x in records(r.out))


def extracted(qvl, work, name, *flags):
    """x into a folder of its own: the result and the files it leaves there."""
    out = work / f"out{len(list(work.glob('out*')))}"
    r = qvl.run("x", "--here", "-o", out.name, *flags, name, cwd=work)
    return r, files_under(out)


def tar_bytes(files):
    """A ustar archive of name -> bytes, at a fixed time."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1600000000
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def sh(*cmd, cwd, env=None):
    """Runs an outside tool; its failure fails the test."""
    full_env = dict(os.environ, TZ="UTC")
    if env:
        full_env.update(env)
    subprocess.run([str(c) for c in cmd], cwd=cwd, env=full_env, check=True, capture_output=True)


def make_tree(root):
    """A small tree with a nested folder, an empty folder, Korean names and
    some compressible and incompressible data."""
    root = pathlib.Path(root)
    (root / "sub" / "깊은").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "a.txt").write_text("hello\n")
    (root / "sub" / "숫자.txt").write_text("".join(f"{i}\n" for i in range(20000)))
    (root / "sub" / "깊은" / "rand.bin").write_bytes(os.urandom(50000))
    (root / "zero.dat").write_bytes(b"")
    return root
